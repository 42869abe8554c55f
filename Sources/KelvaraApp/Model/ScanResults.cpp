// Scanning, the selection and cleaning.

#include "KelvaraApp/Model/ScanResults.hpp"
#include "KelvaraApp/Model/Counted.hpp"

#include "KelvaraApp/Model/AppLifecycle.hpp"
#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/CleanOutcome.hpp"
#include "KelvaraApp/Model/Detached.hpp"
#include "KelvaraApp/Model/SidebarItem.hpp"

#include "VoradezEdad/Automation/FileLock.hpp"
#include "VoradezEdad/Automation/ScheduledRunner.hpp"
#include "VoradezEdad/Base/Saturating.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/SafetyPolicy.hpp"
#include "VoradezEdad/Core/SupportFolder.hpp"
#include "VoradezEdad/Platform/Heap.hpp"
#include "VoradezEdad/Removal/Cleaner.hpp"
#include "VoradezEdad/Scanning/ScanEngine.hpp"

#include <QFuture>
#include <QFutureWatcher>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <exception>
#include <set>

namespace kelvara {

namespace {

// The ids a clean claims, as views of its items: one table of views, no allocation per id (a set of
// 200,000 nodes took the window's thread about 90 ms).
class IdClaims {
public:
    explicit IdClaims(std::size_t expected) {
        std::size_t slots = 16;
        while (slots < expected * 2) {
            slots *= 2;
        }
        slots_.resize(slots);
    }

    // True the first time `id` is claimed.
    bool claim(std::string_view id) {
        if ((count_ + 1) * 2 > slots_.size()) {
            grow();
        }
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = std::hash<std::string_view>{}(id)&mask;; at = (at + 1) & mask) {
            if (slots_[at].data() == nullptr) {
                slots_[at] = id.data() != nullptr ? id : std::string_view("", 0);
                ++count_;
                return true;
            }
            if (slots_[at] == id) {
                return false;
            }
        }
    }

    bool contains(std::string_view id) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = std::hash<std::string_view>{}(id)&mask;; at = (at + 1) & mask) {
            if (slots_[at].data() == nullptr) {
                return false;
            }
            if (slots_[at] == id) {
                return true;
            }
        }
    }

private:
    void grow() {
        std::vector<std::string_view> held =
            std::exchange(slots_, std::vector<std::string_view>(slots_.size() * 2));
        count_ = 0;
        for (const auto id : held) {
            if (id.data() != nullptr) {
                claim(id);
            }
        }
    }

    std::vector<std::string_view> slots_;
    std::size_t count_ = 0;
};

std::string scanLabel(const CategorySet& categories) {
    if (categories.size() > 1) {
        return "Scanning " + std::to_string(categories.size()) + " categories";
    }
    return "Scanning " + vz::displayName(*categories.begin());
}

std::string cleanLabel(std::size_t count) {
    return "Cleaning " + counted(count, "item", "items");
}

// The clean's summary, then what became of the items it removed nothing of: gone before it reached them,
// waiting for the administrator's password, kept by the safety policy, or still there after a failure
// (with the first reason); and whether the activity log missed any of it. One line, every confirmed item
// accounted for: "Nothing to clean" only when there was nothing.
std::string cleanToast(const vz::CleanReport& report) {
    const auto gone = report.itemsAlreadyGone;
    const bool removedNone = report.itemsProcessed == gone && report.failures.empty();
    std::vector<std::string> parts;
    if (!removedNone) {
        parts.push_back(vz::ScheduledRunner::summarize(report, false));
    }
    if (gone > 0) {
        parts.push_back((removedNone ? counted(static_cast<std::uint64_t>(gone), "item", "items")
                                     : std::to_string(gone)) +
                        " already gone");
    }
    if (report.deferredAdmin > 0) {
        parts.push_back(std::to_string(report.deferredAdmin) + " waiting for administrator rights");
    }
    if (!report.skippedProtected.empty()) {
        parts.push_back(std::to_string(report.skippedProtected.size()) + " protected, not removed");
    }
    std::string text = parts.empty() ? vz::ScheduledRunner::summarize(report, false) : parts.front();
    for (std::size_t k = 1; k < parts.size(); ++k) {
        text += ", " + parts[k];
    }
    if (!report.failures.empty()) {
        text += "; " + counted(report.failures.size(), "item", "items") +
                " left: " + vz::Text::nameForDisplay(report.failures.front().message);
    }
    if (report.logError) {
        text += "; the activity log couldn\u2019t be written";
    }
    return text;
}

// Why the safety policy kept an item where it was.
constexpr const char* keptByPolicy = "Left in place: a protected path";

// Whether `path` is one of `removed` or lies under one of them (a folder removed with its contents);
// `removed` is an ordered set or map that compares with string views.
template <class Removed>
bool removedWith(std::string_view path, const Removed& removed) {
    for (;;) {
        if (removed.find(path) != removed.end()) {
            return true;
        }
        const auto slash = path.rfind('/');
        if (slash == std::string_view::npos || slash == 0) {
            return false;
        }
        path = path.substr(0, slash);
    }
}

bool sharesAny(const CategorySet& a, const CategorySet& b) {
    return std::any_of(a.begin(), a.end(), [&](auto category) { return b.count(category) > 0; });
}

// The other categories of the cleanup section `category` is listed in.
std::vector<vz::CleanCategory> sectionSiblings(vz::CleanCategory category) {
    for (SidebarItem section : allSidebarItems) {
        auto members = categories(section);
        if (std::find(members.begin(), members.end(), category) != members.end()) {
            std::erase(members, category);
            return members;
        }
    }
    return {};
}

// One path, one row per section, also across scans: a path that another category of the section still
// holds from an earlier scan goes to the one the engine's rule picks, and leaves the other (`leave` drops
// the paths from the stored category).
template <class Leave>
void keepOnePlacePerSection(const CategoryResults& stored, std::vector<vz::CategoryResult>& found,
                            Leave leave) {
    CategorySet scanned;
    for (const auto& result : found) {
        scanned.insert(result.category);
    }
    for (auto& result : found) {
        std::map<std::string, vz::CleanCategory> held;
        for (auto sibling : sectionSiblings(result.category)) {
            const auto entry = stored.find(sibling);
            if (scanned.count(sibling) > 0 || entry == stored.end()) {
                continue; // replaced by this scan, or never scanned
            }
            for (const auto& item : entry->second.items) {
                if (const auto path = item.path()) {
                    held.emplace(*path, sibling);
                }
            }
        }
        if (held.empty()) {
            continue;
        }
        std::map<vz::CleanCategory, std::set<std::string>> leaving;
        std::erase_if(result.items, [&](const vz::ScanItem& item) {
            const auto path = item.path();
            const auto holder = path ? held.find(*path) : held.end();
            if (holder == held.end()) {
                return false;
            }
            if (!vz::ScanEngine::takesOver(result.category, holder->second)) {
                return true;
            }
            leaving[holder->second].insert(*path);
            return false;
        });
        for (const auto& [category, paths] : leaving) {
            leave(category, paths);
        }
    }
}

} // namespace

ScanResults::ScanResults(AppModel& core, QObject* parent) : QObject(parent), core_(core) {
    // These lists are the largest blocks the app holds, made and freed on many threads: what they free has
    // to leave the process, not stay in the heaps for the next list.
    vz::Heap::giveLargeBlocksBackAtOnce();
    connect(&core_, &AppModel::pathsRemoved, this, &ScanResults::dropRemovedElsewhere);
    protectedFolders_ = core_.config().protectedPaths;
    connect(&core_, &AppModel::configChanged, this, &ScanResults::followProtectedFolders);
}

ScanResults::~ScanResults() = default;

// ---- Published values ------------------------------------------------------------------------------

const IdentifierSet& ScanResults::selected() const {
    if (!selected_) {
        IdentifierSet ids = unlisted_;
        for (const auto& [category, ticks] : ticks_) {
            const auto& items = results_.at(category).items;
            for (std::size_t place = 0; place < ticks.size(); ++place) {
                if (ticks[place] != 0) {
                    ids.insert(items[place].id);
                }
            }
        }
        selected_ = std::move(ids);
    }
    return *selected_;
}

void ScanResults::setSelected(IdentifierSet selected) {
    for (auto& [category, ticks] : ticks_) {
        const auto& items = results_.at(category).items;
        for (std::size_t place = 0; place < ticks.size(); ++place) {
            ticks[place] = selected.count(items[place].id) > 0 ? 1 : 0;
        }
    }
    for (const auto& [category, result] : results_) {
        for (const auto& item : result.items) {
            selected.erase(item.id);
        }
        recount(category);
    }
    unlisted_ = std::move(selected);
    ticksChanged();
}

void ScanResults::select(const IdentifierSet& ids) {
    IdentifierSet unlisted = ids;
    for (auto& [category, ticks] : ticks_) {
        const auto& items = results_.at(category).items;
        for (std::size_t place = 0; place < ticks.size(); ++place) {
            if (ids.count(items[place].id) > 0) {
                tick(category, place, true);
                unlisted.erase(items[place].id);
            }
        }
    }
    unlisted_.insert(unlisted.begin(), unlisted.end());
    ticksChanged();
}

void ScanResults::deselect(const IdentifierSet& ids) {
    for (auto& [category, ticks] : ticks_) {
        const auto& items = results_.at(category).items;
        for (std::size_t place = 0; place < ticks.size(); ++place) {
            if (ticks[place] != 0 && ids.count(items[place].id) > 0) {
                tick(category, place, false);
            }
        }
    }
    for (const auto& id : ids) {
        unlisted_.erase(id);
    }
    ticksChanged();
}

bool ScanResults::isTicked(vz::CleanCategory category, std::size_t place) const {
    const auto ticks = ticks_.find(category);
    return ticks != ticks_.end() && place < ticks->second.size() && ticks->second[place] != 0;
}

void ScanResults::setTicked(vz::CleanCategory category, const std::vector<std::uint32_t>& places,
                            bool ticked) {
    for (const auto place : places) {
        tick(category, place, ticked);
    }
    ticksChanged();
}

SelectionFigures ScanResults::selectedFigures(const std::vector<vz::CleanCategory>& categories) const {
    SelectionFigures sum;
    for (const auto category : categories) {
        if (const auto figures = figures_.find(category); figures != figures_.end()) {
            sum.count += figures->second.count;
            sum.bytes = vz::saturatingAdd(sum.bytes, figures->second.bytes);
        }
    }
    return sum;
}

std::uint64_t ScanResults::revision(vz::CleanCategory category) const {
    const auto found = revisions_.find(category);
    return found == revisions_.end() ? 0 : found->second;
}

void ScanResults::ticksChanged() {
    ++listsVersion_;
    selected_.reset();
    Q_EMIT selectedChanged();
}

void ScanResults::tick(vz::CleanCategory category, std::size_t place, bool ticked) {
    auto& ticks = ticks_[category];
    if (place >= ticks.size() || (ticks[place] != 0) == ticked) {
        return;
    }
    ticks[place] = ticked ? 1 : 0;
    auto& figures = figures_[category];
    const std::int64_t size = results_.at(category).items[place].size;
    if (ticked) {
        ++figures.count;
        figures.bytes = vz::saturatingAdd(figures.bytes, size);
    } else {
        --figures.count;
        figures.bytes = vz::saturatingAdd(figures.bytes, -size);
    }
}

void ScanResults::recount(vz::CleanCategory category) {
    SelectionFigures figures;
    const auto& items = results_.at(category).items;
    const auto& ticks = ticks_[category];
    for (std::size_t place = 0; place < ticks.size(); ++place) {
        if (ticks[place] != 0) {
            ++figures.count;
            figures.bytes = vz::saturatingAdd(figures.bytes, items[place].size);
        }
    }
    figures_[category] = figures;
}

void ScanResults::storeResult(vz::CategoryResult result, std::vector<char> ticks) {
    const auto category = result.category;
    auto& stored = results_[category];
    releaseOnPool(std::move(stored.items));
    stored = std::move(result);
    ticks_[category] = std::move(ticks);
    leftReasons_.erase(category); // a new scan judges every item afresh
    revisions_[category] = ++lastRevision_;
    ++listsVersion_;
    recount(category);
}

template <class Drop>
std::size_t ScanResults::dropItems(vz::CleanCategory category, Drop drop) {
    auto& items = results_.at(category).items;
    auto& ticks = ticks_[category];
    std::vector<char> dropping(items.size(), 0);
    std::size_t count = 0;
    for (std::size_t place = 0; place < items.size(); ++place) {
        if (drop(items[place])) {
            dropping[place] = 1;
            ++count;
        }
    }
    if (count == 0) {
        return 0;
    }
    // The fewer of the two move: the items that stay into a new list, or the ones that go out of this one.
    // What goes is destroyed on the thread pool.
    std::vector<vz::ScanItem> staying;
    std::vector<vz::ScanItem> going;
    std::vector<char> stayingTicks;
    const bool mostGo = count * 2 > items.size();
    (mostGo ? staying : going).reserve(mostGo ? items.size() - count : count);
    stayingTicks.reserve(items.size() - count);
    for (std::size_t place = 0; place < items.size(); ++place) {
        if (dropping[place] == 0) {
            stayingTicks.push_back(ticks[place]);
            if (mostGo) {
                staying.push_back(std::move(items[place]));
            }
        } else if (!mostGo) {
            going.push_back(std::move(items[place]));
        }
    }
    if (mostGo) {
        going = std::exchange(items, std::move(staying));
    } else {
        std::size_t kept = 0;
        for (std::size_t place = 0; place < items.size(); ++place) {
            if (dropping[place] == 0) {
                if (kept != place) {
                    items[kept] = std::move(items[place]);
                }
                ++kept;
            }
        }
        items.resize(kept);
    }
    ticks = std::move(stayingTicks);
    revisions_[category] = ++lastRevision_;
    ++listsVersion_;
    recount(category);
    releaseOnPool(std::move(going));
    return count;
}

// ---- Scanning and cleaning -------------------------------------------------------------------------

std::vector<vz::ScanItem> ScanResults::items(const std::vector<vz::CleanCategory>& categories) const {
    std::vector<vz::ScanItem> found;
    for (auto category : categories) {
        const auto entry = results_.find(category);
        if (entry != results_.end()) {
            found.insert(found.end(), entry->second.items.begin(), entry->second.items.end());
        }
    }
    return found;
}

std::vector<vz::ScanItem> ScanResults::selectedItems(const std::vector<vz::CleanCategory>& categories) const {
    std::vector<vz::ScanItem> chosen;
    chosen.reserve(selectedFigures(categories).count);
    for (auto category : categories) {
        const auto ticks = ticks_.find(category);
        if (ticks == ticks_.end()) {
            continue;
        }
        const auto& items = results_.at(category).items;
        for (std::size_t place = 0; place < ticks->second.size(); ++place) {
            if (ticks->second[place] != 0) {
                chosen.push_back(items[place]);
            }
        }
    }
    return chosen;
}

QFuture<void> ScanResults::scan(const std::vector<vz::CleanCategory>& categories, bool autoSelectSafe) {
    const CategorySet set(categories.begin(), categories.end());
    if (set.empty() || sharesAny(set, scanningCategories_)) {
        return QtFuture::makeReadyFuture();
    }
    const OperationKey key = OperationKey::scan(set);
    core_.addOperation(key, scanLabel(set));
    CategorySet scanning = scanningCategories_;
    scanning.insert(set.begin(), set.end());
    publish(scanningCategories_, std::move(scanning), &ScanResults::scanningCategoriesChanged);
    const std::uint64_t startedAt = removals_;
    scansStartedAt_.insert(startedAt);

    // Status arrives on the scanners' threads, several at once and often; the window shows the newest,
    // once a frame at most.
    using Status = std::pair<vz::CleanCategory, std::string>;
    const auto status = Coalesced<ScanResults, Status>::make(this, [](ScanResults& model, Status next) {
        model.publish(model.scanStatusCategory_, next.first, &ScanResults::scanStatusCategoryChanged);
        model.publish(model.scanStatus_, std::move(next.second), &ScanResults::scanStatusChanged);
    });
    auto work = [paths = core_.paths(), config = core_.config(), set, status] {
        const auto report = [status](vz::CleanCategory category, const std::string& message) {
            status->post({category, message});
        };
        // At quit the scanners stop between entries, so the program does not outlive its window.
        return vz::ScanEngine(paths, config).scan(set, quitting, {}, report);
    };
    auto store = [this, set, key, autoSelectSafe, startedAt, status,
                  protectedAtStart = core_.config().protectedPaths](std::vector<vz::CategoryResult> found) {
        status->close();
        storeScan(set, autoSelectSafe, startedAt, protectedAtStart, std::move(found));
        core_.refreshSpace();
        core_.removeOperation(key);
    };
    return detached(this, std::move(work), std::move(store), userInitiated);
}

void ScanResults::storeScan(const CategorySet& set, bool autoSelectSafe, std::uint64_t startedAt,
                            const std::vector<std::string>& protectedAtStart,
                            std::vector<vz::CategoryResult> found) {
    publish(scanStatus_, std::string(), &ScanResults::scanStatusChanged);
    publish(scanStatusCategory_, std::nullopt, &ScanResults::scanStatusCategoryChanged);
    // What a clean removed while this scan ran may have been walked before it went.
    if (!removedAt_.empty()) {
        for (auto& result : found) {
            std::erase_if(result.items, [&](const vz::ScanItem& item) {
                const auto removed = removedAt_.find(item.id);
                return removed != removedAt_.end() && removed->second > startedAt;
            });
        }
    }
    if (!removedElsewhereAt_.empty()) {
        std::map<std::string, std::uint64_t, std::less<>> since;
        for (const auto& [path, number] : removedElsewhereAt_) {
            if (number > startedAt) {
                since.emplace(path, number);
            }
        }
        for (auto& result : found) {
            std::erase_if(result.items, [&](const vz::ScanItem& item) {
                const auto path = item.anyPath();
                return path && removedWith(*path, since);
            });
        }
    }
    scansStartedAt_.erase(scansStartedAt_.find(startedAt));
    forgetRemovalsNoScanNeeds();
    if (protectedAtStart != protectedFolders_) {
        dropProtected(found);
    }
    keepOnePlacePerSection(results_, found, [this](vz::CleanCategory category, const auto& paths) {
        dropItems(category, [&](const vz::ScanItem& item) {
            const auto path = item.path();
            return path && paths.count(*path) > 0;
        });
    });
    for (auto& result : found) {
        // A rescan starts the category's selection afresh, even for items found again; an id ticked
        // before any list showed it stays ticked.
        const bool preselect = autoSelectSafe && vz::selectedByDefault(result.category);
        std::vector<char> ticks(result.items.size(), 0);
        for (std::size_t place = 0; place < ticks.size(); ++place) {
            const auto& item = result.items[place];
            const bool wanted = !unlisted_.empty() && unlisted_.erase(item.id) > 0;
            ticks[place] = wanted || (preselect && item.risk == vz::Risk::safe) ? 1 : 0;
        }
        storeResult(std::move(result), std::move(ticks));
    }
    Q_EMIT resultsChanged();
    ticksChanged();
    CategorySet scanning = scanningCategories_;
    for (auto category : set) {
        scanning.erase(category);
    }
    publish(scanningCategories_, std::move(scanning), &ScanResults::scanningCategoriesChanged);
}

QFuture<vz::CleanPlan> ScanResults::cleanPlan(std::vector<vz::ScanItem> items) {
    auto work = [paths = core_.paths(), config = core_.config(), items = std::move(items)] {
        return vz::Cleaner(paths, config).plan(items);
    };
    // Nothing to publish: the plan goes to the one who asked for it.
    auto handOver = [](vz::CleanPlan plan) {
        return plan;
    };
    return detached(this, std::move(work), std::move(handOver), userInitiated);
}

struct ScanResults::Copying {
    std::vector<vz::CleanCategory> categories;
    Pick pick;
    std::function<void(std::vector<vz::ScanItem>)> done;
    std::uint64_t version = 0;
    std::size_t category = 0;
    std::size_t place = 0;
    std::vector<vz::ScanItem> items;
};

void ScanResults::copyItems(std::vector<vz::CleanCategory> categories, Pick pick,
                            std::function<void(std::vector<vz::ScanItem>)> done) {
    auto copying = std::make_shared<Copying>();
    copying->categories = std::move(categories);
    copying->pick = std::move(pick);
    copying->done = std::move(done);
    copying->version = listsVersion_;
    copySlice(copying);
}

void ScanResults::copySlice(const std::shared_ptr<Copying>& copying) {
    constexpr auto slice = std::chrono::milliseconds(8);
    Copying& c = *copying;
    if (c.version != listsVersion_) {
        c = Copying{std::move(c.categories), std::move(c.pick), std::move(c.done), listsVersion_, 0, 0, {}};
    }
    const auto until = std::chrono::steady_clock::now() + slice;
    if (c.category == 0 && c.place == 0) {
        // Room for all at once: a list that grows moves every item it holds, in one slice.
        std::size_t all = 0;
        for (const auto category : c.categories) {
            if (const auto result = results_.find(category); result != results_.end()) {
                all += result->second.items.size();
            }
        }
        c.items.reserve(all);
    }
    for (; c.category < c.categories.size(); ++c.category, c.place = 0) {
        const auto result = results_.find(c.categories[c.category]);
        if (result == results_.end()) {
            continue;
        }
        const auto& items = result->second.items;
        const auto& ticks = ticks_[result->first];
        for (; c.place < items.size(); ++c.place) {
            if (c.place % 256 == 0 && std::chrono::steady_clock::now() > until) {
                QTimer::singleShot(0, this, [this, copying] { copySlice(copying); });
                return;
            }
            if (c.pick(items[c.place], c.place < ticks.size() && ticks[c.place] != 0)) {
                c.items.push_back(items[c.place]);
            }
        }
    }
    c.done(std::move(c.items));
}

QFuture<vz::CleanPlan> ScanResults::planSelected(const std::vector<vz::CleanCategory>& categories) {
    auto promise = std::make_shared<QPromise<vz::CleanPlan>>();
    promise->start();
    QFuture<vz::CleanPlan> planned = promise->future();
    const auto ticked = [](const vz::ScanItem&, bool ticked) {
        return ticked;
    };
    copyItems(categories, ticked, [this, promise](std::vector<vz::ScanItem> items) {
        auto* waiting = new QFutureWatcher<vz::CleanPlan>(this);
        connect(waiting, &QFutureWatcherBase::finished, this, [waiting, promise] {
            waiting->deleteLater();
            if (waiting->future().resultCount() > 0) {
                promise->addResult(waiting->future().takeResult());
            }
            promise->finish();
        });
        waiting->setFuture(cleanPlan(std::move(items)));
    });
    return planned;
}

struct ScanResults::Cleaned {
    vz::CleanReport report;
    // The ids of the items that left the disk, viewing the clean's items.
    std::shared_ptr<std::unordered_set<std::string_view>> removed;
    // Their paths, which the other lists drop.
    std::vector<std::string> removedPaths;
};

namespace {

// One clean on the thread pool: under the agent's lock when it can be had, the cleaner over the items, and
// which of them left the disk.
template <class Cleaned, class Progress>
Cleaned runCleaner(const vz::Paths& paths, const vz::AppConfig& config,
                   const std::vector<vz::ScanItem>& items, const vz::TriggerSource& trigger,
                   const Progress& progress) {
    // The agent's scheduled pass holds the same lock; the app cleans with it or, when the agent has it,
    // without it. The lock goes when this returns.
    const auto lock = vz::FileLock::acquire(vz::SupportFile{paths, vz::SupportNames::lock});
    const auto report = [&progress](std::size_t done, std::size_t total) {
        progress->post(total >= 1 ? static_cast<double>(done) / static_cast<double>(total) : 1.0);
    };
    Cleaned cleaned{vz::Cleaner(paths, config).clean(items, trigger, false, std::nullopt, report), {}};
    // What failed, and what the policy refused, is still on disk, so it stays listed (and ticked).
    cleaned.removed =
        std::make_shared<std::unordered_set<std::string_view>>(removedBy(items, cleaned.report));
    for (const auto& item : items) {
        if (cleaned.removed->count(item.id) > 0) {
            if (auto path = item.path()) {
                cleaned.removedPaths.push_back(std::move(*path));
            }
        }
    }
    return cleaned;
}

} // namespace

std::vector<vz::ScanItem> ScanResults::stillListed(std::vector<vz::ScanItem> items) const {
    std::set<vz::CleanCategory> scanned;
    std::size_t expected = 0;
    for (const auto& item : items) {
        const auto listed = results_.find(item.category);
        if (listed != results_.end() && scanned.insert(item.category).second) {
            expected += listed->second.items.size();
        }
    }
    if (scanned.empty()) {
        return items;
    }
    IdClaims listed(expected);
    for (const auto category : scanned) {
        for (const auto& item : results_.at(category).items) {
            listed.claim(item.id);
        }
    }
    std::erase_if(items, [&](const vz::ScanItem& item) {
        return scanned.count(item.category) > 0 && !listed.contains(item.id);
    });
    return items;
}

QFuture<vz::CleanReport> ScanResults::clean(std::vector<vz::ScanItem> items,
                                            const vz::TriggerSource& trigger) {
    // What an earlier clean took is not handed to the cleaner again, which would log it gone once more.
    Handed handed = unclaimed(stillListed(std::move(items)));
    if (handed->empty()) {
        return QtFuture::makeReadyFuture(vz::CleanReport());
    }
    const OperationKey key = startClean(handed);
    // The cleaner reports every item; the window takes the newest fraction once a frame at most.
    const auto progress = Coalesced<ScanResults, double>::make(this, [](ScanResults& model, double fraction) {
        model.publish(model.cleanProgress_, fraction, &ScanResults::cleanProgressChanged);
    });
    auto work = [paths = core_.paths(), config = core_.config(), handed, trigger, progress] {
        return runCleaner<Cleaned>(paths, config, *handed, trigger, progress);
    };
    auto store = [this, key, handed, progress](Cleaned cleaned) {
        progress->flush();
        return finishClean(key, handed, std::move(cleaned));
    };
    return detached(this, std::move(work), std::move(store), userInitiated).unwrap();
}

ScanResults::Handed ScanResults::unclaimed(std::vector<vz::ScanItem> items) const {
    // An item already on its way through another clean is left to that one: two cleaners would dispose of
    // it twice and log it twice, and the second would report a failure for what the first removed. So is
    // an item given twice. The ids are looked at as views of the items, never copied.
    auto once = std::make_shared<const std::vector<vz::ScanItem>>(std::move(items));
    std::size_t expected = once->size();
    for (const auto& running : runningCleans_) {
        expected += running->size();
    }
    IdClaims seen(expected);
    for (const auto& running : runningCleans_) {
        for (const auto& item : *running) {
            seen.claim(item.id);
        }
    }
    std::vector<char> keep(once->size(), 1);
    std::size_t kept = once->size();
    for (std::size_t place = 0; place < once->size(); ++place) {
        if (!seen.claim((*once)[place].id)) {
            keep[place] = 0;
            --kept;
        }
    }
    if (kept == once->size()) {
        return once;
    }
    auto some = std::make_shared<std::vector<vz::ScanItem>>();
    some->reserve(kept);
    for (std::size_t place = 0; place < once->size(); ++place) {
        if (keep[place] != 0) {
            some->push_back((*once)[place]);
        }
    }
    releaseOnPool(std::move(once));
    return some;
}

OperationKey ScanResults::startClean(const Handed& handed) {
    const auto newKey = [] {
        return OperationKey::clean(
            QUuid::createUuid().toString(QUuid::WithoutBraces).left(4).toUpper().toStdString());
    };
    OperationKey key = newKey();
    while (core_.running(key)) {
        key = newKey();
    }
    runningCleans_.push_back(handed);
    core_.addOperation(key, cleanLabel(handed->size()));
    publish(cleanProgress_, 0.0, &ScanResults::cleanProgressChanged);
    return key;
}

void ScanResults::dropRemoved(const std::unordered_set<std::string_view>& removed) {
    // One pass over each category's items.
    for (auto& entry : results_) {
        dropItems(entry.first, [&](const vz::ScanItem& item) { return removed.count(item.id) > 0; });
    }
    std::erase_if(unlisted_, [&](const std::string& id) { return removed.count(id) > 0; });
    if (!scansStartedAt_.empty()) {
        for (const auto id : removed) {
            removedAt_[std::string(id)] = ++removals_;
        }
    }
}

namespace {

// The user's protected folders as the safety policy compares them.
std::set<std::string, std::less<>> normalizedFolders(const std::vector<std::string>& folders,
                                                     const std::string& home) {
    std::set<std::string, std::less<>> normalized;
    for (const auto& folder : folders) {
        normalized.insert(vz::SafetyPolicy::normalize(folder, home));
    }
    return normalized;
}

} // namespace

void ScanResults::followProtectedFolders() {
    if (core_.config().protectedPaths == protectedFolders_) {
        return;
    }
    protectedFolders_ = core_.config().protectedPaths;
    const auto folders = normalizedFolders(protectedFolders_, core_.paths().home);
    std::size_t dropped = 0;
    for (auto& entry : results_) {
        dropped += dropItems(entry.first, [&](const vz::ScanItem& item) {
            const auto path = item.anyPath();
            return path && removedWith(*path, folders);
        });
    }
    if (dropped > 0) {
        Q_EMIT resultsChanged();
        ticksChanged();
    }
}

void ScanResults::dropProtected(std::vector<vz::CategoryResult>& found) const {
    // The scan judged its items with the settings it started with; a folder protected since is checked
    // here. The lists already follow it.
    const auto folders = normalizedFolders(protectedFolders_, core_.paths().home);
    for (auto& result : found) {
        std::erase_if(result.items, [&](const vz::ScanItem& item) {
            const auto path = item.anyPath();
            return path && removedWith(*path, folders);
        });
    }
}

void ScanResults::dropRemovedElsewhere(const std::vector<std::string>& paths, const QObject* by) {
    if (by == this || (results_.empty() && scansStartedAt_.empty())) {
        return; // its own clean dropped them already, or nothing here could hold them
    }
    const std::set<std::string, std::less<>> removed(paths.begin(), paths.end());
    std::size_t dropped = 0;
    for (auto& entry : results_) {
        dropped += dropItems(entry.first, [&](const vz::ScanItem& item) {
            const auto path = item.anyPath();
            return path && removedWith(*path, removed);
        });
    }
    if (!scansStartedAt_.empty()) {
        for (const auto& path : removed) {
            removedElsewhereAt_[path] = ++removals_;
        }
    }
    if (dropped > 0) {
        Q_EMIT resultsChanged();
        ticksChanged();
        Q_EMIT itemsLeft();
    }
}

QFuture<void> ScanResults::dropGone(const std::vector<vz::CleanCategory>& categories) {
    std::vector<std::string> listed;
    for (const auto category : categories) {
        if (const auto result = results_.find(category); result != results_.end()) {
            for (const auto& item : result->second.items) {
                if (auto path = item.path()) {
                    listed.push_back(std::move(*path));
                }
            }
        }
    }
    if (listed.empty()) {
        return QtFuture::makeReadyFuture();
    }
    // Only what is surely gone: a path that cannot be looked at for another reason (no permission) stays.
    auto work = [listed = std::move(listed)]() mutable {
        std::erase_if(listed, [](const std::string& path) { return vz::FS::isReachable(path); });
        return std::move(listed);
    };
    return detached(this, std::move(work),
                    [this](std::vector<std::string> gone) { core_.noteRemoved(gone); });
}

const std::string* ScanResults::leftReason(vz::CleanCategory category, std::string_view id) const {
    const auto reasons = leftReasons_.find(category);
    if (reasons == leftReasons_.end()) {
        return nullptr;
    }
    const auto reason = reasons->second.find(id);
    return reason == reasons->second.end() ? nullptr : &reason->second;
}

void ScanResults::noteLeftBehind(const std::vector<vz::ScanItem>& handed, const vz::CleanReport& report) {
    if (report.failures.empty() && report.skippedProtected.empty()) {
        return;
    }
    std::map<std::string_view, std::string_view> failed;
    for (const auto& failure : report.failures) {
        failed.emplace(failure.itemID, failure.message);
    }
    const std::set<std::string_view> refused(report.skippedProtected.begin(), report.skippedProtected.end());
    CategorySet changed;
    for (const auto& item : handed) {
        std::string reason;
        if (const auto failure = failed.find(item.id); failure != failed.end()) {
            reason = "Failed: " + std::string(failure->second);
        } else if (const auto path = item.anyPath(); path && refused.count(*path) > 0) {
            reason = keptByPolicy;
        } else {
            continue;
        }
        leftReasons_[item.category][item.id] = std::move(reason);
        changed.insert(item.category);
    }
    // The lists show the reasons: their rows changed as a clean's removals change them.
    for (const auto category : changed) {
        revisions_[category] = ++lastRevision_;
    }
    ++listsVersion_;
}

QFuture<vz::CleanReport> ScanResults::finishClean(const OperationKey& key, Handed handed, Cleaned cleaned) {
    noteLeftBehind(*handed, cleaned.report);
    dropRemoved(*cleaned.removed);
    // The other lists (the leftovers of deleted apps, the files of background items, ...) may show the
    // same files.
    core_.noteRemoved(cleaned.removedPaths, this);
    releaseOnPool(std::move(cleaned.removedPaths));
    std::erase(runningCleans_, handed);
    // Nothing views the items any more.
    releaseOnPool(std::move(cleaned.removed));
    releaseOnPool(std::move(handed));
    Q_EMIT resultsChanged();
    ticksChanged();
    const vz::CleanReport report = std::move(cleaned.report);
    publish(lastReport_, report, &ScanResults::lastReportChanged);
    Q_EMIT cleanFinished();
    Q_EMIT itemsLeft();
    core_.refreshAdminQueue();
    core_.refreshSpace();
    core_.flash(cleanToast(report));
    // The clean is over once the quarantine and the log show it.
    return afterwards(this, core_.refreshSafety(), [this, key, report] {
        core_.removeOperation(key);
        return report;
    });
}

QFuture<void> ScanResults::cleanSelected(const std::vector<vz::CleanCategory>& categories) {
    return clean(selectedItems(categories), vz::TriggerSource::manual()).then([](const vz::CleanReport&) {});
}

void ScanResults::forgetRemovalsNoScanNeeds() {
    if (scansStartedAt_.empty()) {
        removedAt_.clear();
        removedElsewhereAt_.clear();
        return;
    }
    const std::uint64_t oldest = *scansStartedAt_.begin();
    std::erase_if(removedAt_, [oldest](const auto& entry) { return entry.second <= oldest; });
    std::erase_if(removedElsewhereAt_, [oldest](const auto& entry) { return entry.second <= oldest; });
}

} // namespace kelvara
