// Opening sidebar sections: what each loads, and that a plain assignment loads nothing.

#include "AppTestSupport.hpp"
#include "KelvaraApp/Model/CleanupModel.hpp"
#include "KelvaraApp/Model/ShredderModel.hpp"

#include "VoradezEdad/Core/FS.hpp"

#include <QSignalSpy>
#include <QTimer>

#include <cstdio>

#include <functional>
#include <memory>

namespace kelvara::test {
namespace {

using namespace std::chrono_literals;
using C = vz::CleanCategory;

// Fixture that adds a way to watch which operations a model starts; every test here builds its
// model with `makeModel()` and waits on each `open` with `await`.
class ModelNavigationTest : public ModelTest {
protected:
    // Records the key of every operation the model starts from now on, in order (see `started`).
    void recordStartedKeys(AppModel& model) {
        // Snapshot of the operation table as of the last `opsChanged`, shared with the lambda so
        // it outlives this call. A key counts as started when it is missing from the snapshot, so
        // an operation still running across several signals is recorded once.
        auto known = std::make_shared<OperationTable>();
        // The model is the connection's context, so the handler stops being called once the model
        // is gone.
        QObject::connect(&model, &AppModel::opsChanged, &model, [this, known, &model] {
            for (const auto& [key, label] : model.ops()) {
                if (known->count(key) == 0) {
                    started_->push_back(key.text());
                }
            }
            *known = model.ops();
        });
    }
    std::vector<std::string> started() const { return *started_; }

private:
    // Held behind a pointer because the lambda reaches it through `this`; `started()` hands out a
    // copy, so callers see a fixed list.
    std::shared_ptr<std::vector<std::string>> started_ = std::make_shared<std::vector<std::string>>();
};

TEST_F(ModelNavigationTest, OpeningSystemJunkTwiceScansOnceWithPreselection) {
    // An 80,000-byte cache file, with both it and its folder aged 30 days, so it is the one
    // user-cache item that the test expects to be preselected.
    home.file("Library/Caches/com.example.one/cache.db", 80'000);
    vz::test::TestHome::setAge(home.path("Library/Caches/com.example.one/cache.db"), 30 * 24h);
    vz::test::TestHome::setAge(home.path("Library/Caches/com.example.one"), 30 * 24h);
    auto model = makeModel();
    recordStartedKeys(*model);
    // Both opens are issued before either is awaited, so the second lands while the first is still
    // pending; only one scan may start between them.
    auto first = model->open(SidebarItem::systemJunk);
    auto second = model->open(SidebarItem::systemJunk);
    // The section shows at once; the loading runs in its own turn.
    EXPECT_EQ(model->section(), SidebarItem::systemJunk);
    // Nothing has started yet: `open` only queues its loading for a later event-loop turn.
    EXPECT_TRUE(model->ops().empty());
    ASSERT_TRUE(await(first));
    ASSERT_TRUE(await(second));
    // The key lists the section's six categories in name order, one scan for all of them.
    EXPECT_EQ(started(), std::vector<std::string>{
                             "scan:crashReports,logs,mailDownloads,savedAppState,trash,userCaches"});
    const auto caches = model->cleanupModel().items({C::userCaches});
    ASSERT_EQ(caches.size(), 1u);
    EXPECT_EQ(model->cleanupModel().selected(), IdentifierSet{caches.front().id});

    // Visited: even with every result empty, opening again scans nothing.
    ASSERT_TRUE(await(model->open(SidebarItem::systemJunk)));
    EXPECT_EQ(started().size(), 1u);
}

// Smart Care scans Installers and Large files of Large & Personal; opening the section then scans the
// rest of it, so Old Downloads is listed too. Categories with a result are not scanned again.
TEST_F(ModelNavigationTest, OpeningAPartlyScannedSectionScansOnlyItsCategoriesWithoutAResult) {
    // A 400,000-byte download aged 200 days, found by the Old Downloads scan that opening the
    // section adds.
    home.file("Downloads/notes.zip", 400'000);
    vz::test::TestHome::setAge(home.path("Downloads/notes.zip"), 200 * 24h);
    auto model = makeModel();
    // Scans two of the section's five categories before recording starts, so only the later scan
    // is seen.
    ASSERT_TRUE(await(model->cleanupModel().scan({C::largeOldFiles, C::installers}, false)));
    recordStartedKeys(*model);
    ASSERT_TRUE(await(model->open(SidebarItem::personal)));
    // The two categories already scanned are left out; the remaining three go into one scan.
    EXPECT_EQ(started(), std::vector<std::string>{"scan:iosBackups,iosUpdates,oldDownloads"});
    // Five results: two from the earlier scan plus three from this one, one per category whether
    // or not it found anything.
    EXPECT_EQ(model->cleanupModel().results().size(), 5u);
    EXPECT_EQ(model->cleanupModel().items({C::oldDownloads}).size(), 1u);
    // Personal preselects nothing, and neither did the earlier scan.
    EXPECT_TRUE(model->cleanupModel().selected().empty());

    // Every category has a result now: a second visit scans nothing.
    ASSERT_TRUE(await(model->open(SidebarItem::personal)));
    EXPECT_EQ(started().size(), 1u);
}

TEST_F(ModelNavigationTest, OpeningPersonalScansItsFiveCategoriesWithoutPreselection) {
    // A 5,000,000-byte disk image aged 400 days, so the section has at least one item to list.
    home.file("Downloads/setup.dmg", 5'000'000);
    vz::test::TestHome::setAge(home.path("Downloads/setup.dmg"), 400 * 24h);
    auto model = makeModel();
    recordStartedKeys(*model);
    ASSERT_TRUE(await(model->open(SidebarItem::personal)));
    EXPECT_EQ(started(),
              std::vector<std::string>{"scan:installers,iosBackups,iosUpdates,largeOldFiles,oldDownloads"});
    EXPECT_EQ(model->cleanupModel().results().size(), 5u);
    EXPECT_FALSE(model->cleanupModel().items(categories(SidebarItem::personal)).empty());
    EXPECT_TRUE(model->cleanupModel().selected().empty());
}

TEST_F(ModelNavigationTest, OpeningTheTermsOnlyChangesTheSection) {
    auto model = makeModel();
    // Spies on every signal that loading some section could raise; only `sectionChanged` may fire
    // for the terms.
    QSignalSpy sessions(model.get(), &AppModel::sessionsChanged);
    QSignalSpy shredder(&model->shredderModel(), &ShredderModel::shredderChanged);
    QSignalSpy space(model.get(), &AppModel::spaceChanged);
    QSignalSpy section(model.get(), &AppModel::sectionChanged);
    ASSERT_TRUE(await(model->open(SidebarItem::legal)));
    EXPECT_EQ(model->section(), SidebarItem::legal);
    EXPECT_EQ(section.count(), 1);
    EXPECT_EQ(sessions.count() + shredder.count() + space.count(), 0);
    EXPECT_TRUE(model->cleanupModel().results().empty());
}

TEST_F(ModelNavigationTest, SectionsReloadTheirSharedState) {
    // The spy on the signal that tells the section's state was reloaded, on the core or on its area.
    using Spy = std::function<std::unique_ptr<QSignalSpy>(AppModel&)>;
    // Builds a spy factory for a signal of the model itself, from a pointer to that signal.
    const auto core = [](void (AppModel::*signal)()) -> Spy {
        return [signal](AppModel& model) {
            return std::make_unique<QSignalSpy>(&model, signal);
        };
    };
    // The shredder's state signal lives on its own model, so it needs its own factory.
    const Spy shredder = [](AppModel& model) {
        return std::make_unique<QSignalSpy>(&model.shredderModel(), &ShredderModel::shredderRunningChanged);
    };
    struct Case {
        SidebarItem item;
        Spy spy;
    };
    const Case cases[] = {
        {SidebarItem::smartCare, core(&AppModel::sessionsChanged)},
        {SidebarItem::schedules, core(&AppModel::auditChanged)},
        {SidebarItem::quarantine, core(&AppModel::sessionsChanged)},
        {SidebarItem::shredder, shredder},
        {SidebarItem::insights, core(&AppModel::spaceChanged)},
    };
    auto model = makeModel();
    for (const auto& c : cases) {
        // The spy is made just before this open, so its count covers this visit only and must be
        // exactly one.
        const auto reloaded = c.spy(*model);
        ASSERT_TRUE(await(model->open(c.item)));
        // Names the section in the failure message.
        EXPECT_EQ(reloaded->count(), 1) << rawValue(c.item);
    }
}

TEST_F(ModelNavigationTest, OpeningTheShredderProbesItsWatcherOnceOffTheMainThread) {
    // A launchctl that answers slowly, within the probe's time-out.
    const std::string answered = home.root() + "/answered";
    // The fake launchctl sleeps 5 seconds and only then appends to the marker file, so the file
    // appears only once a probe has answered.
    tools.addScript("launchctl", "sleep 5\necho yes >> '" + answered + "'\nexit 0\n");
    home.fileWithText("Library/LaunchAgents/com.ztv.kelvara.agent.shredder.plist", "x");
    auto model = makeModel();
    // Waits for the start-up probe and clears its marker, so marker and call count reflect only
    // the visits below.
    settle(); // the probe at start-up has answered
    std::remove(answered.c_str());
    const std::size_t before = tools.calls("launchctl").size();
    for (std::size_t visit = 1; visit <= 2; ++visit) {
        auto opened = model->open(SidebarItem::shredder);
        bool turned = false;
        bool answeredBeforeTheTurn = true;
        // A zero-delay timer runs on the next event-loop turn. If the probe blocked the main
        // thread, that turn would come only after the answer, finding the marker present or the
        // open already finished.
        QTimer::singleShot(0, model.get(), [&] {
            turned = true;
            answeredBeforeTheTurn = vz::FS::exists(answered) || opened.isFinished();
        });
        ASSERT_TRUE(await(opened)) << visit;
        EXPECT_TRUE(turned) << visit;
        EXPECT_FALSE(answeredBeforeTheTurn)
            << "the event loop went on while launchctl answered; visit " << visit;
        std::remove(answered.c_str());
        EXPECT_TRUE(model->shredderModel().shredderRunning()) << visit;
        // Exactly one launchctl call per visit, counted from the baseline taken after start-up.
        EXPECT_EQ(tools.calls("launchctl").size() - before, visit);
    }
}

TEST_F(ModelNavigationTest, AssigningTheSectionLoadsNothing) {
    auto model = makeModel();
    QSignalSpy ops(model.get(), &AppModel::opsChanged);
    // A plain assignment, unlike `open`; draining events afterwards gives any queued loading its
    // chance to run, and none may start.
    model->setSection(SidebarItem::systemJunk);
    drainEvents();
    EXPECT_EQ(model->section(), SidebarItem::systemJunk);
    EXPECT_EQ(ops.count(), 0);
    EXPECT_TRUE(model->cleanupModel().results().empty());
}

} // namespace
} // namespace kelvara::test
