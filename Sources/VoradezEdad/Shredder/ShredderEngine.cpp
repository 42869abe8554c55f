#include "VoradezEdad/Shredder/ShredderEngine.hpp"

#include "VoradezEdad/Base/Saturating.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/JSONStore.hpp"
#include "VoradezEdad/Platform/Random.hpp"
#include "VoradezEdad/Platform/VerifiedFolder.hpp"
#include "VoradezEdad/Removal/AuditLog.hpp"
#include "VoradezEdad/Scanning/Hasher64.hpp"

#include <algorithm>
#include <set>
#include <sys/stat.h>
#include <utility>

namespace vz {

namespace {

const std::set<std::string> partialExtensions{"download", "crdownload", "part", "partial",
                                              "tmp",      "opdownload", "aria2"};

constexpr std::int64_t smallestDuplicate = 4096;

Date dateOrDistantPast(const std::string& path) {
    return FS::modificationDate(path).value_or(Date::min());
}

bool insideFolder(const std::string& path, const std::string& folder) {
    if (path == folder) {
        return true;
    }
    const std::string prefix = (!folder.empty() && folder.back() == '/') ? folder : folder + "/";
    return path.rfind(prefix, 0) == 0;
}

bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

constexpr const char* indexName = "shredder-index.json";

} // namespace

ShredderEngine::ShredderEngine(Paths paths, AppConfig config, ShredderSettings settings)
    : paths_(std::move(paths)), config_(std::move(config)), settings_(std::move(settings)), history_(paths_),
      policy_(paths_, config_.protectedPaths), quarantine_(paths_),
      arrivalDate_(&ShredderEngine::statusChangeDate), indexURL_(paths_.support(indexName)) {
    index_ = JSONStore::load<std::map<std::string, std::string>>(SupportFile{paths_, indexName})
                 .value_or(std::map<std::string, std::string>{});
}

std::optional<Date> ShredderEngine::statusChangeDate(const std::string& path) noexcept {
    struct stat info {};
    if (path.empty() || ::lstat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return dateFromEpoch(info.st_ctim);
}

ShredderSettings ShredderEngine::settings() const {
    std::lock_guard guard(sweepLock_);
    return settings_;
}

void ShredderEngine::setSettings(ShredderSettings settings) {
    std::lock_guard guard(sweepLock_);
    settings_ = std::move(settings);
}

AppConfig ShredderEngine::config() const {
    std::lock_guard guard(sweepLock_);
    return config_;
}

void ShredderEngine::setConfig(AppConfig config) {
    std::lock_guard guard(sweepLock_);
    config_ = std::move(config);
}

void ShredderEngine::setArrivalDate(ArrivalDate arrivalDate) {
    std::lock_guard guard(sweepLock_);
    arrivalDate_ = std::move(arrivalDate);
}

std::map<std::string, std::string> ShredderEngine::index() const {
    std::lock_guard guard(lock_);
    return index_;
}

std::vector<std::string> ShredderEngine::watchedURLs() const {
    std::lock_guard guard(sweepLock_);
    std::vector<std::string> out;
    for (const auto& entry : settings_.folders) {
        const std::string path = SafetyPolicy::normalize(entry, paths_.home);
        if (FS::isDirectory(path)) {
            out.push_back(path);
        }
    }
    return out;
}

std::int64_t ShredderEngine::sizeLimit() const {
    return saturatingMul(settings_.maxAutoSizeMB, 1'048'576);
}

bool ShredderEngine::isIgnored(const std::string& path) const {
    return std::find(settings_.ignoredPaths.begin(), settings_.ignoredPaths.end(), path) !=
           settings_.ignoredPaths.end();
}

std::vector<ShredEvent> ShredderEngine::sweep(Date now) {
    return sweepReporting(now).events;
}

ShredSweep ShredderEngine::sweepReporting(Date now) {
    std::lock_guard guard(sweepLock_);
    if (!settings_.isOn()) {
        return {};
    }
    failures_.clear();
    std::vector<ShredEvent> events;
    for (const auto& folder : watchedURLs()) {
        using Rule = std::vector<ShredEvent> (ShredderEngine::*)(const std::string&, Date);
        for (Rule rule :
             {&ShredderEngine::dedupe, &ShredderEngine::installers, &ShredderEngine::screenshots}) {
            auto found = (this->*rule)(folder, now);
            events.insert(events.end(), found.begin(), found.end());
        }
    }
    auto trashed = trash(now);
    events.insert(events.end(), trashed.begin(), trashed.end());
    saveIndex();
    // Lines that could not be written, this sweep's or an earlier one's, are tried once more at its end.
    return ShredSweep{std::move(events), std::exchange(failures_, {}), history_.flush()};
}

std::vector<ShredEvent> ShredderEngine::dedupe(const std::string& folder, Date now) {
    if (!settings_.dedupeDownloads) {
        return {};
    }
    struct Child {
        std::string path;
        Date modified;
    };
    std::vector<Child> children;
    for (auto& path : FS::children(folder)) {
        if (!FS::isSymlink(path) && !FS::isDirectory(path)) {
            children.push_back({path, dateOrDistantPast(path)});
        }
    }
    std::stable_sort(children.begin(), children.end(),
                     [](const Child& a, const Child& b) { return a.modified < b.modified; });

    const auto settle = clockSeconds(std::max<std::int64_t>(settings_.settleSeconds, 4));
    const std::int64_t limit = sizeLimit();
    std::vector<ShredEvent> events;
    for (const auto& child : children) {
        if (partialExtensions.count(Text::lowercased(FS::extension(child.path))) != 0) {
            continue;
        }
        // The index and the review queue must name a file exactly; a name that is not valid UTF-8
        // cannot be written there, so such a file is never paired and never removed as a duplicate.
        if (!Text::isValidUtf8(child.path)) {
            continue;
        }
        const auto modified = FS::modificationDate(child.path);
        if (!modified || !(timeBetween(*modified, now) > settle)) {
            continue;
        }
        // Sizes come before hashing, so files too small or too large are never read.
        const std::int64_t size = FS::logicalSize(child.path);
        if (size <= smallestDuplicate || size > limit) {
            continue;
        }
        const auto hash = Hasher64::hash(child.path);
        if (!hash) {
            continue;
        }
        const std::string key = folder + "|" + std::to_string(size) + ":" + *hash;

        std::optional<std::string> entry;
        {
            std::lock_guard guard(lock_);
            if (auto it = index_.find(key); it != index_.end()) {
                entry = it->second;
            }
        }
        // The index remembers only a path: a kept copy edited in place since must not stand for this content,
        // and a path that leads to this very file (another spelling, a hard link) is no second copy.
        const bool entryStillHolds = entry && !FS::sameFile(*entry, child.path) && FS::exists(*entry) &&
                                     FS::logicalSize(*entry) == size && Hasher64::hash(*entry) == hash;
        if (!entryStillHolds) {
            std::lock_guard guard(lock_);
            index_[key] = child.path;
            continue;
        }

        const Date otherDate = dateOrDistantPast(*entry);
        const Date thisDate = modified.value_or(Date::min());
        const bool thisIsNewer = thisDate >= otherDate;
        const std::string newer = thisIsNewer ? child.path : *entry;
        const std::string older = thisIsNewer ? *entry : child.path;
        const std::string victim = settings_.keepNewest ? older : newer;
        const std::string kept = settings_.keepNewest ? newer : older;

        if (isIgnored(victim) || isIgnored(kept)) {
            std::lock_guard guard(lock_);
            index_[key] = kept;
            continue;
        }
        if (settings_.isSkipped(victim)) {
            if (settings_.reviewSkipped) {
                ShredReviewQueue(paths_).add(
                    ShredCandidate{victim, kept, size, "Duplicate download",
                                   "Identical to " + FS::lastComponent(kept) + ", but ." +
                                       Text::lowercased(FS::extension(victim)) + " is on your skip list",
                                   now});
            }
            std::lock_guard guard(lock_);
            index_[key] = kept;
            continue;
        }
        auto event =
            shred(victim, "Duplicate download",
                  "Byte-identical to " + FS::lastComponent(kept) + ", which you already had", kept, size);
        if (event) {
            events.push_back(std::move(*event));
            std::lock_guard guard(lock_);
            index_[key] = kept;
        }
    }
    return events;
}

std::vector<ShredEvent> ShredderEngine::installers(const std::string& folder, Date now) {
    const std::int64_t days = settings_.shredInstallersAfterDays;
    if (days < 1) {
        return {};
    }
    const Date cutoff = daysBefore(now, days);
    const std::string reason = "Installer sitting unused for " + std::to_string(days) + "+ days";
    std::vector<ShredEvent> events;
    for (const auto& path : FS::children(folder)) {
        const std::string ext = Text::lowercased(FS::extension(path));
        if (ext != "dmg" && ext != "pkg" && ext != "mpkg") {
            continue;
        }
        const auto modified = FS::modificationDate(path);
        if (!modified || !(*modified < cutoff) || settings_.isSkipped(path) || isIgnored(path)) {
            continue;
        }
        const std::int64_t size = FS::allocatedSize(path);
        if (size > sizeLimit()) {
            continue;
        }
        if (auto event = shred(path, "Old installer", reason, std::nullopt, size)) {
            events.push_back(std::move(*event));
        }
    }
    return events;
}

std::vector<ShredEvent> ShredderEngine::screenshots(const std::string& folder, Date now) {
    const std::int64_t days = settings_.tidyScreenshotsAfterDays;
    if (days < 1) {
        return {};
    }
    const Date cutoff = daysBefore(now, days);
    const std::string reason = "Screenshot older than " + std::to_string(days) + " days";
    std::vector<ShredEvent> events;
    for (const auto& path : FS::children(folder)) {
        const std::string name = FS::lastComponent(path);
        if (!startsWith(name, "Screenshot ") && !startsWith(name, "Screen Shot ")) {
            continue;
        }
        // A screenshot is a file: a folder named like one (an archive of them, whose own date does not
        // move when a file inside changes) or a link is left alone.
        struct stat own {};
        if (::lstat(path.c_str(), &own) != 0 || !S_ISREG(own.st_mode)) {
            continue;
        }
        if (!(dateFromEpoch(own.st_mtim) < cutoff) || settings_.isSkipped(path) || isIgnored(path)) {
            continue;
        }
        if (auto event = shred(path, "Old screenshot", reason, std::nullopt, FS::allocatedSize(own))) {
            events.push_back(std::move(*event));
        }
    }
    return events;
}

std::vector<ShredEvent> ShredderEngine::trash(Date now) {
    const std::int64_t days = settings_.emptyTrashAfterDays;
    if (days < 1) {
        return {};
    }
    const Date cutoff = daysBefore(now, days);
    const std::string reason = "In the Trash for " + std::to_string(days) + "+ days";
    std::vector<ShredEvent> events;
    for (const auto& path : FS::children(paths_.trashDir())) {
        const auto arrived = arrivalDate_ ? arrivalDate_(path) : std::nullopt;
        if (!arrived || !(*arrived < cutoff)) {
            continue;
        }
        const std::int64_t size = FS::allocatedSize(path);
        if (!policy_.check(path).is<SafetyPolicy::Verdict::Allowed>()) {
            continue;
        }
        auto place = policy_.place(path);
        if (!place) {
            continue; // gone already; the next sweep looks again
        }
        place->heldToContent = S_ISREG(place->type); // the file judged, as it was judged
        if (const RemovalResult removal = removeItemAt(*place);
            removal.outcome != RemovalResult::Outcome::removed) {
            if (removal.outcome == RemovalResult::Outcome::refused) {
                failures_.push_back({path, removal.reason}); // left in the Trash; the next sweep tries again
            }
            continue;
        }
        ShredEvent event{Random::uuid(), now, path, "Trash", reason, size, false, std::nullopt, std::nullopt};
        (void)history_.append(event); // a line not written is kept; the sweep's end says so
        events.push_back(std::move(event));
    }
    return events;
}

std::optional<ShredEvent> ShredderEngine::shred(const std::string& written, const std::string& rule,
                                                const std::string& reason,
                                                const std::optional<std::string>& twin, std::int64_t size) {
    const SafetyPolicy::Judgement judged = policy_.judge(written);
    if (!judged.verdict.is<SafetyPolicy::Verdict::Allowed>()) {
        return std::nullopt;
    }
    // The item as its path names it, reached without following a link on its way.
    const std::string path = SafetyPolicy::normalize(written, paths_.home);
    if (size > sizeLimit()) {
        return std::nullopt;
    }
    const auto folders = watchedURLs();
    if (std::none_of(folders.begin(), folders.end(), [&](const auto& f) { return insideFolder(path, f); })) {
        return std::nullopt;
    }
    // The check the removal holds to: which files the item and its folder are now, and a file's length
    // and date, so that a file rewritten since is not taken for the one judged.
    auto place = policy_.place(path);
    if (!place) {
        return std::nullopt;
    }
    place->heldToContent = S_ISREG(place->type);
    std::optional<std::string> session;
    std::optional<QuarantineSession> begun;
    try {
        if (settings_.quarantineFirst) {
            begun =
                quarantine_.beginSession(TriggerSource::schedule("Shredder · " + rule),
                                         config_.quarantineRetentionDays, std::chrono::system_clock::now());
            quarantine_.add(*place, size, CleanCategory::duplicates, *begun);
            session = begun->id;
        } else if (const RemovalResult removal = removeItemAt(*place);
                   removal.outcome != RemovalResult::Outcome::removed) {
            // The item stays, or another remover took it: nothing of ours to record.
            if (removal.outcome == RemovalResult::Outcome::refused) {
                failures_.push_back({path, removal.reason});
            }
            return std::nullopt;
        }
    } catch (const std::exception& error) {
        if (begun) {
            quarantine_.dropIfEmpty(*begun);
        }
        failures_.push_back({path, error.what()}); // the item stays; a later sweep meets it again
        return std::nullopt;
    }
    ShredEvent event{Random::uuid(),
                     wholeSeconds(std::chrono::system_clock::now()),
                     path,
                     rule,
                     reason,
                     size,
                     settings_.quarantineFirst,
                     session,
                     twin};
    (void)history_.append(event); // a line not written is kept; the sweep's end says so
    AuditLog(paths_).append({AuditEntry::make(
        settings_.quarantineFirst ? "quarantine" : "delete", path, size, CleanCategory::duplicates,
        TriggerSource::schedule("Shredder · " + rule), true, reason, event.date)});
    if (begun) {
        quarantine_.dropIfEmpty(*begun); // one file a session: its fill ends once the file is logged
    }
    return event;
}

std::optional<ShredEvent> ShredderEngine::shredCandidate(const ShredCandidate& candidate) {
    std::lock_guard guard(sweepLock_);
    ShredReviewQueue queue(paths_);
    if (!FS::exists(candidate.path)) {
        queue.remove(candidate.path);
        return std::nullopt;
    }
    // The queue may be old: the file at that path may have been replaced, or its twin changed or gone.
    // Only a file that is still byte-identical to an existing twin is removed as a duplicate.
    const bool stillTwins = !FS::sameFile(candidate.path, candidate.twinPath) &&
                            FS::isRegularFile(candidate.path) && FS::isRegularFile(candidate.twinPath) &&
                            FS::logicalSize(candidate.path) == FS::logicalSize(candidate.twinPath) && [&] {
                                const auto a = Hasher64::hash(candidate.path);
                                const auto b = Hasher64::hash(candidate.twinPath);
                                return a && b && *a == *b;
                            }();
    std::optional<ShredEvent> event;
    if (stillTwins) {
        event = shred(candidate.path, candidate.rule,
                      "You approved it: identical to " + FS::lastComponent(candidate.twinPath),
                      candidate.twinPath, candidate.size);
    }
    queue.remove(candidate.path);
    failures_.clear(); // an approval answers with its event alone
    return event;
}

void ShredderEngine::saveIndex() {
    std::map<std::string, std::string> pruned;
    {
        std::lock_guard guard(lock_);
        std::erase_if(index_, [](const auto& entry) { return !FS::exists(entry.second); });
        pruned = index_;
    }
    try {
        JSONStore::save(pruned, SupportFile{paths_, indexName});
    } catch (const std::exception&) {
        // an index that cannot be written keeps the old file; this sweep's pairs are found again
    }
}

} // namespace vz
