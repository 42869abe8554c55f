#include "VoradezEdad/Removal/AdminRunner.hpp"

#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/PrivilegedSession.hpp"
#include "VoradezEdad/Platform/FileOps.hpp"

namespace vz::AdminRunner {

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
    if (FileOps::isLocked(*resolved) || FileOps::isLocked(FS::parentPath(*resolved))) {
        return lockedReason;
    }
    return std::nullopt;
}

} // namespace vz::AdminRunner
