#include "VoradezEdad/Removal/AdminRunner.hpp"

#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/PrivilegedSession.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>

namespace vz::AdminRunner {

namespace {

// Whether the item itself (a link is its own item) is immutable or append-only: not even root's removal
// undoes that. False when it cannot be read.
bool isLockedAgainstChange(const std::string& path) noexcept {
#if defined(STATX_ATTR_IMMUTABLE) && defined(STATX_ATTR_APPEND)
    struct statx info {};
    if (path.empty() || ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, 0, &info) != 0) {
        return false;
    }
    const std::uint64_t locks = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
    return (info.stx_attributes & info.stx_attributes_mask & locks) != 0;
#else
    (void)path;
    return false; // no such attributes on this platform
#endif
}

} // namespace

Shell::Result remove(const std::vector<std::string>& paths) {
    if (paths.empty()) {
        return {0, "", ""};
    }
    PrivilegedSession& session = PrivilegedSession::shared();
    for (const std::string& path : paths) {
        if (Text::startsWith(path, "/Library/LaunchDaemons/") && Text::endsWith(path, ".plist")) {
            // Whether the daemon stopped does not matter: its file goes either way. A cancelled prompt,
            // though, answers for the whole batch.
            const Shell::Result result = session.run(PrivilegedSession::Operation::bootout(path));
            if (PrivilegedSession::isCancelled(result)) {
                return result;
            }
        }
    }
    return session.run(PrivilegedSession::Operation::remove(paths));
}

std::optional<std::string> whyRightsCannotHelp(const std::string& path) {
    const std::vector<std::string> roots = PrivilegedSession::shared().allowedRoots();
    if (!PrivilegedSession::allowedText(path, roots)) {
        return outsideRightsReason;
    }
    const auto resolved = PrivilegedSession::resolvedIfAllowed(path, roots);
    if (!resolved) {
        // Where its folder cannot be followed, nothing is there to remove (the flush drops such an
        // item) or the folder leads outside.
        return FS::exists(path) ? std::optional<std::string>(outsideRightsReason) : std::nullopt;
    }
    if (isLockedAgainstChange(*resolved) || isLockedAgainstChange(FS::parentPath(*resolved))) {
        return lockedReason;
    }
    return std::nullopt;
}

} // namespace vz::AdminRunner
