#pragma once

#include "KelvaraApp/Platform/Workspace.hpp"

namespace kelvara {

// The real desktop: the file manager over D-Bus, QDesktopServices, QProcess and QFileDialog.
class DesktopWorkspace final : public Workspace {
public:
    void reveal(const QStringList& paths) override;
    bool openUrl(const QUrl& url) override;
    bool openFile(const QString& path) override;
    QIcon icon(const QString& path) const override;
    std::optional<RunningApp> runningApplication(qint64 pid) const override;
    bool startNewInstance(const QStringList& arguments) override;
    std::optional<QString> chooseFolder(const ChooseRequest& request) override;
    std::optional<QString> chooseFile(const ChooseRequest& request) override;
};

} // namespace kelvara
