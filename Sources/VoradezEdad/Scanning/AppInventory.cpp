/*
 * Finds application bundles in the machine-wide and home "Applications" folders and one level of
 * their subfolders, reads each bundle's Info.plist into an InstalledApp, and sorts the list by
 * name. `scan` gathers the candidate paths first, then describes them in parallel, appending under
 * a mutex, so the order comes only from the final stable sort. The machine-wide folders come from
 * a mutex-guarded override that tests set with `setFoldersForTesting`. `installedBundleIDs` adds
 * the identifiers in the system application folders, which `scan` does not visit. The hash mixes
 * in every field that equality compares.
 */
#include "VoradezEdad/Scanning/AppInventory.hpp"

#include "VoradezEdad/Base/ParallelFor.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Platform/PropertyList.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <mutex>

namespace vz {

namespace {

constexpr const char* machineApplications = "/Applications";
const std::vector<std::string>& systemApplications() {
    static const std::vector<std::string> folders{"/System/Applications", "/System/Applications/Utilities",
                                                  "/System/Library/CoreServices"};
    return folders;
}

std::mutex& foldersLock() {
    static std::mutex lock;
    return lock;
}

std::optional<AppInventory::Folders>& foldersOverride() {
    static std::optional<AppInventory::Folders> folders;
    return folders;
}

AppInventory::Folders currentFolders() {
    std::lock_guard guard(foldersLock());
    // The override or the defaults are copied while the lock is held, so the caller works on its
    // own copy even if a test swaps the folders meanwhile.
    return foldersOverride().value_or(AppInventory::Folders{machineApplications, systemApplications()});
}

// Only the name is checked, so any entry ending in ".app" is a candidate; one without a readable
// Info.plist is still described, from its file name.
bool isBundleName(const std::string& path) {
    return FS::extension(path) == "app";
}

// A folder as the file manager sees it: links followed.
std::vector<std::string> candidates(const std::vector<std::string>& roots) {
    std::vector<std::string> out;
    for (const std::string& root : roots) {
        for (const std::string& entry : FS::children(root)) {
            if (isBundleName(entry)) {
                out.push_back(entry);
            } else if (FS::isDirectory(entry)) {
                // One level of subfolders ("Utilities"); a linked folder is not opened.
                for (const std::string& inner : FS::children(entry)) {
                    if (isBundleName(inner)) {
                        out.push_back(inner);
                    }
                }
            }
        }
    }
    return out;
}

// A missing key and a key whose value was not text both give nullopt, since `readInfo` keeps
// non-text values without a text.
std::optional<std::string> text(const InfoDictionary& info, const char* key) {
    const auto found = info.find(key);
    return found == info.end() ? std::nullopt : found->second;
}

InstalledApp describe(const std::string& bundle, bool computeSizes) {
    // An unreadable or non-dictionary plist becomes an empty dictionary, so the bundle is still
    // listed: no identifier, no version, named after its file.
    const InfoDictionary info = AppInventory::readInfo(bundle).value_or(InfoDictionary{});
    InstalledApp app;
    app.url = bundle;
    app.bundleID = text(info, "CFBundleIdentifier");
    if (auto display = text(info, "CFBundleDisplayName")) {
        app.name = std::move(*display);
    } else if (auto name = text(info, "CFBundleName")) {
        app.name = std::move(*name);
    } else {
        const std::string file = FS::lastComponent(bundle);
        // The name is the file name without ".app": "/Applications/Foo.app" gives "Foo".
        app.name = file.substr(0, file.size() - std::string(".app").size());
    }
    app.version = text(info, "CFBundleShortVersionString");
    if (!app.version) {
        app.version = text(info, "CFBundleVersion");
    }
    app.size = computeSizes ? FS::allocatedSize(bundle) : 0;
    app.lastUsed = FS::lastUsedDate(bundle);
    // App Store origin is judged only by the presence of this receipt file.
    app.isAppStore = FS::exists(bundle + "/Contents/_MASReceipt/receipt");
    app.isApple = app.bundleID && Text::startsWith(*app.bundleID, "com.apple.");
    app.sparkleFeed = text(info, "SUFeedURL");
    return app;
}

template <class T>
void combine(std::size_t& seed, const T& value) {
    // The shifts of the seed make the result depend on the order in which fields are mixed, not
    // just on their values.
    seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <class T>
void combineOptional(std::size_t& seed, const std::optional<T>& value) {
    // Mixing presence first means an absent value and a present one leave different seeds.
    combine(seed, value.has_value());
    if (value) {
        combine(seed, *value);
    }
}

} // namespace

std::optional<std::string> InstalledApp::teamOrVendorPrefix() const {
    if (!bundleID) {
        return std::nullopt;
    }
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // Empty pieces are skipped: "com..Example.App" reads "com", skips the empty piece at the
    // second dot, reads "Example" and stops at two, giving "com.Example"; ".com" yields only "com"
    // and so nullopt.
    while (start <= bundleID->size() && pieces.size() < 2) {
        const std::size_t dot = std::min(bundleID->find('.', start), bundleID->size());
        if (dot > start) {
            pieces.push_back(bundleID->substr(start, dot - start));
        }
        start = dot + 1;
    }
    if (pieces.size() < 2) {
        return std::nullopt;
    }
    return pieces[0] + "." + pieces[1];
}

namespace AppInventory {

std::vector<std::string> roots(const Paths& paths) {
    return {currentFolders().machineApplications, FS::join(paths.home, "Applications")};
}

std::optional<InfoDictionary> readInfo(const std::string& bundlePath) {
    // Read without touching the access date: reading must not make an application look used.
    const auto root = PropertyList::read(bundlePath + "/Contents/Info.plist");
    if (!root || !root->isDictionary()) {
        return std::nullopt;
    }
    InfoDictionary info;
    // `keys` and `items` are read as parallel arrays; every key is kept, with nullopt for values
    // that are not strings.
    for (std::size_t i = 0; i < root->keys.size(); ++i) {
        const PropertyList::Value& value = root->items[i];
        info[root->keys[i]] = value.type == PropertyList::Value::Type::string
                                  ? std::optional<std::string>(value.text)
                                  : std::nullopt;
    }
    return info;
}

std::vector<InstalledApp> scan(const Paths& paths, bool computeSizes) {
    const std::vector<std::string> bundles = candidates(roots(paths));
    std::vector<InstalledApp> apps;
    apps.reserve(bundles.size());
    std::mutex appsLock;
    // Each bundle's plist and size are read concurrently; only the append is under `appsLock`, so
    // arrival order varies from run to run.
    parallelFor(bundles.size(), [&](std::size_t index) {
        InstalledApp app = describe(bundles[index], computeSizes);
        std::lock_guard guard(appsLock);
        apps.push_back(std::move(app));
    });
    // Because arrival order varies, bundles with equal names keep no fixed order even though the
    // sort is stable.
    std::stable_sort(apps.begin(), apps.end(), [](const InstalledApp& a, const InstalledApp& b) {
        return Text::localizedCaseInsensitiveCompare(a.name, b.name) < 0;
    });
    return apps;
}

std::set<std::string> installedBundleIDs(const Paths& paths) {
    std::set<std::string> ids;
    // Sizes are not computed because only identifiers are used.
    for (const InstalledApp& app : scan(paths, false)) {
        if (app.bundleID) {
            ids.insert(*app.bundleID);
        }
    }
    // The system folders are read one level deep with no subfolder descent, so "Utilities" appears
    // as its own entry in the list.
    for (const std::string& folder : currentFolders().systemApplications) {
        for (const std::string& entry : FS::children(folder)) {
            if (!isBundleName(entry)) {
                continue;
            }
            if (const auto info = readInfo(entry)) {
                if (auto id = text(*info, "CFBundleIdentifier")) {
                    ids.insert(std::move(*id));
                }
            }
        }
    }
    return ids;
}

// Passing nullopt makes `currentFolders` use the real folders again.
void setFoldersForTesting(std::optional<Folders> folders) {
    std::lock_guard guard(foldersLock());
    foldersOverride() = std::move(folders);
}

} // namespace AppInventory

} // namespace vz

std::size_t std::hash<vz::InstalledApp>::operator()(const vz::InstalledApp& app) const noexcept {
    std::size_t seed = 0;
    vz::combine(seed, app.name);
    vz::combineOptional(seed, app.bundleID);
    vz::combineOptional(seed, app.version);
    vz::combine(seed, app.url);
    vz::combine(seed, app.size);
    // The date is mixed in through its tick count since the epoch, with its presence mixed first
    // like the other optionals.
    std::optional<vz::Date::rep> lastUsed;
    if (app.lastUsed) {
        lastUsed = app.lastUsed->time_since_epoch().count();
    }
    vz::combineOptional(seed, lastUsed);
    vz::combine(seed, app.isAppStore);
    vz::combine(seed, app.isApple);
    vz::combineOptional(seed, app.sparkleFeed);
    return seed;
}
