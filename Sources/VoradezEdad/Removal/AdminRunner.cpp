#include "VoradezEdad/Removal/AdminRunner.hpp"

#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/PrivilegedSession.hpp"
#include "VoradezEdad/Platform/FileOps.hpp"

#include <sys/stat.h>

#include <cerrno>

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

namespace {

// The folder root walks to for a path's entry, before or after the removal.
bool entryMissing(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

struct Look {
    std::optional<FileID> folder;
    std::string target;
    bool wayMissing = false;
    bool entryMissing = false; // the folder is there, the entry not
};

Look lookAt(const std::string& path) {
    Look look;
    errno = 0;
    look.folder = PrivilegedSession::folderOnTheWay(path, look.target);
    look.wayMissing = !look.folder && errno == ENOENT;
    look.entryMissing = look.folder && entryMissing(look.target);
    return look;
}

// Whether an entry the removal took lies above `target`: its folder then went with it.
bool wentWithAFolderAbove(const std::string& target, const std::vector<Look>& before,
                          const std::vector<bool>& gone) {
    for (std::size_t j = 0; j < before.size(); ++j) {
        if (gone[j] && !before[j].target.empty() && Text::startsWith(target, before[j].target + "/")) {
            return true;
        }
    }
    return false;
}

} // namespace

Removal removeAndLook(const std::vector<std::string>& paths) {
    std::vector<Look> before;
    before.reserve(paths.size());
    for (const std::string& path : paths) {
        before.push_back(lookAt(path));
    }
    Removal removal{remove(paths), std::vector<bool>(paths.size(), false),
                    std::vector<bool>(paths.size(), false)};
    std::vector<std::size_t> wayWent;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const Look after = lookAt(paths[i]);
        if (before[i].wayMissing || before[i].entryMissing) {
            removal.gone[i] = true; // nothing was there to begin with
            removal.alreadyGone[i] = true;
        } else if (before[i].folder && after.wayMissing) {
            wayWent.push_back(i);
        } else if (before[i].folder && after.folder == before[i].folder) {
            removal.gone[i] = entryMissing(after.target);
        }
    }
    for (const std::size_t i : wayWent) {
        removal.gone[i] = wentWithAFolderAbove(before[i].target, before, removal.gone);
    }
    return removal;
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
