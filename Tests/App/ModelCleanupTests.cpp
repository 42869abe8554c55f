// Scanning, cleaning, the quarantine and the administrator queue through the model, on a fixture home
// with the real scan engine and cleaner.

#include "App/Support/HeldScanners.hpp"
#include "AppTestSupport.hpp"

#include "KelvaraApp/Model/CleanupModel.hpp"
#include "KelvaraApp/Model/Detached.hpp"
#include "KelvaraApp/Model/SetupModel.hpp"

#include "Support/AdminRoots.hpp"
#include "Support/AuditTrail.hpp"
#include "VoradezEdad/Automation/ScheduledRunner.hpp"
#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/PrivilegedSession.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"
#include "VoradezEdad/Removal/AdminQueue.hpp"
#include "VoradezEdad/Removal/Cleaner.hpp"
#include "VoradezEdad/Scanning/ScanEngine.hpp"

#include <QSignalSpy>
#include <QThreadPool>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>

namespace kelvara::test {
namespace {

using namespace std::chrono_literals;
using C = vz::CleanCategory;
using vz::test::Logged;

// The categories behind the System Junk sidebar item; the scan test below shows six of them.
const std::vector<C> systemJunk = categories(SidebarItem::systemJunk);

// Another process holding agent.lock, as the agent's scheduled pass would; released when it goes.
class LockHolder {
public:
    // Forks a child that opens the path and takes a non-blocking exclusive flock. The child writes
    // 'y' or 'n' into a pipe and then waits until killed. The parent blocks on that byte, so the
    // lock is held before the constructor returns.
    explicit LockHolder(const std::string& path) {
        // The pipe is the handshake: the parent's read waits for the child's single answer byte.
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        child_ = ::fork();
        if (child_ == 0) {
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
            // LOCK_NB makes a child that cannot lock answer 'n' at once instead of hanging the
            // test.
            const bool locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            const char answer = locked ? 'y' : 'n';
            (void)!::write(ready[1], &answer, 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        // Starts as 'n', so a failed read also fails the check below.
        char answer = 'n';
        EXPECT_EQ(::read(ready[0], &answer, 1), 1);
        ::close(ready[0]);
        EXPECT_EQ(answer, 'y') << "the other process could not take the lock";
    }
    // SIGKILL ends the child, and its lock goes with its descriptors. waitpid reaps the child so
    // no zombie remains.
    ~LockHolder() {
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
    }
    // Not copyable: a copy would kill and reap the same child twice.
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

private:
    pid_t child_ = -1;
};

// Every removal fails with `code` (by default a refusal for lack of rights) while it exists.
class RefuseRemovals {
public:
    // Every folder counts as one administrator rights may change, as the system's own folders do.
    explicit RefuseRemovals(int code = EPERM) : rights_("/") {
        // Every removal throws. EPERM reads as a rights refusal and any other code as an I/O
        // error, for example EIO gives "Input/output error".
        vz::Cleaner::setRemovalHookForTesting([code](const std::string&, const std::string&) -> bool {
            throw vz::Error(code == EPERM ? "Operation not permitted" : "Input/output error", code);
        });
    }
    // Clears the hook. `rights_` is destroyed after this body, so the rights widening ends last.
    ~RefuseRemovals() { vz::Cleaner::setRemovalHookForTesting({}); }

private:
    vz::test::AdminRoots rights_;
};

class ModelCleanupTest : public ModelTest {
protected:
    // Three cache folders, an old log and a Trash item, all a month old.
    void makeSystemJunk() {
        for (const char* name : {"com.example.one", "com.example.two", "com.example.three"}) {
            // Ages the file first and then its folder, because creating the file updated the
            // folder's modification time.
            aged(home.file(std::string("Library/Caches/") + name + "/cache.db", 80'000), 30 * 24h);
            aged(home.path(std::string("Library/Caches/") + name), 30 * 24h);
        }
        // An old log folder for the logs category.
        home.oldLogFolder("Example");
        // One Trash item, so the Trash category has something to list.
        aged(home.fileWithText(".Trash/old.txt", "thrown away"), 30 * 24h);
    }

    // Returns the path so the helper can wrap a fixture call inline.
    static std::string aged(const std::string& path, std::chrono::seconds age) {
        vz::test::TestHome::setAge(path, age);
        return path;
    }

    std::vector<vz::ScanItem> itemsOf(const AppModel& model, C category) const {
        return model.cleanupModel().items({category});
    }

    // Gathers item ids into a set, for comparing against the selection.
    static IdentifierSet idsOf(const std::vector<vz::ScanItem>& items) {
        IdentifierSet ids;
        for (const auto& item : items) {
            ids.insert(item.id);
        }
        return ids;
    }

    // Cleans the first cache while removals are refused for lack of rights, so it waits in the
    // administrator queue; gives the item.
    vz::ScanItem queueFirstCache(AppModel& model) {
        const auto cache = itemsOf(model, C::userCaches).front();
        // Rights reach the fixture's caches as they reach the system folders: the queue takes the item.
        rights.emplace(home.home(), home.path("Library/Caches"));
        // Refusal lasts only for this clean. It ends on return, before the test flushes the queue.
        RefuseRemovals refused;
        EXPECT_TRUE(await(model.cleanupModel().clean({cache}, vz::TriggerSource::manual())));
        return cache;
    }

    // A model over the scanned fixture. Caches are deleted by default; the user's "quarantine everything"
    // puts them in the quarantine, which is what these tests look at.
    std::unique_ptr<AppModel> scannedModel() {
        makeSystemJunk();
        auto model = makeModel();
        auto config = model->config();
        // Set before the scan, so cleans in these tests quarantine caches instead of deleting
        // them.
        config.quarantineEverything = true;
        model->setConfig(config);
        // Scans with preselection, so the safe items start ticked.
        EXPECT_TRUE(await(model->cleanupModel().scan(systemJunk, true)));
        return model;
    }

    // Empty until queueFirstCache fills it; it lasts for the rest of the test.
    std::optional<vz::test::AdminRoots> rights;
};

TEST_F(ModelCleanupTest, SystemJunkScanKeysItsCategoriesAndPreselectsOnlySafeItems) {
    makeSystemJunk();
    auto model = makeModel();
    QSignalSpy results(&model->cleanupModel(), &CleanupModel::resultsChanged);
    // Each status names its category first; the last word of a scan is the cleared status.
    std::vector<std::pair<std::optional<C>, std::string>> statuses;
    QObject::connect(&model->cleanupModel(), &CleanupModel::scanStatusChanged, [&] {
        statuses.emplace_back(model->cleanupModel().scanStatusCategory(), model->cleanupModel().scanStatus());
    });
    // Not awaited yet, so the running state can be checked.
    auto scanned = model->cleanupModel().scan(systemJunk, true);
    // One op for the whole scan, keyed by its six category names and labelled with their count.
    EXPECT_EQ(opsText(model->ops()),
              (std::map<std::string, std::string>{
                  {"scan:crashReports,logs,mailDownloads,savedAppState,trash,userCaches",
                   "Scanning 6 categories"}}));
    EXPECT_EQ(model->cleanupModel().scanningCategories(), CategorySet(systemJunk.begin(), systemJunk.end()));
    // Overlapping a running scan starts nothing and changes nothing.
    auto overlapping = model->cleanupModel().scan({C::logs, C::largeOldFiles}, true);
    EXPECT_TRUE(overlapping.isFinished());
    EXPECT_EQ(model->ops().size(), 1u);
    EXPECT_EQ(model->cleanupModel().scanningCategories().count(C::largeOldFiles), 0u);

    ASSERT_TRUE(await(scanned));
    ASSERT_GE(statuses.size(), 2u);
    // Every status but the last names one of the scanned categories.
    for (std::size_t i = 0; i + 1 < statuses.size(); ++i) {
        EXPECT_TRUE(statuses[i].first &&
                    CategorySet(systemJunk.begin(), systemJunk.end()).count(*statuses[i].first));
    }
    EXPECT_EQ(statuses.back().second, "");
    // Results are published once for the whole scan, not once per category.
    EXPECT_EQ(results.count(), 1);
    EXPECT_TRUE(model->ops().empty());
    EXPECT_TRUE(model->cleanupModel().scanningCategories().empty());
    EXPECT_EQ(model->cleanupModel().scanStatus(), "");
    EXPECT_EQ(model->cleanupModel().scanStatusCategory(), std::nullopt);
    // One result entry per scanned category, even for categories with nothing found.
    EXPECT_EQ(model->cleanupModel().results().size(), systemJunk.size());
    EXPECT_EQ(model->cleanupModel().results().count(C::largeOldFiles), 0u);
    ASSERT_EQ(itemsOf(*model, C::userCaches).size(), 3u);
    ASSERT_EQ(itemsOf(*model, C::trash).size(), 1u);
    ASSERT_EQ(itemsOf(*model, C::logs).size(), 1u);

    IdentifierSet safe;
    for (const auto& item : model->cleanupModel().items(systemJunk)) {
        if (item.risk == vz::Risk::safe) {
            safe.insert(item.id);
        }
    }
    EXPECT_FALSE(safe.empty());
    // Preselection ticks exactly the items of safe risk and nothing else.
    EXPECT_EQ(model->cleanupModel().selected(), safe);
    EXPECT_EQ(model->cleanupModel().selected().count(itemsOf(*model, C::trash).front().id),
              0u); // the Trash asks for review
}

TEST_F(ModelCleanupTest, ARescanStartsTheSelectionAfreshAndPreselectsOnlyWhenAsked) {
    auto model = scannedModel();
    const auto caches = idsOf(itemsOf(*model, C::userCaches));
    // An id that no list holds, to show a rescan keeps selections outside its categories.
    model->cleanupModel().select({"kept-elsewhere"});
    // Rescanning caches without preselection clears their ticks. The foreign id stays ticked.
    ASSERT_TRUE(await(model->cleanupModel().scan({C::userCaches}, false)));
    for (const auto& id : caches) {
        EXPECT_EQ(model->cleanupModel().selected().count(id), 0u) << id;
    }
    EXPECT_EQ(model->cleanupModel().selected().count("kept-elsewhere"), 1u);
    // With preselection the same caches come back ticked.
    ASSERT_TRUE(await(model->cleanupModel().scan({C::userCaches}, true)));
    for (const auto& id : caches) {
        EXPECT_EQ(model->cleanupModel().selected().count(id), 1u) << id;
    }
}

TEST_F(ModelCleanupTest, CleaningTheSelectionDisposesReportsAndForgetsTheItems) {
    auto model = scannedModel();
    // Three items: two caches (quarantined) and the Trash item (deleted: the Trash is never quarantined).
    auto caches = itemsOf(*model, C::userCaches);
    const auto trash = itemsOf(*model, C::trash).front();
    // Two caches to quarantine and the Trash item to delete.
    const std::vector<vz::ScanItem> chosen{caches[0], caches[1], trash};
    model->cleanupModel().setSelected(idsOf(chosen));
    std::vector<double> progress;
    QObject::connect(&model->cleanupModel(), &CleanupModel::cleanProgressChanged,
                     [&] { progress.push_back(model->cleanupModel().cleanProgress()); });

    // Another process holds the agent's lock for the whole clean. The manual clean is still
    // expected to finish without failures.
    LockHolder agentPass(home.paths().lockFile());
    auto cleaned = model->cleanupModel().clean(chosen, vz::TriggerSource::manual());
    // The busy label counts the items handed in.
    EXPECT_EQ(model->busyLabels(), std::vector<std::string>{"Cleaning 3 items"});
    EXPECT_TRUE(model->runningAny(Operation::clean));
    ASSERT_TRUE(await(cleaned));
    const vz::CleanReport report = cleaned.result();

    // From nothing to all, never back; the steps between arrive once a frame at most.
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front(), 0.0);
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_TRUE(report.failures.empty());
    // Present because the caches went to the quarantine.
    ASSERT_TRUE(report.quarantineSessionID);
    EXPECT_EQ(model->cleanupModel().lastReport(), report);
    // The toast is the runner's own summary of the report.
    EXPECT_EQ(model->toast(), vz::ScheduledRunner::summarize(report, false));
    EXPECT_TRUE(model->ops().empty());

    // The caches sit in one quarantine session with its manifest; the third cache is untouched.
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(vz::FS::exists(*caches[i].path()));
    }
    // Only the cleaned caches are gone; the unchosen third one is untouched.
    EXPECT_TRUE(vz::FS::exists(*caches[2].path()));
    EXPECT_FALSE(vz::FS::exists(*trash.path()));
    // One session holds the two caches. The Trash item was deleted, so it is not in the session.
    ASSERT_EQ(model->sessions().size(), 1u);
    EXPECT_EQ(model->sessions().front()->id, *report.quarantineSessionID);
    EXPECT_EQ(model->sessions().front()->entries.size(), 2u);
    EXPECT_TRUE(vz::FS::exists(vz::FS::join(
        vz::Quarantine(home.paths()).sessionFolder(*report.quarantineSessionID), "manifest.json")));

    // Cleaned items leave the results, in order, and the selection; the rest stays.
    EXPECT_EQ(idsOf(itemsOf(*model, C::userCaches)), IdentifierSet{caches[2].id});
    EXPECT_TRUE(itemsOf(*model, C::trash).empty());
    // The Trash category keeps its result entry even though it is empty now.
    EXPECT_TRUE(model->cleanupModel().results().count(C::trash));
    for (const auto& item : chosen) {
        EXPECT_EQ(model->cleanupModel().selected().count(item.id), 0u);
    }
    const auto log = vz::test::logged(home.paths());
    // The log records the items in the order they were handed in, each with its disposal.
    EXPECT_EQ(log, (std::vector<Logged>{{"quarantine", *caches[0].path(), true, std::nullopt},
                                        {"quarantine", *caches[1].path(), true, std::nullopt},
                                        {"delete", *trash.path(), true, std::nullopt}}));
    // The audit shown by the model has one entry per log line.
    EXPECT_EQ(model->audit().size(), log.size());
}

TEST_F(ModelCleanupTest, ItemsAlreadyBeingCleanedAreNotHandedToASecondClean) {
    auto model = scannedModel();
    const auto caches = itemsOf(*model, C::userCaches);
    // Four entries, with caches[0] twice. The busy label below counts three, so the duplicate is
    // dropped.
    auto repeated = caches;
    repeated.push_back(caches[0]);
    auto first = model->cleanupModel().clean(repeated, vz::TriggerSource::manual());
    // Every item is already being cleaned, so the second clean finishes at once with an empty
    // report.
    auto second = model->cleanupModel().clean(caches, vz::TriggerSource::manual());
    ASSERT_TRUE(second.isFinished());
    EXPECT_EQ(second.result(), vz::CleanReport());
    EXPECT_EQ(model->busyLabels(), std::vector<std::string>{"Cleaning 3 items"});
    ASSERT_TRUE(await(first));
    EXPECT_TRUE(first.result().failures.empty());
    // Each cache is logged once, despite the duplicate and the second clean.
    EXPECT_EQ(vz::test::logged(home.paths()).size(), caches.size());

    // Once the first clean is over they are gone and no longer listed: handed in again, nothing runs.
    auto third = model->cleanupModel().clean({caches[0]}, vz::TriggerSource::manual());
    ASSERT_TRUE(third.isFinished());
    EXPECT_EQ(third.result(), vz::CleanReport());
    EXPECT_EQ(vz::test::logged(home.paths()).size(), caches.size());
}

TEST_F(ModelCleanupTest, AnEmptyCleanReportsNothingAndShowsNothing) {
    auto model = makeModel();
    QSignalSpy ops(model.get(), &AppModel::opsChanged);
    // An empty list finishes at once with an empty report.
    auto cleaned = model->cleanupModel().clean({}, vz::TriggerSource::manual());
    ASSERT_TRUE(cleaned.isFinished());
    EXPECT_EQ(cleaned.result(), vz::CleanReport());
    // Nothing was scanned, so nothing is selected and the clean has nothing to do.
    auto selectedNothing = model->cleanupModel().cleanSelected(systemJunk);
    ASSERT_TRUE(await(selectedNothing));
    // No operation was ever published, so nothing flashes in the window.
    EXPECT_EQ(ops.count(), 0);
    EXPECT_EQ(model->toast(), std::nullopt);
    EXPECT_EQ(model->cleanupModel().lastReport(), std::nullopt);
}

TEST_F(ModelCleanupTest, FailedItemsStayInTheResultsAndTheSelection) {
    auto model = scannedModel();
    const auto caches = itemsOf(*model, C::userCaches);
    const auto selected = model->cleanupModel().selected();
    // EIO is not a rights refusal, so the items fail outright instead of waiting for the
    // administrator.
    RefuseRemovals failing(EIO);
    auto cleaned = model->cleanupModel().clean(caches, vz::TriggerSource::manual());
    ASSERT_TRUE(await(cleaned));
    EXPECT_EQ(cleaned.result().failures.size(), caches.size());
    EXPECT_EQ(model->cleanupModel().selected(), selected);
    EXPECT_EQ(itemsOf(*model, C::userCaches), caches);
    EXPECT_EQ(model->cleanupModel().lastReport(), cleaned.result());
    // The summary, then how many are still there and the first reason.
    const std::string reason = cleaned.result().failures.front().message;
    // For three caches the toast reads "<summary>; 3 items left: <first failure message>".
    EXPECT_EQ(model->toast(), vz::ScheduledRunner::summarize(cleaned.result(), false) + "; " +
                                  std::to_string(caches.size()) + " items left: " + reason);
    EXPECT_EQ(model->pendingAdmin(), 0);
    // Each row still listed says why it stayed, until its category is scanned again.
    for (const auto& cache : caches) {
        // Null when the row has no reason to show.
        const std::string* left = model->cleanupModel().leftReason(C::userCaches, cache.id);
        ASSERT_NE(left, nullptr) << cache.id;
        EXPECT_EQ(*left, "Failed: " + reason);
    }
    // Rows that were never part of the failed clean carry no reason.
    EXPECT_EQ(model->cleanupModel().leftReason(C::logs, itemsOf(*model, C::logs).front().id), nullptr);
    // Rescanning the category clears its left-behind reasons.
    ASSERT_TRUE(await(model->cleanupModel().scan({C::userCaches}, false)));
    EXPECT_EQ(model->cleanupModel().leftReason(C::userCaches, caches.front().id), nullptr);
}

// Confirmed items another remover took first are accounted for, not "Nothing to clean".
TEST_F(ModelCleanupTest, ACleanOfItemsAlreadyGoneSaysTheyWereAlreadyGone) {
    auto model = scannedModel();
    const auto caches = itemsOf(*model, C::userCaches);
    ASSERT_EQ(caches.size(), 3u);
    for (const auto& cache : caches) {
        // Removes the folders behind the model's back, as another remover would.
        std::filesystem::remove_all(*cache.path());
    }
    auto cleaned = model->cleanupModel().clean(caches, vz::TriggerSource::manual());
    ASSERT_TRUE(await(cleaned));
    // All three are counted as already gone, not as failures.
    EXPECT_EQ(cleaned.result().itemsAlreadyGone, 3);
    EXPECT_EQ(model->toast(), "3 items already gone");
    // Items already gone drop out of the list too.
    EXPECT_TRUE(itemsOf(*model, C::userCaches).empty());

    // With some removed: the summary of those, then the rest.
    const auto logs = itemsOf(*model, C::logs);
    const auto trash = itemsOf(*model, C::trash);
    ASSERT_EQ(logs.size(), 1u);
    ASSERT_EQ(trash.size(), 1u);
    // Only the log goes; the Trash item is still there to be removed.
    std::filesystem::remove_all(*logs.front().path());
    auto mixed = model->cleanupModel().clean({logs.front(), trash.front()}, vz::TriggerSource::manual());
    ASSERT_TRUE(await(mixed));
    // The toast is the summary of the one removal followed by ", 1 already gone".
    EXPECT_EQ(model->toast(), vz::ScheduledRunner::summarize(mixed.result(), false) + ", 1 already gone");
}

TEST_F(ModelCleanupTest, AFolderProtectedAfterTheScanLeavesTheListsAndTheCleanLeavesItAlone) {
    auto model = scannedModel();
    const auto caches = itemsOf(*model, C::userCaches);
    model->cleanupModel().setSelected(idsOf(caches));
    // The user protects one folder after the scan listed it: it is no longer offered, nor ticked.
    auto config = model->config();
    config.protectedPaths = {*caches[0].path()};
    model->setConfig(config);
    // Protecting a path hides its row and drops its tick at once.
    EXPECT_EQ(itemsOf(*model, C::userCaches).size(), 2u);
    EXPECT_EQ(model->cleanupModel().selected().count(caches[0].id), 0u);

    // A clean handed the old list (a confirmation asked for before) leaves it alone too.
    auto cleaned = model->cleanupModel().clean(caches, vz::TriggerSource::manual());
    ASSERT_TRUE(await(cleaned));
    const vz::CleanReport report = cleaned.result();
    EXPECT_TRUE(report.skippedProtected.empty());
    EXPECT_EQ(report.itemsProcessed, 2);
    EXPECT_TRUE(vz::FS::exists(*caches[0].path()));
    EXPECT_FALSE(vz::FS::exists(*caches[1].path()));
    // Two caches were cleaned and the third is hidden by its protection, so the list is empty.
    EXPECT_TRUE(itemsOf(*model, C::userCaches).empty());
    EXPECT_EQ(model->toast(), vz::ScheduledRunner::summarize(report, false));
}

TEST_F(ModelCleanupTest, ACleanWhoseActivityLogCannotBeWrittenSaysSoInItsToast) {
    auto model = scannedModel();
    const auto caches = itemsOf(*model, C::userCaches);
    // A folder at the log's path makes appending to the activity log fail.
    std::filesystem::create_directories(home.paths().auditFile()); // a folder in the log's place
    auto cleaned = model->cleanupModel().clean(caches, vz::TriggerSource::manual());
    ASSERT_TRUE(await(cleaned));
    const vz::CleanReport report = cleaned.result();
    ASSERT_TRUE(report.logError.has_value());
    // A log failure does not stop the removals.
    EXPECT_FALSE(vz::FS::exists(*caches[0].path())) << "the clean itself goes on";
    EXPECT_EQ(model->toast(),
              vz::ScheduledRunner::summarize(report, false) + "; the activity log couldn\u2019t be written");
}

TEST_F(ModelCleanupTest, TheCleanPlanFollowsTheCurrentSettingsAndRemovesNothing) {
    auto model = scannedModel();
    const auto caches = itemsOf(*model, C::userCaches);
    auto config = model->config();
    config.protectedPaths = {*caches[0].path()};
    model->setConfig(config);

    // A plan only: it reads the current protection and removes nothing.
    auto planned = model->cleanupModel().cleanPlan(caches);
    ASSERT_TRUE(await(planned));
    const vz::CleanPlan plan = planned.result();
    // The plan keeps every item it was given and lists the protected one under `refused`.
    EXPECT_EQ(plan.items, caches);
    ASSERT_EQ(plan.groups.size(), 1u);
    EXPECT_EQ(plan.groups[0].disposal, vz::Disposal::quarantine); // "quarantine everything" is on
    ASSERT_EQ(plan.refused.size(), 1u);
    EXPECT_EQ(plan.refused[0].itemID, caches[0].id);
    for (const auto& item : caches) {
        EXPECT_TRUE(vz::FS::exists(*item.path())) << item.id;
    }
    // The lists follow the protection at once; nothing else left them.
    EXPECT_EQ(itemsOf(*model, C::userCaches), std::vector<vz::ScanItem>(caches.begin() + 1, caches.end()));
}

TEST_F(ModelCleanupTest, ARefusedRemovalWaitsForTheAdministratorAndAFailedFlushSaysWhy) {
    auto model = scannedModel();
    const auto cache = queueFirstCache(*model);
    EXPECT_EQ(model->pendingAdmin(), 1);
    // The queue reports the item's scanned size.
    EXPECT_EQ(model->pendingAdminBytes(), cache.size);
    // A queued item is reported as waiting, not as nothing cleaned.
    EXPECT_EQ(model->toast(), "1 waiting for administrator rights") << "not \"Nothing to clean\"";

    // No osascript here: the one prompt cannot be shown, and the item stays where it is.
    auto flushed = model->flushAdminQueue();
    // The flush runs as an op with its own key and label.
    EXPECT_EQ(opsText(model->ops()),
              (std::map<std::string, std::string>{{"clean:admin", "Removing protected items"}}));
    EXPECT_TRUE(model->runningAny(Operation::clean));
    ASSERT_TRUE(await(flushed));
    ASSERT_TRUE(model->toast());
    // The toast reads "0 removed · 1 blocked: " followed by the reason.
    EXPECT_TRUE(model->toast()->starts_with("0 removed \u00B7 1 blocked: ")) << *model->toast();
    // The reason after the prefix is not empty.
    EXPECT_GT(model->toast()->size(), std::string("0 removed \u00B7 1 blocked: ").size());
    EXPECT_TRUE(vz::FS::exists(*cache.path()));
    EXPECT_TRUE(model->ops().empty());
}

TEST_F(ModelCleanupTest, AFlushWithThePasswordRemovesTheQueuedItems) {
    auto model = scannedModel();
    const auto cache = queueFirstCache(*model);
    ASSERT_EQ(model->pendingAdmin(), 1);
    // The root helper serves the fixture home as it serves the user's folders.
    vz::PrivilegedSession::Options options;
    options.home = home.home();
    options.extraAllowedRoots = {home.home() + "/"};
    // One ping attempt, so a helper that does not answer fails quickly.
    options.pingAttempts = 1;
    vz::PrivilegedSession::shared().setOptionsForTesting(options);
    // A fake osascript lets the prompt succeed.
    tools.addOsascript();
    auto flushed = model->flushAdminQueue();
    // The result is kept until the shared session is ended and its options reset. An ASSERT that
    // leaves early then cannot leak them into later tests.
    const bool finished = await(flushed);
    vz::PrivilegedSession::shared().end();
    vz::PrivilegedSession::shared().setOptionsForTesting({});
    ASSERT_TRUE(finished);
    EXPECT_FALSE(vz::FS::exists(*cache.path()));
    EXPECT_EQ(model->pendingAdmin(), 0);
    EXPECT_EQ(model->pendingAdminBytes(), 0);
    ASSERT_TRUE(model->toast());
    // The toast reads "Removed 1 protected item, <size> freed".
    EXPECT_TRUE(model->toast()->starts_with("Removed 1 protected item, ")) << *model->toast();
    EXPECT_TRUE(model->toast()->ends_with(" freed")) << *model->toast();
}

TEST_F(ModelCleanupTest, RestoreBringsTheFoldersBackWhole) {
    auto model = scannedModel();
    const auto caches = itemsOf(*model, C::userCaches);
    // The content before the clean, to check the restored file byte for byte.
    const std::string content = *vz::AtomicFile::read(*caches[0].path() + "/cache.db");
    ASSERT_TRUE(await(model->cleanupModel().clean(caches, vz::TriggerSource::manual())));
    ASSERT_EQ(model->sessions().size(), 1u);

    ASSERT_TRUE(await(model->cleanupModel().restore(*model->sessions().front())));
    EXPECT_EQ(model->toast(), "Restored");
    for (const auto& item : caches) {
        EXPECT_TRUE(vz::FS::isDirectory(*item.path())) << *item.path();
    }
    EXPECT_EQ(vz::AtomicFile::read(*caches[0].path() + "/cache.db"), content);
    // The newest audit entry comes first, as this check and the purge checks below expect.
    EXPECT_EQ(model->audit().front().action, "restore");
}

TEST_F(ModelCleanupTest, RestoreToastsPartialFailuresAndErrors) {
    auto model = scannedModel();
    const auto caches = itemsOf(*model, C::userCaches);
    ASSERT_TRUE(await(model->cleanupModel().clean(caches, vz::TriggerSource::manual())));
    const auto session = *model->sessions().front();
    // Two places taken again meanwhile: those two stay in the quarantine.
    home.fileWithText("Library/Caches/com.example.one", "new");
    home.fileWithText("Library/Caches/com.example.two", "new");
    ASSERT_TRUE(await(model->cleanupModel().restore(session)));
    ASSERT_TRUE(model->toast());
    EXPECT_TRUE(model->toast()->starts_with("2 items couldn't be restored: ")) << *model->toast();

    vz::QuarantineSession unknown = session;
    // A session id with no folder behind it. Restoring it must still complete and give a non-empty
    // error toast.
    unknown.id = "20000101-000000-ABCDEF";
    ASSERT_TRUE(await(model->cleanupModel().restore(unknown)));
    ASSERT_TRUE(model->toast());
    EXPECT_NE(*model->toast(), "Restored");
    EXPECT_FALSE(model->toast()->empty());
}

TEST_F(ModelCleanupTest, APurgeIsLoggedOnceByTheQuarantineAndAFailedOneSaysWhy) {
    auto model = scannedModel();
    ASSERT_TRUE(
        await(model->cleanupModel().clean(itemsOf(*model, C::userCaches), vz::TriggerSource::manual())));
    const auto session = *model->sessions().front();
    const std::string folder = vz::Quarantine(home.paths()).sessionFolder(session.id);
    // Counts the log lines that record a purge of this session.
    const auto purges = [&] {
        const auto lines = vz::test::logged(home.paths());
        return std::count_if(lines.begin(), lines.end(), [&](const Logged& line) {
            return line.action == "purge" && line.target == session.id;
        });
    };

    // A deletion that fails (as root nothing is refused, so the deletion is stood in for).
    model->cleanupModel().setPurgeForTesting(
        [](const vz::Paths&, const std::string&) { throw vz::Error("Permission denied"); });
    ASSERT_TRUE(await(model->cleanupModel().purge(session)));
    EXPECT_TRUE(vz::FS::exists(folder));
    EXPECT_EQ(purges(), 0);
    EXPECT_EQ(model->toast(), "Couldn\u2019t delete the session: Permission denied");

    model->cleanupModel().setPurgeForTesting(
        [](const vz::Paths& paths, const std::string& id) { vz::Quarantine(paths).purge(id, true); });
    ASSERT_TRUE(await(model->cleanupModel().purge(session)));
    EXPECT_FALSE(vz::FS::exists(folder));
    EXPECT_EQ(purges(), 1);
    EXPECT_EQ(vz::test::logged(home.paths()).back(), (Logged{"purge", session.id, true, std::nullopt}));
    // The purge's audit entry records the session's total size.
    EXPECT_EQ(model->audit().front().size, session.totalSize());
    EXPECT_TRUE(model->sessions().empty());

    // Already gone: the quarantine reports a missing folder, and the purge still succeeded, logged once.
    model->setToast(std::nullopt);
    // Purging a folder that is already gone still succeeds. No second line is logged and no toast
    // is shown.
    ASSERT_TRUE(await(model->cleanupModel().purge(session)));
    EXPECT_EQ(purges(), 1);
    EXPECT_EQ(model->toast(), std::nullopt);
}

TEST_F(ModelCleanupTest, ACleansProgressReachesTheWindowOnceAFrameAtMost) {
    auto model = makeModel();
    std::vector<vz::ScanItem> items;
    // Three hundred one-byte files, built into items by hand without a scan.
    for (int i = 0; i < 300; ++i) {
        const std::string file = home.fileWithText("Downloads/old" + std::to_string(i) + ".txt", "x");
        items.emplace_back(std::nullopt, vz::ItemTarget::path(file), 1, C::oldDownloads, vz::Risk::review,
                           "");
    }
    std::vector<double> progress;
    QObject::connect(&model->cleanupModel(), &CleanupModel::cleanProgressChanged,
                     [&] { progress.push_back(model->cleanupModel().cleanProgress()); });
    auto cleaned = model->cleanupModel().clean(items, vz::TriggerSource::manual());
    // Every item is handled before the window takes a turn: what the cleaner reported waits as one value.
    workPool().waitForDone();
    ASSERT_TRUE(await(cleaned));
    EXPECT_EQ(cleaned.result().itemsProcessed, 300);
    // At most three updates reach the window: the start, one merged delivery and the final 1.0.
    EXPECT_LE(progress.size(), 3u) << "the start, one delivery and the last value";
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 1.0);
}

TEST_F(ModelCleanupTest, RefreshesAskedDuringARefreshShareOneReadThatSeesWhatTheyWereAskedAfter) {
    auto model = makeModel();
    auto& core = *model;
    // A refresh starts; the entry appended next is written after it was asked for.
    auto first = core.refreshSafety();
    vz::AuditLog(home.paths())
        .append({vz::AuditEntry::make("purge", "20240101-000000-ABCDEF", 7, std::nullopt,
                                      vz::TriggerSource::manual(), true, std::nullopt)});
    auto second = core.refreshSafety();
    auto third = core.refreshSafety();
    // Only the third refresh is awaited, yet the first two are done too, because they share one
    // read.
    ASSERT_TRUE(await(third));
    EXPECT_TRUE(first.isFinished());
    EXPECT_TRUE(second.isFinished());
    ASSERT_FALSE(core.audit().empty());
    // The shared read sees the purge appended after the first request.
    EXPECT_EQ(core.audit().front().action, "purge");
}

TEST_F(ModelCleanupTest, ARereadKeepsTheSessionsThatDidNotChangeAndShowsTheOnesThatDid) {
    // Two sessions filled outside the model, as the agent's scheduled pass fills them.
    vz::Quarantine store(home.paths());
    const auto now = std::chrono::system_clock::now();
    auto changing = store.beginSession(vz::TriggerSource::manual(), 7, now);
    // A second session an hour older, from a scheduled trigger.
    auto steady = store.beginSession(vz::TriggerSource::schedule("Nightly"), 7, now - 1h);
    for (int i = 0; i < 2; ++i) {
        store.add(home.fileWithText("Downloads/old" + std::to_string(i) + ".txt", "x"), 1, C::oldDownloads,
                  changing);
        store.add(home.fileWithText("Downloads/kept" + std::to_string(i) + ".txt", "x"), 1, C::oldDownloads,
                  steady);
    }
    auto model = makeModel();
    auto& core = *model;
    ASSERT_TRUE(await(core.refreshSafety()));
    const SessionList first = core.sessions();
    ASSERT_EQ(first.size(), 2u);
    // Sessions are listed newest first.
    ASSERT_EQ(first[0]->id, changing.id);
    ASSERT_EQ(first[1]->id, steady.id);

    ASSERT_TRUE(await(core.refreshSafety()));
    // Comparing the lists compares the session handles, so an unchanged reread keeps the very same
    // objects.
    EXPECT_EQ(core.sessions(), first) << "nothing changed, so the very sessions held";

    // Restores one entry of the newer session outside the model.
    store.restore(changing.id, std::set<std::string>{changing.entries[0].storedName});
    ASSERT_TRUE(await(core.refreshSafety()));
    ASSERT_EQ(core.sessions().size(), 2u);
    // The changed session is replaced by a new object. The unchanged one keeps its old object.
    EXPECT_NE(core.sessions()[0], first[0]);
    EXPECT_EQ(core.sessions()[0]->activeCount(), 1);
    EXPECT_TRUE(core.sessions()[0]->entries[0].restored);
    EXPECT_EQ(core.sessions()[1], first[1]);

    store.purge(changing.id);
    ASSERT_TRUE(await(core.refreshSafety()));
    ASSERT_EQ(core.sessions().size(), 1u);
    // After the purge only the older session remains, still the same object as before.
    EXPECT_EQ(core.sessions()[0], first[1]);
}

TEST_F(ModelCleanupTest, ACleanThatEndsDuringARescanDoesNotBringItsItemsBack) {
    auto model = scannedModel();
    const auto caches = itemsOf(*model, C::userCaches);
    ASSERT_EQ(caches.size(), 3u);
    // The removal is stood in for, so the rescan's walk finds the caches whenever it runs: the overlap
    // is the one where the walk saw them before the clean took them.
    vz::Cleaner::setRemovalHookForTesting([](const std::string&, const std::string&) { return true; });
    // Holds the logs scanner, so the rescan cannot finish until the clean is over.
    HeldScanners logsWalking({C::logs});
    auto rescan = model->cleanupModel().scan({C::userCaches, C::logs}, true);
    const bool cleaned = await(model->cleanupModel().clean(caches, vz::TriggerSource::manual()));
    logsWalking.release();
    const bool rescanned = await(rescan);
    // The hook is cleared before the ASSERTs, so a failure cannot leave it set.
    vz::Cleaner::setRemovalHookForTesting({});
    ASSERT_TRUE(cleaned);
    ASSERT_TRUE(rescanned);
    // The rescan's earlier view of the caches must not bring back items the clean took.
    EXPECT_TRUE(itemsOf(*model, C::userCaches).empty());
    for (const auto& item : caches) {
        EXPECT_EQ(model->cleanupModel().selected().count(item.id), 0u) << item.id;
    }
    EXPECT_EQ(itemsOf(*model, C::logs).size(), 1u) << "the rest of the rescan is published";

    // A scan that starts after the clean publishes what it finds.
    ASSERT_TRUE(await(model->cleanupModel().scan({C::userCaches}, true)));
    EXPECT_EQ(idsOf(itemsOf(*model, C::userCaches)), idsOf(caches));
}

TEST_F(ModelCleanupTest, APathHasOneRowPerSectionAcrossScans) {
    // An old download big enough to be a large old file too.
    const std::string download = aged(home.file("Downloads/movie.mov", 2 * 1'048'576), 400 * 24h);
    struct Case {
        const char* name;
        C first, second;
    };
    const Case cases[] = {{"old downloads first", C::oldDownloads, C::largeOldFiles},
                          {"large old files first", C::largeOldFiles, C::oldDownloads}};
    const auto personal = categories(SidebarItem::personal);
    for (const auto& c : cases) {
        auto model = makeModel();
        auto config = model->config();
        // A 1 MB minimum lets the two-MiB file count as large.
        config.largeFileMinMB = 1;
        model->setConfig(config);
        ASSERT_TRUE(await(model->cleanupModel().scan({c.first}, false))) << c.name;
        ASSERT_EQ(itemsOf(*model, c.first).size(), 1u) << c.name;
        ASSERT_TRUE(await(model->cleanupModel().scan({c.second}, false))) << c.name;
        // The second category has a result entry even though the path is already shown elsewhere.
        ASSERT_TRUE(model->cleanupModel().results().count(c.second)) << c.name;

        // The first category to hold it keeps it; the section counts it once.
        const auto rows = model->cleanupModel().items(personal);
        ASSERT_EQ(rows.size(), 1u) << c.name;
        EXPECT_EQ(rows.front().category, c.first) << c.name;
        EXPECT_EQ(rows.front().path(), download) << c.name;
        EXPECT_TRUE(itemsOf(*model, c.second).empty()) << c.name;
        model->cleanupModel().select({rows.front().id});
        // The selection counts the single row once for the section.
        EXPECT_EQ(model->cleanupModel().selectedItems(personal).size(), 1u) << c.name;

        // Rescanning the holder keeps it there.
        ASSERT_TRUE(await(model->cleanupModel().scan({c.first}, false))) << c.name;
        EXPECT_EQ(model->cleanupModel().items(personal).size(), 1u) << c.name;
        EXPECT_EQ(itemsOf(*model, c.first).size(), 1u) << c.name;
    }
}

TEST_F(ModelCleanupTest, StatusOfAScanWhoseModelIsGoneIsDropped) {
    makeSystemJunk();
    auto model = makeModel();
    auto scanned = model->cleanupModel().scan(systemJunk, true);
    // Destroys the model while its scan is still running.
    model.reset();
    ASSERT_TRUE(await(scanned));
    // The future still finishes, but canceled, so no status reaches the destroyed model.
    EXPECT_TRUE(scanned.isCanceled());
}

TEST_F(ModelCleanupTest, AConfirmationNeverOutlivesItsClean) {
    struct Case {
        const char* name;
        bool answeredAfterTheFirstEnded;
    };
    const Case cases[] = {{"answered while the first clean runs", false},
                          {"answered after the first clean ended", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = scannedModel();
        CleanupModel& cleanup = model->cleanupModel();
        // What the second confirmation holds: the items as they were listed when it was asked for.
        const auto confirmed = itemsOf(*model, C::userCaches);
        ASSERT_EQ(confirmed.size(), 3u);
        const std::size_t loggedBefore = vz::test::logged(home.paths()).size();
        QSignalSpy toasts(model.get(), &AppModel::toastChanged);

        auto first = cleanup.clean(confirmed, vz::TriggerSource::manual());
        QFuture<vz::CleanReport> second;
        // Either order gives the same outcome: the second clean processes nothing.
        if (c.answeredAfterTheFirstEnded) {
            ASSERT_TRUE(await(first));
            second = cleanup.clean(confirmed, vz::TriggerSource::manual());
        } else {
            second = cleanup.clean(confirmed, vz::TriggerSource::manual());
            ASSERT_TRUE(await(first));
        }
        ASSERT_TRUE(await(second));
        // Rereads the log and sessions before they are counted.
        ASSERT_TRUE(await(model->refreshSafety()));
        EXPECT_EQ(first.result().itemsProcessed, 3);
        EXPECT_EQ(second.result().itemsProcessed, 0);
        EXPECT_TRUE(second.result().failures.empty());
        // Each cache is logged exactly once across both cleans.
        EXPECT_EQ(vz::test::logged(home.paths()).size(), loggedBefore + 3) << "each cache logged once";
        // The empty second clean adds no toast of its own.
        EXPECT_EQ(toasts.count(), 1) << "one clean, one toast";
        EXPECT_TRUE(itemsOf(*model, C::userCaches).empty());
    }
}

TEST_F(ModelCleanupTest, AFolderProtectedDuringOrAfterAScanIsNeverListedTicked) {
    struct Case {
        const char* name;
        bool duringTheScan;
    };
    const Case cases[] = {{"protected while the scan runs", true}, {"protected after the scan", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the settings so the path protected by the previous case does not carry over.
        std::remove(home.paths().configFile().c_str()); // no folder protected by the case before
        auto model = scannedModel();
        CleanupModel& cleanup = model->cleanupModel();
        // The item's id is its path here, as the checks on the selection below show.
        const std::string kept = home.path("Library/Caches/com.example.two");
        const auto protect = [&] {
            auto config = model->config();
            config.protectedPaths.push_back(kept);
            // Returns setConfig's future, so the caller can await the save.
            return model->setConfig(config);
        };
        if (c.duringTheScan) {
            // Holds the logs scanner, so the settings are saved while the rescan is still in
            // flight.
            HeldScanners logsWalking({C::logs});
            auto rescan = cleanup.scan({C::userCaches, C::logs}, true);
            const bool saved = await(protect());
            logsWalking.release();
            const bool rescanned = await(rescan);
            ASSERT_TRUE(saved);
            ASSERT_TRUE(rescanned);
        } else {
            // Ticked by the preselection before it is protected.
            ASSERT_EQ(cleanup.selected().count(kept), 1u);
            ASSERT_TRUE(await(protect()));
        }
        EXPECT_EQ(cleanup.selected().count(kept), 0u);
        EXPECT_EQ(idsOf(itemsOf(*model, C::userCaches)).count(kept), 0u);
        EXPECT_EQ(itemsOf(*model, C::userCaches).size(), 2u);

        ASSERT_TRUE(await(cleanup.cleanSelected(systemJunk)));
        ASSERT_TRUE(cleanup.lastReport());
        // The protected folder never reaches the clean, so it is not reported as skipped and the
        // toast does not mention it.
        EXPECT_TRUE(cleanup.lastReport()->skippedProtected.empty());
        EXPECT_EQ(model->toast().value_or("").find("protected"), std::string::npos);
        EXPECT_TRUE(vz::FS::exists(kept));
    }
}

} // namespace
} // namespace kelvara::test
