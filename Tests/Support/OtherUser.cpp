/*
 * Helpers for tests that hand files to another user and check that a run left a tree untouched.
 * giveTo changes the owner of a whole tree. openWayTo adds the others' search bit along a path.
 * becomeUser drops privileges in a child. treeListing and treeChanges turn a tree into sorted
 * lines so that two snapshots can be compared with set differences.
 */
#include "Support/OtherUser.hpp"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;

namespace vz::test {

bool giveTo(const std::string& path, uid_t user) {
    // lchown changes a link itself rather than its target, and the user number serves as the group
    // too. Every entry is still tried after a failure, and the result is false if any change or
    // the walk failed.
    bool given = ::lchown(path.c_str(), user, user) == 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(path, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        given = ::lchown(it->path().c_str(), user, user) == 0 && given;
    }
    return given && !ec;
}

bool openWayTo(const std::string& folder) {
    // Walks from the folder up toward "/". For "/tmp/kelvara-x/home" it checks home, then
    // kelvara-x, then tmp, and stops before "/" because "/" has no relative path.
    for (fs::path at(folder); at.has_relative_path(); at = at.parent_path()) {
        struct stat info {};
        if (::stat(at.c_str(), &info) != 0) {
            return false;
        }
        if ((info.st_mode & S_IXOTH) != 0) {
            continue;
        }
        // A folder that is not yet searchable by others is changed only if this process owns it
        // and its name carries the prefix. Its other mode bits are kept and only the search bit is
        // added.
        if (info.st_uid != ::geteuid() || !at.filename().string().starts_with("kelvara-") ||
            ::chmod(at.c_str(), (info.st_mode & 07777) | S_IXOTH) != 0) {
            return false;
        }
    }
    return true;
}

bool becomeUser(uid_t user) noexcept {
    // The order is required: the supplementary groups and the group can only be dropped while
    // still root, which setuid ends.
    return ::setgroups(0, nullptr) == 0 && ::setgid(user) == 0 && ::setuid(user) == 0;
}

namespace {

std::string entryLine(const std::string& root, const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return path.string() + " gone";
    }
    std::ostringstream line;
    // The root's own line reads "."; every other line keeps the leading "/" of its path below the
    // root.
    const std::string below = path.string().substr(std::min(root.size(), path.string().size()));
    line << (below.empty() ? "." : below) << ' ' << info.st_uid << ':' << info.st_gid << ' ' << std::oct
         << (info.st_mode & 07777) << std::dec << ' ' << info.st_size;
    if (S_ISREG(info.st_mode)) {
        // The bytes by their digest, so that a difference stays readable.
        std::ifstream in(path, std::ios::binary);
        line << " #" << std::hex
             << std::hash<std::string>{}(std::string(std::istreambuf_iterator<char>(in), {})) << std::dec;
    } else if (S_ISLNK(info.st_mode)) {
        std::error_code ec;
        line << " -> " << fs::read_symlink(path, ec).string();
    }
    return line.str();
}

} // namespace

std::vector<std::string> treeListing(const std::string& root) {
    std::vector<std::string> lines{entryLine(root, root)};
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        lines.push_back(entryLine(root, it->path()));
    }
    // set_difference in treeChanges needs both listings sorted.
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<std::string> treeChanges(const std::vector<std::string>& before,
                                     const std::vector<std::string>& after) {
    std::vector<std::string> gone;
    std::vector<std::string> come;
    // An entry whose owner, mode, size or content changed shows up twice: its old line under "-"
    // and its new line under "+".
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(gone));
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(come));
    std::vector<std::string> changes;
    for (const auto& line : gone) {
        changes.push_back("- " + line);
    }
    for (const auto& line : come) {
        changes.push_back("+ " + line);
    }
    return changes;
}

} // namespace vz::test
