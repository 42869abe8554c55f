#include "VoradezEdad/Scanning/UpdateChecker.hpp"

#include "VoradezEdad/Base/Json.hpp"
#include "VoradezEdad/Base/ParallelFor.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/Shell.hpp"
#include "VoradezEdad/Platform/Http.hpp"
#include "VoradezEdad/Scanning/AppInventory.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <functional>
#include <limits>
#include <mutex>

namespace vz {

namespace {

constexpr double kCaskListTimeout = 30;
constexpr double kBrewOutdatedTimeout = 120;
constexpr double kMasTimeout = 60;
constexpr double kSoftwareUpdateTimeout = 120;
constexpr double kFeedRequestTimeout = 15;
constexpr double kFeedWaitLimit = 20;
constexpr const char* kFeedUserAgent = "ztv Kelvara/1.0 Sparkle";
// The feeds are fetched over the network, so more of them wait at once than there are cores.
constexpr std::size_t kFeedWorkers = 8;

std::string trimmedSpacesAndTabs(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

bool isNumber(std::string_view text) noexcept {
    return !text.empty() && std::all_of(text.begin(), text.end(), Text::isDigit);
}

// The text between the first "(" and the last ")" of a `mas` record when it holds " -> " with something
// on either side: the first match of \((.+) -> (.+)\) without its parentheses. Plain code, as for all
// tool output: a regular-expression matcher recurses once per character of a line of any length.
std::optional<std::string_view> versionPair(std::string_view rest) {
    const std::size_t open = rest.find('(');
    const std::size_t close = rest.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        return std::nullopt;
    }
    const std::size_t arrow = rest.find(" -> ", open + 2);
    if (arrow == std::string_view::npos || arrow + 5 > close) {
        return std::nullopt;
    }
    return rest.substr(open + 1, close - open - 1);
}

// What follows the first "Version: " that is followed by anything but a comma, up to the next comma;
// empty when there is none.
std::string versionField(std::string_view line) {
    constexpr std::string_view label = "Version: ";
    for (std::size_t at = line.find(label); at != std::string_view::npos; at = line.find(label, at + 1)) {
        const std::size_t start = at + label.size();
        const std::size_t end = std::min(line.find(',', start), line.size());
        if (end > start) {
            return std::string(line.substr(start, end - start));
        }
    }
    return {};
}

// ---- Feed documents -------------------------------------------------------------------------------------

// Feed values are read with the XML parser, so entities are decoded and CDATA is text; surrounding white
// space is not part of a version or an address.
std::optional<std::string> nonEmpty(std::string_view text) {
    std::string value = Text::trim(text);
    if (value.empty()) {
        return std::nullopt;
    }
    return value;
}

// A feed's values sit one or two levels inside its entry. Looking deeper buys nothing, and would make a
// feed of entries nested inside entries cost the square of its size.
constexpr int kEntrySearchDepth = 8;

// The first element below `root` (not `root` itself), in document order and at most `maxDepth` levels
// down, for which `found` is true. Walks without recursion: a feed may nest elements as deep as it likes.
template <typename Predicate>
pugi::xml_node findElement(const pugi::xml_node& root, int maxDepth, Predicate found) {
    pugi::xml_node node = root.first_child();
    int depth = 1;
    while (node) {
        if (node.type() == pugi::node_element && found(node)) {
            return node;
        }
        if (depth < maxDepth && node.first_child()) {
            node = node.first_child();
            ++depth;
            continue;
        }
        while (!node.next_sibling()) {
            node = node.parent();
            if (--depth == 0) {
                return {};
            }
        }
        node = node.next_sibling();
    }
    return {};
}

// The first attribute named `name` with a value, on the entry's element or anywhere inside it.
std::optional<std::string> attributeIn(const pugi::xml_node& entry, const char* name) {
    std::optional<std::string> found;
    const auto onElement = [&](const pugi::xml_node& node) {
        for (const pugi::xml_attribute& attribute : node.attributes()) {
            if (std::string_view(attribute.name()) == name && (found = nonEmpty(attribute.value()))) {
                return true;
            }
        }
        return false;
    };
    if (!onElement(entry)) {
        findElement(entry, kEntrySearchDepth, onElement);
    }
    return found;
}

// The text of the first element named `name` inside the entry that has any.
std::optional<std::string> elementTextIn(const pugi::xml_node& entry, const char* name) {
    std::optional<std::string> found;
    findElement(entry, kEntrySearchDepth, [&](const pugi::xml_node& node) {
        return std::string_view(node.name()) == name && (found = nonEmpty(node.text().get()));
    });
    return found;
}

bool hasElement(const pugi::xml_node& entry, const char* name) {
    return static_cast<bool>(findElement(entry, kEntrySearchDepth, [name](const pugi::xml_node& node) {
        return std::string_view(node.name()) == name;
    }));
}

// Every "item" element of the document, nested ones included, in document order.
std::vector<pugi::xml_node> collectEntries(const pugi::xml_document& document) {
    std::vector<pugi::xml_node> entries;
    findElement(document, std::numeric_limits<int>::max(), [&](const pugi::xml_node& node) {
        if (std::string_view(node.name()) == "item") {
            entries.push_back(node);
        }
        return false;
    });
    return entries;
}

const std::string& key(const AppcastEntry& entry) {
    return entry.shortVersion ? *entry.shortVersion : entry.build;
}

// ---- Tools ----------------------------------------------------------------------------------------------

std::vector<UpdateInfo> homebrewRecords(const Json::json& member, bool casks) {
    std::vector<UpdateInfo> records;
    if (!member.is_array()) {
        return records;
    }
    for (const auto& entry : member) {
        if (!entry.is_object()) {
            continue;
        }
        const auto name = entry.find("name");
        if (name == entry.end() || !name->is_string()) {
            continue;
        }
        UpdateInfo info;
        info.name = name->get<std::string>();
        if (const auto versions = entry.find("installed_versions");
            versions != entry.end() && versions->is_array() && !versions->empty() &&
            versions->back().is_string()) {
            info.installed = versions->back().get<std::string>();
        }
        const auto current = entry.find("current_version");
        info.available = current != entry.end() && current->is_string() ? current->get<std::string>() : "?";
        std::vector<std::string> arguments{"upgrade"};
        if (casks) {
            arguments.emplace_back("--cask");
        }
        arguments.push_back(info.name);
        info.command = CommandSpec("brew", std::move(arguments));
        info.source = UpdateInfo::Source::homebrew;
        records.push_back(std::move(info));
    }
    return records;
}

} // namespace

std::string UpdateInfo::id() const {
    return rawValue(source) + ":" + name;
}

std::string rawValue(UpdateInfo::Source source) {
    switch (source) {
    case UpdateInfo::Source::sparkle:
        return "Developer";
    case UpdateInfo::Source::homebrew:
        return "Homebrew";
    case UpdateInfo::Source::appStore:
        return "App Store";
    case UpdateInfo::Source::macOS:
        return "macOS";
    }
    return "Developer";
}

std::optional<UpdateInfo::Source> updateSourceFromRaw(std::string_view text) {
    for (const auto source : {UpdateInfo::Source::sparkle, UpdateInfo::Source::homebrew,
                              UpdateInfo::Source::appStore, UpdateInfo::Source::macOS}) {
        if (rawValue(source) == text) {
            return source;
        }
    }
    return std::nullopt;
}

namespace UpdateChecker {

int compareVersions(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (Text::isDigit(a[i]) && Text::isDigit(b[j])) {
            // Digit runs compare by value: without leading zeros the longer run is larger, runs of one
            // length compare digit by digit. No run is ever converted, so any length works.
            std::size_t endA = i;
            while (endA < a.size() && Text::isDigit(a[endA])) {
                ++endA;
            }
            std::size_t endB = j;
            while (endB < b.size() && Text::isDigit(b[endB])) {
                ++endB;
            }
            std::string_view runA = a.substr(i, endA - i);
            std::string_view runB = b.substr(j, endB - j);
            runA.remove_prefix(std::min(runA.find_first_not_of('0'), runA.size()));
            runB.remove_prefix(std::min(runB.find_first_not_of('0'), runB.size()));
            if (runA.size() != runB.size()) {
                return runA.size() < runB.size() ? -1 : 1;
            }
            if (const int order = runA.compare(runB); order != 0) {
                return order < 0 ? -1 : 1;
            }
            i = endA;
            j = endB;
            continue;
        }
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[j]);
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
        ++i;
        ++j;
    }
    if (i < a.size()) {
        return 1;
    }
    if (j < b.size()) {
        return -1;
    }
    return 0;
}

bool isNewer(std::string_view a, std::string_view b) {
    return compareVersions(a, b) > 0;
}

std::string notInstalledLine(UpdateInfo::Source source, const std::string& tool) {
    return rawValue(source) + ": Not installed (" + tool + ")";
}

std::string updateFailedText(const Shell::Result& result, const std::string& home) {
    constexpr std::size_t reasonLength = 120;
    return "Update failed: " + Text::leadingCharacters(Shell::failureReason(result, home), reasonLength);
}

std::optional<std::string> fetch(const std::string& url) {
    Http::Request request;
    request.url = url;
    request.userAgent = kFeedUserAgent;
    request.idleTimeout = kFeedRequestTimeout;
    request.totalTimeout = kFeedWaitLimit;
    const auto response = Http::get(request);
    if (!response) {
        return std::nullopt;
    }
    return Text::repairUtf8(response->body);
}

std::optional<AppcastEntry> latestAppcastVersion(std::string_view xml) {
    pugi::xml_document document;
    if (!document.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8)) {
        return std::nullopt;
    }
    const std::vector<pugi::xml_node> entries = collectEntries(document);

    std::optional<AppcastEntry> best;
    for (const pugi::xml_node& node : entries) {
        // An entry published to a channel is meant only for those who joined it.
        if (hasElement(node, "sparkle:channel")) {
            continue;
        }
        AppcastEntry entry;
        auto build = attributeIn(node, "sparkle:version");
        if (!build) {
            build = elementTextIn(node, "sparkle:version");
        }
        entry.shortVersion = attributeIn(node, "sparkle:shortVersionString");
        if (!entry.shortVersion) {
            entry.shortVersion = elementTextIn(node, "sparkle:shortVersionString");
        }
        if (!build && !entry.shortVersion) {
            continue;
        }
        entry.build = build ? *build : *entry.shortVersion;
        entry.url = attributeIn(node, "url");
        entry.notes = elementTextIn(node, "title");
        entry.minimumSystem = elementTextIn(node, "sparkle:minimumSystemVersion");
        if (!best || isNewer(key(entry), key(*best))) {
            best = std::move(entry);
        }
    }
    return best;
}

namespace {

UpdateSourceReading failed(const Shell::Result& result, const std::string& tool) {
    UpdateSourceReading reading{{}, Shell::failureReason(result, {}, tool)};
    // A missing tool is a fact of this system, not a failed check: asking again changes nothing. Only the
    // runner knows it is missing: an installed tool that exits with 127 by itself failed like any other.
    if (result.notFound) {
        reading.notInstalled = tool;
    }
    return reading;
}

} // namespace

std::set<std::string> homebrewCaskApps() {
    const auto result = Shell::run("brew", {"list", "--cask", "-1"}, kCaskListTimeout);
    std::set<std::string> apps;
    if (!result.ok()) {
        return apps;
    }
    for (const std::string& line : Text::split(result.out, '\n')) {
        apps.insert(line + ".app");
    }
    return apps;
}

std::vector<UpdateInfo> sparkleUpdates(const Paths& paths, const std::set<std::string>& skipping) {
    return readSparkle(paths, skipping).updates;
}

UpdateSourceReading readSparkle(const Paths& paths, const std::set<std::string>& skipping) {
    std::vector<InstalledApp> apps;
    for (auto& app : AppInventory::scan(paths, false)) {
        if (app.sparkleFeed && skipping.count(FS::lastComponent(app.url)) == 0) {
            apps.push_back(std::move(app));
        }
    }
    std::mutex lock;
    std::vector<UpdateInfo> records;
    std::vector<std::string> unread; // the apps whose feed did not arrive
    parallelFor(
        apps.size(),
        [&](std::size_t index) {
            const InstalledApp& app = apps[index];
            const auto text = fetch(*app.sparkleFeed);
            if (!text) {
                std::lock_guard guard(lock);
                unread.push_back(app.name);
                return;
            }
            const auto entry = latestAppcastVersion(*text);
            if (!entry) {
                return;
            }
            const std::string installedShort = app.version.value_or("0");
            std::string installedBuild = installedShort;
            if (const auto info = AppInventory::readInfo(app.url)) {
                if (const auto found = info->find("CFBundleVersion"); found != info->end() && found->second) {
                    installedBuild = *found->second;
                }
            }
            const bool newer = entry->shortVersion ? isNewer(*entry->shortVersion, installedShort)
                                                   : isNewer(entry->build, installedBuild);
            if (!newer) {
                return;
            }
            UpdateInfo info;
            info.name = app.name;
            info.installed = installedShort;
            info.available = entry->shortVersion.value_or(entry->build);
            info.source = UpdateInfo::Source::sparkle;
            // The address is offered to the user to open: a feed may name any scheme, but only a web
            // download is passed on. A relative address is read against the feed's own.
            if (entry->url) {
                info.downloadURL = Http::resolve(*app.sparkleFeed, *entry->url);
            }
            info.appPath = app.url;
            std::lock_guard guard(lock);
            records.push_back(std::move(info));
        },
        std::min(apps.size(), kFeedWorkers));
    UpdateSourceReading reading{std::move(records), std::nullopt, unread.size() < apps.size()};
    if (unread.size() == 1) {
        reading.failure = "The update feed of " + unread.front() + " could not be read";
    } else if (unread.size() > 1) {
        reading.failure = "The update feeds of " + std::to_string(unread.size()) + " apps could not be read";
    }
    reading.partial = reading.failure && reading.partial;
    return reading;
}

std::vector<UpdateInfo> homebrewUpdates() {
    return readHomebrewSource().updates;
}

UpdateSourceReading readHomebrewSource() {
    const auto result =
        Shell::run("brew", {"outdated", "--json=v2", "--greedy-auto-updates"}, kBrewOutdatedTimeout);
    if (!result.ok()) {
        return failed(result, "brew");
    }
    const Json::json document = Json::parseBounded(result.out);
    if (!document.is_object()) {
        return {{}, Shell::unreadableAnswer("brew")};
    }
    std::vector<UpdateInfo> records;
    for (const auto& [member, casks] : {std::pair{"formulae", false}, std::pair{"casks", true}}) {
        const auto found = document.find(member);
        if (found == document.end()) {
            continue;
        }
        for (auto& record : homebrewRecords(*found, casks)) {
            records.push_back(std::move(record));
        }
    }
    return {std::move(records)};
}

std::vector<UpdateInfo> appStoreUpdates() {
    return readAppStoreSource().updates;
}

UpdateSourceReading readAppStoreSource() {
    const auto result = Shell::run("mas", {"outdated"}, kMasTimeout);
    if (!result.ok()) {
        return failed(result, "mas");
    }
    std::vector<UpdateInfo> records;
    for (const std::string& line : Text::split(result.out, '\n')) {
        // "<identifier> <title> (<installed> -> <available>)"; newer versions of mas pad the identifier.
        const std::size_t idStart = line.find_first_not_of(' ');
        if (idStart == std::string::npos) {
            continue;
        }
        const std::size_t idEnd = line.find(' ', idStart);
        if (idEnd == std::string::npos || idEnd + 1 >= line.size()) {
            continue;
        }
        const std::string identifier = line.substr(idStart, idEnd - idStart);
        // mas mixes lines such as "Warning: Identifier 123 not found in store" into its records.
        if (!isNumber(identifier)) {
            continue;
        }
        const std::string rest = line.substr(idEnd + 1);

        UpdateInfo info;
        const std::size_t paren = rest.find(" (");
        info.name = paren == std::string::npos ? rest : rest.substr(0, paren);
        if (const auto inner = versionPair(rest)) {
            const std::size_t firstArrow = inner->find(" -> ");
            const std::size_t lastArrow = inner->rfind(" -> ");
            info.installed = std::string(inner->substr(0, firstArrow));
            info.available = std::string(inner->substr(lastArrow + 4));
        } else {
            info.available = "newer";
        }
        info.command = CommandSpec("mas", {"upgrade", identifier});
        info.source = UpdateInfo::Source::appStore;
        records.push_back(std::move(info));
    }
    return {std::move(records)};
}

std::vector<UpdateInfo> macOSUpdates() {
    return readMacOS().updates;
}

UpdateSourceReading readMacOS() {
    // softwareupdate often ends with a failure status after listing what it found, so its output is
    // read whatever its own status; only a run that gave no answer of its own is a failed reading.
    const auto result = Shell::run("softwareupdate", {"-l"}, kSoftwareUpdateTimeout);
    if (!Shell::answered(result)) {
        return failed(result, "softwareupdate");
    }
    std::vector<UpdateInfo> records;
    for (const std::string& raw : Text::split(result.out, '\n')) {
        const std::string line = trimmedSpacesAndTabs(raw);
        if (!Text::startsWith(line, "Title:")) {
            continue;
        }
        UpdateInfo info;
        std::string name = line.substr(0, line.find(','));
        for (std::size_t at = name.find("Title: "); at != std::string::npos; at = name.find("Title: ", at)) {
            name.erase(at, 7);
        }
        info.name = std::move(name);
        info.available = versionField(line);
        info.source = UpdateInfo::Source::macOS;
        records.push_back(std::move(info));
    }
    return {std::move(records)};
}

std::vector<UpdateInfo> checkAll(const Paths& paths) {
    return check(paths).updates;
}

UpdateCheck check(const Paths& paths) {
    std::mutex lock;
    UpdateCheck checked;
    // Homebrew's casks keep their own applications up to date; their feeds are not asked twice.
    const std::set<std::string> casks = homebrewCaskApps();
    const std::function<UpdateSourceReading()> sources[] = {
        [&] { return readSparkle(paths, casks); },
        [] { return readHomebrewSource(); },
        [] { return readAppStoreSource(); },
        [] { return readMacOS(); },
    };
    constexpr UpdateInfo::Source sourceKinds[] = {UpdateInfo::Source::sparkle, UpdateInfo::Source::homebrew,
                                                  UpdateInfo::Source::appStore, UpdateInfo::Source::macOS};
    constexpr std::size_t sourceCount = std::size(sources);
    parallelFor(
        sourceCount,
        [&](std::size_t index) {
            UpdateSourceReading found = sources[index]();
            std::lock_guard guard(lock);
            if (found.failure) {
                checked.reasons.emplace(sourceKinds[index], *found.failure);
                if (!found.partial) {
                    checked.unread.insert(sourceKinds[index]);
                }
            }
            if (found.notInstalled) {
                checked.notInstalled.emplace(sourceKinds[index], *found.notInstalled);
            }
            std::move(found.updates.begin(), found.updates.end(), std::back_inserter(checked.updates));
        },
        sourceCount);
    sortByName(checked.updates);
    return checked;
}

void sortByName(std::vector<UpdateInfo>& updates) {
    std::stable_sort(updates.begin(), updates.end(), [](const UpdateInfo& a, const UpdateInfo& b) {
        return Text::localizedCaseInsensitiveCompare(a.name, b.name) < 0;
    });
}

} // namespace UpdateChecker

} // namespace vz

std::size_t std::hash<vz::UpdateInfo>::operator()(const vz::UpdateInfo& info) const noexcept {
    std::size_t seed = 0;
    auto mix = [&seed](std::size_t value) {
        seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    const std::hash<std::string> text;
    auto optionalText = [&](const std::optional<std::string>& value) {
        mix(value ? text(*value) : 0x51);
    };
    mix(text(info.name));
    optionalText(info.installed);
    mix(text(info.available));
    mix(static_cast<std::size_t>(info.source));
    optionalText(info.downloadURL);
    optionalText(info.appPath);
    if (info.command) {
        mix(text(info.command->executable));
        for (const auto& argument : info.command->arguments) {
            mix(text(argument));
        }
    } else {
        mix(0x52);
    }
    return seed;
}
