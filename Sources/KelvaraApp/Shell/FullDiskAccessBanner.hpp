#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace kelvara {

class AppModel;
class SetupModel;

// The strip above every screen that asks for Full Disk Access and, for a moment after it arrives, says
// thank you. It shows and hides itself by the model's flags; on coming into view it makes sure the model
// watches for the grant (the model starts that watch only once).
class FullDiskAccessBanner : public QWidget {
    Q_OBJECT
public:
    FullDiskAccessBanner(AppModel& model, QWidget* parent = nullptr);

    // While just granted; else while access is missing, onboarding is done and "Not now" was not pressed.
    static bool wanted(const AppModel& model);
    bool showsGranted() const { return granted_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();

    AppModel& model_;
    SetupModel& permissions_;
    bool granted_ = false;
    QLabel* badge_;
    QLabel* title_;
    QLabel* subtitle_;
    QPushButton* notNow_;
    QPushButton* openSettings_;
};

} // namespace kelvara
