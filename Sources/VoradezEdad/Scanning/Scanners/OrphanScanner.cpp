/*
 * Finds items in the user's Library folders named like a reverse-DNS bundle identifier that no
 * installed application claims, and offers them for review. scan takes the installed bundle
 * identifiers (or installedOverride), derives their two-part vendor prefixes, then lists each
 * location and drops entries by name shape, skipped prefixes and ownership, by recent modification
 * and by freshness. Survivors are measured through HomeItem and sorted largest first.
 */
#include "VoradezEdad/Scanning/Scanners/OrphanScanner.hpp"

#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Scanning/AppInventory.hpp"
#include "VoradezEdad/Scanning/LeftoverFinder.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <regex>

namespace vz {

namespace {

// An orphan must have been left alone this long, so that files of an application being reinstalled or
// updated right now are not offered.
constexpr std::chrono::seconds settleTime{14 * 86'400};
// Passed to FS::newestModification as its cap on how much of an item it examines.
constexpr int settleLookLimit = 500;

} // namespace

const std::vector<std::string>& OrphanScanner::locations() {
    static const std::vector<std::string> folders{
        "Application Support",
        "Caches",
        "Preferences",
        "Containers",
        "Saved Application State",
        "HTTPStorages",
        "WebKit",
        "Application Scripts",
        "LaunchAgents",
        "Cookies",
        "Logs",
    };
    return folders;
}

bool OrphanScanner::looksReverseDNS(const std::string& name) {
    // Requires at least three dot-separated parts with a first part of two or more characters:
    // "ab.cd.ef" matches, while "ab.cd" and "a.b.c" do not.
    static const std::regex pattern(R"(^[A-Za-z0-9-]{2,}\.[A-Za-z0-9-]+\.[A-Za-z0-9._-]+$)");
    return std::regex_search(name, pattern);
}

bool OrphanScanner::hasSkippedPrefix(const std::string& name) {
    static const std::vector<std::string> prefixes{
        "com.apple.", "group.com.apple.",         "apple.",       "com.morvantle.",
        "org.swift.", "com.microsoft.autoupdate", "systemgroup.", "com.google.keystone",
    };
    // Lowercased so the lowercase prefixes match whatever case the name uses.
    const std::string lower = Text::unicodeLowercased(name);
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const std::string& prefix) { return Text::startsWith(lower, prefix); });
}

// Each identifier contributes its first two lowercased parts, so "Org.Example.Tool" gives
// "org.example"; identifiers with a single part add nothing.
std::set<std::string> OrphanScanner::vendorPrefixes(const std::set<std::string>& installed) {
    std::set<std::string> out;
    for (const std::string& id : installed) {
        const auto parts = Text::split(Text::unicodeLowercased(id), '.');
        if (parts.size() >= 2) {
            out.insert(parts[0] + "." + parts[1]);
        }
    }
    return out;
}

// A name is owned when it equals an installed identifier, extends it ("org.example.app.helper" for
// "org.example.app"), is extended by it, ends with "." and the identifier, or
// LeftoverFinder::claim scores it; failing those, sharing a vendor prefix is enough.
bool OrphanScanner::isOwned(const std::string& name, const std::set<std::string>& installed,
                            const std::set<std::string>& vendorPrefixes) {
    const std::string n = Text::unicodeLowercased(name);
    for (const std::string& id : installed) {
        const std::string b = Text::unicodeLowercased(id);
        if (n == b || Text::startsWith(n, b + ".") || Text::startsWith(b, n + ".") ||
            Text::endsWith(n, "." + b) || LeftoverFinder::claim(n, b, "") > 0) {
            return true;
        }
    }
    const auto parts = Text::split(n, '.');
    return parts.size() >= 2 && vendorPrefixes.count(parts[0] + "." + parts[1]) != 0;
}

std::string OrphanScanner::reason(const std::string& strippedName) {
    return "Belongs to " + strippedName + ", which is no longer installed";
}

std::vector<ScanItem> OrphanScanner::scan(const ScanContext& context) const {
    // An override replaces the inventory entirely, with nothing merged from disk.
    const std::set<std::string> installed =
        installedOverride ? *installedOverride : AppInventory::installedBundleIDs(context.paths);
    const std::set<std::string> vendors = vendorPrefixes(installed);
    std::vector<ScanItem> items;
    for (const std::string& location : locations()) {
        for (const std::string& entry : FS::children(context.lib(location))) {
            // A cancelled scan returns what it has gathered so far, before the size sort.
            if (context.cancelled()) {
                return items;
            }
            const std::string fileName = FS::lastComponent(entry);
            // The stripped name drives every test and the reason, while the item's label keeps the
            // listed file name.
            const std::string name = LeftoverFinder::strippedName(fileName);
            if (!looksReverseDNS(name) || hasSkippedPrefix(name) || isOwned(name, installed, vendors)) {
                continue;
            }
            // An item touched within the settle time is skipped; no result from
            // FS::newestModification does not skip it.
            if (const auto newest = FS::newestModification(entry, settleLookLimit);
                newest && context.now - *newest < settleTime) {
                continue;
            }
            context.status(category(), entry);
            // Looked at and measured in its folder: a link swapped in on its way since the listing leads
            // neither elsewhere.
            const HomeItem item(context, entry);
            struct stat own {};
            if (!item.look(own) || context.isFresh(own)) {
                continue;
            }
            const std::optional<std::int64_t> size = item.measure(context, own);
            // Items that could not be measured or hold no bytes are not offered.
            if (!size || *size <= 0) {
                continue;
            }
            items.emplace_back("~/Library/" + location + "/" + fileName, ItemTarget::path(entry), *size,
                               category(), Risk::review, reason(name), FS::lastUsedDate(own));
            // Records the attributes read when the item was looked at.
            items.back().seen = SeenFile::of(own);
        }
    }
    // Stable, so items of equal size stay in location and listing order.
    std::stable_sort(items.begin(), items.end(),
                     [](const ScanItem& a, const ScanItem& b) { return a.size > b.size; });
    return items;
}

} // namespace vz
