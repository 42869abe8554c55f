#pragma once

#include "KelvaraApp/Model/AppsModel.hpp"

#include <QDialog>

class QLabel;
class QListWidget;
class QPushButton;

namespace kelvara {

class AppModel;

// What one uninstall did: the header with its verdict and summary, the notes, what stayed and why, what
// went, the undo line and the retry of the failures. It shows whatever report it is given; the uninstaller
// hands it the model's report again after a retry, so it follows that report in place.
class UninstallResultSheet : public QDialog {
    Q_OBJECT
public:
    UninstallResultSheet(AppsModel& model, AppModel& core, QWidget* parent = nullptr);
    void setReport(const vz::UninstallReport& report);

    QListWidget* list() const { return list_; }
    QPushButton* retryButton() const { return retry_; }
    // The line under the retry button.
    QLabel* retryLine() const { return retryLine_; }
    QPushButton* doneButton() const { return done_; }

private:
    void followUninstalling();

    AppsModel& model_;
    AppModel& core_;
    QLabel* icon_;
    QLabel* title_;
    QLabel* summary_;
    QListWidget* list_;
    QWidget* undo_;
    QLabel* undoText_;
    QPushButton* retry_;
    QLabel* retryLine_;
    QPushButton* done_;
    bool hasFailures_ = false;
    bool retryMayHelp_ = false; // some failure may go with administrator rights
};

} // namespace kelvara
