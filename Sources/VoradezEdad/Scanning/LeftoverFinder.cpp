#include "VoradezEdad/Scanning/LeftoverFinder.hpp"

#include "VoradezEdad/Base/TestSeam.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/Shell.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <set>

namespace vz::LeftoverFinder {

namespace {

TestSeam<TestSeams>& leftoverSeams() {
    static TestSeam<TestSeams> seams;
    return seams;
}

bool isWritable(const TestSeams& seams, const std::string& path) {
    return seams.writable ? seams.writable(path) : ::access(path.c_str(), W_OK) == 0;
}

// An identifier of fewer than three pieces ("com", "com.apple") is a prefix of other applications'
// identifiers: only the exact name can be its own.
bool isShortIdentifier(const std::string& bundleID) {
    return Text::split(bundleID, '.').size() < 3;
}

bool isSeparator(char c) noexcept {
    return c == '.' || c == '-' || c == '_' || c == ' ';
}

bool isLower(char c) noexcept {
    return c >= 'a' && c <= 'z';
}

bool isUpper(char c) noexcept {
    return c >= 'A' && c <= 'Z';
}

// A name as its words, folded to lower case. Names join words with ".", "-", "_" and spaces alike, and
// with a change from lower to upper case ("WidgetPro") when `caseBreaks`.
std::vector<std::string> wordsOf(std::string_view text, bool caseBreaks) {
    std::vector<std::string> words;
    std::string word;
    auto close = [&] {
        if (!word.empty()) {
            words.push_back(Text::unicodeLowercased(word));
            word.clear();
        }
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isSeparator(text[i])) {
            close();
            continue;
        }
        if (caseBreaks && i > 0 && isLower(text[i - 1]) && isUpper(text[i])) {
            close();
        }
        word += text[i];
    }
    close();
    return words;
}

// Words run together, with the places where one ends and the next begins.
struct Squashed {
    std::string text;
    std::vector<std::size_t> breaks; // inside the text, ascending

    explicit Squashed(const std::vector<std::string>& words) {
        for (const std::string& word : words) {
            if (!text.empty()) {
                breaks.push_back(text.size());
            }
            text += word;
        }
    }
};

// An entry name as the claims read it: every separator and case change is a word break.
struct Spelling {
    std::vector<std::string> words;
    std::string squashed;
    std::set<std::size_t> bounds; // where a word starts or ends

    explicit Spelling(std::string_view name) : words(wordsOf(name, true)) {
        const Squashed joined(words);
        squashed = joined.text;
        bounds.insert(joined.breaks.begin(), joined.breaks.end());
        bounds.insert(0);
        bounds.insert(squashed.size());
    }

    // Whether `key` stands in the name as whole words: it starts and ends at word breaks of the name, and
    // each of its own breaks is one there too, so "widgetpro" stands in "Widget-Pro" but "acme.editor"
    // not in "acmeeditor".
    bool holds(const Squashed& key) const {
        if (key.text.empty()) {
            return false;
        }
        for (std::size_t at = squashed.find(key.text); at != std::string::npos;
             at = squashed.find(key.text, at + 1)) {
            const auto isBound = [&](std::size_t offset) {
                return bounds.count(at + offset) != 0;
            };
            if (isBound(0) && isBound(key.text.size()) &&
                std::all_of(key.breaks.begin(), key.breaks.end(), isBound)) {
                return true;
            }
        }
        return false;
    }
};

// What an installed application names its files after: its identifier and its name.
struct Claimant {
    std::string name; // as shown
    std::vector<std::string> idWords;
    Squashed id;
    bool shortID = false;
    Squashed shownName; // empty for names under 3 characters

    explicit Claimant(const InstalledApp& app)
        : name(app.name), idWords(wordsOf(app.bundleID.value_or(""), true)),
          id(wordsOf(app.bundleID.value_or(""), false)),
          shortID(isShortIdentifier(app.bundleID.value_or(""))),
          shownName(Text::characterCount(app.name) >= 3 ? wordsOf(app.name, false)
                                                        : std::vector<std::string>()) {}

    // How specifically the application names the entry: the length of the longer of its identifier and
    // its name standing there as whole words, else 0. A short identifier counts only as the whole name.
    std::size_t claim(const Spelling& entry) const {
        std::size_t best = 0;
        if (!id.text.empty() && (shortID ? entry.words == idWords : entry.holds(id))) {
            best = id.text.size();
        }
        if (entry.holds(shownName)) {
            best = std::max(best, shownName.text.size());
        }
        return best;
    }

    // The length of the longest run of the identifier's leading words, three at least but not all of them,
    // that stands in the entry as whole words, else 0: "com.acme.widget-pro" is Widget Pro's
    // "com.acme.widget-pro.mac" without its last piece. At least `fewest` words must stand there.
    std::size_t leadingWords(const Spelling& entry, std::size_t fewest) const {
        if (shortID || idWords.size() < 2) {
            return 0;
        }
        std::size_t best = 0;
        for (std::size_t at = 0; at < entry.words.size(); ++at) {
            std::size_t run = 0;
            std::size_t length = 0;
            while (run + 1 < idWords.size() && at + run < entry.words.size() &&
                   entry.words[at + run] == idWords[run]) {
                length += idWords[run].size();
                ++run;
            }
            if (run >= std::max<std::size_t>(fewest, 3)) {
                best = std::max(best, length);
            }
        }
        return best;
    }

    // How well the application names the entry, compared between applications: the longer claim wins,
    // and of two as long, the identifier or name standing there whole beats leading words of an identifier.
    struct Rank {
        std::size_t length = 0;
        bool whole = false;
        auto operator<=>(const Rank&) const = default;
    };
    Rank rank(const Spelling& entry) const {
        const std::size_t whole = claim(entry);
        const std::size_t leading = leadingWords(entry, 3);
        return leading > whole ? Rank{leading, false} : Rank{whole, whole > 0};
    }
};

// Every installed application but `app` itself, read from the application folders.
std::vector<Claimant> otherApplications(const InstalledApp& app, const Paths& paths) {
    std::vector<Claimant> others;
    for (const InstalledApp& other : AppInventory::scan(paths, false)) {
        if (other.url != app.url) {
            others.emplace_back(other);
        }
    }
    return others;
}

// Who a matched entry goes to: an entry belongs to the installed application that names it most
// specifically. One that another application names more specifically is that one's; one that another
// names just as specifically is shared, and neither plan takes it. A second copy of the same application
// thus shares all its files, which stay for it.
struct Ownership {
    bool own = true;
    std::vector<std::string> sharedWith;
};

Ownership ownership(const std::string& entryName, const Claimant& self, const std::vector<Claimant>& others) {
    const Spelling entry(strippedName(entryName));
    const Claimant::Rank mine = self.rank(entry);
    Ownership result;
    for (const Claimant& other : others) {
        const Claimant::Rank theirs = other.rank(entry);
        if (theirs.length == 0) {
            continue;
        }
        if (theirs > mine) {
            return {false, {}};
        }
        if (theirs == mine) {
            result.sharedWith.push_back(other.name);
        }
    }
    result.own = result.sharedWith.empty();
    return result;
}

// Whether the entry holds every piece of the application's identifier but the last (a platform word such
// as "mac"): the deep search takes it, "com.acme.widget-pro" for "com.acme.widget-pro.mac".
bool namesAllButLastPiece(const Claimant& self, const std::string& entryName) {
    return self.leadingWords(Spelling(strippedName(entryName)), self.idWords.size() - 1) > 0;
}

std::string shownPath(const std::string& path, const Paths& paths) {
    return Text::replacingAll(path, paths.home, "~");
}

// What the plan saw of an entry, so that the uninstall removes that very object or nothing.
std::optional<SeenFile> seenNow(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? std::optional(SeenFile::of(info)) : std::nullopt;
}

ScanItem leftover(const std::string& entry, const Paths& paths, ItemTarget target, Risk risk,
                  std::string reason) {
    ScanItem item(shownPath(entry, paths), std::move(target), FS::allocatedSize(entry),
                  CleanCategory::appLeftovers, risk, std::move(reason), FS::modificationDate(entry));
    item.seen = seenNow(entry);
    return item;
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

Search search(const InstalledApp& app, const Paths& paths, bool deep) {
    if (app.isApple) {
        return {};
    }
    const TestSeams seams = leftoverSeams().get();
    const Claimant self(app);
    const std::vector<Claimant> others = otherApplications(app, paths);
    std::set<std::string> taken;
    Search found;
    auto wanted = [&](const std::string& entry) {
        const std::string name = FS::lastComponent(entry);
        if (!(matches(name, app.bundleID, app.name, deep) || (deep && namesAllButLastPiece(self, name))) ||
            !taken.insert(entry).second) {
            return false;
        }
        Ownership owner = ownership(name, self, others);
        if (!owner.sharedWith.empty()) {
            found.shared.push_back({entry, shownPath(entry, paths), std::move(owner.sharedWith)});
        }
        return owner.own;
    };
    for (const std::string& location : userLocations()) {
        for (const std::string& entry : FS::children(paths.lib(location))) {
            if (wanted(entry)) {
                found.items.push_back(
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
                found.items.push_back(
                    leftover(entry, paths, ItemTarget::path(entry), Risk::safe, supportReason(app.name)));
            } else {
                found.items.push_back(leftover(entry, paths, ItemTarget::adminPath(entry), Risk::review,
                                               systemLevelReason(app.name)));
            }
        }
    }
    std::stable_sort(found.items.begin(), found.items.end(),
                     [](const ScanItem& a, const ScanItem& b) { return a.size > b.size; });
    return found;
}

std::vector<ScanItem> find(const InstalledApp& app, const Paths& paths, bool deep) {
    return search(app, paths, deep).items;
}

std::size_t claim(const std::string& name, const std::optional<std::string>& bundleID,
                  const std::string& appName) {
    InstalledApp app;
    app.bundleID = bundleID;
    app.name = appName;
    return Claimant(app).claim(Spelling(strippedName(name)));
}

std::vector<ScanItem> uninstallPlan(const InstalledApp& app, const Paths& paths, bool deep) {
    return uninstallSearch(app, paths, deep).items;
}

Search uninstallSearch(const InstalledApp& app, const Paths& paths, bool deep) {
    const TestSeams seams = leftoverSeams().get();
    const bool removable = isWritable(seams, FS::parentPath(app.url)) && isWritable(seams, app.url);
    ScanItem bundle(FS::lastComponent(app.url),
                    removable ? ItemTarget::path(app.url) : ItemTarget::adminPath(app.url), app.size,
                    CleanCategory::appBundle, Risk::review, bundleReason, app.lastUsed);
    bundle.seen = seenNow(app.url);
    Search found = search(app, paths, deep);
    found.items.insert(found.items.begin(), std::move(bundle));
    return found;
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
    leftoverSeams().set(std::move(seams));
}

} // namespace vz::LeftoverFinder
