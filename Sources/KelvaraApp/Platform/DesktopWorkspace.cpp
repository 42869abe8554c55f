/*
 * Implements Workspace for a Linux desktop through Qt. reveal first asks the freedesktop
 * FileManager1 service over D-Bus and, failing that, opens each distinct parent folder. Opening
 * URLs and files, icons, relaunching and choosing paths go to QDesktopServices,
 * QAbstractFileIconProvider, QProcess and modal QFileDialogs over the active window.
 * runningApplication always answers none.
 */
#include "KelvaraApp/Platform/DesktopWorkspace.hpp"

#include <QAbstractFileIconProvider>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QProcess>

namespace kelvara {

namespace {

// The freedesktop file manager interface selects the items; not every desktop offers it.
bool showItemsOverDBus(const QStringList& paths) {
    // Without a session bus there is no file manager service to ask, so reveal falls back to
    // opening folders.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return false;
    }
    QStringList uris;
    for (const QString& path : paths) {
        // ShowItems takes URIs, not paths: each path becomes a percent-encoded file URL.
        uris << QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // The second argument is the startup id, left empty.
    call << uris << QString();
    // Blocks the caller for up to 3000 ms; only a real reply counts as shown, while an error or a
    // timeout sends reveal to the fallback.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace

void DesktopWorkspace::reveal(const QStringList& paths) {
    // An empty list does nothing, and a successful D-Bus call needs nothing more.
    if (paths.isEmpty() || showItemsOverDBus(paths)) {
        return;
    }
    QStringList folders;
    for (const QString& path : paths) {
        // Items that share a folder open it once: "/a/x" and "/a/y" open only "/a".
        const QString folder = QFileInfo(path).absolutePath();
        if (!folders.contains(folder)) {
            folders << folder;
        }
    }
    for (const QString& folder : folders) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    }
}

bool DesktopWorkspace::openUrl(const QUrl& url) {
    return url.isValid() && QDesktopServices::openUrl(url);
}

bool DesktopWorkspace::openFile(const QString& path) {
    return !path.isEmpty() && QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

QIcon DesktopWorkspace::icon(const QString& path) const {
    // A single provider, built on the first call and shared by every later one.
    static QAbstractFileIconProvider provider;
    return provider.icon(QFileInfo(path));
}

std::optional<RunningApp> DesktopWorkspace::runningApplication(qint64) const {
    return std::nullopt;
}

bool DesktopWorkspace::startNewInstance(const QStringList& arguments) {
    // Starts this same executable detached, so it outlives the current process; the result tells
    // only whether it started.
    return QProcess::startDetached(QCoreApplication::applicationFilePath(), arguments);
}

std::optional<QString> DesktopWorkspace::chooseFolder(const ChooseRequest& request) {
    // Modal over the active window, or with no parent when no window is active.
    QFileDialog dialog(QApplication::activeWindow(), request.title, request.startFolder);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (!request.confirmLabel.isEmpty()) {
        dialog.setLabelText(QFileDialog::Accept, request.confirmLabel);
    }
    // Cancel, or an accept with nothing selected, gives none; otherwise the first selected path.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().constFirst();
}

std::optional<QString> DesktopWorkspace::chooseFile(const ChooseRequest& request) {
    QFileDialog dialog(QApplication::activeWindow(), request.title, request.startFolder);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (!request.confirmLabel.isEmpty()) {
        dialog.setLabelText(QFileDialog::Accept, request.confirmLabel);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().constFirst();
}

} // namespace kelvara
