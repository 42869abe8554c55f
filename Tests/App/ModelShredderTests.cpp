// The Shredder's controls on the model: save then restart, arming and switching, review decisions,
// sweeps and restores, on a fake home with a fake launchctl.

#include "App/AppTestSupport.hpp"
#include "Support/FakeTools.hpp"
#include "Support/TestHome.hpp"

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/Detached.hpp"
#include "KelvaraApp/Model/ShredderModel.hpp"
#include "VoradezEdad/Automation/LaunchAgents.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Removal/Quarantine.hpp"
#include "VoradezEdad/Shredder/ShredderSettings.hpp"

#include <gtest/gtest.h>

#include <QThreadPool>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

namespace kelvara {
namespace {

using namespace std::chrono_literals;
using vz::test::FakeTools;
using vz::test::TestHome;

// Fixture: a fake `launchctl` that succeeds, and an AppModel on the fake home with deferred work
// driven by fake timers. Construction waits for start-up and settles events, so each test begins
// from a started model.
class ModelShredder : public ::testing::Test {
protected:
    ModelShredder() : tools_(home_.root() + "/tools") {
        // `launchctl` exists before the model is built, so the start-up probe already uses the
        // fake.
        tools_.add("launchctl", "");
        model_ = std::make_unique<AppModel>(home_.paths(), home_.root() + "/app");
        model_->setDeferForTesting(timers_.defer());
        EXPECT_TRUE(test::await(model_->started()));
        test::settle();
    }
    // The pool's threads end here, so the per-thread state of the hashing library is freed with them.
    ~ModelShredder() override { workPool().waitForDone(); }

    ShredderModel& model() { return model_->shredderModel(); }
    AppModel& core() { return *model_; }
    // Reads the settings file from disk, not the model's copy in memory. Tests use it to show that
    // a save really happened.
    vz::ShredderSettings stored() const { return vz::ShredderStore(home_.paths()).load(); }
    std::string toast() const { return model_->toast().value_or("<none>"); }
    // Counts recorded `launchctl` calls whose arguments start with the verb and a space.
    // `rfind(..., 0) == 0` is a prefix test, so "bootstrap gui/…" counts for "bootstrap".
    std::size_t calls(const std::string& verb) const {
        const auto all = tools_.calls("launchctl");
        return std::size_t(std::count_if(all.begin(), all.end(),
                                         [&](const std::string& c) { return c.rfind(verb + " ", 0) == 0; }));
    }
    // Only `bootstrap` fails, with status 5 and a message on standard error. `print`, `bootout`
    // and the rest still exit 0.
    void failBootstrap() {
        tools_.addScript("launchctl",
                         "if [ \"$1\" = bootstrap ]; then echo 'Bootstrap failed: 5: Input/output "
                         "error' >&2; exit 5; fi\nexit 0\n");
    }
    // Changes the two flags in the model's memory only. Nothing is saved and `launchctl` is not
    // run.
    void setState(bool approved, bool enabled) {
        auto s = model().shredder();
        s.approved = approved;
        s.enabled = enabled;
        model().setShredder(s);
    }
    // A file in Downloads with `bytes` copies of `fill`, last changed `age` ago.
    std::string download(const std::string& name, char fill, std::chrono::seconds age,
                         std::size_t bytes = 10'000) {
        const std::string path = home_.fileWithText("Downloads/" + name, std::string(bytes, fill));
        TestHome::setAge(path, age);
        return path;
    }
    // Writes the candidate to the review queue on disk. The model sees it only after a refresh or
    // when it is acted on.
    vz::ShredCandidate queued(const std::string& copy, const std::string& twin) {
        vz::ShredCandidate c;
        c.path = home_.path("Downloads/" + copy);
        c.twinPath = home_.path("Downloads/" + twin);
        c.size = 10'000;
        c.rule = "Duplicate download";
        c.reason = "Identical to " + twin;
        c.detectedAt = std::chrono::system_clock::now();
        vz::ShredReviewQueue(home_.paths()).add(c);
        return c;
    }

    TestHome home_;
    FakeTools tools_;
    test::FakeTimers timers_;
    std::unique_ptr<AppModel> model_;
};

// Saving always writes the file but restarts the watcher only when it is both approved and
// enabled. Bootstraps are counted as a difference, because calls add up over the cases.
TEST_F(ModelShredder, EachEditSavesAndRestartsOnlyWhenArmedAndOn) {
    struct Case {
        const char* name;
        bool approved, enabled;
        std::size_t bootstraps;
    };
    const Case cases[] = {
        {"not approved", false, true, 0}, {"approved, off", true, false, 0}, {"armed", true, true, 1}};
    for (const auto& c : cases) {
        const std::size_t before = calls("bootstrap");
        setState(c.approved, c.enabled);
        auto s = model().shredder();
        s.shredInstallersAfterDays += 1;
        model().setShredder(s);
        ASSERT_TRUE(test::await(model().saveShredder())) << c.name;
        EXPECT_EQ(stored().shredInstallersAfterDays, s.shredInstallersAfterDays) << c.name;
        EXPECT_EQ(calls("bootstrap") - before, c.bootstraps) << c.name;
        if (c.bootstraps > 0) {
            EXPECT_TRUE(model().shredderRunning()) << "a restart that succeeded";
        }
    }
}

// Arming stores both flags and installs the plist. It bootstraps once, then probes once with
// `print`, which decides `shredderRunning`, and announces the result.
TEST_F(ModelShredder, ArmingSavesBothFlagsLoadsTheWatcherAndAnnouncesIt) {
    ASSERT_TRUE(test::await(model().armShredder()));
    EXPECT_TRUE(stored().approved);
    EXPECT_TRUE(stored().enabled);
    EXPECT_EQ(calls("bootstrap"), 1u);
    EXPECT_TRUE(vz::FS::exists(vz::LaunchAgentManager::shredderPlistURL(home_.paths())));
    EXPECT_TRUE(model().shredderRunning()) << "installed, then seen running by the probe that follows";
    EXPECT_EQ(calls("print"), 1u);
    EXPECT_EQ(toast(), "Shredder armed — duplicates now disappear on arrival");
}

// Each start, whether arming, switching on or launching, is followed by exactly one `print` probe.
// Its exit status decides the tile: 0 reads running and 113 reads not running.
TEST_F(ModelShredder, TheWatcherTileFollowsTheProbeAfterAStartAndAtLaunch) {
    struct Case {
        const char* name;
        std::function<QFuture<void>()> start;
        int printStatus; // launchctl print: 0 loaded, 113 not loaded
    };
    const Case cases[] = {
        {"just armed, loaded", [this] { return model().armShredder(); }, 0},
        {"just armed, not loaded", [this] { return model().armShredder(); }, 113},
        {"switched on, loaded",
         [this] {
             setState(true, false);
             return model().setShredderEnabled(true);
         },
         0},
        {"at launch, loaded",
         [this] {
             // The plist is installed before a fresh model is built, so the model's start-up finds
             // it and probes it.
             vz::LaunchAgentManager::installShredder(home_.root() + "/app/kelvara-agent", home_.paths());
             model_ = std::make_unique<AppModel>(home_.paths(), home_.root() + "/app");
             model_->setDeferForTesting(timers_.defer());
             return model_->started();
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setState(false, false);
        std::remove(vz::LaunchAgentManager::shredderPlistURL(home_.paths()).c_str());
        // `print` exits with the case's status and every other verb exits 0.
        tools_.addScript("launchctl", "if [ \"$1\" = print ]; then exit " + std::to_string(c.printStatus) +
                                          "; fi\nexit 0\n");
        const std::size_t printsBefore = calls("print");
        ASSERT_TRUE(test::await(c.start()));
        test::settle();
        EXPECT_EQ(model().shredderRunning(), c.printStatus == 0);
        EXPECT_EQ(calls("print") - printsBefore, 1u);
    }
}

TEST_F(ModelShredder, ArmingReturnsWhileLaunchctlIsStillAnswering) {
    // launchctl answers only once the test opens its gate: the click must not wait for it.
    const std::string gate = home_.root() + "/gate";
    // `launchctl` blocks, checking for the gate every 0.02 s, so the arm's future cannot finish
    // until the test opens the gate.
    tools_.addScript("launchctl", "while [ ! -e '" + gate + "' ]; do sleep 0.02; done\nexit 0\n");
    auto armed = model().armShredder();
    EXPECT_TRUE(model().shredder().approved) << "published at once";
    EXPECT_FALSE(armed.isFinished());
    EXPECT_EQ(toast(), "<none>") << "nothing is announced before launchctl answered";
    std::ofstream(gate) << "open";
    ASSERT_TRUE(test::await(armed));
    EXPECT_EQ(calls("bootstrap"), 1u);
    EXPECT_EQ(toast(), "Shredder armed — duplicates now disappear on arrival");
}

// Twelve saves in a row may share restarts. At least one and at most twelve bootstraps happen, but
// the file must end with the last value, 12.
TEST_F(ModelShredder, QuickEditsEndWithTheLastSettingsStored) {
    setState(true, true);
    QFuture<void> last;
    for (int days = 1; days <= 12; ++days) {
        auto s = model().shredder();
        s.shredInstallersAfterDays = days;
        model().setShredder(s);
        last = model().saveShredder();
    }
    ASSERT_TRUE(test::await(last));
    // Waiting for the pool and draining events lets any save still queued behind the last future
    // finish before the file is read.
    workPool().waitForDone();
    test::drainEvents();
    EXPECT_EQ(stored().shredInstallersAfterDays, 12);
    EXPECT_GE(calls("bootstrap"), 1u);
    EXPECT_LE(calls("bootstrap"), 12u);
    EXPECT_TRUE(model().shredderRunning());
}

// Statistics cover 30 days. Event 1, 40 days old, stays outside, so the count starts at 1. A torn
// line is skipped just as the store skips it. The final count is 3: events 2, 3 and 4, two of them
// duplicates.
TEST_F(ModelShredder, StatisticsFollowTheHistoryAcrossReloads) {
    setState(true, true);
    vz::ShredHistory history(home_.paths());
    const auto now = std::chrono::system_clock::now();
    const auto append = [&](int n, std::chrono::hours age, const char* rule) {
        vz::ShredEvent e;
        e.id = "E-" + std::to_string(n);
        e.date = now - age;
        e.path = home_.path("Downloads/f" + std::to_string(n));
        e.rule = rule;
        e.size = 1000;
        history.append(e);
    };
    append(1, 40 * 24h, "Duplicate download"); // before the window
    append(2, 3h, "Duplicate download");
    ASSERT_TRUE(test::await(model().refreshShredder()));
    EXPECT_EQ(model().shredStats().count, 1);
    append(3, 2h, "Old installer");
    // A broken JSON fragment is appended straight to the history file, so the next reload must
    // read past it.
    std::ofstream(history.url(), std::ios::app) << "{torn";
    ASSERT_TRUE(test::await(model().refreshShredder()));
    EXPECT_EQ(model().shredStats(), history.stats(30));
    append(4, 1h, "Duplicate download");
    ASSERT_TRUE(test::await(model().refreshShredder()));
    EXPECT_EQ(model().shredStats(), history.stats(30));
    EXPECT_EQ(model().shredStats().count, 3);
    EXPECT_EQ(model().shredStats().byRule.at("Duplicate download"), 2);
}

TEST_F(ModelShredder, ToastsShowNamesAsTheyAre) {
    // The copy is gone before the approval: the toast names it, with its real ".exe" end in view.
    download("twin.exe", 't', 1000s);
    // The copy file is never created, so approving it can only find it gone.
    const auto candidate = queued("photo\u202Egpj.exe", "twin.exe");
    ASSERT_TRUE(test::await(model().approve(candidate)));
    EXPECT_EQ(toast(), "\u2068photo\uFFFDgpj.exe\u2069 was already gone");
}

// A failed bootstrap still keeps the approval stored but leaves the watcher not running. The toast
// quotes `launchctl`'s standard error inside curly quotes.
TEST_F(ModelShredder, ArmingKeepsTheToastOfAFailedStart) {
    failBootstrap();
    ASSERT_TRUE(test::await(model().armShredder()));
    EXPECT_TRUE(stored().approved);
    EXPECT_FALSE(model().shredderRunning());
    EXPECT_EQ(
        toast(),
        "Couldn't start the watcher: launchctl said \u201CBootstrap failed: 5: Input/output error\u201D");
}

// Arming, switching on and saving while armed all end the same way when bootstrap fails. The model
// and the file both say disabled, the approval stays, and the plist is removed.
TEST_F(ModelShredder, AFailedStartLeavesTheShredderOff) {
    struct Case {
        const char* name;
        std::function<QFuture<void>(ShredderModel&)> start;
    };
    const Case cases[] = {
        {"arming",
         [](ShredderModel& m) {
             return m.armShredder();
         }},
        {"switching on",
         [](ShredderModel& m) {
             return m.setShredderEnabled(true);
         }},
        {"saving while armed",
         [](ShredderModel& m) {
             return m.saveShredder();
         }},
    };
    failBootstrap();
    for (const auto& c : cases) {
        // Only the save case starts enabled, since saving restarts the watcher only when armed.
        // The other two cases start from off.
        setState(true, std::string(c.name) == "saving while armed");
        ASSERT_TRUE(test::await(c.start(model()))) << c.name;
        EXPECT_EQ(toast(),
                  "Couldn't start the watcher: launchctl said \u201CBootstrap failed: 5: Input/output "
                  "error\u201D")
            << c.name;
        EXPECT_FALSE(model().shredderRunning()) << c.name;
        EXPECT_FALSE(model().shredder().enabled) << c.name << ": the switch says what is true";
        EXPECT_FALSE(stored().enabled) << c.name << ": and so does the file the watcher reads";
        EXPECT_TRUE(stored().approved) << c.name;
        EXPECT_FALSE(vz::FS::exists(vz::LaunchAgentManager::shredderPlistURL(home_.paths())))
            << c.name << ": no definition left to start a watcher later";
    }
}

// No plist was ever installed, since `setState` does not save. Switching off still unloads, reads
// not running at once, stores disabled, keeps the approval and never bootstraps.
TEST_F(ModelShredder, SwitchingOffUnloadsAndToastsEvenWithoutADefinition) {
    setState(true, true);
    auto off = model().setShredderEnabled(false);
    EXPECT_FALSE(model().shredderRunning()) << "at once";
    ASSERT_TRUE(test::await(off));
    EXPECT_FALSE(stored().enabled);
    EXPECT_TRUE(stored().approved) << "switching never withdraws the approval";
    EXPECT_FALSE(model().shredderRunning());
    EXPECT_EQ(toast(), "Shredder disarmed");
    EXPECT_EQ(calls("bootstrap"), 0u);
}

// Switching on bootstraps once whether or not the watcher is approved. Only the approved watcher
// is then seen running. A failing bootstrap afterwards leaves it off and toasts the error.
TEST_F(ModelShredder, SwitchingOnStartsTheWatcherOnceAlsoBeforeApproval) {
    for (const bool approved : {false, true}) {
        setState(approved, false);
        const std::size_t before = calls("bootstrap");
        ASSERT_TRUE(test::await(model().setShredderEnabled(true))) << approved;
        EXPECT_TRUE(stored().enabled) << approved;
        EXPECT_EQ(calls("bootstrap") - before, 1u) << approved;
        // An approved watcher is probed once started (launchctl says it is loaded); an unapproved one ends.
        EXPECT_EQ(model().shredderRunning(), approved) << approved;
    }
    failBootstrap();
    setState(true, false);
    ASSERT_TRUE(test::await(model().setShredderEnabled(true)));
    EXPECT_FALSE(model().shredderRunning());
    EXPECT_EQ(
        toast(),
        "Couldn't start the watcher: launchctl said \u201CBootstrap failed: 5: Input/output error\u201D");
}

TEST_F(ModelShredder, SkippingAnExtensionNormalisesItAndAlwaysSaves) {
    struct Case {
        const char* typed;
        const char* stored; // "" when nothing may change
        std::size_t count;  // how often it is listed afterwards
    };
    // Typed text is trimmed, leading and trailing dots are stripped and it is lowercased,
    // non-ASCII letters included. Text with nothing left saves and toasts nothing. Typing an
    // extension already listed still saves and toasts but does not list it twice.
    const Case cases[] = {
        {" .MP4 ", "mp4", 1}, {"mp4", "mp4", 1},         {"..  ", "", 0},
        {"", "", 0},          {".tar.GZ.", "tar.gz", 1}, {"Ünï", "ünï", 1},
    };
    auto s = model().shredder();
    s.skipExtensions = {};
    model().setShredder(s);
    for (const auto& c : cases) {
        core().setToast(std::nullopt);
        std::filesystem::remove(vz::ShredderStore(home_.paths()).path());
        ASSERT_TRUE(test::await(model().skipExtension(c.typed))) << c.typed;
        const auto& list = model().shredder().skipExtensions;
        if (std::string(c.stored).empty()) {
            EXPECT_EQ(toast(), "<none>") << c.typed;
            EXPECT_FALSE(vz::FS::exists(vz::ShredderStore(home_.paths()).path())) << c.typed;
            continue;
        }
        EXPECT_EQ(std::count(list.begin(), list.end(), c.stored), std::ptrdiff_t(c.count)) << c.typed;
        EXPECT_EQ(toast(), "." + std::string(c.stored) + " files are now left alone") << c.typed;
        EXPECT_EQ(stored().skipExtensions, list) << c.typed;
    }
}

// Removal is case-sensitive: "MP4" removes nothing, and "mp4" removes both copies. No toast is
// shown either way.
TEST_F(ModelShredder, UnskippingMatchesExactly) {
    auto s = model().shredder();
    s.skipExtensions = {"mp4", "mov", "mp4"};
    model().setShredder(s);
    ASSERT_TRUE(test::await(model().unskipExtension("MP4")));
    EXPECT_EQ(model().shredder().skipExtensions, (std::vector<std::string>{"mp4", "mov", "mp4"}));
    ASSERT_TRUE(test::await(model().unskipExtension("mp4")));
    EXPECT_EQ(model().shredder().skipExtensions, std::vector<std::string>{"mov"});
    EXPECT_EQ(stored().skipExtensions, std::vector<std::string>{"mov"});
    EXPECT_EQ(toast(), "<none>");
}

TEST_F(ModelShredder, AddedFoldersShortenOnlyALeadingHome) {
    const std::string home = home_.home();
    struct Case {
        std::string chosen;
        std::string stored;
    };
    // Only a leading home that is a whole path component becomes ~. Home followed by "a", or home
    // in the middle or at the end of a path, is kept as typed. Choosing the same folder twice
    // lists it once.
    const Case cases[] = {
        {home + "/Projects", "~/Projects"},
        {home + "/Projects", "~/Projects"}, // twice: listed once
        {home, "~"},
        {home + "a/x", home + "a/x"},
        {"/srv" + home + "/x", "/srv" + home + "/x"},
        {"/Volumes/Work" + home, "/Volumes/Work" + home},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(test::await(model().addShredderFolder(c.chosen))) << c.chosen;
        const auto& folders = model().shredder().folders;
        EXPECT_EQ(std::count(folders.begin(), folders.end(), c.stored), 1) << c.chosen;
    }
    // The two default folders come first, then each added folder in the order it was chosen.
    EXPECT_EQ(stored().folders,
              (std::vector<std::string>{"~/Downloads", "~/Desktop", "~/Projects", "~", home + "a/x",
                                        "/srv" + home + "/x", "/Volumes/Work" + home}));
}

// The same candidate is queued again in the second round. Keeping both removes the card from the
// model at once and empties the queue on disk. The ignored path still appears only once.
TEST_F(ModelShredder, KeepingBothIgnoresThePathOnceAndEmptiesTheQueue) {
    download("clip.mov", 'a', 1000s);
    download("clip (1).mov", 'a', 500s);
    for (int round = 0; round < 2; ++round) {
        const auto candidate = queued("clip (1).mov", "clip.mov");
        // The refresh loads the queued candidate from disk into the model's review list.
        ASSERT_TRUE(test::await(model().refreshShredder())) << round;
        ASSERT_EQ(model().shredReview().size(), 1u) << round;
        auto kept = model().keepBoth(candidate);
        EXPECT_TRUE(model().shredReview().empty()) << "the card goes at once, " << round;
        ASSERT_TRUE(test::await(kept)) << round;
        EXPECT_TRUE(model().shredReview().empty()) << round;
        EXPECT_TRUE(vz::ShredReviewQueue(home_.paths()).all().empty()) << round;
        EXPECT_EQ(stored().ignoredPaths, std::vector<std::string>{candidate.path}) << round;
        EXPECT_EQ(toast(), "Keeping both copies of clip (1).mov") << round;
    }
}

TEST_F(ModelShredder, ApprovalToastsTellWhatHappened) {
    struct Case {
        const char* name;
        bool quarantineFirst;
        std::function<void(TestHome&)> meanwhile;
        const char* toast;
        bool copyRemains;
        bool inQuarantine;
    };
    // With quarantine, the shred is restorable and adds one session. Without it, the copy is
    // deleted outright. A twin that changed keeps the copy. A copy that vanished is reported as
    // gone.
    const Case cases[] = {
        {"quarantined", true, [](TestHome&) {}, "Shredded cut (1).mov — restorable for 7 days", false, true},
        {"deleted outright", false, [](TestHome&) {}, "Shredded cut (1).mov", false, false},
        {"twin changed", true,
         [](TestHome& h) { std::ofstream(h.path("Downloads/cut.mov"), std::ios::app) << "edited"; },
         "Kept cut (1).mov: it no longer matches cut.mov", true, false},
        {"copy gone", true, [](TestHome& h) { std::filesystem::remove(h.path("Downloads/cut (1).mov")); },
         "cut (1).mov was already gone", false, false},
    };
    for (const auto& c : cases) {
        // Both files are 10 000 bytes of 'c'. The 500-s-old copy is newer than its 1000-s-old
        // twin.
        download("cut.mov", 'c', 1000s);
        const std::string copy = download("cut (1).mov", 'c', 500s);
        const auto candidate = queued("cut (1).mov", "cut.mov");
        auto s = model().shredder();
        s.quarantineFirst = c.quarantineFirst;
        model().setShredder(s);
        c.meanwhile(home_);
        // Sessions left by earlier cases are counted first, so only this approval's session is
        // compared.
        const std::size_t sessions = vz::Quarantine(home_.paths()).sessions().size();
        ASSERT_TRUE(test::await(model().approve(candidate))) << c.name;
        EXPECT_EQ(toast(), c.toast) << c.name;
        EXPECT_EQ(vz::FS::exists(copy), c.copyRemains) << c.name;
        EXPECT_EQ(vz::Quarantine(home_.paths()).sessions().size() - sessions, c.inQuarantine ? 1u : 0u)
            << c.name;
        EXPECT_TRUE(model().shredReview().empty()) << c.name;
        // Downloads is cleared so the next case starts from the same two files.
        std::filesystem::remove_all(home_.path("Downloads"));
    }
}

// A sweep while armed registers a "Shredder sweep" operation, shreds the newer copy and reports
// the 10 000 bytes regained. It records one restorable event with a session. Restoring it brings
// the file back and leaves the history unchanged.
TEST_F(ModelShredder, SweepNowShredsTheNewerCopyAndRestoreBringsItBack) {
    download("report.pdf", 'r', 1000s);
    const std::string copy = download("report (1).pdf", 'r', 500s);
    setState(true, true);
    auto sweep = model().shredNow();
    EXPECT_TRUE(core().running(OperationKey::shredderSweep()));
    EXPECT_EQ(core().ops().at(OperationKey::shredderSweep()), "Shredder sweep");
    ASSERT_TRUE(test::await(sweep));
    EXPECT_FALSE(core().running(OperationKey::shredderSweep()));
    EXPECT_FALSE(vz::FS::exists(copy));
    EXPECT_EQ(toast(), "Shredded 1 file, " + vz::ByteFormat::string(10'000) + " back");
    ASSERT_EQ(model().shredEvents().size(), 1u);
    const auto event = model().shredEvents().front();
    ASSERT_TRUE(event.quarantineSession.has_value());
    EXPECT_TRUE(event.restorable);
    EXPECT_EQ(model().shredStats().count, 1);

    ASSERT_TRUE(test::await(model().restore(event)));
    EXPECT_TRUE(vz::FS::exists(copy));
    EXPECT_EQ(toast(), "report (1).pdf is back");
    EXPECT_EQ(model().shredEvents().size(), 1u) << "the history is not rewritten";
}

// Not armed: the sweep shreds nothing, toasts that there is nothing to do and registers no
// operation.
TEST_F(ModelShredder, SweepWhileNotArmedShredsNothing) {
    download("a.bin", 'x', 1000s);
    const std::string copy = download("b.bin", 'x', 500s);
    setState(true, false);
    ASSERT_TRUE(test::await(model().shredNow()));
    EXPECT_TRUE(vz::FS::exists(copy));
    EXPECT_EQ(toast(), "Nothing to shred right now");
    EXPECT_TRUE(core().ops().empty());
}

// An event without a session cannot be restored: the call finishes at once with no toast. An event
// naming an unknown session toasts an error that is not the success text.
TEST_F(ModelShredder, RestoreWithoutASessionDoesNothingAndAMissingSessionToastsTheError) {
    vz::ShredEvent deleted;
    deleted.path = home_.path("Downloads/x.bin");
    EXPECT_TRUE(model().restore(deleted).isFinished());
    EXPECT_EQ(toast(), "<none>");

    vz::ShredEvent lost = deleted;
    lost.restorable = true;
    lost.quarantineSession = "NO-SUCH-SESSION";
    ASSERT_TRUE(test::await(model().restore(lost)));
    EXPECT_NE(toast(), "<none>");
    EXPECT_NE(toast(), "x.bin is back");
}

} // namespace
} // namespace kelvara
