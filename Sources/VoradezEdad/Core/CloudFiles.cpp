#include "VoradezEdad/Core/CloudFiles.hpp"

#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/SafetyPolicy.hpp"
#include "VoradezEdad/Platform/FileOps.hpp"
#include "VoradezEdad/Platform/PathText.hpp"
#include "VoradezEdad/Platform/VerifiedFolder.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace vz::CloudFiles {

namespace {

// The two folders synced files lie in, for `home`: worked out once for the home a thread last asked about,
// since a clean asks for every item it judges.
struct SyncFolders {
    std::string home;
    std::string iCloud;
    std::string storage;
};
const SyncFolders& syncFoldersOf(const std::string& home) {
    thread_local SyncFolders folders;
    thread_local bool known = false;
    if (!known || folders.home != home) {
        known = false;
        folders.iCloud = SafetyPolicy::normalize(home + "/Library/Mobile Documents", home);
        folders.storage = SafetyPolicy::normalize(home + "/Library/CloudStorage", home);
        folders.home = home;
        known = true;
    }
    return folders;
}
const std::string& iCloudRoot(const std::string& home) {
    return syncFoldersOf(home).iCloud;
}
const std::string& storageRoot(const std::string& home) {
    return syncFoldersOf(home).storage;
}

// Follows links, as the sync service's own existence check does.
bool existsFollowingLinks(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// This platform has no file coordinator: a coordinated removal is a plain removal of the item.
void plainRemove(const std::string& path) {
    FileOps::removeItem(path);
}

std::atomic<Remover> remover{&plainRemove};

void coordinatedRemove(const std::string& path) {
    remover.load()(path);
}

// The plain removal of an item the caller checked at `place`: there, as the removal road reaches it, and
// its placeholder in that same folder. A path looked at again could lead through a link swapped onto its
// way since the check, and a look through that link would match what it leads to. Nothing here waits
// for a coordinator, so a refusal (the folder changed, a link on its way) is final.
void removeAt(const ItemPlace& place, const VerifiedFolder* root) {
    VerifiedFolder folder;
    const RemovalResult result = removeItemAt(place, root, &folder);
    if (result.outcome == RemovalResult::Outcome::refused) {
        throw Error(result.reason, result.error);
    }
    if (!folder.isOpen()) {
        return; // its folder went, and the placeholder with it
    }
    const std::string placeholder = '.' + place.name + ".icloud";
    struct stat info {};
    if (::fstatat(folder.descriptor(), placeholder.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return;
    }
    const RemovalResult stub = folder.remove(placeholder, FileID::of(info));
    if (stub.outcome == RemovalResult::Outcome::refused) {
        throw Error(stub.reason, stub.error);
    }
}

} // namespace

std::vector<std::string> syncRoots(const std::string& home) {
    return {iCloudRoot(home), storageRoot(home)};
}

bool isSynced(const std::string& path, const std::string& home) {
    // A path already in the normal form, as every path the safety policy judges is, is taken as it is.
    std::string normalForm;
    const std::string& p = SafetyPolicy::normalized(path, home, normalForm);
    return PathText::equalOrInside(p, iCloudRoot(home)) || PathText::equalOrInside(p, storageRoot(home));
}

std::string providerName(const std::string& path, const std::string& home) {
    const std::string p = SafetyPolicy::normalize(path, home);
    if (PathText::equalOrInside(p, iCloudRoot(home))) {
        return "iCloud Drive";
    }
    const std::string& root = storageRoot(home);
    if (PathText::equalOrInside(p, root)) {
        std::string rest = p.size() > root.size() ? p.substr(root.size() + 1) : std::string();
        if (auto folder = Text::firstPiece(rest, '/')) {
            if (auto provider = Text::firstPiece(*folder, '-')) {
                return *provider;
            }
        }
    }
    return "your cloud drive";
}

bool isDataless(const std::string& path) {
    // No download status can be read here: an item counts as in the cloud only when nothing exists
    // at its path (as with an item present only as its placeholder).
    return !existsFollowingLinks(path);
}

void setRemoverForTesting(Remover r) {
    remover.store(r ? r : &plainRemove);
}

void remove(const std::string& path, int attempts, const ItemPlace* place, const VerifiedFolder* root) {
    if (place != nullptr && remover.load() == &plainRemove) {
        removeAt(*place, root);
        return;
    }
    const int n = std::max(attempts, 1);
    const std::string placeholder = FS::join(FS::parentPath(path), '.' + FS::lastComponent(path) + ".icloud");
    std::optional<std::string> lastError;
    for (int k = 0; k < n; ++k) {
        if (k > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250 << (k - 1)));
        }
        try {
            coordinatedRemove(path);
            if (!FS::exists(path)) {
                return;
            }
        } catch (const Error& e) {
            lastError = e.what();
        }
        if (FS::exists(placeholder)) {
            try {
                coordinatedRemove(placeholder);
                if (!FS::exists(placeholder) && !FS::exists(path)) {
                    return;
                }
            } catch (const Error& e) {
                lastError = e.what();
            }
        }
        if (!FS::exists(path) && !FS::exists(placeholder)) {
            return;
        }
    }
    throw Error(
        lastError.value_or("The file \u201c" + FS::lastComponent(path) + "\u201d doesn\u2019t exist."));
}

} // namespace vz::CloudFiles
