/*
 * Works on paths as text, touching the file system only in `resolveLinks`: trimming, comparing,
 * splitting and joining components, folding "." and "..", and putting "~" for a home folder.
 * `withoutTrailingSlashes` and `parentView` return views into their argument, whose text must
 * outlive them.
 */
#include "VoradezEdad/Platform/PathText.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

namespace vz::PathText {

// A lone "/" is kept, so "///" becomes "/"; an empty path stays empty.
std::string_view withoutTrailingSlashes(std::string_view path) noexcept {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    return path;
}

// Strictly below, on a component boundary: "/a/b" is inside "/a" and "/a/", but "/ab" and "/a"
// itself are not.
bool isInside(std::string_view path, std::string_view folder) noexcept {
    if (path.size() <= folder.size() || path.substr(0, folder.size()) != folder) {
        return false;
    }
    return (!folder.empty() && folder.back() == '/') || path[folder.size()] == '/';
}

bool equalOrInside(std::string_view path, std::string_view folder) noexcept {
    return path == folder || isInside(path, folder);
}

// Example: "/a/b/" gives "b", "name" gives "name", "///" gives "/".
std::string lastComponent(const std::string& path) {
    const std::string_view trimmed = withoutTrailingSlashes(path);
    if (trimmed == "/") {
        return "/";
    }
    const std::size_t slash = trimmed.rfind('/');
    return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

std::string parentPath(const std::string& path) {
    return std::string(parentView(path));
}

// Example: "/a//b" cuts to "/a/" and trims to "/a"; "/a" and "/" both give "/"; a name without a
// slash gives an empty view.
std::string_view parentView(std::string_view path) noexcept {
    std::string_view trimmed = withoutTrailingSlashes(path);
    const std::size_t slash = trimmed.rfind('/');
    if (slash == std::string_view::npos) {
        return {};
    }
    return withoutTrailingSlashes(trimmed.substr(0, slash == 0 ? 1 : slash));
}

// Leading slashes of `name` are stripped so it never replaces `folder`: join("/", "/x") is "/x",
// join("/a/", "") is "/a", and an empty folder gives just the name.
std::string join(std::string_view folder, std::string_view name) {
    std::string_view part = name;
    while (!part.empty() && part.front() == '/') {
        part.remove_prefix(1);
    }
    const std::string_view base = withoutTrailingSlashes(folder);
    std::string out;
    out.reserve(base.size() + 1 + part.size());
    out += base;
    if (part.empty()) {
        return out;
    }
    if (!out.empty() && out.back() != '/') {
        out += '/';
    }
    out += part;
    return out;
}

bool isStandard(std::string_view path) noexcept {
    if (path == "/") {
        return true;
    }
    if (path.empty() || path.back() == '/') {
        return false;
    }
    std::size_t start = path.front() == '/' ? 1 : 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

std::string standardize(const std::string& path) {
    if (path.empty() || isStandard(path)) {
        return path;
    }
    const bool absolute = path.front() == '/';
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        std::string part = path.substr(start, end - start);
        // Purely textual, so "a/link/.." folds to "a" even where "link" is a symbolic link. A ".."
        // with nothing to drop is kept in a relative path and dropped at the root: "a/../../b"
        // gives "../b", "/../x" gives "/x".
        if (part.empty() || part == ".") {
            // skipped
        } else if (part == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!absolute) {
                parts.push_back(part);
            }
        } else {
            parts.push_back(std::move(part));
        }
        start = end + 1;
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out += '/';
        }
        out += parts[i];
    }
    // All parts folded away: "/." gives "/", "a/.." gives ".".
    if (out.empty()) {
        return absolute ? "/" : ".";
    }
    return out;
}

// A path already standard is moved out instead of copied.
std::string standardize(std::string&& path) {
    if (path.empty() || isStandard(path)) {
        return std::move(path);
    }
    return standardize(static_cast<const std::string&>(path));
}

std::optional<std::string> resolveLinks(const std::string& path) {
    // With a null buffer realpath allocates its answer, which must go to free; the unique_ptr
    // frees it on both returns.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) {
        return std::nullopt;
    }
    return std::string(resolved.get());
}

namespace {

// Whether `home` sits in `text` at `at` as a whole path: followed by "/" or the end.
bool homeEndsAt(const std::string& text, std::size_t at, const std::string& home) {
    const std::size_t end = at + home.size();
    // With home "/h/a", "/h/ab" does not match, since the character after it is no "/".
    return text.compare(at, home.size(), home) == 0 && (end == text.size() || text[end] == '/');
}

} // namespace

// The home itself becomes "~"; an empty home or "/" leaves the path as it is.
std::string abbreviatingHome(const std::string& path, const std::string& home) {
    if (home.empty() || home == "/" || !homeEndsAt(path, 0, home)) {
        return path;
    }
    return '~' + path.substr(home.size());
}

std::string abbreviatingHomeInText(const std::string& text, const std::string& home) {
    if (home.empty() || home == "/") {
        return text;
    }
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // Only a home at the text's start or after a space is replaced, and scanning goes on past
        // it: with home "/h", "cd /h/x and /h" becomes "cd ~/x and ~", while "a=/h" stays.
        const bool wordStart = i == 0 || text[i - 1] == ' ';
        if (wordStart && homeEndsAt(text, i, home)) {
            out += '~';
            i += home.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

} // namespace vz::PathText
