/*
 * Answers as realpath does for many absolute paths while looking at each folder only once. `look`
 * finds the deepest prefix of a path already in `known_`, then walks down the remaining components
 * and stores one entry per prefix. `resolvePlain` hands out references into that map, and `forget`
 * drops entries so later calls look again.
 */
#include "VoradezEdad/Platform/LinkResolver.hpp"

#include "VoradezEdad/Platform/PathText.hpp"

#include <sys/stat.h>

#include <climits>
#include <vector>

namespace vz {

// Example: "/a/b" is plain; "/a//b", "/a/" (empty last component), "/a/./b" and "a/b" are not.
bool LinkResolver::isPlain(std::string_view path) noexcept {
    if (path.empty() || path.front() != '/' || path.size() >= PATH_MAX) {
        return false;
    }
    if (path.size() == 1) {
        return true;
    }
    std::size_t start = 1;
    for (;;) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::size_t length = end - start;
        if (length == 0 || (length == 1 && path[start] == '.') ||
            (length == 2 && path[start] == '.' && path[start + 1] == '.')) {
            return false;
        }
        if (end == path.size()) {
            return true;
        }
        start = end + 1;
    }
}

std::optional<std::string> LinkResolver::resolve(const std::string& path) {
    if (!isPlain(path)) {
        return PathText::resolveLinks(path);
    }
    return resolvePlain(path);
}

// The root is never stored, because `look` stops its upward search there; a static answer keeps
// the returned reference valid.
const std::optional<std::string>& LinkResolver::resolvePlain(std::string_view path) {
    static const std::optional<std::string> root{"/"};
    if (path == "/") {
        return root;
    }
    return look(path).real;
}

void LinkResolver::forget(const std::string& path) {
    // A folder is kept before anything below it, so where `path` is not kept nothing below it is either.
    if (known_.erase(path) == 0) {
        return;
    }
    const std::string below = path + "/";
    std::erase_if(known_, [&below](const auto& entry) { return entry.first.starts_with(below); });
}

const LinkResolver::Known& LinkResolver::look(std::string_view path) {
    static const Known root{std::string("/"), true};
    if (const auto found = known_.find(path); found != known_.end()) {
        return found->second;
    }
    // The ends of `path` and of its folders not looked at yet, deepest first, up to the nearest known one.
    std::vector<std::size_t> ends{path.size()};
    const Known* above = &root;
    std::size_t from = 0; // where the known folder ends in `path`
    // Example: for "/a/b/c" with "/a" kept, this records ends 6 and 4 and stops with `from` 2;
    // with nothing kept it runs to the slash at 0 and the root stays `above`.
    for (std::size_t end = path.rfind('/', path.size() - 1); end > 0; end = path.rfind('/', end - 1)) {
        if (const auto found = known_.find(path.substr(0, end)); found != known_.end()) {
            above = &found->second;
            from = end;
            break;
        }
        ends.push_back(end);
    }
    // Shallowest first, each name is joined to the answer above it. An entry whose parent failed
    // or is no folder, or whose lstat fails, keeps an absent answer, so everything below it fails
    // without further system calls.
    for (auto end = ends.rbegin(); end != ends.rend(); ++end) {
        Known here;
        if (above->real && above->folder) {
            std::string candidate = PathText::join(*above->real, path.substr(from + 1, *end - from - 1));
            struct stat info {};
            if (::lstat(candidate.c_str(), &info) == 0) {
                if (S_ISLNK(info.st_mode)) {
                    // A link is followed the whole way, as realpath follows it.
                    here.real = PathText::resolveLinks(candidate);
                    struct stat target {};
                    here.folder =
                        here.real && ::stat(here.real->c_str(), &target) == 0 && S_ISDIR(target.st_mode);
                } else {
                    here.real = std::move(candidate);
                    here.folder = S_ISDIR(info.st_mode);
                }
            }
        }
        // unordered_map keeps element references valid across rehashing, so `above` survives later
        // insertions.
        above = &known_.emplace(path.substr(0, *end), std::move(here)).first->second;
        from = *end;
    }
    return *above;
}

} // namespace vz
