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
    const auto target = PrivilegedSession::allowedTarget(path, roots);
    if (!target) {
        // Where its folder cannot be reached, nothing is there to remove (the flush drops such an item)
        // or a link is on the way, which root does not follow.
        return FS::exists(path) ? std::optional<std::string>(outsideRightsReason) : std::nullopt;
    }
    if (FileOps::isLocked(*target) || FileOps::isLocked(FS::parentPath(*target))) {
        return lockedReason;
    }
    return std::nullopt;
}

} // namespace vz::AdminRunner
