#pragma once

#include <functional>
#include <memory>
#include <string>

namespace vz {

// Tells when a folder's entries change: an entry added, removed, renamed or closed after writing, or the
// folder itself deleted or moved. Changes deeper inside subfolders are not reported. On Linux this is
// inotify; a kqueue vnode source on the folder would implement the same interface on macOS.
class FolderWatcher {
public:
    using Handler = std::function<void()>;

    // Starts watching; `onChange` is called on the watcher's own thread once per batch of changes.
    // Null when the folder cannot be opened for watching.
    static std::unique_ptr<FolderWatcher> open(const std::string& folder, Handler onChange);

    virtual ~FolderWatcher() = default; // stops watching and waits for a running handler
    virtual const std::string& folder() const noexcept = 0;

protected:
    FolderWatcher() = default;
};

} // namespace vz
