#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

class QIcon;

namespace kelvara {

// An application running on the desktop, as the process monitor names it.
struct RunningApp {
    QString name;
    QString bundlePath;
    bool operator==(const RunningApp&) const = default;
};

// What a folder or file chooser asks: its title, the confirm button's text and where it starts.
struct ChooseRequest {
    QString title;
    QString confirmLabel;
    QString startFolder;
    bool operator==(const ChooseRequest&) const = default;
};

// Everything the screens and the model ask of the desktop, behind one interface: tests hand in a recording
// fake, so no test opens a file manager, a browser or a dialog.
class Workspace {
public:
    virtual ~Workspace() = default;

    // Shows the items selected in the file manager (or, where it cannot select, their folders).
    virtual void reveal(const QStringList& paths) = 0;
    virtual bool openUrl(const QUrl& url) = 0;
    virtual bool openFile(const QString& path) = 0;
    // The file manager's icon of a file, folder or application.
    virtual QIcon icon(const QString& path) const = 0;
    // The desktop application behind a process; Linux has no such registry, so always none here.
    virtual std::optional<RunningApp> runningApplication(qint64 pid) const = 0;
    // Starts another copy of this program (the relaunch after a permission change).
    virtual bool startNewInstance(const QStringList& arguments) = 0;
    // The one place dialogs choose paths; none when the user cancels.
    virtual std::optional<QString> chooseFolder(const ChooseRequest& request) = 0;
    virtual std::optional<QString> chooseFile(const ChooseRequest& request) = 0;
};

} // namespace kelvara
