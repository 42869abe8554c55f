#pragma once

#include "VoradezEdad/Base/Text.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vz {

// Resolves the links of many paths that share their folders, answering as realpath does, but looks at
// each folder once: a folder is its parent's answer followed by its own name, and one lstat of that says
// whether the name is a link (only then is it resolved in full). What it keeps is how the folders stood
// when first looked at, so one lives for one operation (a clean, a scan's merge); the removal road checks
// every folder again as it walks down.
class LinkResolver {
public:
    // What PathText::resolveLinks answers for `path`. A path that is not absolute and plain ("." or ".."
    // components, doubled or trailing "/") is handed to it as it is, and nothing is kept.
    std::optional<std::string> resolve(const std::string& path);
    // The same answer for a plain path (`isPlain`), held here and not copied: it stays valid until this
    // resolver forgets it.
    const std::optional<std::string>& resolvePlain(std::string_view path);
    // Absolute, every component a real name, and short enough to be resolved at all: such a path's
    // folders are its prefixes, which is what lets them be looked at once.
    static bool isPlain(std::string_view path) noexcept;
    // What the operation itself removed or moved is looked at afresh: drops `path` (plain, as resolved)
    // and everything kept below it.
    void forget(const std::string& path);

private:
    struct Known {
        std::optional<std::string> real; // absent where realpath fails
        bool folder = false;             // `real` is a folder, which a path may go on through
    };
    const Known& look(std::string_view path);

    std::unordered_map<std::string, Known, Text::Hash, std::equal_to<>> known_;
};

} // namespace vz
