#pragma once

#include "KelvaraApp/Model/Operation.hpp"
#include "KelvaraApp/Model/Publish.hpp"
#include "VoradezEdad/Core/Models.hpp"
#include "VoradezEdad/Removal/CleanPlan.hpp"

#include <QFuture>
#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <vector>

namespace kelvara {

class AppModel;

using CategoryResults = std::map<vz::CleanCategory, vz::CategoryResult>;
using CategorySet = std::set<vz::CleanCategory>;
using IdentifierSet = std::set<std::string>;

// How many of a list's items are ticked, and their total size.
struct SelectionFigures {
    std::size_t count = 0;
    std::int64_t bytes = 0;
    bool operator==(const SelectionFigures&) const = default;
};

// What scans found in some categories, with the user's ticks, and the scans and cleans that change it. The
// cleanup area is one over every cleanup category; the apps area keeps one for the leftovers of deleted
// applications and the protection area one for the files of the background items it removes. Each reads
// the paths and settings of the shared core and reports there (toast, operations in flight, free space,
// the administrator queue, the quarantine and the activity log).
class ScanResults : public QObject {
    Q_OBJECT

    Q_PROPERTY(kelvara::CategoryResults results READ results NOTIFY resultsChanged)
    Q_PROPERTY(kelvara::IdentifierSet selected READ selected WRITE setSelected NOTIFY selectedChanged)
    Q_PROPERTY(
        kelvara::CategorySet scanningCategories READ scanningCategories NOTIFY scanningCategoriesChanged)
    Q_PROPERTY(double cleanProgress READ cleanProgress NOTIFY cleanProgressChanged)
    Q_PROPERTY(std::string scanStatus READ scanStatus NOTIFY scanStatusChanged)
    Q_PROPERTY(std::optional<vz::CleanCategory> scanStatusCategory READ scanStatusCategory NOTIFY
                   scanStatusCategoryChanged)
    Q_PROPERTY(std::optional<vz::CleanReport> lastReport READ lastReport NOTIFY lastReportChanged)

public:
    explicit ScanResults(AppModel& core, QObject* parent = nullptr);
    ~ScanResults() override;

    // ---- Published values ----
    const CategoryResults& results() const noexcept { return results_; }
    // Every ticked item by id, also ids no result lists. Built when asked (it copies every ticked id):
    // lists read the ticks by place instead.
    const IdentifierSet& selected() const;
    void setSelected(IdentifierSet selected);
    // Ticks or unticks every listed item with one of these ids; ids no result lists are kept ticked.
    void select(const IdentifierSet& ids);
    void deselect(const IdentifierSet& ids);
    // The tick of the item at `place` in the category's results, and the ticks the lists make: the items
    // at these places, all at once. Each is kept beside its item, so a tick costs one item, not the list.
    bool isTicked(vz::CleanCategory category, std::size_t place) const;
    void setTicked(vz::CleanCategory category, const std::vector<std::uint32_t>& places, bool ticked);
    // The ticked items of these categories, counted as the ticks change.
    SelectionFigures selectedFigures(const std::vector<vz::CleanCategory>& categories) const;
    // Changes each time the category's results change (a scan, a clean); 0 before its first scan.
    std::uint64_t revision(vz::CleanCategory category) const;
    const CategorySet& scanningCategories() const noexcept { return scanningCategories_; }
    double cleanProgress() const noexcept { return cleanProgress_; }
    const std::string& scanStatus() const noexcept { return scanStatus_; }
    std::optional<vz::CleanCategory> scanStatusCategory() const noexcept { return scanStatusCategory_; }
    const std::optional<vz::CleanReport>& lastReport() const noexcept { return lastReport_; }
    // Why a clean left this listed item on disk: "Failed: <reason>", or "Left in place: <reason>" for an
    // item the safety policy kept. Held until the category's next scan; null for an item no clean left.
    const std::string* leftReason(vz::CleanCategory category, std::string_view id) const;

    // ---- Scanning and cleaning ----
    // The stored items of the categories, in the order given.
    std::vector<vz::ScanItem> items(const std::vector<vz::CleanCategory>& categories) const;
    // The ticked ones of those items, in the same order.
    std::vector<vz::ScanItem> selectedItems(const std::vector<vz::CleanCategory>& categories) const;
    // Does nothing when the list is empty or shares a category with a running scan.
    QFuture<void> scan(const std::vector<vz::CleanCategory>& categories, bool autoSelectSafe);
    // What a clean of these items would do, as the cleaner decides it with the current settings; worked out
    // on the thread pool (it reads the disk), finished on the main thread.
    QFuture<vz::CleanPlan> cleanPlan(std::vector<vz::ScanItem> items);
    // The plan of a clean of the ticked items of these categories, which are copied a slice at a time.
    QFuture<vz::CleanPlan> planSelected(const std::vector<vz::CleanCategory>& categories);
    // The items of these categories that `pick` chooses (given the item and its tick), copied a slice at a
    // time between the window's turns, so a list of any length never holds the window longer than a frame;
    // the copy starts again when the lists or ticks change before it is done. `done` gets them on the main
    // thread, unless the model is gone first.
    using Pick = std::function<bool(const vz::ScanItem& item, bool ticked)>;
    void copyItems(std::vector<vz::CleanCategory> categories, Pick pick,
                   std::function<void(std::vector<vz::ScanItem>)> done);
    // Of these items, those a clean may still take: an item of a category this model lists must still be
    // listed there (a confirmation or a summary copied before an earlier clean removed it holds it no
    // more); items of categories never scanned here pass.
    std::vector<vz::ScanItem> stillListed(std::vector<vz::ScanItem> items) const;
    // Items no longer listed (see `stillListed`) and items already handed to a running clean are left out;
    // with nothing left this is the empty clean, which gives an empty report at once and toasts nothing.
    QFuture<vz::CleanReport> clean(std::vector<vz::ScanItem> items, const vz::TriggerSource& trigger);
    QFuture<void> cleanSelected(const std::vector<vz::CleanCategory>& categories);
    // After an operation that removes files without these lists (Quick Boost, a rule run): the listed
    // items of these categories that are no longer on disk leave every list, as `AppModel::noteRemoved`
    // says. Looked at on the thread pool; the future finishes once the lists have dropped them.
    QFuture<void> dropGone(const std::vector<vz::CleanCategory>& categories);

Q_SIGNALS:
    void resultsChanged();
    void selectedChanged();
    void scanningCategoriesChanged();
    void cleanProgressChanged();
    void scanStatusChanged();
    void scanStatusCategoryChanged();
    void lastReportChanged();
    // A clean is over and its removed items have left the lists.
    void cleanFinished();
    // Items left the lists because they left the disk: after a clean here (with `cleanFinished`) and after
    // a removal by another road.
    void itemsLeft();

protected:
    AppModel& core_;

private:
    template <class T>
    void publish(T& field, std::type_identity_t<T> value, void (ScanResults::*signal)()) {
        kelvara::publish(*this, field, std::move(value), signal);
    }

    // What one clean took off the disk, found on the thread pool.
    struct Cleaned;
    using Handed = std::shared_ptr<const std::vector<vz::ScanItem>>;

    // Announces a change of the ticks.
    void ticksChanged();
    struct Copying;
    void copySlice(const std::shared_ptr<Copying>& copying);
    void tick(vz::CleanCategory category, std::size_t place, bool ticked);
    void recount(vz::CleanCategory category);
    // Stores a category's results with their ticks (in place, no copy of the others).
    void storeResult(vz::CategoryResult result, std::vector<char> ticks);
    // Drops the category's items `drop` picks, with their ticks, in one pass; how many went.
    template <class Drop>
    std::size_t dropItems(vz::CleanCategory category, Drop drop);
    // Stores what a scan of `set` found, started at removal number `startedAt` with `protectedAtStart` as
    // the user's protected folders.
    void storeScan(const CategorySet& set, bool autoSelectSafe, std::uint64_t startedAt,
                   const std::vector<std::string>& protectedAtStart, std::vector<vz::CategoryResult> found);
    // Folders the user protects now: the lists, and a scan that ran with fewer, drop what lies in them,
    // as a scan with today's settings would never list it.
    void followProtectedFolders();
    void dropProtected(std::vector<vz::CategoryResult>& found) const;

    // The steps of a clean: the items no running clean has (each once), its operation under a fresh key,
    // the items that left the disk dropped from the lists, and the end once the quarantine and log show it.
    Handed unclaimed(std::vector<vz::ScanItem> items) const;
    OperationKey startClean(const Handed& handed);
    void dropRemoved(const std::unordered_set<std::string_view>& removed);
    // Files removed by another road (`AppModel::noteRemoved`): they and what lies under them leave the
    // lists, and the scans running now.
    // A clean of these lists tells the others through the same word, `by` itself, which it skips.
    void dropRemovedElsewhere(const std::vector<std::string>& paths, const QObject* by);
    QFuture<vz::CleanReport> finishClean(const OperationKey& key, Handed handed, Cleaned cleaned);
    // Keeps why each item the clean was handed and did not remove is still there.
    void noteLeftBehind(const std::vector<vz::ScanItem>& handed, const vz::CleanReport& report);

    CategoryResults results_;
    // The tick of each listed item: ticks_[c][i] belongs to results_[c].items[i].
    std::map<vz::CleanCategory, std::vector<char>> ticks_;
    std::map<vz::CleanCategory, SelectionFigures> figures_;
    std::map<vz::CleanCategory, std::uint64_t> revisions_;
    std::uint64_t lastRevision_ = 0;
    // Changes with every change of the results or the ticks.
    std::uint64_t listsVersion_ = 0;
    // Ticked ids that no result lists.
    IdentifierSet unlisted_;
    mutable std::optional<IdentifierSet> selected_;
    CategorySet scanningCategories_;
    double cleanProgress_ = 0;
    std::string scanStatus_;
    std::optional<vz::CleanCategory> scanStatusCategory_;
    std::optional<vz::CleanReport> lastReport_;
    // `leftReason` of each item by category and id.
    std::map<vz::CleanCategory, std::map<std::string, std::string, std::less<>>> leftReasons_;

    // The items of the running cleans, so no item reaches two cleaners at once.
    std::vector<Handed> runningCleans_;

    // A scan may have walked an item before a clean removed it. While scans run, each item a clean
    // removes gets the next number; a scan drops the items numbered after it started.
    void forgetRemovalsNoScanNeeds();
    std::uint64_t removals_ = 0;
    std::map<std::string, std::uint64_t> removedAt_;
    // The same for folders and files removed by another road, by path: what lies under them goes too.
    std::map<std::string, std::uint64_t, std::less<>> removedElsewhereAt_;
    // The protected folders the lists were last checked against.
    std::vector<std::string> protectedFolders_;
    std::multiset<std::uint64_t> scansStartedAt_;
};

} // namespace kelvara
