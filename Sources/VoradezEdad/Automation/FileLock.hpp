#pragma once

#include "VoradezEdad/Core/SupportFolder.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace vz {

// An exclusive, non-blocking advisory lock on a file (flock). The lock belongs to the open file, so
// two holders in one process exclude each other as well as holders in two processes. Not re-entrant.
class FileLock {
public:
    // Creates the file's folder and the file (mode 0600) when missing and takes the lock; null when the
    // file cannot be opened or another holder has the lock. Never blocks.
    static std::unique_ptr<FileLock> acquire(const std::string& path);
    // The same for a lock file of the support folder, made there by its verified road (never through a
    // link on the way, nor through one in the lock's place). When no lock is given, `why` (if given) says
    // why: EWOULDBLOCK when another holder has it, else the errno that kept the file from being opened.
    // A lock file another user left in this user's own folder (an earlier run as root) is locked as it
    // can be, read-only, or else replaced by one of this user's, so it never keeps this user's runs out.
    static std::unique_ptr<FileLock> acquire(const SupportFile& file, int* why = nullptr);

    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    // Releases the lock if the holder has not, so a forgotten release cannot keep every later pass out.
    ~FileLock();

    // Unlocks and closes the file; the file stays on disk. Later calls do nothing.
    void release() noexcept;

    std::int32_t fd() const noexcept { return fd_; }

private:
    explicit FileLock(std::int32_t fd) : fd_(fd) {}
    // Takes the lock on the file open as `fd` (closed when no lock is given); errno says why not.
    static std::unique_ptr<FileLock> lockOpen(int fd);
    std::int32_t fd_ = -1;
};

} // namespace vz
