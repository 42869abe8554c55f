/*
 * Decides whether a path may be removed, and names the object a removal acts on. The constructor
 * normalises the user's protected entries and records the file identities they name and the
 * folders above them. It also builds the home folder's top-level and personal-data paths. decide
 * resolves the path's parent links into a target, then runs verdictFor on the written form and on
 * the resolved form, restated in home terms when the home folder lies behind a link. Any Blocked
 * wins, then SyncedCloud, then NeedsAdmin, else Allowed. protectedByIdentity compares file
 * identities so that spelling or links cannot dodge an entry, caching answers per folder.
 */
#include "VoradezEdad/Core/SafetyPolicy.hpp"

#include "VoradezEdad/Core/AppConfig.hpp"
#include "VoradezEdad/Core/CloudFiles.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Platform/LinkResolver.hpp"
#include "VoradezEdad/Platform/PathText.hpp"
#include "VoradezEdad/Platform/StepJournal.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <span>
#include <string_view>

namespace vz {

namespace {

// Compared by exact equality only: removing one of these folders itself is blocked, while items
// inside them go on to later rules.
constexpr std::array topLevelHomeEntries{
    "Library",
    "Library/Caches",
    "Library/Logs",
    "Library/Application Support",
    "Library/Containers",
    "Library/Group Containers",
    "Library/Preferences",
    "Library/Developer",
    "Library/Developer/Xcode",
    "Desktop",
    "Documents",
    "Downloads",
    "Library/Mobile Documents",
    "Library/Mobile Documents/com~apple~CloudDocs",
    "Library/CloudStorage",
    "Pictures",
    "Movies",
    "Music",
    "Public",
    "Applications",
    ".Trash",
};
// Also exact equality: "/tmp" itself is blocked, but "/tmp/x" goes on to the system-location and
// allowed-root checks.
constexpr std::array topLevelAbsolute{"/", "/Applications", "/Library", "/Users", "/private", "/tmp", "/opt"};

// Compared with `matches`, so a path equal to an entry, inside one or holding one is blocked; the
// constructor groups them by first folder.
constexpr std::array personalDataEntries{
    "Library/Keychains",
    "Library/Messages",
    "Library/Mail",
    "Library/Calendars",
    "Library/Application Support/AddressBook",
    "Library/Application Support/CallHistoryDB",
    "Library/Application Support/MobileSync/Backup/.lock",
    "Library/Safari",
    "Library/Accounts",
    "Library/Cookies/Cookies.binarycookies",
    "Library/Group Containers/group.com.apple.notes",
    "Library/Containers/com.apple.Notes",
    "Library/Photos",
    "Library/Autosave Information",
    "Library/Application Support/ztv Kelvara",
    "Library/LaunchAgents/com.ztv.kelvara.agent.plist",
    ".ssh",
    ".gnupg",
    ".aws",
    ".kube",
    ".config/gcloud",
    ".docker/config.json",
    ".zshrc",
    ".bashrc",
    ".gitconfig",
};

// Checked with equalOrInside on both the written and the resolved form, only for paths outside the
// home folder.
constexpr std::array systemLocations{
    "/System",
    "/bin",
    "/sbin",
    "/usr",
    "/etc",
    "/var",
    "/private/etc",
    "/private/var/db",
    "/private/var/vm",
    "/Library/Apple",
    "/Library/Keychains",
    "/Library/Security",
    "/cores",
    "/dev",
    "/Volumes",
    "/Network",
    "/opt/homebrew/bin",
};

// A path outside the home folder must lie inside one of these in both its forms; for such paths
// the first one holding the path is also removalRoot's answer.
constexpr std::array allowedRoots{
    "/Applications",
    "/Library/Application Support",
    "/Library/Caches",
    "/Library/LaunchAgents",
    "/Library/LaunchDaemons",
    "/Library/PrivilegedHelperTools",
    "/Library/Preferences",
    "/Library/Logs",
    "/Library/Internet Plug-Ins",
    "/Library/Audio/Plug-Ins",
    "/Library/Extensions",
    "/Library/Frameworks",
    "/Library/Receipts",
};

// Symmetric: protecting "/a/b" blocks "/a/b/c" and also "/a", whose removal would take "/a/b"
// along.
bool matches(const std::string& a, const std::string& b) {
    return a == b || PathText::isInside(a, b) || PathText::isInside(b, a);
}

bool realWritableTest(const std::string& path) {
    return ::access(path.c_str(), W_OK) == 0;
}

// An atomic function pointer, so a test can swap the check while other threads judge.
std::atomic<SafetyPolicy::WritableTest> writableTest{&realWritableTest};

bool isUserWritable(const std::string& path) {
    auto test = writableTest.load();
    // The item and its parent folder must both pass; removing an entry changes its folder.
    return test(FS::parentPath(path)) && test(path);
}

// The path with its parent's links resolved; the item itself is judged where it stands.
std::string resolvedForm(const std::string& p, LinkResolver& links) {
    // "/" has no parent to resolve.
    if (p == "/") {
        return p;
    }
    auto parent = links.resolve(FS::parentPath(p));
    if (!parent) {
        return p;
    }
    return FS::join(*parent, FS::lastComponent(p));
}

} // namespace

SafetyPolicy::SafetyPolicy(Paths paths, const std::vector<std::string>& userProtected)
    : paths_(std::move(paths)) {
    userProtected_.reserve(userProtected.size());
    for (const auto& p : userProtected) {
        userProtected_.push_back(normalize(p, paths_.home));
        // Read from the entry as given, and kept index-aligned with userProtected_, so index i of
        // both vectors describes one entry.
        entryNamesNothing_.push_back(!readsAsProtectedPath(p));
    }
    // Runs after both vectors are filled, because it indexes them together.
    resolveProtected();
    const std::string& home = paths_.home;
    cleanHome_ = normalize(home, home);
    for (const char* entry : topLevelHomeEntries) {
        topLevelInHome_.push_back(home + "/" + entry);
    }
    for (const std::string_view entry : personalDataEntries) {
        // Keyed by the text before the first "/": "Library/Safari" goes under "Library", and
        // ".ssh", which has no "/", goes under ".ssh" whole.
        personalData_[std::string(entry.substr(0, entry.find('/')))].push_back(home + "/" +
                                                                               std::string(entry));
    }
}

struct SafetyPolicy::FolderAnswers {
    std::mutex lock;
    // A cached empty answer means the folder is known not to be protected, so it is not walked
    // again.
    std::unordered_map<FileID, std::optional<std::size_t>, FS::FileIdentityHash> known;
};

void SafetyPolicy::resolveProtected() {
    for (std::size_t i = 0; i < userProtected_.size(); ++i) {
        const std::string& entry = userProtected_[i];
        struct stat info {};
        // An entry that names nothing on disk yet still protects by its text.
        if (entryNamesNothing_[i] || ::stat(entry.c_str(), &info) != 0) {
            continue;
        }
        // try_emplace keeps the first entry when two entries name the same file.
        protectedIDs_.try_emplace(FileID::of(info), i);
        // Made only once some identity is recorded; protectedByIdentity returns before using it
        // while protectedIDs_ is empty.
        if (!folderAnswers_) {
            folderAnswers_ = std::make_shared<FolderAnswers>();
        }
        // The folders it really lies in, however the entry was spelled.
        const auto real = PathText::resolveLinks(entry);
        if (!real) {
            continue;
        }
        // With "/u/me/Keep/x", this records "/u/me/Keep", "/u/me", "/u" and "/"; a directory with
        // one of these identities is blocked because its removal would take the entry along.
        for (std::string_view folder = PathText::parentView(*real); !folder.empty();
             folder = PathText::parentView(folder)) {
            if (::stat(std::string(folder).c_str(), &info) == 0) {
                holderIDs_.try_emplace(FileID::of(info), i);
            }
            if (folder == "/") {
                break;
            }
        }
    }
}

std::optional<std::size_t> SafetyPolicy::protectedByIdentity(const std::string& p, const std::string& target,
                                                             FolderLooks* folders) const {
    if (protectedIDs_.empty()) {
        return std::nullopt;
    }
    // Without a cache from the caller, a local one serves this call only.
    FolderLooks once;
    FolderLooks& looks = folders != nullptr ? *folders : once;
    const auto protectedAs = [this](const FileID& id) -> std::optional<std::size_t> {
        if (const auto found = protectedIDs_.find(id); found != protectedIDs_.end()) {
            return found->second;
        }
        return std::nullopt;
    };
    // Every folder above the item where it really lies (a bind mount of a protected folder shows its
    // identity).
    const auto folderAbove = [&]() -> std::optional<std::size_t> {
        for (std::string_view folder = PathText::parentView(target); !folder.empty();
             folder = PathText::parentView(folder)) {
            if (const auto id = looks.of(folder)) {
                if (const auto entry = protectedAs(*id)) {
                    return entry;
                }
            }
            if (folder == "/") {
                break;
            }
        }
        return std::nullopt;
    };
    // The item itself, in the folder its path leads to.
    struct stat own {};
    // When this yields no folder identity, only the folders above the resolved target are
    // compared.
    const auto folderID = looks.lookIn(PathText::parentView(p), p, FS::lastComponent(p), own);
    if (!folderID) {
        return folderAbove();
    }
    const FileID id = FileID::of(own);
    if (const auto entry = protectedAs(id)) {
        return entry;
    }
    // The holder match counts only for directories, since a file cannot hold a protected entry.
    if (const auto holder = holderIDs_.find(id); S_ISDIR(own.st_mode) && holder != holderIDs_.end()) {
        return holder->second;
    }
    // folderAnswers_ exists here: it is made whenever protectedIDs_ gains an entry, and the empty
    // case returned at the top.
    FolderAnswers& answers = *folderAnswers_;
    {
        const std::lock_guard guard(answers.lock);
        if (const auto known = answers.known.find(*folderID); known != answers.known.end()) {
            return known->second;
        }
    }
    // Computed outside the lock, so two threads may both compute it; try_emplace keeps the first
    // answer, and both are equal.
    std::optional<std::size_t> answer = protectedAs(*folderID);
    if (!answer) {
        answer = folderAbove();
    }
    const std::lock_guard guard(answers.lock);
    answers.known.try_emplace(*folderID, answer);
    return answer;
}

std::string SafetyPolicy::normalize(const std::string& path, const std::string& home) {
    // With home "/Users/me", "~/Documents" becomes "/Users/me/Documents".
    std::string p = !path.empty() && path.front() == '~' ? home + path.substr(1) : path;
    if (p.empty()) {
        return p;
    }
    p = PathText::standardize(std::move(p));
    // Stops at two characters, so "/" survives as itself.
    while (p.size() >= 2 && p.back() == '/') {
        p.pop_back();
    }
    return p;
}

const std::string& SafetyPolicy::normalized(const std::string& path, const std::string& home,
                                            std::string& storage) {
    // Returns the caller's own string by reference; decide compares addresses to tell that no copy
    // was made.
    if (!path.empty() && path.front() != '~' && PathText::isStandard(path)) {
        return path;
    }
    storage = normalize(path, home);
    return storage;
}

void SafetyPolicy::setWritableTestForTesting(WritableTest test) {
    writableTest.store(test ? test : &realWritableTest);
}

std::string SafetyPolicy::removalTarget(const std::string& path, const std::string& home) {
    LinkResolver links;
    return removalTarget(path, home, links);
}

const std::string& SafetyPolicy::removalTarget(const std::string& path, const std::string& home,
                                               LinkResolver& links, std::string& storage) {
    // A plain path is itself where its folder is no link (the folder's answer is kept, not copied).
    if (path.size() > 1 && LinkResolver::isPlain(path)) {
        const std::size_t slash = path.rfind('/');
        // An item directly in "/" has its slash at 0, so "/x" gets folder "/" rather than an empty
        // one.
        const std::string_view folder = std::string_view(path).substr(0, slash == 0 ? 1 : slash);
        const std::optional<std::string>& real = links.resolvePlain(folder);
        // A folder that cannot be resolved, or is no link, leaves the path as its own target.
        if (!real || *real == folder) {
            return path;
        }
        storage = PathText::join(*real, std::string_view(path).substr(slash + 1));
        return storage;
    }
    storage = removalTarget(path, home, links);
    return storage;
}

std::string SafetyPolicy::removalTarget(const std::string& path, const std::string& home,
                                        LinkResolver& links) {
    std::string p = path;
    if (!p.empty() && p.front() == '~') {
        p = home + p.substr(1);
    }
    // Relative paths are only normalised; nothing is looked up on disk.
    if (p.empty() || p.front() != '/') {
        return normalize(p, home);
    }
    // Dropping a trailing "/" makes "/a/link/" name the link itself, not the folder it leads to.
    while (p.size() > 1 && p.back() == '/') {
        p.pop_back();
    }
    const std::string last = FS::lastComponent(p);
    // A path of slashes alone has been cut down to "/", its own target.
    if (last == "/") {
        return "/";
    }
    if (last == "." || last == "..") {
        // Such a path names a folder by where ".." leads on disk, never a link.
        return links.resolve(p).value_or(PathText::standardize(p));
    }
    // Only the parent is resolved; the last component is kept as written, so a link at the end
    // stays the link.
    const auto parent = links.resolve(FS::parentPath(p));
    if (!parent) {
        return PathText::standardize(p);
    }
    return FS::join(*parent, last);
}

std::string SafetyPolicy::removalRoot(const std::string& path,
                                      const std::vector<std::string>& ownRoots) const {
    std::string normalForm;
    const std::string& p = normalized(path, paths_.home, normalForm);
    std::string deepest;
    for (const std::string& root : ownRoots) {
        std::string rootForm;
        const std::string& r = normalized(root, paths_.home, rootForm);
        // The longest holding root wins: given "/V/X" and "/V/X/Apps", an item in "/V/X/Apps"
        // walks down from "/V/X/Apps".
        if (PathText::isInside(p, r) && r.size() > deepest.size()) {
            deepest = r;
        }
    }
    if (!deepest.empty()) {
        return deepest;
    }
    if (PathText::isInside(p, cleanHome_)) {
        return cleanHome_;
    }
    for (const char* root : allowedRoots) {
        if (PathText::isInside(p, root)) {
            return root;
        }
    }
    // Outside every known root, the removal starts at the item's own folder.
    return FS::parentPath(p);
}

std::optional<ItemPlace> SafetyPolicy::place(const std::string& path,
                                             const std::vector<std::string>& ownRoots,
                                             FolderLooks* folders) const {
    std::string normalForm;
    const std::string& p = normalized(path, paths_.home, normalForm);
    // p is already normalised, so removalRoot's own normalisation returns it without a copy.
    return ItemPlace::look(removalRoot(p, ownRoots), p, folders);
}

SafetyPolicy::Judgement SafetyPolicy::judge(const std::string& path) const {
    LinkResolver links;
    return judge(path, links);
}

SafetyPolicy::Judgement SafetyPolicy::judge(const std::string& path, LinkResolver& links) const {
    Judgement judgement;
    judgement.verdict = decide(path, links, nullptr, &judgement.target);
    return judgement;
}

SafetyPolicy::Verdict SafetyPolicy::decide(const std::string& path, LinkResolver& links, FolderLooks* folders,
                                           std::string* targetOut) const {
    const std::string& home = paths_.home;
    std::string normalForm;
    const std::string& p = normalized(path, home, normalForm);
    const auto answer = [&](Verdict verdict, const std::string& target) {
        if (targetOut != nullptr) {
            *targetOut = target;
        }
        return verdict;
    };
    if (p.empty() || p.front() != '/') {
        return answer(Verdict::blocked("Not an absolute path"), p);
    }
    // A home of "/" would make every path a home item.
    if (cleanHome_.empty() || cleanHome_.front() != '/' || cleanHome_ == "/") {
        return answer(Verdict::blocked(unusableHomeReason), p);
    }
    std::string targetForm;
    // The original path goes in, not p, so "~" and ".." are resolved on disk by removalTarget
    // rather than lexically.
    const std::string& target = removalTarget(path, home, links, targetForm);

    // Where the home folder really is (its answer kept by `links` when it can be).
    std::optional<std::string> homeAnswer;
    const std::optional<std::string>& realHomeAnswer =
        LinkResolver::isPlain(home) ? links.resolvePlain(home) : (homeAnswer = links.resolve(home));
    const std::string& realHome = realHomeAnswer ? *realHomeAnswer : home;

    // The target spoken of in home terms when the home folder itself lies behind a link.
    std::string spokenAsHome;
    const std::string* targetAsHome = &target;
    // With home "/Users/me" really at "/D/me", target "/D/me/Desktop" is spoken as
    // "/Users/me/Desktop", so the home folder's rules still meet it.
    if (realHome != home && PathText::equalOrInside(target, realHome)) {
        spokenAsHome = home + target.substr(realHome.size());
        targetAsHome = &spokenAsHome;
    }

    // A path already in standard form resolves to its target as its written form does.
    const bool standard = &p == &path || p == path;
    // When p differs from path, the target came from path, so p's own resolution is computed
    // separately.
    const std::string writtenTarget = standard ? std::string() : resolvedForm(p, links);
    const std::optional<std::size_t> protectedHere = protectedByIdentity(p, target, folders);
    const Verdict written = verdictFor(p, standard ? target : writtenTarget, realHome, protectedHere);
    // When the target is p itself, the second verdict would repeat the first and is skipped.
    const Verdict resolved =
        target == p ? written : verdictFor(*targetAsHome, target, realHome, protectedHere);
    // The order makes the stricter verdict win: Blocked from either form first, then SyncedCloud,
    // then NeedsAdmin, else Allowed.
    for (const Verdict* v : {&written, &resolved}) {
        if (v->is<Verdict::Blocked>()) {
            return answer(*v, target);
        }
    }
    for (const Verdict* v : {&written, &resolved}) {
        if (v->is<Verdict::SyncedCloud>()) {
            return answer(*v, target);
        }
    }
    if (written.is<Verdict::NeedsAdmin>() || resolved.is<Verdict::NeedsAdmin>()) {
        return answer(Verdict::needsAdmin(), target);
    }
    return answer(Verdict::allowed(), target);
}

// An entry under a remover's private aside name, or inside one, is in the hands of a removal (or of the
// next start, which puts it back): never an item of its own.
bool SafetyPolicy::holdsAsideName(std::string_view path) noexcept {
    // Every slash position is tried, so for "/a/b/c" the texts "a/b/c", "b/c" and "c" are tested.
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
         slash = path.find('/', slash + 1)) {
        if (StepJournal::isAsideName(path.substr(slash + 1))) {
            return true;
        }
    }
    return false;
}

// Each personal-data path is the home folder, "/", then its entry: a form inside the home folder can only
// meet the entries that begin with its own first folder there; any other form is compared with them all.
bool SafetyPolicy::meetsPersonalData(const std::string& form) const {
    const std::string& home = paths_.home;
    const auto meets = [&](const std::vector<std::string>& group) {
        return std::any_of(group.begin(), group.end(),
                           [&](const std::string& full) { return matches(form, full); });
    };
    // With home "/Users/me", "/Users/me/Library/Mail/x" is compared only with the "Library" group;
    // the home folder itself falls through to every group.
    if (form.size() > home.size() + 1 && form.compare(0, home.size(), home) == 0 &&
        form[home.size()] == '/') {
        const std::string_view below = std::string_view(form).substr(home.size() + 1);
        const auto group = personalData_.find(below.substr(0, below.find('/')));
        return group != personalData_.end() && meets(group->second);
    }
    // A form outside the home folder, such as "/Users", is compared with every entry, and may hold
    // all of them.
    return std::any_of(personalData_.begin(), personalData_.end(),
                       [&](const auto& group) { return meets(group.second); });
}

SafetyPolicy::Verdict SafetyPolicy::verdictFor(const std::string& p, const std::string& resolved,
                                               const std::string& realHome,
                                               std::optional<std::size_t> protectedHere) const {
    const std::string& home = paths_.home;
    std::string spokenAsHome;
    const std::string* resolvedAsHome = &resolved;
    if (realHome != home && PathText::equalOrInside(resolved, realHome)) {
        spokenAsHome = home + resolved.substr(realHome.size());
        resolvedAsHome = &spokenAsHome;
    }
    std::array<const std::string*, 2> both{&p, resolvedAsHome};
    // One form when both spellings are equal, so no rule runs twice.
    const std::span<const std::string* const> forms(both.data(), *resolvedAsHome != p ? 2 : 1);

    for (const auto* form : forms) {
        if (holdsAsideName(*form)) {
            return Verdict::blocked("Taken aside by a removal in hand");
        }
        if (*form == home) {
            return Verdict::blocked("Top-level folder");
        }
        for (const std::string& entry : topLevelInHome_) {
            if (*form == entry) {
                return Verdict::blocked("Top-level folder");
            }
        }
        for (const char* entry : topLevelAbsolute) {
            if (*form == entry) {
                return Verdict::blocked("Top-level folder");
            }
        }
    }
    const auto protectedBy = [](const std::string& entry) {
        return Verdict::blocked("Protected by your rules (" + entry + ")");
    };
    for (std::size_t i = 0; i < userProtected_.size(); ++i) {
        for (const auto* form : forms) {
            // An entry that names nothing blocks every path, so a setting that does not read
            // protects everything.
            if (entryNamesNothing_[i] || matches(*form, userProtected_[i])) {
                return protectedBy(userProtected_[i]);
            }
        }
    }
    // The identity match comes after the text match, so either way the reason names the entry.
    if (protectedHere) {
        return protectedBy(userProtected_[*protectedHere]);
    }
    for (const auto* form : forms) {
        if (meetsPersonalData(*form)) {
            return Verdict::blocked("Protected personal data");
        }
    }
    for (const auto* form : forms) {
        // A plain substring test, so a name holding ".photoslibrary" anywhere in the path is
        // blocked.
        if (form->find(".photoslibrary") != std::string::npos) {
            return Verdict::blocked("Photos library");
        }
    }

    // Paths written inside the home folder end here; their resolved form must stay within the home
    // folder under either spelling.
    if (PathText::equalOrInside(p, home)) {
        if (!PathText::equalOrInside(resolved, home) && !PathText::equalOrInside(resolved, realHome)) {
            return Verdict::blocked("Symlinked folder leads outside your home folder");
        }
        if (CloudFiles::isSynced(p, home)) {
            return Verdict::syncedCloud(CloudFiles::providerName(p, home));
        }
        return Verdict::allowed();
    }

    // Compares p and the resolved form, not the home-spoken form.
    for (const std::string* form : {&p, &resolved}) {
        for (const char* location : systemLocations) {
            if (PathText::equalOrInside(*form, location)) {
                return Verdict::blocked("System location");
            }
        }
    }
    // Where the path really leads must lie in an allowed place as well as its spelling.
    for (const std::string* form : {&p, &resolved}) {
        const bool insideRoot = std::any_of(allowedRoots.begin(), allowedRoots.end(), [&](const char* root) {
            return PathText::isInside(*form, root);
        });
        if (!insideRoot) {
            return Verdict::blocked("Outside allowed locations");
        }
    }
    // rfind at 0 is a prefix test; an application the user can write to needs no admin, and
    // everything else allowed does.
    if (p.rfind("/Applications/", 0) == 0 && isUserWritable(resolved)) {
        return Verdict::allowed();
    }
    return Verdict::needsAdmin();
}

} // namespace vz
