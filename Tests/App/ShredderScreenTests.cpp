// The Shredder screen as a user meets it on a fixture home with a fake launchctl: the consent, arming,
// sweeping and restoring, review decisions, the rules and the history.

#include "App/Support/GuiHarness.hpp"
#include "KelvaraApp/Model/Detached.hpp"
#include "KelvaraApp/Model/ShredderModel.hpp"
#include "KelvaraApp/Screens/Shredder/ShredderControls.hpp"
#include "KelvaraApp/Screens/Shredder/ShredderHistoryCard.hpp"
#include "KelvaraApp/Screens/Shredder/ShredderHistoryDelegate.hpp"
#include "KelvaraApp/Screens/Shredder/ShredderHistoryModel.hpp"
#include "KelvaraApp/Screens/Shredder/ShredderReviewCard.hpp"
#include "KelvaraApp/Screens/Shredder/ShredderRulesCard.hpp"
#include "KelvaraApp/Screens/Shredder/ShredderScreen.hpp"
#include "KelvaraApp/Shell/Sidebar.hpp"
#include "KelvaraApp/Style/Widgets/ChalkButton.hpp"
#include "KelvaraApp/Style/Widgets/LinkButton.hpp"
#include "KelvaraApp/Style/Widgets/Stepper.hpp"
#include "VoradezEdad/Automation/LaunchAgents.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Removal/Quarantine.hpp"
#include "VoradezEdad/Shredder/ShredderHistory.hpp"
#include "VoradezEdad/Shredder/ShredderSettings.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <filesystem>
#include <fstream>
#include <set>

using namespace kelvara;
using namespace kelvara::test;
using namespace std::chrono_literals;

namespace {

// Every test starts with a fake launchctl, and launchctl calls are recorded, so the verbs used can
// be counted afterwards.
class ShredderScreenTest : public GuiTest {
protected:
    ShredderScreenTest() { tools.add("launchctl", ""); }
    // Waits for pending thread-pool work before the fixture's home and tools go away, so no
    // background write runs against a torn-down fixture.
    ~ShredderScreenTest() override { workPool().waitForDone(); }

    // Writes the settings the screen then loads when it appears.
    void store(bool approved, bool enabled, const std::function<void(vz::ShredderSettings&)>& more = {}) {
        vz::ShredderSettings s;
        s.approved = approved;
        s.enabled = enabled;
        if (more) {
            more(s);
        }
        // Written straight to the store in the fixture home, so the next screen reads these values
        // when it loads.
        vz::ShredderStore(home.paths()).save(s);
    }
    // A fresh screen for the section, as the window makes one whenever the section is shown.
    ShredderScreen* open() {
        window();
        // Moving to smartCare first forces opening the Shredder to build a new screen, even when
        // the Shredder was already showing.
        model().setSection(SidebarItem::smartCare);
        drainEvents();
        EXPECT_TRUE(await(model().open(SidebarItem::shredder)));
        drainEvents();
        // qobject_cast yields null if the current screen is not a ShredderScreen, and the EXPECT
        // above reports that.
        auto* screen = qobject_cast<ShredderScreen*>(window().screen());
        EXPECT_NE(screen, nullptr);
        return screen;
    }
    // Reads the settings back from disk, so checks see what was actually saved and not what the
    // screen holds.
    vz::ShredderSettings stored() const { return vz::ShredderStore(home.paths()).load(); }
    // Settings and the watcher's definition are written on the thread pool; this waits until they are
    // and their outcome is shown.
    void finishWrites() {
        workPool().waitForDone();
        drainEvents();
    }
    std::string toast() { return model().toast().value_or("<none>"); }
    // Counts recorded calls that begin with the verb and a space. rfind(…, 0) == 0 is a prefix
    // test: "print x" counts for "print", while a call beginning "printer" would not.
    std::size_t launchctl(const std::string& verb) const {
        std::size_t n = 0;
        for (const auto& call : tools.calls("launchctl")) {
            n += call.rfind(verb + " ", 0) == 0 ? 1 : 0;
        }
        return n;
    }
    // The visible chalk button with this title (labels may share its text).
    ChalkButton* button(QWidget* root, const QString& title) {
        // Returns the first match in the order visibleWidgets gives, or null when no visible chalk
        // button has this text.
        for (ChalkButton* b : visibleWidgets<ChalkButton>(root)) {
            if (b->text() == title) {
                return b;
            }
        }
        return nullptr;
    }
    std::string download(const std::string& name, const std::string& bytes, std::chrono::seconds age) {
        const std::string path = home.fileWithText("Downloads/" + name, bytes);
        // The file's age decides which of two identical files counts as the newer copy. For
        // example, 1000 s is the older twin and 500 s the copy.
        vz::test::TestHome::setAge(path, age);
        return path;
    }
};

TEST_F(ShredderScreenTest, FreshHomeShowsTheConsentWithTheLiveNumbers) {
    ShredderScreen* screen = open();
    for (const char* text : {
             "Removes disk images and installers after 14 days.",
             "Empties items that have been in the Trash for 30+ days.",
             "Everything goes to quarantine first, restorable for 7 days.",
             "Only the folders you list. Never anything above 4 GB. Never your protected paths.",
             "Watched: ~/Downloads, ~/Desktop",
             "History starts once the Shredder is armed.",
         }) {
        EXPECT_NE(findByText(screen, text), nullptr) << text;
    }
    // Before consent there is no arm switch, no rules card and no review heading.
    EXPECT_EQ(button(screen, "Armed"), nullptr);
    EXPECT_EQ(button(screen, "Disarmed"), nullptr);
    EXPECT_EQ(findByText(screen, "Rules"), nullptr);
    EXPECT_EQ(findByText(screen, "Needs your call"), nullptr);
    saveGrab(&window(), "shredder-consent");
}

TEST_F(ShredderScreenTest, ArmingLoadsTheWatcherAndShowsTheSwitch) {
    ShredderScreen* screen = open();
    click(button(screen, "Arm the Shredder"));
    // Settings and the watcher definition are saved in the background. The toast and widgets only
    // appear after that.
    finishWrites(); // widgets made while the screen shows appear in the next turn of the loop
    EXPECT_TRUE(stored().approved);
    EXPECT_TRUE(stored().enabled);
    const std::string plist = vz::LaunchAgentManager::shredderPlistURL(home.paths());
    const auto calls = tools.calls("launchctl");
    // Arming loads the watcher with one bootstrap call, naming the agent domain and the Shredder's
    // plist path.
    EXPECT_NE(
        std::find(calls.begin(), calls.end(), "bootstrap " + vz::LaunchAgentManager::domain() + " " + plist),
        calls.end());
    EXPECT_NE(button(screen, "Armed"), nullptr);
    // The probe after the start finds the watcher loaded: the tile leaves "Starting" without a new visit.
    EXPECT_TRUE(processUntil([&] { return model().shredderModel().shredderRunning(); }));
    drainEvents();
    EXPECT_EQ(findByText(screen, "Starting"), nullptr);
    EXPECT_NE(findByText(screen, "Live"), nullptr);
    saveGrab(&window(), "shredder-just-armed");
    EXPECT_NE(findByText(screen, "Rules"), nullptr);
    // The consent's list of watched folders is gone once armed.
    EXPECT_EQ(findByText(screen, "Watched: ~/Downloads, ~/Desktop"), nullptr);
    EXPECT_EQ(toast(), "Shredder armed — duplicates now disappear on arrival");

    // Clicking the switch while armed disarms: the switch then reads Disarmed, the tile reads Off
    // and a toast confirms it.
    click(button(screen, "Armed"));
    finishWrites();
    EXPECT_NE(button(screen, "Disarmed"), nullptr);
    EXPECT_NE(findByText(screen, "Off"), nullptr);
    EXPECT_EQ(toast(), "Shredder disarmed");
}

TEST_F(ShredderScreenTest, AFailedStartKeepsItsToastAndShowsTheShredderOff) {
    // The script fails only on bootstrap, writing a message to stderr and exiting with 5. Every
    // other launchctl verb succeeds.
    tools.addScript("launchctl",
                    "if [ \"$1\" = bootstrap ]; then echo 'Bootstrap failed: 5: Input/output error' "
                    ">&2; exit 5; fi\nexit 0\n");
    ShredderScreen* screen = open();
    click(button(screen, "Arm the Shredder"));
    finishWrites();
    // The failure arrives after the first save, and the stored enabled flag is turned back off.
    // The test polls for that, then lets the follow-up write and toast finish.
    EXPECT_TRUE(processUntil([&] { return !stored().enabled; }));
    finishWrites();
    // The toast quotes launchctl's stderr line inside curly quotes.
    EXPECT_EQ(
        toast(),
        "Couldn't start the watcher: launchctl said \u201CBootstrap failed: 5: Input/output error\u201D");
    EXPECT_EQ(button(screen, "Armed"), nullptr) << "the watcher never started";
    EXPECT_NE(button(screen, "Disarmed"), nullptr);
    EXPECT_EQ(findByText(screen, "Starting"), nullptr);
    EXPECT_NE(findByText(screen, "Off"), nullptr);
    saveGrab(&window(), "shredder-failed-start");
}

TEST_F(ShredderScreenTest, SweepNowShredsTheNewerCopyAndRestoreBringsItBack) {
    store(true, true);
    const std::string bytes(10'000, 'q');
    // Same bytes, different ages: the 500 s file is the newer copy and is the one shredded.
    download("invoice.pdf", bytes, 1000s);
    const std::string copy = download("invoice (1).pdf", bytes, 500s);
    ShredderScreen* screen = open();
    click(button(screen, "Sweep now"));
    // The sweep runs in the background, so the button is busy straight after the click and idle
    // again once the model is idle.
    EXPECT_TRUE(button(screen, "Sweep now")->isBusy());
    ASSERT_TRUE(waitUntilIdle(model()));
    EXPECT_FALSE(button(screen, "Sweep now")->isBusy());
    EXPECT_FALSE(vz::FS::exists(copy));
    EXPECT_EQ(toast(), "Shredded 1 file, " + vz::ByteFormat::string(10'000) + " back");
    ASSERT_EQ(model().shredderModel().shredEvents().size(), 1u);
    const auto sessions = vz::Quarantine(home.paths()).sessions();
    ASSERT_EQ(sessions.size(), 1u);
    // The history event points at the quarantine session the sweep created, which is what Restore
    // uses.
    EXPECT_EQ(model().shredderModel().shredEvents().front().quarantineSession, sessions.front().id);
    drainEvents();
    auto* history = screen->findChild<ShredderHistoryCard*>();
    ASSERT_EQ(history->rowCount(), 1);
    // A single row has no separators, as there are no neighbours to divide.
    EXPECT_EQ(history->separatorCount(), 0);
    QListView* list = history->list();
    const QModelIndex row = findRow(list, "invoice (1).pdf");
    ASSERT_TRUE(row.isValid());
    // The delegate's restore hit area inside the row. Clicking its centre triggers the restore.
    const QRect restore = history->delegate()->restoreRect(list->visualRect(row), row);
    ASSERT_FALSE(restore.isEmpty());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, restore.center());
    // The restore finishes in the background, so the test waits for its toast before checking the
    // file is back.
    ASSERT_TRUE(processUntil([&] { return toast() == "invoice (1).pdf is back"; }));
    EXPECT_TRUE(vz::FS::exists(copy));
}

TEST_F(ShredderScreenTest, ReviewDecisions) {
    struct Case {
        const char* name;
        bool quarantineFirst;
        bool twinChanges;
        const char* action;
        std::string toast; // for the first row's copy, "copy-00.mov"
        bool copyRemains;
    };
    const Case cases[] = {
        {"shred, quarantined", true, false, "Shred the copy", "Shredded copy-00.mov — restorable for 7 days",
         false},
        {"shred, deleted", false, false, "Shred the copy", "Shredded copy-00.mov", false},
        {"twin changed", true, true, "Shred the copy", "Kept copy-00.mov: it no longer matches twin-00.mov",
         true},
        {"keep both", true, false, "Keep both", "Keeping both copies of copy-00.mov", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty Downloads folder and an empty review queue, so earlier
        // cases leave nothing behind.
        std::filesystem::remove_all(home.path("Downloads"));
        vz::ShredReviewQueue(home.paths()).clear();
        // Not approved and not enabled. Only quarantineFirst varies between cases, deciding
        // whether a shred is restorable or deleted outright.
        store(false, false, [&](auto& s) { s.quarantineFirst = c.quarantineFirst; });
        for (int i = 11; i >= 0; --i) { // the queue lists the newest first
            char suffix[8];
            std::snprintf(suffix, sizeof suffix, "%02d", i);
            // Each pair gets its own byte value, so a copy matches only its own twin.
            const std::string bytes(6000, char('a' + i));
            vz::ShredCandidate candidate;
            // The twin is older (900 s) than the copy (600 s), so the copy is the file offered for
            // shredding.
            candidate.twinPath = download(std::string("twin-") + suffix + ".mov", bytes, 900s);
            candidate.path = download(std::string("copy-") + suffix + ".mov", bytes, 600s);
            candidate.size = 6000;
            candidate.rule = "Duplicate download";
            candidate.reason = "Identical to twin";
            candidate.detectedAt = std::chrono::system_clock::now() - std::chrono::minutes(i); // 00 is newest
            vz::ShredReviewQueue(home.paths()).add(candidate);
        }
        if (c.twinChanges) {
            // Appending to twin-00 after it was queued makes the pair differ. Shredding is then
            // refused and the copy kept.
            std::ofstream(home.path("Downloads/twin-00.mov"), std::ios::app) << "edited";
        }
        ShredderScreen* screen = open();
        auto* review = screen->findChild<ShredderReviewCard*>();
        ASSERT_TRUE(review->isVisibleTo(screen));
        EXPECT_NE(findByText(review, "12 identical pairs of a type you keep versions of"), nullptr);
        // The heading counts all 12 pairs, but the card shows only 8 rows.
        ASSERT_EQ(review->rowCount(), 8);
        // Rows are named after the copy's full path, which lets the test reach copy-00's row
        // directly.
        QWidget* row =
            review->findChild<QWidget*>(QString::fromStdString(home.path("Downloads/copy-00.mov")));
        ASSERT_NE(row, nullptr);
        EXPECT_NE(findByText(row, ".mov"), nullptr);
        EXPECT_NE(findByText(row, QString::fromUtf8("Same bytes as twin-00.mov · ") +
                                      QString::fromStdString(vz::ByteFormat::string(6000))),
                  nullptr);
        // "Keep both" is looked up by text. The other actions are looked up as chalk buttons.
        QWidget* action = std::string(c.action) == "Keep both" ? findByText(row, c.action)
                                                               : static_cast<QWidget*>(button(row, c.action));
        ASSERT_NE(action, nullptr);
        click(action);
        // The decision is applied in the background, and one fewer entry in the queue shows it is
        // done.
        ASSERT_TRUE(processUntil([&] { return model().shredderModel().shredReview().size() == 11; }));
        finishWrites();
        EXPECT_EQ(toast(), c.toast);
        EXPECT_EQ(vz::FS::exists(home.path("Downloads/copy-00.mov")), c.copyRemains);
        drainEvents();
        EXPECT_NE(findByText(review, "11 identical pairs of a type you keep versions of"), nullptr);
        if (std::string(c.action) == "Keep both") {
            // Keep both records the copy's path as ignored, so it is not offered again.
            EXPECT_EQ(stored().ignoredPaths, std::vector<std::string>{home.path("Downloads/copy-00.mov")});
        }
    }
}

TEST_F(ShredderScreenTest, ShowMeBothRevealsTheCopy) {
    vz::ShredCandidate candidate;
    candidate.twinPath = download("a.psd", std::string(5000, 'p'), 900s);
    candidate.path = download("a copy.PSD", std::string(5000, 'p'), 600s);
    candidate.size = 5000;
    vz::ShredReviewQueue(home.paths()).add(candidate);
    ShredderScreen* screen = open();
    auto* review = screen->findChild<ShredderReviewCard*>();
    EXPECT_NE(findByText(review, "1 identical pair of a type you keep versions of"), nullptr);
    EXPECT_NE(findByText(review, ".psd"), nullptr);
    // Before approval the review card stands above the consent card.
    QWidget* consent = findByText(screen, "Watched: ~/Downloads, ~/Desktop");
    ASSERT_NE(consent, nullptr);
    // A smaller y means the review card is drawn above the consent card.
    EXPECT_LT(review->mapTo(screen, QPoint()).y(), consent->mapTo(screen, QPoint()).y());
    click(findByText(review, "Show me both"));
    // Only the copy's path is revealed, through the workspace.
    EXPECT_EQ(workspace.calls, QStringList{"reveal " + QString::fromStdString(candidate.path)});
}

TEST_F(ShredderScreenTest, AnExtensionTypedWithReturnIsStoredCleanAndTheFieldEmptied) {
    store(true, false);
    ShredderScreen* screen = open();
    auto* rules = screen->findChild<ShredderRulesCard*>();
    QLineEdit* field = rules->extensionField();
    auto* add = findByText<QAbstractButton>(rules, "Add");
    // Surrounding spaces, the leading dot and the capitals are all dropped, so " .MP4 " is stored
    // as "mp4".
    QTest::keyClicks(field, " .MP4 ");
    EXPECT_TRUE(add->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    finishWrites();
    EXPECT_EQ(toast(), ".mp4 files are now left alone");
    EXPECT_TRUE(field->text().isEmpty());
    const auto list = stored().skipExtensions;
    // Exactly one "mp4" entry, so adding it does not create a duplicate.
    EXPECT_EQ(std::count(list.begin(), list.end(), "mp4"), 1);

    model().setToast(std::nullopt);
    // Whitespace alone disables Add. Return then only clears the field, with no toast and no save.
    QTest::keyClicks(field, " \t ");
    EXPECT_FALSE(add->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(toast(), "<none>");

    QTest::keyClicks(field, "tar.gz");
    click(add);
    finishWrites();
    // A multi-part extension such as "tar.gz" is stored whole at the end of the list.
    EXPECT_EQ(stored().skipExtensions.back(), "tar.gz");
    drainEvents();
    // Seventeen chips fill five rows. After one is removed, sixteen fit in four.
    EXPECT_EQ(rules->chips()->rowCount(), 5) << "sixteen defaults and one more";
    ExtensionChip* chip = nullptr;
    for (ExtensionChip* c : visibleWidgets<ExtensionChip>(rules)) {
        chip = c->extension() == "tar.gz" ? c : chip;
    }
    ASSERT_NE(chip, nullptr);
    EXPECT_NE(findByText(chip, ".tar.gz"), nullptr);
    click(chip->removeButton());
    finishWrites();
    EXPECT_EQ(stored().skipExtensions.size(), 16u);
    drainEvents();
    EXPECT_EQ(rules->chips()->rowCount(), 4);
}

TEST_F(ShredderScreenTest, OneStepperClickIsOneSaveAndOneRestartOnlyWhenArmedAndOn) {
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        store(true, on);
        ShredderScreen* screen = open();
        auto* stepper = screen->findChild<Stepper*>("installersStepper");
        EXPECT_EQ(stepper->text(), "Installers after 14 days");
        const std::size_t before = launchctl("bootstrap");
        // One step up moves installers from 14 to 15 days, saved once.
        clickStep(stepper, +1);
        finishWrites();
        EXPECT_EQ(stored().shredInstallersAfterDays, 15);
        EXPECT_EQ(stepper->text(), "Installers after 15 days");
        // The watcher is restarted with a bootstrap only when the Shredder is armed and on. When
        // off, the change is only saved.
        EXPECT_EQ(launchctl("bootstrap") - before, on ? 1u : 0u);
        // Leaves the Shredder before the next case.
        model().setSection(SidebarItem::smartCare);
        drainEvents();
    }
}

TEST_F(ShredderScreenTest, ChosenFoldersStoreTheHomeAsTilde) {
    store(true, false);
    ShredderScreen* screen = open();
    const QString home = QString::fromStdString(this->home.home());
    // Answers in order: a folder inside home, stored as "~/Projects"; a path that only contains
    // home after "/srv", kept as it is; and nullopt, a cancelled dialog that adds nothing.
    workspace.answers = {home + "/Projects", "/srv" + home + "/x", std::nullopt};
    for (int i = 0; i < 3; ++i) {
        click(findByText(screen, QString::fromUtf8("Add folder…")));
    }
    finishWrites();
    // The folder dialog is asked with "Watch" as its confirm label.
    EXPECT_EQ(workspace.requests.front().confirmLabel, "Watch");
    EXPECT_EQ(stored().folders, (std::vector<std::string>{"~/Downloads", "~/Desktop", "~/Projects",
                                                          "/srv" + this->home.home() + "/x"}));
    EXPECT_NE(findByText(screen, "Folders: ~/Downloads, ~/Desktop, ~/Projects, /srv" + home + "/x"), nullptr);
}

TEST_F(ShredderScreenTest, HistoryShowsTheNewestSixtyAndGoneForDeletions) {
    store(true, true);
    vz::ShredHistory history(home.paths());
    const auto now = std::chrono::system_clock::now();
    for (int i = 0; i < 200; ++i) {
        vz::ShredEvent e;
        e.id = "EVENT-" + std::to_string(i);
        // Dates rise with i, so event 199 is the newest and event 0 the oldest.
        e.date = now - std::chrono::minutes(200 - i);
        e.path = home.path("Downloads/file-" + std::to_string(i) + ".dmg");
        e.rule = i % 2 ? "Old installer" : "Duplicate download";
        e.reason = "Older than 14 days";
        e.size = 1000 + i;
        // Only the newest event, 199, is not restorable.
        e.restorable = i != 199;
        if (e.restorable) {
            e.quarantineSession = "SESSION-" + std::to_string(i);
        }
        history.append(e);
    }
    ShredderScreen* screen = open();
    auto* card = screen->findChild<ShredderHistoryCard*>();
    EXPECT_EQ(card->rowCount(), 60);
    // Sixty rows have fifty-nine separators between them.
    EXPECT_EQ(card->separatorCount(), 59);
    QListView* list = card->list();
    ASSERT_TRUE(list->isVisibleTo(screen));
    // Newest first: the event appended last heads the list, the 60th newest ends it.
    const struct {
        int row;
        const char* name;
        bool restorable;
    } rows[] = {{0, "file-199.dmg", false}, {1, "file-198.dmg", true}, {59, "file-140.dmg", true}};
    for (const auto& r : rows) {
        const QModelIndex index = list->model()->index(r.row, 0);
        EXPECT_EQ(index.data(Qt::AccessibleTextRole).toString(), r.name) << r.row;
        EXPECT_EQ(index.data(ShredderHistoryModel::RestorableRole).toBool(), r.restorable) << r.row;
        // The restore hit area exists exactly when the event is restorable.
        EXPECT_EQ(card->delegate()->restoreRect(list->visualRect(index), index).isEmpty(), !r.restorable)
            << r.row;
    }
    EXPECT_FALSE(findRow(list, "file-139.dmg").isValid()) << "only the newest sixty";
    // With fixed-height rows, the list is exactly sixty rows tall, so the card takes the height
    // and the list itself never scrolls.
    EXPECT_EQ(list->height(), 60 * ShredderHistoryDelegate::rowHeight)
        << "the card grows, the list never scrolls";
    saveGrab(&window(), "shredder-history");
}

TEST_F(ShredderScreenTest, HistoryAndReviewShowNamesAsTheyAre) {
    store(true, true);
    vz::ShredEvent e;
    e.id = "E";
    e.date = std::chrono::system_clock::now() - 1h;
    e.path = home.path("Downloads/photo\u202Egpj.exe");
    e.rule = "Duplicate download";
    e.reason = "Identical to photo.exe";
    vz::ShredHistory(home.paths()).append(e);
    vz::ShredCandidate candidate;
    candidate.twinPath = download("two\nlines.mov", std::string(3000, 'n'), 900s);
    candidate.path = download("two\nlines (1).mov", std::string(3000, 'n'), 600s);
    candidate.size = 3000;
    vz::ShredReviewQueue(home.paths()).add(candidate);
    ShredderScreen* screen = open();
    // The name as shown: wrapped in isolate marks, with the direction override replaced by a
    // visible mark so the extension cannot be turned around.
    const QString disguised = QString::fromUtf8("\u2068photo\uFFFDgpj.exe\u2069");
    EXPECT_TRUE(findRow(screen->findChild<ShredderHistoryCard*>()->list(), disguised).isValid());
    auto* review = screen->findChild<ShredderReviewCard*>();
    // The newline in the copy's name is shown as a visible mark inside isolate marks, both in the
    // name and in the twin line.
    EXPECT_NE(findByText(review, QString::fromUtf8("\u2068two\u23CElines (1).mov\u2069")), nullptr);
    EXPECT_NE(findByText(review, QString::fromUtf8("Same bytes as \u2068two\u23CElines.mov\u2069 · ") +
                                     QString::fromStdString(vz::ByteFormat::string(3000))),
              nullptr);
}

TEST_F(ShredderScreenTest, AVisitWithUnchangedFilesRebuildsNoCard) {
    store(true, true);
    vz::ShredHistory history(home.paths());
    for (int i = 0; i < 3; ++i) {
        vz::ShredEvent e;
        e.id = "E" + std::to_string(i);
        e.date = std::chrono::system_clock::now() - 1h;
        e.path = home.path("Downloads/f" + std::to_string(i));
        e.rule = "Duplicate download";
        history.append(e);
    }
    open();
    model().setSection(SidebarItem::smartCare);
    drainEvents();
    // The model holds what the last visit read: the next visit builds its screen from it at once and its
    // reload, finding the same files, publishes nothing more.
    QSignalSpy events(&model().shredderModel(), &ShredderModel::shredEventsChanged);
    QSignalSpy stats(&model().shredderModel(), &ShredderModel::shredStatsChanged);
    QSignalSpy settings(&model().shredderModel(), &ShredderModel::shredderChanged);
    ShredderScreen* screen = open();
    EXPECT_EQ(screen->findChild<ShredderHistoryCard*>()->rowCount(), 3);
    // The second visit finds the same files. Its reload therefore emits no change signal, and the
    // cards are not rebuilt.
    EXPECT_EQ(events.count() + stats.count() + settings.count(), 0);
}

TEST_F(ShredderScreenTest, ArmedScreenWithAReviewQueueAndHistory) {
    store(true, true);
    vz::ShredCandidate candidate;
    candidate.twinPath = download("cut.mov", std::string(8000, 'm'), 900s);
    candidate.path = download("cut (1).mov", std::string(8000, 'm'), 600s);
    candidate.size = 8000;
    vz::ShredReviewQueue(home.paths()).add(candidate);
    vz::ShredHistory history(home.paths());
    const std::pair<const char*, const char*> removed[] = {{"Downloads/setup (1).dmg", "Duplicate download"},
                                                           {"Downloads/Installer-2.4.pkg", "Old installer"},
                                                           {".Trash/old notes.txt", "Trash"}};
    for (const auto& [path, rule] : removed) {
        vz::ShredEvent e;
        e.id = path;
        e.date = std::chrono::system_clock::now() - 3h;
        e.path = home.path(path);
        e.rule = rule;
        e.reason = std::string(rule) == "Trash" ? "In the Trash for 30+ days" : "Identical to setup.dmg";
        e.size = 48'000'000;
        e.restorable = true;
        e.quarantineSession = "S";
        history.append(e);
    }
    ShredderScreen* screen = open();
    EXPECT_NE(button(screen, "Armed"), nullptr);
    EXPECT_NE(findByText(screen, "Needs your call"), nullptr);
    EXPECT_EQ(screen->findChild<ShredderHistoryCard*>()->rowCount(), 3);
    saveGrab(&window(), "shredder-armed");
    // Grabs the scroll area's content too, since the full card stack can be taller than the
    // window.
    saveGrab(screen->scrollArea()->widget(), "shredder-armed-cards");
}

TEST_F(ShredderScreenTest, ReviewNamesLineUpWhateverTheTypeAndTheRulesTitlesDoNotOverlap) {
    store(true, true);
    for (const char* type : {"mov", "psd", "sketch"}) {
        const std::string bytes(4000, type[0]);
        vz::ShredCandidate candidate;
        candidate.twinPath = download(std::string("cut.") + type, bytes, 900s);
        candidate.path = download(std::string("cut (1).") + type, bytes, 600s);
        candidate.size = 4000;
        vz::ShredReviewQueue(home.paths()).add(candidate);
    }
    ShredderScreen* screen = open();
    auto* review = screen->findChild<ShredderReviewCard*>();
    ASSERT_EQ(review->rowCount(), 3);
    const auto badges = visibleWidgets<CapsuleBadge>(review);
    ASSERT_EQ(badges.size(), 3);
    // Sets keep only distinct values. One width and one start position mean every badge and every
    // name line up.
    std::set<int> widths, nameStarts;
    for (CapsuleBadge* badge : badges) {
        widths.insert(badge->width());
        // Each row's name label is the child whose text equals the row's accessible name.
        QWidget* name = findByText(badge->parentWidget(), badge->parentWidget()->accessibleName());
        ASSERT_NE(name, nullptr) << badge->text().toStdString();
        nameStarts.insert(name->mapTo(review, QPoint(0, 0)).x());
    }
    EXPECT_EQ(widths.size(), 1u);
    EXPECT_EQ(nameStarts.size(), 1u) << "the names start on one line";

    QWidget* title = findByText(screen, "Shred duplicate downloads in real time");
    QWidget* about = findByText(screen, "Hashes each new file and compares it with what's already there.");
    ASSERT_TRUE(title && about);
    const QRect titleRect(title->mapTo(screen, QPoint(0, 0)), title->size());
    const QRect aboutRect(about->mapTo(screen, QPoint(0, 0)), about->size());
    // The title and its description must not overlap on screen.
    EXPECT_FALSE(titleRect.intersects(aboutRect));
    // The title must be at least one line tall, so its text is not clipped.
    EXPECT_GE(title->height(), title->fontMetrics().height());
}

TEST_F(ShredderScreenTest, AVisitAsksLaunchctlOnceWhetherTheWatcherRuns) {
    store(true, true);
    // Places a file at this path under Library/LaunchAgents in the fixture home.
    home.fileWithText("Library/LaunchAgents/com.ztv.kelvara.agent.shredder.plist", "x");
    window();
    settle();
    // Start-up asks launchctl once with print.
    const std::size_t atLaunch = launchctl("print"); // the probe at start-up
    EXPECT_EQ(atLaunch, 1u);
    for (std::size_t visit = 1; visit <= 2; ++visit) {
        model().setSection(SidebarItem::legal);
        drainEvents();
        window().sidebar()->list()->setFocus();
        QTest::keyClick(window().sidebar()->list(), Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
        ASSERT_EQ(model().section(), SidebarItem::shredder);
        settle();
        // Each visit through the shortcut adds exactly one print. A visit neither skips the probe
        // nor repeats it.
        EXPECT_EQ(launchctl("print"), atLaunch + visit) << "visit " << visit;
        EXPECT_TRUE(model().shredderModel().shredderRunning());
    }
}

TEST(ShredderControls, LongNamesAreShortenedInTheMiddleOnOneLine) {
    const QString name = "a-very-long-export-name-that-goes-on-and-on-and-on-final-v2 (1).mov";
    ElidedLabel label(name, Qt::ElideMiddle);
    // At 140 px the name cannot fit. It keeps its start and its ".mov" end, with an ellipsis in
    // the middle.
    label.resize(140, label.sizeHint().height());
    const QString shown = label.shownText();
    EXPECT_NE(shown, name);
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith("a-")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(".mov")) << shown.toStdString();
    label.resize(2000, label.height());
    // Once wide enough, the label shows the whole name again.
    EXPECT_EQ(label.shownText(), name);
}

TEST(ShredderControls, AnExtensionChipShowsItsEntryVisiblyAndHandsItBackAsStored) {
    const QString stored = QString::fromUtf8("m\u202Ep4\n");
    ExtensionChip chip(stored);
    // The shown form gets a leading dot and isolate marks, with the override and the newline
    // replaced by visible marks.
    const QString shown = QString::fromUtf8(".\u2068m\uFFFDp4\u23CE\u2069");
    EXPECT_NE(findByText(&chip, shown), nullptr);
    EXPECT_EQ(chip.accessibleName(), shown);
    // The remove button's accessible name must not carry the raw direction override.
    EXPECT_FALSE(chip.removeButton()->accessibleName().contains(QChar(0x202E)));
    QSignalSpy removed(&chip, &ExtensionChip::removeRequested);
    chip.removeButton()->click();
    ASSERT_EQ(removed.count(), 1);
    // The signal carries the entry as stored, not as shown, so the settings can find and remove
    // it.
    EXPECT_EQ(removed.front().front().toString(), stored) << "the entry as stored, so it can be found";
}

} // namespace
