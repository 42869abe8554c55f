#include "VoradezEdad/Removal/Cleaner.hpp"

#include "VoradezEdad/Base/Saturating.hpp"
#include "VoradezEdad/Base/TestSeam.hpp"
#include "VoradezEdad/Core/CloudFiles.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/Shell.hpp"
#include "VoradezEdad/Core/SupportFolder.hpp"
#include "VoradezEdad/Platform/Descriptor.hpp"
#include "VoradezEdad/Platform/FileOps.hpp"
#include "VoradezEdad/Platform/LockWait.hpp"
#include "VoradezEdad/Platform/Trash.hpp"
#include "VoradezEdad/Platform/VerifiedFolder.hpp"
#include "VoradezEdad/Removal/AdminBatch.hpp"
#include "VoradezEdad/Removal/AdminQueue.hpp"
#include "VoradezEdad/Removal/AdminRunner.hpp"
#include "VoradezEdad/Removal/CloudEvictor.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <span>
#include <system_error>
#include <unordered_set>

namespace vz {

namespace {

constexpr double commandTimeout = 600;
constexpr int cloudRemoveAttempts = 4;

const char* const unreadableMessage = "couldn't be read (the drive it's on may be offline)";
const char* const adminQueuedMessage = "needs admin \u2014 queued";
const char* const keptCopyGoingMessage = "Its kept copy is being removed in the same clean";
const char* const keptCopyMissingMessage = "Its kept copy is no longer on disk";
const char* const alreadyInTrashMessage = "already in the Trash";
// The start of the log message of an item whose removal stopped part-way, the line's size being what went.
const char* const partlyRemovedPrefix = "partly removed: ";

TestSeam<Cleaner::RemovalHook>& removalHook() {
    static TestSeam<Cleaner::RemovalHook> hook;
    return hook;
}

std::string placeholderOf(const std::string& path) {
    return FS::join(FS::parentPath(path), '.' + FS::lastComponent(path) + ".icloud");
}

// A file whose content lives only in the cloud has nothing here to move: quarantining it or trashing it
// would have to delete it from the cloud, which is not what either disposal promises.
std::string cloudOnlyMessage(Disposal disposal) {
    return std::string("only in the cloud, not downloaded to this Mac \u2014 it can't be ") +
           (disposal == Disposal::quarantine ? "quarantined" : "moved to the Trash") +
           " without deleting it from the cloud";
}

using FileSet = std::unordered_set<FS::FileIdentity, FS::FileIdentityHash>;

// The files the items name, by identity, when any of them names a kept copy (nothing else needs them).
FileSet filesNamedBy(const std::vector<ScanItem>& items, const std::string& home, LinkResolver& links) {
    FileSet files;
    if (std::none_of(items.begin(), items.end(),
                     [](const ScanItem& item) { return item.keptCopy.has_value(); })) {
        return files;
    }
    for (const ScanItem& item : items) {
        if (const auto path = item.anyPath()) {
            if (const auto id = FS::identity(SafetyPolicy::removalTarget(*path, home, links))) {
                files.insert(*id);
            }
        }
    }
    return files;
}

// The errno behind a failure, when it carries one.
int errorCode(const std::exception& error) noexcept {
    if (const auto* ours = dynamic_cast<const Error*>(&error)) {
        return ours->code();
    }
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        const auto& category = system->code().category();
        if (category == std::generic_category() || category == std::system_category()) {
            return system->code().value();
        }
    }
    return 0;
}

// What a removal that took the item counts: the bytes the scan found, or a link's own when a link is
// what stood there (the folder it may lead to is still on disk).
std::int64_t bytesTaken(const ScanItem& item, const std::optional<ItemPlace>& place) {
    return place && place->isLink() ? std::min(place->ownBytes, item.size) : item.size;
}

// The device the quarantine stores on: its folder's, or the home folder's until it is made.
std::optional<std::uint64_t> quarantineDevice(const Paths& paths) {
    struct stat info {};
    if (::stat(paths.quarantineDir().c_str(), &info) == 0 || ::stat(paths.home.c_str(), &info) == 0) {
        return static_cast<std::uint64_t>(info.st_dev);
    }
    return std::nullopt;
}

// How long a deletion of a folder waits while another clean deletes it: long enough for the trees cleans
// meet (caches, build folders), bounded so that a folder some program keeps locked never stops a clean.
constexpr std::chrono::seconds turnWait{60};

// A folder item's deletion, taken for this clean alone while it lasts (two cleans of one item at once):
// the turn is a lock on the folder itself, held until the folder is gone, so a clean that waited for it
// finds the folder removed and says it found it gone. Absent where the folder cannot be opened as the
// check saw it (the removal then tells why), when the file system keeps no such locks, or when the wait
// runs out: the deletion then goes on alongside, as without turns. A thread never waits for a turn it
// holds itself (a clean started from within another's removal).
class FolderTurn {
public:
    FolderTurn(const VerifiedFolder& parent, const ItemPlace& place) {
        if (std::find(heldHere().begin(), heldHere().end(), place.itemID) != heldHere().end()) {
            return;
        }
        Descriptor fd{::openat(parent.descriptor(), place.name.c_str(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
        struct stat info {};
        if (fd.fd < 0 || ::fstat(fd.fd, &info) != 0 || !(FileID::of(info) == place.itemID) ||
            !take(fd.fd, waited_)) {
            return;
        }
        fd_.fd = fd.release();
        heldHere().push_back(place.itemID);
    }
    ~FolderTurn() {
        if (held()) {
            heldHere().pop_back();
        }
    }
    FolderTurn(const FolderTurn&) = delete;
    FolderTurn& operator=(const FolderTurn&) = delete;
    bool held() const noexcept { return fd_.fd >= 0; }
    // Whether another clean removed the folder while this one waited. A turn taken at once needs no look:
    // a folder another clean removed just before is found gone by the removal itself.
    bool folderWent() const noexcept {
        struct stat info {};
        return held() && waited_ && (::fstat(fd_.fd, &info) != 0 || info.st_nlink == 0);
    }

private:
    static bool take(int fd, bool& waited) { return LockWait::exclusive(fd, turnWait, &waited); }

    static std::vector<FileID>& heldHere() {
        thread_local std::vector<FileID> held;
        return held;
    }

    Descriptor fd_;
    bool waited_ = false;
};

std::string refusedCommandMessage(const CommandSpec& spec) {
    return "not run: \u201c" + spec.display() + "\u201d is not a command a scan offers";
}

} // namespace

Cleaner::Cleaner(Paths paths, AppConfig config)
    : paths_(std::move(paths)), config_(std::move(config)), policy_(paths_, config_.protectedPaths),
      quarantine_(paths_), audit_(paths_) {}

void Cleaner::setRemovalHookForTesting(RemovalHook hook) {
    removalHook().set(std::move(hook));
}

std::string Cleaner::stillThereMessage(const std::string& name) {
    return name + " reported success but is still on disk \u2014 the drive may be read-only";
}

bool Cleaner::isAllowedCommand(const CommandSpec& spec) {
    static const std::vector<CommandSpec> allowed = {
        {"xcrun", {"simctl", "delete", "unavailable"}}, {"docker", {"builder", "prune", "-f"}},
        {"docker", {"container", "prune", "-f"}},       {"docker", {"image", "prune", "-a", "-f"}},
        {"docker", {"volume", "prune", "-f"}},
    };
    return std::find(allowed.begin(), allowed.end(), spec) != allowed.end();
}

bool Cleaner::isPermissionError(const std::exception& error) noexcept {
    const int code = errorCode(error);
    return code == EPERM || code == EACCES;
}

std::vector<ItemPlan> Cleaner::planEach(const std::vector<ScanItem>& items,
                                        std::optional<Disposal> disposalOverride, LinkResolver& links) const {
    std::vector<ItemPlan> each;
    each.reserve(items.size());
    FolderLooks folders;
    for (const ScanItem& item : items) {
        ItemPlan decided;
        decided.disposal = disposalOverride ? *disposalOverride : config_.disposal(item.category);
        if (const SharedString* path = item.target.filePath()) {
            const SafetyPolicy::Verdict verdict = policy_.check(path->str(), links, folders);
            if (const auto* blocked = verdict.as<SafetyPolicy::Verdict::Blocked>()) {
                decided.refusal = blocked->reason;
            } else if (const auto* cloud = verdict.as<SafetyPolicy::Verdict::SyncedCloud>()) {
                decided.syncedProvider = cloud->provider;
            }
        } else if (const auto local = item.anyPath(); local && CloudFiles::isSynced(*local, paths_.home)) {
            // A local copy to evict is judged by the evictor, not the policy, and lies in the cloud folder.
            decided.syncedProvider = CloudFiles::providerName(*local, paths_.home);
        }
        each.push_back(std::move(decided));
    }
    return each;
}

CleanPlan Cleaner::plan(const std::vector<ScanItem>& items, std::optional<Disposal> disposalOverride) const {
    LinkResolver links;
    return makeCleanPlan(items, planEach(items, disposalOverride, links));
}

// One clean: its items' stages share the report, the log entries, the quarantine session and the items
// that wait for administrator rights. Each stage handles one kind of item and returns early.
class Cleaner::Run {
public:
    Run(Cleaner& cleaner, const std::vector<ScanItem>& items, const TriggerSource& trigger, bool dryRun,
        LinkResolver& links)
        : cleaner_(cleaner), trigger_(trigger), dryRun_(dryRun), hook_(removalHook().get()), links_(links),
          removing_(filesNamedBy(items, cleaner.paths_.home, links)),
          ownRoots_(cleaner.config_.developerRoots),
          // Items that need rights go to the queue only where someone will see it; elsewhere they fail.
          adminWithoutViewer_(cleaner.unattended_ ||
                              (cleaner.config_.queueAdminRemovals && !AdminQueue::shared().isShownToUser())),
          foreignHome_(dryRun ? std::nullopt : SupportFolder::foreignHome(cleaner.paths_)),
          log_(cleaner.audit_) {}

    // Picks the stage by the kind of item.
    void handle(const ScanItem& item, const ItemPlan& decided) {
        if (const auto* command = item.target.as<ItemTarget::Command>()) {
            runCommand(item, *command->spec);
        } else if (const auto* admin = item.target.as<ItemTarget::AdminPath>()) {
            needRights(item, admin->path.str());
        } else if (const auto* evict = item.target.as<ItemTarget::Evict>()) {
            evictLocalCopy(item, evict->path);
        } else if (const auto* path = item.target.as<ItemTarget::Path>()) {
            disposePath(item, decided, path->path);
        }
    }

    // The start of one batch of items: those bound for the quarantine are recorded in its session at
    // once, before the first of them moves (each add then moves its item without a write of its own).
    void beginBatch(std::span<const ScanItem> items, std::span<const ItemPlan> planned) {
        if (dryRun_) {
            return;
        }
        std::vector<Quarantine::Expected> expected;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const auto* path = items[i].target.as<ItemTarget::Path>();
            if (path && planned[i].disposal == Disposal::quarantine && !planned[i].refusal &&
                !planned[i].syncedProvider) {
                const auto& seen = items[i].seen;
                expected.push_back({SafetyPolicy::normalize(path->path, cleaner_.paths_.home), items[i].size,
                                    items[i].category,
                                    seen ? std::optional(FileID{seen->device, seen->inode}) : std::nullopt});
            }
        }
        if (expected.empty()) {
            return;
        }
        beginSession();
        try {
            cleaner_.quarantine_.expect(*session_, expected);
        } catch (const std::exception&) {
            // Each item is then recorded as it moves.
        }
    }
    // The clean's quarantine session, begun at the first item that goes there, with room for them all.
    void beginSession() {
        if (!session_) {
            session_ = cleaner_.quarantine_.beginSession(trigger_, cleaner_.config_.quarantineRetentionDays,
                                                         std::chrono::system_clock::now());
            try {
                session_->entries.reserve(quarantineBound_);
            } catch (const std::bad_alloc&) {
                // The room is only a head start: the entries still grow one by one.
            }
        }
    }
    void expectQuarantined(std::size_t count) noexcept { quarantineBound_ = count; }

    // The end of one batch of items: the lines that wait for their batch go to the log, and the folders
    // the batch looked at are looked at again by the next.
    void endBatch() {
        folders_.forget();
        try {
            log_.endBatch();
        } catch (const std::exception&) {
            // The lines stay queued; the last flush of the clean tries again and reports what it could not.
        }
    }
    void handleAdminItems();
    CleanReport finish();

private:
    void runCommand(const ScanItem& item, const CommandSpec& spec);
    void evictLocalCopy(const ScanItem& item, const std::string& path);
    void disposePath(const ScanItem& item, const ItemPlan& decided, const std::string& written);
    void preview(const ScanItem& item, const std::optional<ItemPlace>& place, Disposal disposal, bool synced);
    void remove(const ScanItem& item, const std::string& path, const std::optional<ItemPlace>& place,
                Disposal disposal, bool synced);
    void deleteAt(const ScanItem& item, const std::string& path, const std::string& action,
                  const ItemPlace& place, const VerifiedFolder* root);
    void settle(const ScanItem& item, const std::string& path, const std::string& action,
                const RemovalResult& result);
    void refuse(const ScanItem& item, const std::string& path, const std::string& action,
                const std::string& message, int code, std::int64_t freed = 0);
    void gone(const ScanItem& item, const std::string& path) {
        add(report_.itemsProcessed, 1);
        add(report_.itemsAlreadyGone, 1);
        log(item, "gone", path, true, "already gone");
    }
    void missing(const ScanItem& item, const std::string& path) {
        if (FS::isReachable(path)) {
            skip(item, path, unreadableMessage);
        } else {
            gone(item, path);
        }
    }
    const VerifiedFolder* rootFor(const ItemPlace& place);
    // Puts an item that needs administrator rights on the administrator list, unless a flag keeps it as
    // it is: then no password could help, and it fails with that reason.
    void needRights(const ScanItem& item, const std::string& path) {
        if (const auto why = AdminRunner::whyRightsCannotHelp(path)) {
            skip(item, path, *why);
            return;
        }
        adminItems_.push_back(item);
    }
    void removeWithRights();

    bool keptCopyIsGoing(const ScanItem& item, const std::string& path) const;
    // Why the kept copy of a duplicate or look-alike does not let it go now; null when it does.
    const char* keptCopyTrouble(const ScanItem& item, const std::string& path) const;
    static bool isPresent(const std::string& path, bool synced) {
        return FS::exists(path) || (synced && FS::exists(placeholderOf(path)));
    }
    // Runs `removal` unless the test seam stands in for it.
    template <class Removal>
    void perform(const std::string& path, const std::string& action, const Removal& removal) {
        if (hook_ && hook_(path, action)) {
            return;
        }
        removal();
    }
    // Each line goes to the log as its item is handled; a dry run writes none.
    // `size`: the line's bytes when they are not the item's scanned size (what a deletion freed).
    void log(const ScanItem& item, const std::string& action, const std::string& target, bool success,
             std::optional<std::string> message = std::nullopt, std::optional<std::int64_t> size = {}) {
        if (dryRun_) {
            return;
        }
        AuditEntry entry = AuditEntry::make(action, target, size.value_or(item.size), item.category, trigger_,
                                            success, std::move(message));
        try {
            if (entry.success && entry.action == rawValue(Disposal::quarantine)) {
                log_.addForBatch(std::move(entry));
            } else if (recordsAChange(entry)) {
                log_.addNow(std::move(entry));
            } else {
                log_.add(std::move(entry));
            }
        } catch (const std::exception&) {
            // The line stays queued; the last flush of the clean tries again and reports what it could not.
        }
    }
    // A change on disk is in the log before the next one is made, so a clean killed at any moment leaves
    // at most the change in hand without its line. Lines that change nothing wait for their batch, and so
    // do the lines of items moved into the quarantine: its session records each item before it moves, and
    // the first listing after a clean killed mid-batch writes the lines that the clean could not.
    static bool recordsAChange(const AuditEntry& entry) {
        return entry.success && entry.action != "gone" && entry.action != "queued";
    }
    void fail(const ScanItem& item, const std::string& message) {
        report_.failures.push_back(CleanFailure{item.id, message});
    }
    // A tool run with the home's HOME, or an eviction, changes that home: refused in another user's, with
    // the home's own sentence. True when it was.
    bool refusedInForeignHome(const ScanItem& item, const std::string& action) {
        if (!foreignHome_) {
            return false;
        }
        fail(item, *foreignHome_);
        log(item, action, item.title, false, *foreignHome_);
        return true;
    }
    void skip(const ScanItem& item, const std::string& path, const std::string& message) {
        fail(item, message);
        log(item, "skip", path, false, message);
    }
    void done(const ScanItem& item, std::int64_t& counter) {
        add(counter, item.size);
        add(report_.itemsProcessed, 1);
    }
    static void add(std::int64_t& counter, std::int64_t size) { counter = saturatingAdd(counter, size); }

    Cleaner& cleaner_;
    const TriggerSource& trigger_;
    const bool dryRun_;
    const RemovalHook hook_;
    // The clean's links, each folder resolved once for all its items.
    LinkResolver& links_;
    // The folders the items of this batch lie in, each looked at once.
    FolderLooks folders_;
    const FileSet removing_;
    // Folders the user named for developer work: they may be volumes of their own, so a removal inside
    // one walks down from it rather than from the home folder.
    const std::vector<std::string> ownRoots_;
    // The roots the removals walk down from, each opened once, at the first item below it.
    std::map<std::string, VerifiedFolder> roots_;
    // The folder of the last deletion: the next item in it is removed there without walking down again.
    VerifiedFolder lastFolder_;
    const bool adminWithoutViewer_;
    // Why nothing may change in the home, when it is another user's: looked at once for the clean.
    const std::optional<std::string> foreignHome_;
    AuditWriter log_;
    CleanReport report_;
    std::vector<ScanItem> adminItems_;
    std::optional<QuarantineSession> session_;
    std::size_t quarantineBound_ = 0; // the items planned for the quarantine
};

void Cleaner::Run::runCommand(const ScanItem& item, const CommandSpec& spec) {
    if (!isAllowedCommand(spec)) {
        const std::string message = refusedCommandMessage(spec);
        fail(item, message);
        log(item, "command", item.title, false, message);
        return;
    }
    if (dryRun_) {
        add(report_.freedBytes, item.size);
        return;
    }
    if (refusedInForeignHome(item, "command")) {
        return;
    }
    const Shell::Result result = Shell::run(spec.executable, spec.arguments, commandTimeout);
    if (result.status == 0) {
        done(item, report_.freedBytes);
    } else {
        fail(item, result.err.empty() ? "exit " + std::to_string(result.status) : result.err);
    }
    log(item, "command", item.title, result.status == 0, spec.display());
}

void Cleaner::Run::evictLocalCopy(const ScanItem& item, const std::string& path) {
    if (dryRun_) {
        add(report_.evictedBytes, item.size);
        return;
    }
    if (refusedInForeignHome(item, "evict")) {
        return;
    }
    // A local copy the system dropped since the scan is already gone, as is a file no longer there.
    if (CloudEvictor::localBytes(path) == 0) {
        gone(item, path);
        return;
    }
    try {
        // What was given back, measured: the scan's figure is of another moment.
        const std::int64_t given = CloudEvictor::evict(path, cleaner_.paths_);
        add(report_.evictedBytes, given);
        add(report_.itemsProcessed, 1);
        log(item, "evict", item.title, true, std::nullopt, given);
    } catch (const std::exception& error) {
        fail(item, error.what());
        log(item, "evict", item.title, false, error.what());
    }
}

// A file whose kept copy is also in this clean stays, or one clean would remove every copy.
bool Cleaner::Run::keptCopyIsGoing(const ScanItem& item, const std::string& path) const {
    if (!item.keptCopy) {
        return false;
    }
    const auto keptID =
        FS::identity(SafetyPolicy::removalTarget(*item.keptCopy, cleaner_.paths_.home, links_));
    return keptID && removing_.contains(*keptID) && keptID != FS::identity(path);
}

void Cleaner::Run::disposePath(const ScanItem& item, const ItemPlan& decided, const std::string& written) {
    const SafetyPolicy& policy = cleaner_.policy_;
    const SafetyPolicy::Verdict verdict = policy.check(written, links_, folders_);
    if (const auto* blocked = verdict.as<SafetyPolicy::Verdict::Blocked>()) {
        report_.skippedProtected.push_back(written);
        log(item, "skip", written, false, blocked->reason);
        return;
    }
    // From here on the item is the one its path names as written, reached without following a link on
    // its way: a link there stops the removal instead of leading it somewhere the policy never judged.
    std::string normalForm;
    const std::string& path = SafetyPolicy::normalized(written, cleaner_.paths_.home, normalForm);
    // Synced when the plan said so, or when the policy says so now (the stricter of the two).
    std::optional<std::string> provider = decided.syncedProvider;
    if (const auto* cloud = verdict.as<SafetyPolicy::Verdict::SyncedCloud>(); cloud && !provider) {
        provider = cloud->provider;
    }
    if (provider && !trigger_.is<TriggerSource::Manual>()) {
        report_.skippedProtected.push_back(written);
        log(item, "skip", written, false, "in " + *provider + "; only removable by hand");
        return;
    }
    if (keptCopyIsGoing(item, path)) {
        skip(item, written, keptCopyGoingMessage);
        return;
    }
    if (verdict.is<SafetyPolicy::Verdict::NeedsAdmin>()) {
        needRights(item, path);
        return;
    }
    const bool synced = provider.has_value();
    // The check the removal holds to: which files the item and its folder are now. The act takes the
    // item out of its place and compares what it took with this.
    std::optional<ItemPlace> place = policy.place(path, ownRoots_, &folders_);
    if (!place && !(synced && FS::exists(placeholderOf(path)))) {
        missing(item, path);
        return;
    }
    if (place && !holdToScan(item, *place)) {
        skip(item, path, changedSinceScanMessage);
        return;
    }
    if (synced && decided.disposal != Disposal::deleteNow && CloudFiles::isDataless(path)) {
        skip(item, path, cloudOnlyMessage(decided.disposal));
        return;
    }
    // A move within the Trash would only rename the item and free nothing.
    if (place && !synced && decided.disposal == Disposal::trash &&
        Trash::holds(*place, cleaner_.paths_.home)) {
        skip(item, path, alreadyInTrashMessage);
        return;
    }
    if (dryRun_) {
        preview(item, place, decided.disposal, synced);
        return;
    }
    remove(item, path, place, decided.disposal, synced);
}

// A dry run says what the real run would refuse: the same walk down to the item and the same looks at it
// (another volume, a mount inside a folder that would move, the quarantine's drive), stopping before the
// act.
void Cleaner::Run::preview(const ScanItem& item, const std::optional<ItemPlace>& place, Disposal disposal,
                           bool synced) {
    // A synced item deleted or trashed goes through the cloud's own remover instead.
    const bool throughCloud = synced && disposal != Disposal::quarantine;
    if (place && !throughCloud) {
        std::optional<std::string> why = refusalAt(*place, disposal != Disposal::deleteNow, rootFor(*place));
        if (!why && disposal == Disposal::quarantine &&
            place->folderID.device != quarantineDevice(cleaner_.paths_)) {
            why = QuarantineError::differentVolume(place->name);
        }
        if (why) {
            fail(item, *why);
            return;
        }
    }
    add(disposal == Disposal::quarantine ? report_.quarantinedBytes : report_.freedBytes, item.size);
}

const VerifiedFolder* Cleaner::Run::rootFor(const ItemPlace& place) {
    auto found = roots_.find(place.root);
    if (found == roots_.end()) {
        try {
            found = roots_.emplace(place.root, VerifiedFolder::openRoot(place.root)).first;
        } catch (const Error&) {
            return nullptr; // the removal tries again itself and tells why it cannot
        }
    }
    return &found->second;
}

// A duplicate or look-alike goes only while the copy kept in its stead is on disk at that moment,
// whatever was cleaned before it, in this clean or another, and is still the file the scan compared it
// with: a kept copy rewritten since may no longer hold what this one holds.
const char* Cleaner::Run::keptCopyTrouble(const ScanItem& item, const std::string& path) const {
    if (!item.keptCopy) {
        return nullptr;
    }
    const std::string kept = SafetyPolicy::removalTarget(*item.keptCopy, cleaner_.paths_.home, links_);
    struct stat info {};
    if (::lstat(kept.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        FS::identity(path) == FileID::of(info)) {
        return keptCopyMissingMessage;
    }
    if (item.keptSeen && !isAsSeen(*item.keptSeen, SeenFile::of(info), false)) {
        return changedSinceScanMessage;
    }
    return nullptr;
}

void Cleaner::Run::remove(const ScanItem& item, const std::string& path,
                          const std::optional<ItemPlace>& place, Disposal disposal, bool synced) {
    // Where this item stood is looked at afresh by the items after it: it may have been a link.
    links_.forget(path);
    // Whatever leaves no copy behind is a deletion, in the report and in the log: a synced item "moved
    // to the Trash" is removed from the cloud folder for good.
    const bool permanent = disposal == Disposal::deleteNow || (synced && disposal == Disposal::trash);
    const std::string action = permanent ? "delete" : rawValue(disposal);
    // A synced file is deleted through the cloud's own coordinator, whose content may not be here at all.
    const bool throughCloud = permanent && synced;
    if (!place && !throughCloud) {
        missing(item, path);
        return;
    }
    const VerifiedFolder* root = place ? rootFor(*place) : nullptr;
    try {
        Quarantine& quarantine = cleaner_.quarantine_;
        if (disposal == Disposal::quarantine && !permanent) {
            beginSession();
        }
        const bool stoodIn = hook_ && hook_(path, action);
        if (const char* trouble = stoodIn ? nullptr : keptCopyTrouble(item, path)) {
            skip(item, path, trouble);
            return;
        }
        if (permanent && (throughCloud || stoodIn)) {
            if (!stoodIn) {
                CloudFiles::remove(path, cloudRemoveAttempts, place ? &*place : nullptr, root);
            }
            if (isPresent(path, synced)) {
                throw Error(stillThereMessage(FS::lastComponent(path)));
            }
            done(item, report_.freedBytes);
            log(item, action, path, true);
        } else if (permanent) {
            deleteAt(item, path, action, *place, root);
        } else if (disposal == Disposal::quarantine) {
            std::int64_t stored = bytesTaken(item, place);
            if (!stoodIn) {
                // What the quarantine stored of a folder; a link counts its own bytes, never what it leads
                // to.
                const std::int64_t added = quarantine.add(*place, item.size, item.category, *session_, root);
                stored = place->isLink() ? stored : added;
            }
            add(report_.quarantinedBytes, stored);
            add(report_.itemsProcessed, 1);
            log(item, action, path, true, std::nullopt, stored);
        } else {
            if (!stoodIn) {
                Trash::moveToTrash(*place, cleaner_.paths_.home, root);
            }
            add(report_.trashedBytes, bytesTaken(item, place));
            add(report_.itemsProcessed, 1);
            log(item, action, path, true);
        }
    } catch (const ChangedSinceCheck&) {
        skip(item, path, changedSinceScanMessage); // what was taken was put back
    } catch (const std::exception& error) {
        if (errorCode(error) == ENOENT && !isPresent(path, synced)) {
            gone(item, path); // another remover took it first
            return;
        }
        refuse(item, path, action, error.what(), errorCode(error));
    }
}

// Deletes the item at `place` for good. A folder is deleted in its turn: of two cleans deleting it at
// once, one deletes it and the other finds it gone, never both a part of it.
void Cleaner::Run::deleteAt(const ScanItem& item, const std::string& path, const std::string& action,
                            const ItemPlace& place, const VerifiedFolder* root) {
    std::optional<FolderTurn> turn;
    if (S_ISDIR(place.type)) {
        try {
            // The folder the last item was removed from serves again for its siblings.
            if (!lastFolder_.holds(place)) {
                lastFolder_ = VerifiedFolder::openFolderOf(place, root);
            }
            turn.emplace(lastFolder_, place);
        } catch (const Error&) {
            // The removal walks down again itself and tells why it cannot.
        }
    }
    if (turn && turn->folderWent()) {
        gone(item, path);
        return;
    }
    settle(item, path, action, removeItemAt(place, root, &lastFolder_));
}

void Cleaner::Run::settle(const ScanItem& item, const std::string& path, const std::string& action,
                          const RemovalResult& result) {
    // Freed is what this removal itself unlinked, measured as it went: a file with another name left
    // frees nothing, and what another remover took first is that remover's.
    const std::int64_t freed = result.bytesRemoved;
    add(report_.stillLinkedBytes, result.bytesStillLinked);
    switch (result.outcome) {
    case RemovalResult::Outcome::removed:
        add(report_.freedBytes, freed);
        add(report_.itemsProcessed, 1);
        log(item, action, path, true, std::nullopt, freed);
        return;
    case RemovalResult::Outcome::gone:
        if (freed > 0) {
            // Emptied in part by this removal before another remover took the rest.
            add(report_.freedBytes, freed);
            add(report_.itemsProcessed, 1);
            log(item, action, path, true, std::nullopt, freed);
        } else {
            gone(item, path); // not freed by this clean: another remover got there first
        }
        return;
    case RemovalResult::Outcome::refused:
        if (result.changed) {
            skip(item, path, changedSinceScanMessage); // what was taken was put back
            return;
        }
        // What did leave the disk before the removal stopped was freed all the same.
        add(report_.freedBytes, freed);
        refuse(item, path, action, result.reason, result.error, freed);
        return;
    }
}

void Cleaner::Run::refuse(const ScanItem& item, const std::string& path, const std::string& action,
                          const std::string& message, int code, std::int64_t freed) {
    if ((code == EPERM || code == EACCES) && AdminQueue::rightsWouldHelp(cleaner_.policy_, path, links_)) {
        adminItems_.push_back(item);
        // With rights it is removed for good, never quarantined or trashed.
        if (!adminWithoutViewer_) {
            log(item, "delete", path, false, adminQueuedMessage);
        }
        return;
    }
    fail(item, message);
    if (freed > 0) {
        // The line carries what did go, so the log tells a part removed from nothing removed.
        log(item, action, path, false, partlyRemovedPrefix + message, freed);
    } else {
        log(item, action, path, false, message);
    }
}

void Cleaner::Run::handleAdminItems() {
    if (adminItems_.empty()) {
        return;
    }
    if (adminWithoutViewer_) {
        for (const auto& item : adminItems_) {
            fail(item, AdminQueue::notQueuedMessage);
            log(item, "delete", item.path().value_or(item.title), false, AdminQueue::notQueuedMessage);
        }
    } else if (dryRun_) {
        for (const auto& item : adminItems_) {
            add(report_.freedBytes, item.size);
        }
    } else if (cleaner_.config_.queueAdminRemovals) {
        // The queue hands back what rights turned out not to help (the item changed since it was
        // judged): those fail with their reason instead of waiting for a prompt that cannot help.
        const AdminQueue::Refusals refused = AdminQueue::shared().enqueue(adminItems_);
        std::set<std::string> refusedIDs;
        for (const auto& [item, reason] : refused) {
            refusedIDs.insert(item.id);
            fail(item, reason);
            log(item, "delete", item.path().value_or(item.title), false, reason);
        }
        for (const auto& item : adminItems_) {
            if (!refusedIDs.contains(item.id)) {
                add(report_.deferredAdmin, 1);
                log(item, "queued", item.path().value_or(item.title), true,
                    "waiting for one password prompt");
            }
        }
    } else {
        removeWithRights();
    }
}

void Cleaner::Run::removeWithRights() {
    const SafetyPolicy& policy = cleaner_.policy_;
    const AdminBatch batch = AdminBatch::remove(
        adminItems_, [&policy, this](const std::string& path) { return policy.judge(path, links_); });
    for (const AdminBatch::Blocked& blocked : batch.blocked) {
        report_.skippedProtected.push_back(blocked.written);
        log(*blocked.item, "skip", blocked.written, false, blocked.reason);
    }
    const Shell::Result& result = batch.result;
    for (const AdminBatch::Removal& removal : batch.removals) {
        const ScanItem& item = *removal.item;
        if (removal.alreadyGone) {
            gone(item, removal.target); // not freed by this clean: nothing was there
            continue;
        }
        if (removal.gone) {
            done(item, report_.freedBytes);
        } else {
            fail(item, result.status == 0 || result.err.empty() ? "Could not remove" : result.err);
        }
        log(item, "delete", removal.target, removal.gone, "admin");
    }
}

CleanReport Cleaner::Run::finish() {
    try {
        log_.flush();
    } catch (const std::exception& error) {
        report_.logError = error.what(); // the work is done; only its record is incomplete
    }
    // After the flush: the session is marked complete only once its items' lines are in the log.
    if (session_ && !cleaner_.quarantine_.dropIfEmpty(*session_)) {
        report_.quarantineSessionID = session_->id;
    }
    return std::move(report_);
}

CleanReport Cleaner::clean(const std::vector<ScanItem>& items, const TriggerSource& trigger, bool dryRun,
                           std::optional<Disposal> disposalOverride, const Progress& progress) {
    // The decisions the confirmation showed: where each item goes and whether it lies in a synced folder.
    // The home folder and the folders the items lie in are resolved once for the whole clean.
    LinkResolver links;
    const std::vector<ItemPlan> planned = planEach(items, disposalOverride, links);
    Run run(*this, items, trigger, dryRun, links);
    run.expectQuarantined(
        static_cast<std::size_t>(std::count_if(planned.begin(), planned.end(), [](const ItemPlan& plan) {
            return plan.disposal == Disposal::quarantine && !plan.refusal;
        })));
    const std::size_t count = items.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (progress) {
            progress(i, count);
        }
        if (i % AuditWriter::defaultBatch == 0) {
            const std::size_t batch = std::min(AuditWriter::defaultBatch, count - i);
            run.beginBatch(std::span(items).subspan(i, batch), std::span(planned).subspan(i, batch));
        }
        run.handle(items[i], planned[i]);
        if ((i + 1) % AuditWriter::defaultBatch == 0) {
            run.endBatch();
        }
    }
    run.handleAdminItems();
    CleanReport report = run.finish();
    if (progress) {
        progress(count, count);
    }
    return report;
}

std::vector<CleanFailure> Cleaner::restore(const std::string& sessionID,
                                           const std::optional<std::set<std::string>>& entryIDs) {
    // The quarantine logs each item it puts back or cannot; a session that cannot be had at all is
    // logged here.
    try {
        return quarantine_.restore(sessionID, entryIDs);
    } catch (const std::exception& error) {
        audit_.append({AuditEntry::make("restore", sessionID, 0, std::nullopt, TriggerSource::manual(), false,
                                        std::string(error.what()))});
        throw;
    }
}

} // namespace vz
