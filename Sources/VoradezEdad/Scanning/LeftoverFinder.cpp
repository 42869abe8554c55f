#include "VoradezEdad/Scanning/LeftoverFinder.hpp"

#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/Shell.hpp"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <set>

namespace vz::LeftoverFinder {

namespace {

std::mutex& seamsLock() {
    static std::mutex lock;
    return lock;
}

TestSeams& seamsStorage() {
    static TestSeams seams;
    return seams;
}

TestSeams currentSeams() {
    std::lock_guard guard(seamsLock());
    return seamsStorage();
}

bool isWritable(const TestSeams& seams, const std::string& path) {
    return seams.writable ? seams.writable(path) : ::access(path.c_str(), W_OK) == 0;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) {
        return text;
    }
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// An identifier of fewer than three pieces ("com", "com.apple") is a prefix of other applications'
// identifiers: only the exact name can be its own.
bool isShortIdentifier(const std::string& bundleID) {
    return Text::split(bundleID, '.').size() < 3;
}

// How long a claim the lower-cased identifier `id` has on the stripped, lower-cased entry name `n`: its
// length where it stands there as whole dot-separated pieces (the whole name, "id.x", "x.id", "x.id.y"),
// else 0. A longer claim is the more specific one: "com.acme.widget.helper" is the helper's own file even
// though "com.acme.widget" stands at its start.
std::size_t identifierClaim(const std::string& n, const std::string& id, bool shortID) {
    if (id.empty()) {
        return 0;
    }
    if (n == id) {
        return id.size();
    }
    if (shortID) {
        return 0;
    }
    for (std::size_t at = n.find(id); at != std::string::npos; at = n.find(id, at + 1)) {
        const bool startsPiece = at == 0 || n[at - 1] == '.';
        const std::size_t end = at + id.size();
        if (startsPiece && (end == n.size() || n[end] == '.')) {
            return id.size();
        }
    }
    return 0;
}

// What one other installed application claims as its own: its identifier and its exact name.
struct Claimant {
    std::string id; // lower-cased; empty without one
    bool shortID = false;
    std::string name; // lower-cased
};

// Every installed application but `app` itself, read from the application folders.
std::vector<Claimant> otherApplications(const InstalledApp& app, const Paths& paths) {
    std::vector<Claimant> others;
    for (const InstalledApp& other : AppInventory::scan(paths, false)) {
        if (other.url == app.url) {
            continue;
        }
        const std::string id = other.bundleID ? Text::unicodeLowercased(*other.bundleID) : std::string();
        others.push_back({id, isShortIdentifier(id), Text::unicodeLowercased(other.name)});
    }
    return others;
}

// Whether another installed application claims the entry at least as specifically as `app` does: a file
// that may be another application's is never proposed for removal with this one.
bool claimedByAnother(const std::string& entryName, const InstalledApp& app,
                      const std::vector<Claimant>& others) {
    const std::string n = Text::unicodeLowercased(strippedName(entryName));
    const std::string ownID = app.bundleID ? Text::unicodeLowercased(*app.bundleID) : std::string();
    const std::size_t own = identifierClaim(n, ownID, isShortIdentifier(ownID));
    return std::any_of(others.begin(), others.end(), [&](const Claimant& other) {
        const std::size_t theirs = identifierClaim(n, other.id, other.shortID);
        return (theirs > 0 && theirs >= own) || (own == 0 && !other.name.empty() && n == other.name);
    });
}

ScanItem leftover(const std::string& entry, const Paths& paths, ItemTarget target, Risk risk,
                  std::string reason) {
    return ScanItem(replaceAll(entry, paths.home, "~"), std::move(target), FS::allocatedSize(entry),
                    CleanCategory::appLeftovers, risk, std::move(reason), FS::modificationDate(entry));
}

} // namespace

const std::vector<std::string>& userLocations() {
    static const std::vector<std::string> locations{
        "Application Support",
        "Caches",
        "Preferences",
        "Preferences/ByHost",
        "Containers",
        "Group Containers",
        "Saved Application State",
        "HTTPStorages",
        "WebKit",
        "Logs",
        "LaunchAgents",
        "Application Scripts",
        "Cookies",
        "Internet Plug-Ins",
        "Services",
        "Caches/com.plausiblelabs.crashreporter.data",
        "Application Support/CrashReporter",
        "Application Support/Caches",
        "Containers/com.apple.Safari/Data/Library/Caches",
        "QuickLook",
        "Spotlight",
        "Screen Savers",
        "Audio/Plug-Ins/Components",
        "Audio/Plug-Ins/HAL",
        "PreferencePanes",
        "Widgets",
        "Keyboard Layouts",
        "ColorPickers",
        "Fonts",
        "Application Support/com.apple.sharedfilelist",
    };
    return locations;
}

const std::vector<std::string>& systemLocations() {
    static const std::vector<std::string> locations{
        "/Library/Application Support",
        "/Library/Caches",
        "/Library/Preferences",
        "/Library/LaunchAgents",
        "/Library/LaunchDaemons",
        "/Library/PrivilegedHelperTools",
        "/Library/Logs",
        "/Library/Extensions",
        "/Library/Internet Plug-Ins",
        "/Library/Audio/Plug-Ins/Components",
        "/Library/Audio/Plug-Ins/HAL",
        "/Library/PreferencePanes",
        "/Library/QuickLook",
        "/Library/Frameworks",
        "/Library/ScriptingAdditions",
        "/Library/Widgets",
        "/Library/SystemExtensions",
        "/usr/local/bin",
    };
    return locations;
}

std::string supportReason(const std::string& appName) {
    return "Support file created by " + appName;
}

std::string systemLevelReason(const std::string& appName) {
    return "System-level file installed by " + appName + " (needs admin password)";
}

std::string strippedName(const std::string& name) {
    std::string out = name;
    for (const char* suffix : {".plist", ".savedState", ".binarycookies", ".lockfile"}) {
        if (Text::endsWith(out, suffix)) {
            out.resize(out.size() - std::string_view(suffix).size());
        }
    }
    return out;
}

bool matches(const std::string& name, const std::optional<std::string>& bundleID, const std::string& appName,
             bool deep) {
    const std::string n = Text::unicodeLowercased(strippedName(name));
    const bool shortID = bundleID && isShortIdentifier(*bundleID);
    if (bundleID && !bundleID->empty()) {
        const std::string id = Text::unicodeLowercased(*bundleID);
        if (n == id) {
            return true;
        }
        if (!shortID && (Text::startsWith(n, id + ".") || Text::endsWith(n, "." + id) ||
                         Text::startsWith(n, "group." + id) || (deep && Text::contains(n, id)))) {
            return true;
        }
    }
    const std::string a = Text::unicodeLowercased(appName);
    if (Text::characterCount(a) >= 3 && n == a) {
        return true;
    }
    if (!deep) {
        return false;
    }
    std::string s = a;
    std::erase(s, ' ');
    if (Text::characterCount(s) >= 4 &&
        (n == s || Text::startsWith(n, s + ".") || Text::startsWith(n, s + "-"))) {
        return true;
    }
    if (bundleID && !shortID) {
        const std::vector<std::string> parts = Text::split(Text::unicodeLowercased(*bundleID), '.');
        if (!parts.empty() && Text::characterCount(parts.back()) >= 4) {
            const std::string vendor = parts.size() >= 2 ? parts[0] + "." + parts[1] : parts[0];
            if (Text::startsWith(n, vendor + ".")) {
                return Text::contains(n, parts.back());
            }
        }
    }
    return false;
}

std::vector<ScanItem> find(const InstalledApp& app, const Paths& paths, bool deep) {
    if (app.isApple) {
        return {};
    }
    const TestSeams seams = currentSeams();
    const std::vector<Claimant> others = otherApplications(app, paths);
    std::set<std::string> taken;
    std::vector<ScanItem> items;
    auto wanted = [&](const std::string& entry) {
        const std::string name = FS::lastComponent(entry);
        return matches(name, app.bundleID, app.name, deep) && !claimedByAnother(name, app, others) &&
               taken.insert(entry).second;
    };
    for (const std::string& location : userLocations()) {
        for (const std::string& entry : FS::children(paths.lib(location))) {
            if (wanted(entry)) {
                items.push_back(
                    leftover(entry, paths, ItemTarget::path(entry), Risk::safe, supportReason(app.name)));
            }
        }
    }
    for (const std::string& location : systemLocations()) {
        const std::string folder = seams.systemPrefix.value_or("") + location;
        // Whether the user may write the folder decides for all its entries.
        std::optional<bool> folderWritable;
        for (const std::string& entry : FS::children(folder)) {
            if (!wanted(entry)) {
                continue;
            }
            if (!folderWritable) {
                folderWritable = isWritable(seams, folder);
            }
            if (*folderWritable) {
                items.push_back(
                    leftover(entry, paths, ItemTarget::path(entry), Risk::safe, supportReason(app.name)));
            } else {
                items.push_back(leftover(entry, paths, ItemTarget::adminPath(entry), Risk::review,
                                         systemLevelReason(app.name)));
            }
        }
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const ScanItem& a, const ScanItem& b) { return a.size > b.size; });
    return items;
}

std::vector<ScanItem> uninstallPlan(const InstalledApp& app, const Paths& paths, bool deep) {
    const TestSeams seams = currentSeams();
    const bool removable = isWritable(seams, FS::parentPath(app.url)) && isWritable(seams, app.url);
    ScanItem bundle(FS::lastComponent(app.url),
                    removable ? ItemTarget::path(app.url) : ItemTarget::adminPath(app.url), app.size,
                    CleanCategory::appBundle, Risk::review, bundleReason, app.lastUsed);
    std::vector<ScanItem> plan{std::move(bundle)};
    std::vector<ScanItem> leftovers = find(app, paths, deep);
    plan.insert(plan.end(), std::make_move_iterator(leftovers.begin()),
                std::make_move_iterator(leftovers.end()));
    return plan;
}

std::vector<std::string> quitArguments(const std::string& bundleID) {
    // "--" ends the tool's options, so an identifier that begins with "-" is not read as one; the script
    // takes the last argument whether or not the tool passes "--" on.
    return {"-e", "on run argv", "-e", "tell application id (item -1 of argv) to quit",
            "-e", "end run",     "--", bundleID};
}

void prepareForRemoval(const InstalledApp& app, const std::vector<ScanItem>& plan, const Paths& paths) {
    if (app.bundleID) {
        Shell::run("osascript", quitArguments(*app.bundleID), 15); // the answer does not matter
    }
    const std::string uid = std::to_string(::getuid());
    for (const ScanItem& item : plan) {
        const auto path = item.path();
        if (path && Text::contains(*path, "/LaunchAgents/") && Text::startsWith(*path, paths.home)) {
            Shell::run("launchctl", {"bootout", "gui/" + uid, *path}, 15); // a failed bootout is ignored
        }
    }
}

void setSeamsForTesting(TestSeams seams) {
    std::lock_guard guard(seamsLock());
    seamsStorage() = std::move(seams);
}

} // namespace vz::LeftoverFinder
