#pragma once

#include <QDialog>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QStackedWidget;

namespace kelvara {

class AppModel;
class SetupModel;
class Toast;
class Workspace;

// The first-run sheet: a welcome page with four promises, then one row per permission. Only its last
// button ("Start using <name>") marks onboarding as done; Escape or closing it leaves that for next time.
class OnboardingSheet : public QDialog {
    Q_OBJECT
public:
    OnboardingSheet(AppModel& model, SetupModel& setup, QWidget* parent = nullptr);

    int page() const;
    // The hint beside the main button: on the permissions page while Full Disk Access is not granted.
    QString hint() const;
    // The note under the permission rows, the hint and the main button, for measuring the layout.
    QWidget* note() const;
    QWidget* hintLabel() const;
    QWidget* mainButton() const;
    // The model's toast as the sheet shows it.
    Toast* toast() const { return toast_; }

private:
    // The sheet's parts: the band over both pages, the two pages and the buttons under them.
    QWidget* makeBand();
    QWidget* makeWelcomePage();
    QWidget* makeGrantPage();
    QHBoxLayout* makeButtonBar();
    void showPage(int page);
    void follow();
    void advance();

    AppModel& model_;
    SetupModel& setup_;
    QStackedWidget* pages_;
    QLabel* title_;
    QLabel* subtitle_;
    QLabel* hint_;
    QLabel* note_;
    QPushButton* back_;
    QPushButton* main_;
    Toast* toast_;
};

} // namespace kelvara
