/*
 * Runs UninstallService end to end in a temporary home with fake command-line tools. Each test
 * checks what a mode removes, quarantines, escalates or leaves, what it reports and logs, and
 * which tools it called. UninstallTest sets up the fakes and the privileged session's options, and
 * afterwards clears the service's seams, the shared session and the shared AdminQueue, since these
 * are process-wide. Seams record waits instead of sleeping and can stand in for the user-rights
 * removal and the policy verdict. StopApp spawns real children from program copies placed inside
 * bundles to see which processes get signalled; the last tests fix the report, note and stage
 * records.
 */
#include "Support/AuditTrail.hpp"
#include "Support/FakeTools.hpp"
#include "Support/LockedItem.hpp"
#include "Support/TestBundles.hpp"
#include "Support/TestHome.hpp"

#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/PrivilegedSession.hpp"
#include "VoradezEdad/Core/Processes.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"
#include "VoradezEdad/Platform/VerifiedFolder.hpp"
#include "VoradezEdad/Removal/AdminQueue.hpp"
#include "VoradezEdad/Removal/AuditLog.hpp"
#include "VoradezEdad/Removal/Quarantine.hpp"
#include "VoradezEdad/Removal/UninstallService.hpp"
#include "VoradezEdad/Scanning/LeftoverFinder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <thread>

// Passed to posix_spawn so children inherit the test's environment.
extern char** environ;

namespace vz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using C = CleanCategory;
using Stage = UninstallStage;

// Arguments the fake osascript should receive: a script that quits the application whose id is its
// last argument. The bundle identifier is appended after --, so it arrives as an argument and
// never as script text.
const std::string quitPrefix =
    "-e on run argv -e tell application id (item -1 of argv) to quit -e end run -- ";

// The size is the plan's figure; the tests show where the report counts it and where it measures
// the disk instead.
ScanItem pathItem(const std::string& path, std::int64_t size, C category = C::appLeftovers) {
    return ScanItem(std::nullopt, ItemTarget::path(path), size, category, Risk::safe, "Support file");
}

// One progress callback. The defaulted == lets whole sequences be compared in one expectation.
struct Call {
    Stage stage;
    std::string detail;
    bool operator==(const Call&) const = default;
};

// Printers so gtest shows readable values when a vector comparison fails.
std::ostream& operator<<(std::ostream& out, const Call& c) {
    return out << "(" << rawValue(c.stage) << ", " << c.detail << ")";
}

// The part of an outcome the tests compare: its path, status label and whether it needed
// administrator rights.
struct Seen {
    std::string path;
    std::string status;
    bool neededAdmin;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << "{" << s.path << " | " << s.status << " | " << s.neededAdmin << "}";
}

std::vector<Seen> seen(const UninstallReport& report) {
    std::vector<Seen> out;
    for (const auto& outcome : report.outcomes) {
        // Every outcome in these tests is for a path item, so anyPath is dereferenced directly.
        out.push_back({*outcome.item.anyPath(), outcome.status.label(), outcome.neededAdmin});
    }
    return out;
}

using test::Logged;

// Every logged entry, oldest first; each must come from uninstalling `appName`.
std::vector<Logged> logged(const Paths& paths, const std::string& appName) {
    // 100000 is more than any test writes, so every entry's trigger is checked before the plain
    // list is returned.
    for (const auto& entry : AuditLog(paths).recent(100000)) {
        EXPECT_EQ(entry.trigger, TriggerSource::uninstall(appName));
    }
    return test::logged(paths);
}

class UninstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        // pkgutil prints nothing, so no receipts are listed unless a test adds its own output.
        tools.addOsascript();
        tools.add("launchctl", "");
        tools.add("pkgutil", "");
        PrivilegedSession::Options options;
        options.home = home.home();
        // Lets the privileged helper act inside the temporary home; a one-second command wait
        // keeps failing prompts short.
        options.extraAllowedRoots = {home.home() + "/"};
        options.idleLimitSeconds = 30;
        options.commandWaitSeconds = 1;
        PrivilegedSession::shared().setOptionsForTesting(options);
        setSeams();
    }
    void TearDown() override {
        // Seams go first: the wait seam captures `this`, and the fixture is destroyed after
        // TearDown. Then the shared session is ended, its options reset and the shared queue
        // emptied, so no state reaches the next test.
        UninstallService::setSeamsForTesting({});
        PrivilegedSession::shared().end();
        PrivilegedSession::shared().setOptionsForTesting({});
        AdminQueue::shared().clear();
    }

    // Waits are recorded, not slept; `onWait` may stand in for one.
    void setSeams(std::function<bool(const std::string&)> remove = {},
                  std::function<std::optional<SafetyPolicy::Verdict>(const std::string&)> verdict = {}) {
        // Every wait lands in `waits` and then calls `onWait` if one is set; remove and verdict
        // are handed on as given.
        UninstallService::setSeamsForTesting({[this](double seconds) {
                                                  waits.push_back(seconds);
                                                  if (onWait) {
                                                      onWait(seconds);
                                                  }
                                              },
                                              std::move(remove), std::move(verdict)});
    }

    InstalledApp fooBar() {
        InstalledApp app;
        app.name = "Foo Bar";
        app.bundleID = "com.acme.FooBar";
        // A bundle folder on disk with a matching CFBundleIdentifier.
        app.url = test::makeBundle(home.path("Applications/Foo Bar.app"),
                                   {{"CFBundleIdentifier", "com.acme.FooBar"}});
        return app;
    }

    UninstallReport run(const InstalledApp& app, const std::vector<ScanItem>& items, UninstallMode mode,
                        AppConfig config = {}) {
        // Cleared first so each run's sequence stands alone; a fresh service per call carries
        // nothing over except files, the audit log and shared singletons.
        progress.clear();
        return UninstallService(home.paths(), config)
            .uninstall(app, items, mode, [this](Stage s, const std::string& d) {
                progress.push_back({s, d});
            });
    }

    std::string quitCall(const InstalledApp& app) const { return quitPrefix + *app.bundleID; }

    test::TestHome home;
    // Declared after `home` because its initializer reads home.root(), and members are built in
    // declaration order.
    test::FakeTools tools{home.root() + "/tools"};
    std::vector<double> waits;
    // Lets a test act at a given wait, for example making sure a signalled process has ended
    // before the service looks again.
    std::function<void(double)> onWait;
    std::vector<Call> progress;
};

TEST_F(UninstallTest, ASafeUninstallPutsEverythingIntoOneQuarantineSession) {
    const InstalledApp app = fooBar();
    home.file("Applications/Foo Bar.app/Contents/MacOS/Foo Bar", 100);
    const std::string support = FS::parentPath(home.file("Library/Application Support/Foo Bar/data", 10));
    const std::string prefs = home.file("Library/Preferences/com.acme.FooBar.plist", 10);
    const std::string agent = home.file("Library/LaunchAgents/com.acme.FooBar.agent.plist", 10);
    const std::string daemon = "/Library/LaunchDaemons/com.acme.FooBar.helper.plist"; // not on this machine
    // A folder's entry states what the quarantine stored of it, measured as it was stored.
    const std::int64_t folderBytes = FS::allocatedSize(app.url) + FS::allocatedSize(support);
    // The docker command is not part of an uninstall and gets no outcome. The daemon plist is not
    // on disk, so it comes back Already gone without needing administrator rights.
    const std::vector<ScanItem> items{
        pathItem(app.url, 4000, C::appBundle),
        pathItem(support, 3000),
        pathItem(prefs, 2000),
        ScanItem(std::nullopt, ItemTarget::command({"docker", {"image", "prune", "-a", "-f"}}), 7, C::docker,
                 Risk::safe, "never part of an uninstall"),
        pathItem(agent, 1000),
        ScanItem(std::nullopt, ItemTarget::adminPath(daemon), 500, C::appLeftovers, Risk::review, "daemon"),
    };
    const UninstallReport report = run(app, items, UninstallMode::safe);

    // A removing stage with empty detail comes before one removing stage per path item, in plan
    // order; the command item has none.
    EXPECT_EQ(progress, (std::vector<Call>{{Stage::quitting, "Foo Bar"},
                                           {Stage::unloading, ""},
                                           {Stage::removing, ""},
                                           {Stage::removing, app.url},
                                           {Stage::removing, support},
                                           {Stage::removing, prefs},
                                           {Stage::removing, agent},
                                           {Stage::removing, daemon},
                                           {Stage::done, ""}}));
    EXPECT_EQ(seen(report), (std::vector<Seen>{{app.url, "Quarantined (undoable)", false},
                                               {support, "Quarantined (undoable)", false},
                                               {prefs, "Quarantined (undoable)", false},
                                               {agent, "Quarantined (undoable)", false},
                                               {daemon, "Already gone", false}}));
    const auto sessions = Quarantine(home.paths()).sessions();
    ASSERT_EQ(sessions.size(), 1u);
    // Only the four paths that existed were stored; the missing daemon makes no entry.
    EXPECT_EQ(sessions[0].entries.size(), 4u);
    EXPECT_EQ(sessions[0].trigger, TriggerSource::uninstall("Foo Bar"));
    EXPECT_EQ(report.quarantineSessionID, sessions[0].id);
    // Folders count their measured size; the two files count their planned 2000 and 1000. The
    // summary's five items include the one already gone.
    EXPECT_EQ(report.freedBytes, folderBytes + 2000 + 1000);
    EXPECT_EQ(report.summary(),
              "Foo Bar: 5 items removed, " + ByteFormat::string(folderBytes + 2000 + 1000) + " freed");
    EXPECT_TRUE(report.notes.empty());
    for (const auto& path : {app.url, support, prefs, agent}) {
        EXPECT_FALSE(FS::exists(path)) << path;
    }

    EXPECT_EQ(tools.calls("osascript"), std::vector<std::string>{quitCall(app)});
    // Only the existing user agent is booted out, in the gui/<uid> domain; the missing daemon is
    // not.
    EXPECT_EQ(tools.calls("launchctl"),
              std::vector<std::string>{"bootout gui/" + std::to_string(::getuid()) + " " + agent});
    EXPECT_TRUE(tools.calls("pkgutil").empty()); // receipts stay in safe mode
    // One 1.0 s wait follows the quit request.
    EXPECT_EQ(waits, std::vector<double>{1.0});
    EXPECT_EQ(logged(home.paths(), "Foo Bar"),
              (std::vector<Logged>{{"quarantine", app.url, true, std::nullopt},
                                   {"quarantine", support, true, std::nullopt},
                                   {"quarantine", prefs, true, std::nullopt},
                                   {"quarantine", agent, true, std::nullopt}}));
    // Each line states what the quarantine stored, as its entry does: a folder measured as it went in.
    std::map<std::string, std::int64_t> stored;
    for (const auto& entry : sessions[0].entries) {
        stored[entry.originalPath] = entry.size;
    }
    for (const auto& line : AuditLog(home.paths()).recent(100)) {
        EXPECT_EQ(line.size, stored.at(line.target)) << line.target;
    }
}

TEST_F(UninstallTest, APermanentUninstallEscalatesWhatItCannotDeleteAndACancelledPromptSaysSo) {
    const InstalledApp app = fooBar();
    const std::string goes = home.file("Library/Caches/com.acme.FooBar", 10);
    const std::string owned = home.file("Library/Application Support/Foo Bar/owned-by-root", 10);
    // Only `owned` fails, with permission denied, which sends it to escalation; every other path
    // is removed with the user's rights.
    setSeams([&](const std::string& path) -> bool {
        if (path == owned) {
            throw Error("Couldn't remove it: Permission denied.", EACCES);
        }
        return false;
    });
    // The password prompt is cancelled, and pkgutil lists only an unrelated receipt, so the
    // receipts stage runs but forgets nothing.
    tools.cancelOsascript(true);
    tools.add("pkgutil", "com.other.pkg\n");
    const std::int64_t goesBytes = FS::allocatedSize(goes); // what its deletion frees, not the plan's figure
    const UninstallReport report =
        run(app, {pathItem(goes, 1000), pathItem(owned, 2000)}, UninstallMode::exterminate);

    // Escalation comes after all user-rights removals and names the count of protected items; the
    // receipts stage names the bundle identifier.
    EXPECT_EQ(progress, (std::vector<Call>{{Stage::quitting, "Foo Bar"},
                                           {Stage::unloading, ""},
                                           {Stage::removing, ""},
                                           {Stage::removing, goes},
                                           {Stage::removing, owned},
                                           {Stage::escalating, "1 protected item"},
                                           {Stage::receipts, "com.acme.FooBar"},
                                           {Stage::done, ""}}));
    EXPECT_EQ(seen(report),
              (std::vector<Seen>{{goes, "Deleted", false},
                                 {owned, "Failed \u2014 You cancelled the password prompt", true}}));
    // The escalated item's reason is the sentence explain gives for a cancelled prompt.
    EXPECT_EQ(report.outcomes[1].status, RemovalStatus::failed("You cancelled the password prompt"));
    EXPECT_TRUE(FS::exists(owned));
    EXPECT_FALSE(FS::exists(goes));
    EXPECT_EQ(report.freedBytes, goesBytes);
    EXPECT_EQ(report.quarantineSessionID, std::nullopt);
    EXPECT_TRUE(report.notes.empty());
    EXPECT_EQ(report.summary(), "Foo Bar: 1 item removed, " + ByteFormat::string(goesBytes) +
                                    " freed \u2014 1 could not be removed");
    EXPECT_EQ(logged(home.paths(), "Foo Bar"),
              (std::vector<Logged>{{"delete", goes, true, std::nullopt},
                                   {"delete", owned, false, "You cancelled the password prompt"}}));
    EXPECT_TRUE(AdminQueue::shared().pending().empty()); // the permanent mode never queues
    // Only the listing call: with no match, no --forget is run.
    EXPECT_EQ(tools.calls("pkgutil"), std::vector<std::string>{"--pkgs"});
}

TEST_F(UninstallTest, WithoutTheQueueProtectedItemsAreRemovedAtOnceAndCheckedAgainFirst) {
    const InstalledApp app = fooBar();
    const std::string system = home.file("Library/Application Support/Vendor/helper", 10);
    const std::string refused = home.file("Library/Application Support/Vendor/refused", 10);
    int refusedChecks = 0;
    // `system` always needs administrator rights. `refused` needs them at the first check and is
    // blocked at the second, so the check made again just before acting decides.
    setSeams({}, [&](const std::string& path) -> std::optional<SafetyPolicy::Verdict> {
        if (path == system) {
            return SafetyPolicy::Verdict::needsAdmin();
        }
        if (path == refused) {
            return ++refusedChecks == 1 ? SafetyPolicy::Verdict::needsAdmin()
                                        : SafetyPolicy::Verdict::blocked("System location");
        }
        return std::nullopt;
    });
    AppConfig config;
    config.queueAdminRemovals = false;
    const UninstallReport report =
        run(app, {pathItem(system, 3000), pathItem(refused, 500)}, UninstallMode::safe, config);

    // The blocked item is reported before the deleted one, though it comes second in the plan.
    EXPECT_EQ(seen(report), (std::vector<Seen>{{refused, "Skipped \u2014 System location", true},
                                               {system, "Deleted", true}}));
    EXPECT_FALSE(FS::exists(system));
    EXPECT_TRUE(FS::exists(refused));
    EXPECT_EQ(report.notes, std::vector<std::string>{"2 items are owned by the system and were removed "
                                                     "permanently \u2014 those cannot be undone."});
    // Index 5 comes after quitting, unloading, the empty removing stage and the two per-item
    // removing stages.
    EXPECT_EQ(progress[5], (Call{Stage::escalating, "2 protected items"}));
    EXPECT_EQ(report.quarantineSessionID, std::nullopt); // nothing was allowed, so no session was begun
    EXPECT_TRUE(Quarantine(home.paths()).sessions().empty());
    // A deletion with administrator rights counts the plan's 3000.
    EXPECT_EQ(report.freedBytes, 3000);
    EXPECT_EQ(logged(home.paths(), "Foo Bar"), (std::vector<Logged>{{"delete", system, true, "admin"}}));
}

TEST_F(UninstallTest, WithTheQueueProtectedItemsWaitForOnePrompt) {
    const InstalledApp app = fooBar();
    const std::string system = home.file("Library/Application Support/Vendor/helper", 10);
    setSeams({}, [&](const std::string& path) -> std::optional<SafetyPolicy::Verdict> {
        return path == system ? std::optional(SafetyPolicy::Verdict::needsAdmin()) : std::nullopt;
    });
    const ScanItem item = pathItem(system, 3000);
    // Queueing is on by default, so the item waits in AdminQueue: no escalation stage and no
    // password prompt.
    const UninstallReport report = run(app, {item}, UninstallMode::safe);

    EXPECT_EQ(seen(report), (std::vector<Seen>{{system, "Waiting for one password prompt", true}}));
    EXPECT_EQ(report.notes, std::vector<std::string>{"1 protected item needs your password \u2014 authorise "
                                                     "it once from the banner."});
    for (const auto& call : progress) {
        EXPECT_NE(call.stage, Stage::escalating);
    }
    EXPECT_EQ(AdminQueue::shared().pending(), std::vector<ScanItem>{item});
    EXPECT_EQ(tools.calls("osascript"), std::vector<std::string>{quitCall(app)}); // no prompt
    EXPECT_TRUE(FS::exists(system));
    EXPECT_EQ(report.quarantineSessionID, std::nullopt);
    EXPECT_EQ(report.freedBytes, 0);
    EXPECT_TRUE(logged(home.paths(), "Foo Bar").empty()); // the queue logs when it is flushed
}

// An uninstall plan entry that names a link with a trailing "/" or reaches through a link with ".." acts on
// what the policy judged: the link itself, or nothing.
TEST_F(UninstallTest, LinkedEntriesRemoveOnlyWhatWasJudgedInBothModes) {
    const InstalledApp app = fooBar();
    for (const UninstallMode mode : {UninstallMode::safe, UninstallMode::exterminate}) {
        SCOPED_TRACE(rawValue(mode));
        const std::string report = home.fileWithText("Documents/report.txt", "report");
        const std::string key = home.fileWithText(".ssh/id_rsa", "secret");
        // The link leads to the home itself; with a trailing '/', following it would reach
        // everything in the home.
        const std::string link = home.symlink("Library/Caches/com.acme.FooBar", home.home());
        // Through this link, lnk/.. is the home, so the second entry reaches ~/.ssh; read without
        // following the link it would be Library/Caches/.ssh.
        home.symlink("Library/Caches/lnk", home.path("Library"));
        const UninstallReport result =
            run(app, {pathItem(link + "/", 1), pathItem(home.path("Library/Caches/lnk/../.ssh"), 2)}, mode);
        EXPECT_TRUE(FS::exists(report));
        EXPECT_TRUE(FS::exists(key));
        // The link itself goes while what it leads to stays; the path through lnk is refused as
        // personal data.
        EXPECT_FALSE(FS::exists(link));
        ASSERT_EQ(result.outcomes.size(), 2u);
        EXPECT_TRUE(result.outcomes[0].status.ok());
        EXPECT_EQ(result.outcomes[1].status, RemovalStatus::skipped("Protected personal data"));
        // Removed so the next mode can create it again.
        fs::remove(home.path("Library/Caches/lnk"));
    }
}

// A folder on a leftover's way that is a link by the time the uninstall looks (another process swapped
// ~/Library/Caches for a link to ~/Documents) stops the removal there: the Documents folder of the same
// name stays whole in both modes, and the leftover is told as not removed.
TEST_F(UninstallTest, ALinkOnALeftoversWayStopsItsRemovalInBothModes) {
    const InstalledApp app = fooBar();
    for (const UninstallMode mode : {UninstallMode::safe, UninstallMode::exterminate}) {
        SCOPED_TRACE(rawValue(mode));
        const std::string outside = home.fileWithText("Documents/com.acme.FooBar/notes.txt", "mine");
        home.fileWithText("Library/Caches/com.acme.FooBar/cache.db", "cache");
        // Moves the real Caches aside and puts a link to Documents in its place after the
        // leftover's path was chosen.
        fs::rename(home.path("Library/Caches"), home.path("Library/Caches.real"));
        fs::create_symlink(home.path("Documents"), home.path("Library/Caches"));
        const std::string leftover = home.path("Library/Caches/com.acme.FooBar");

        const UninstallReport report = run(app, {pathItem(leftover, 10)}, mode);

        EXPECT_EQ(AtomicFile::read(outside), "mine");
        EXPECT_TRUE(FS::exists(home.path("Library/Caches.real/com.acme.FooBar/cache.db")));
        ASSERT_EQ(report.outcomes.size(), 1u);
        const std::string why = VerifiedFolder::wayChangedSentence("com.acme.FooBar");
        // Safe mode puts the quarantine's prefix in front of the same sentence.
        EXPECT_EQ(report.outcomes[0].status,
                  RemovalStatus::failed(
                      mode == UninstallMode::safe ? "couldn't be moved to quarantine: " + why : why));
        // Puts the real folder back for the next mode.
        fs::remove(home.path("Library/Caches"));
        fs::rename(home.path("Library/Caches.real"), home.path("Library/Caches"));
    }
}

TEST_F(UninstallTest, GoneSyncedAndProtectedItemsAreLeftAloneInBothModes) {
    const InstalledApp app = fooBar();
    for (const UninstallMode mode : {UninstallMode::safe, UninstallMode::exterminate}) {
        SCOPED_TRACE(rawValue(mode));
        // The audit log is emptied for each mode so logged() sees only this run.
        fs::remove_all(home.paths().auditFile());
        const std::string gone = home.path("Library/Caches/com.acme.FooBar.gone");
        const std::string synced =
            home.file("Library/Mobile Documents/com~apple~CloudDocs/Foo Bar/notes", 10);
        const std::string kept = home.file("Projects/keep/Foo Bar.cfg", 10);
        AppConfig config;
        // The rule is written with ~; the reason quotes it expanded.
        config.protectedPaths = {"~/Projects/keep"};
        const UninstallReport report =
            run(app, {pathItem(gone, 1), pathItem(synced, 2), pathItem(kept, 3)}, mode, config);
        const std::string protectedReason = "Protected by your rules (" + home.path("Projects/keep") + ")";
        // Already gone counts as removed and is not logged; each skip is logged with its reason.
        EXPECT_EQ(seen(report), (std::vector<Seen>{{gone, "Already gone", false},
                                                   {synced, "Skipped \u2014 in iCloud Drive", false},
                                                   {kept, "Skipped \u2014 " + protectedReason, false}}));
        EXPECT_TRUE(FS::exists(synced));
        EXPECT_TRUE(FS::exists(kept));
        EXPECT_EQ(report.quarantineSessionID, std::nullopt);
        EXPECT_EQ(report.summary(), "Foo Bar: 1 item removed, Zero KB freed \u2014 2 could not be removed");
        EXPECT_EQ(logged(home.paths(), "Foo Bar"),
                  (std::vector<Logged>{{"skip", synced, false, "in iCloud Drive"},
                                       {"skip", kept, false, protectedReason}}));
    }
    EXPECT_TRUE(Quarantine(home.paths()).sessions().empty());
}

TEST_F(UninstallTest, AFailedQuarantineDeletesNothingAndARetryDeletesWithAdministratorRights) {
    const InstalledApp app = fooBar();
    const std::string a = home.file("Library/Caches/com.acme.FooBar", 10);
    const std::string b = home.file("Library/Preferences/com.acme.FooBar.plist", 10);
    // A file where the quarantine folder belongs: no session can begin.
    fs::create_directories(FS::parentPath(home.paths().quarantineDir()));
    std::ofstream(home.paths().quarantineDir()) << "in the way";
    const UninstallReport first = run(app, {pathItem(a, 100), pathItem(b, 200)}, UninstallMode::safe);
    ASSERT_EQ(first.outcomes.size(), 2u);
    for (const auto& outcome : first.outcomes) {
        const auto* failed = outcome.status.as<RemovalStatus::Failed>();
        ASSERT_NE(failed, nullptr);
        // Both items fail before any deletion: in safe mode nothing goes without quarantine.
        EXPECT_TRUE(failed->why.starts_with("couldn't be moved to quarantine: ")) << failed->why;
        EXPECT_FALSE(outcome.neededAdmin);
    }
    EXPECT_TRUE(FS::exists(a));
    EXPECT_TRUE(FS::exists(b));
    EXPECT_EQ(first.quarantineSessionID, std::nullopt);
    const auto log = logged(home.paths(), "Foo Bar");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].action, "quarantine");
    EXPECT_FALSE(log[0].success);

    // The retry deletes: what the user's rights cannot delete goes to the administrator runner at once.
    setSeams([&](const std::string& path) -> bool {
        if (path == a) {
            throw Error("Couldn't remove it: Operation not permitted.", EPERM);
        }
        return false;
    });
    const std::int64_t bBytes = FS::allocatedSize(b); // what its deletion frees, not the plan's figure
    const UninstallReport retry =
        UninstallService(home.paths(), AppConfig{}).retryFailed(app, first.outcomes, UninstallMode::safe);
    // The retry deletes even though the mode is safe. b, deleted with user rights, is reported
    // before a, which needed administrator rights.
    EXPECT_EQ(seen(retry), (std::vector<Seen>{{b, "Deleted", false}, {a, "Deleted", true}}));
    EXPECT_FALSE(FS::exists(a));
    EXPECT_FALSE(FS::exists(b));
    EXPECT_EQ(retry.quarantineSessionID, std::nullopt);
    EXPECT_EQ(retry.freedBytes, bBytes + 100); // the item removed with rights counts its planned size
    EXPECT_TRUE(retry.notes.empty());
    const auto retried = logged(home.paths(), "Foo Bar");
    // The first two log lines are the failed run's; the retry adds one delete per item.
    EXPECT_EQ(std::vector<Logged>(retried.begin() + 2, retried.end()),
              (std::vector<Logged>{{"delete", b, true, std::nullopt}, {"delete", a, true, "admin"}}));
    bool prompted = false; // the root helper's one prompt
    for (const std::string& call : tools.calls("osascript")) {
        prompted = prompted || call.find("with administrator privileges") != std::string::npos;
    }
    EXPECT_TRUE(prompted);
    EXPECT_TRUE(AdminQueue::shared().pending().empty());
    EXPECT_TRUE(tools.calls("pkgutil").empty()); // an undoable uninstall keeps its receipts
}

// No password removes a locked bundle, nor anything outside the folders administrator rights may change:
// such an item fails with its reason, never waits for a prompt and is not offered a retry with rights.
// Between the plan and the uninstall its preferences file is replaced by another, larger one and its support
// folder grows: the new file stays (it is not what the plan judged), the folder goes with what it holds now,
// and the report states the bytes that went, measured as they went.
TEST_F(UninstallTest, AFileReplacedSinceThePlanStaysAndTheReportCountsWhatWent) {
    // A bundle, a 4096-byte preferences file and a support folder; the plan is made before
    // anything changes.
    const InstalledApp app = fooBar();
    const std::string prefs = home.file("Library/Preferences/com.acme.FooBar.plist", 4096);
    const std::string support =
        FS::parentPath(home.file("Library/Application Support/Foo Bar/data", 200'000));
    const std::vector<ScanItem> plan = LeftoverFinder::uninstallPlan(app, home.paths(), false);
    ASSERT_EQ(plan.size(), 3u);
    AtomicFile::write(prefs, std::string(2'000'000, 'n')); // another file now
    home.file("Library/Application Support/Foo Bar/more", 3'000'000);
    // Measured after the folder grew, as an upper bound for what can be freed.
    const std::int64_t going = FS::allocatedSize(app.url) + FS::allocatedSize(support);

    const UninstallReport report = run(app, plan, UninstallMode::exterminate);

    EXPECT_EQ(FS::logicalSize(prefs), 2'000'000);
    EXPECT_FALSE(FS::exists(support));
    EXPECT_FALSE(FS::exists(app.url));
    ASSERT_EQ(report.failures().size(), 1u);
    EXPECT_EQ(*report.failures()[0].item.anyPath(), prefs);
    EXPECT_EQ(report.failures()[0].status.label(), "Skipped \u2014 Changed since the scan \u2014 scan again");
    // At least the 3,200,000 bytes in the folder's two files, at most what the bundle and folder
    // occupy.
    EXPECT_GE(report.freedBytes, 3'200'000);
    EXPECT_LE(report.freedBytes, going);
    EXPECT_EQ(report.summary(), "Foo Bar: 2 items removed, " + ByteFormat::string(report.freedBytes) +
                                    " freed \u2014 1 could not be removed");
}

// Between the check and the act another file takes the planned one's place, or the planned file is
// rewritten: in both modes the act takes what it finds, puts it back and says so.
TEST_F(UninstallTest, AReplacementBetweenTheCheckAndTheActIsPutBackInBothModes) {
    struct Case {
        const char* label;
        bool replace; // another file, else the same one rewritten
    };
    const Case cases[] = {{"replaced", true}, {"rewritten", false}};
    const InstalledApp app = fooBar();
    for (const UninstallMode mode : {UninstallMode::safe, UninstallMode::exterminate}) {
        for (const Case& c : cases) {
            const std::string label = std::string(c.label) + " / " + rawValue(mode);
            const std::string prefs = home.file("Library/Preferences/com.acme.FooBar.plist", 4096);
            ScanItem item = pathItem(prefs, 4096);
            // Records the file as the plan saw it, so a later change can be told apart.
            struct stat info {};
            ASSERT_EQ(::lstat(prefs.c_str(), &info), 0);
            item.seen = SeenFile::of(info);
            bool changed = false;
            // Fires once, when the act reaches prefs after the check. It either writes a new file
            // of the same size, or appends to the existing one.
            VerifiedFolder::setHookForTesting([&](const std::string& at) {
                if (at != prefs || changed) {
                    return;
                }
                changed = true;
                if (c.replace) {
                    AtomicFile::write(prefs, std::string(4096, 'n'));
                    // Gives the new file the old access and modification times, so size and dates
                    // alone cannot show the swap.
                    const timespec dates[2] = {info.st_atim, info.st_mtim};
                    ::utimensat(AT_FDCWD, prefs.c_str(), dates, AT_SYMLINK_NOFOLLOW);
                } else {
                    std::ofstream(prefs, std::ios::app) << "rewritten";
                }
            });
            const UninstallReport report = run(app, {item}, mode);
            // Cleared before the checks: the hook refers to this iteration's locals.
            VerifiedFolder::setHookForTesting({});

            EXPECT_TRUE(changed) << label;
            EXPECT_TRUE(FS::exists(prefs)) << label;
            EXPECT_EQ(seen(report),
                      (std::vector<Seen>{
                          {prefs, "Skipped \u2014 Changed since the scan \u2014 scan again", false}}))
                << label;
            EXPECT_EQ(report.freedBytes, 0) << label;
            std::set<std::string> names; // the file alone, under its name: nothing left aside
            for (const auto& entry : fs::directory_iterator(home.path("Library/Preferences"))) {
                names.insert(entry.path().filename().string());
            }
            EXPECT_EQ(names, std::set<std::string>{"com.acme.FooBar.plist"}) << label;
            fs::remove(prefs);
        }
    }
}

TEST_F(UninstallTest, WhatNoPasswordCanHelpFailsWithItsReasonWithoutAPromptOrARetry) {
    InstalledApp app;
    app.name = "Stuck";
    app.bundleID = "com.acme.Stuck";
    app.url =
        test::makeBundle(home.path("Applications/Stuck.app"), {{"CFBundleIdentifier", "com.acme.Stuck"}});
    const std::string outside = home.file("Library/Application Support/Stuck/data", 10);
    struct Case {
        const char* name;
        UninstallMode mode;
        bool limitRoots; // the helper's roots leave the home out
        std::string path;
        std::string why;
    };
    // A locked bundle in each mode, and a folder outside the helper's roots in each mode; `why` is
    // matched as a prefix of the failure reason.
    const Case cases[] = {
        {"locked, undoable", UninstallMode::safe, false, app.url, "couldn't be moved to quarantine: "},
        {"locked, permanent", UninstallMode::exterminate, false, app.url, "Couldn\u2019t remove"},
        {"outside, queued", UninstallMode::safe, true, outside,
         "Outside the folders administrator rights may change"},
        {"outside, permanent", UninstallMode::exterminate, true, outside, "Couldn't remove it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<test::LockedItem> lock;
        if (!c.limitRoots) {
            lock.emplace(app.url);
            // The immutable flag cannot always be set; the test is skipped then.
            if (!lock->locked()) {
                GTEST_SKIP() << "the immutable attribute needs root on a file system that keeps it";
            }
        }
        if (c.limitRoots) {
            // No extraAllowedRoots, so the home lies outside what the helper may change.
            PrivilegedSession::Options options;
            options.home = home.home();
            PrivilegedSession::shared().setOptionsForTesting(options);
            // Tests run as root, where nothing is refused: the user's rights refuse it here.
            setSeams(
                [&](const std::string& path) -> bool {
                    if (path == outside) {
                        throw Error("Couldn't remove it: Operation not permitted.", EPERM);
                    }
                    return false;
                },
                [&](const std::string& path) -> std::optional<SafetyPolicy::Verdict> {
                    // Undoable: the policy sends it to administrator rights at once.
                    return path == outside && c.mode == UninstallMode::safe
                               ? std::optional(SafetyPolicy::Verdict::needsAdmin())
                               : std::nullopt;
                });
        }
        // Drops the fake osascript's log from the previous case so only this case's calls are
        // compared.
        std::remove((tools.folder() + "/osascript.log").c_str());

        const UninstallReport report = run(app, {pathItem(c.path, 4000, C::appBundle)}, c.mode);

        ASSERT_EQ(report.outcomes.size(), 1u);
        const auto* failed = report.outcomes[0].status.as<RemovalStatus::Failed>();
        ASSERT_NE(failed, nullptr) << report.outcomes[0].status.label();
        EXPECT_TRUE(failed->why.starts_with(c.why)) << failed->why;
        // The outcome is marked as one rights cannot help, so the report offers no retry.
        EXPECT_TRUE(report.outcomes[0].rightsCannotHelp);
        EXPECT_FALSE(report.retryMayHelp());
        EXPECT_TRUE(FS::exists(c.path));
        EXPECT_TRUE(AdminQueue::shared().pending().empty());
        EXPECT_EQ(tools.calls("osascript"), std::vector<std::string>{quitCall(app)}); // no password prompt
        const auto entries = logged(home.paths(), "Stuck");
        ASSERT_FALSE(entries.empty());
        EXPECT_FALSE(entries.back().success);
        EXPECT_EQ(entries.back().message, failed->why);
    }
}

TEST_F(UninstallTest, ARetryOfNothingFailedStillQuitsTheAppAndLooksForReceipts) {
    const InstalledApp app = fooBar();
    // An outcome that already succeeded leaves the retry nothing to remove.
    RemovalOutcome done{pathItem(home.path("Library/Caches/x"), 1), RemovalStatus::deleted(), false};
    const UninstallReport retry =
        UninstallService(home.paths(), AppConfig{}).retryFailed(app, {done}, UninstallMode::exterminate);
    EXPECT_TRUE(retry.outcomes.empty());
    EXPECT_EQ(retry.summary(), "Foo Bar: 0 items removed, Zero KB freed");
    EXPECT_EQ(tools.calls("osascript"), std::vector<std::string>{quitCall(app)});
    EXPECT_EQ(tools.calls("pkgutil"), std::vector<std::string>{"--pkgs"});

    InstalledApp nameless = app;
    // With no identifier there is no quit request and no receipt lookup, yet each retry still
    // waits once, hence two 1.0 entries.
    nameless.bundleID.reset();
    UninstallService(home.paths(), AppConfig{}).retryFailed(nameless, {done}, UninstallMode::exterminate);
    EXPECT_EQ(tools.calls("osascript").size(), 1u); // no identifier: no quit request
    EXPECT_EQ(tools.calls("pkgutil").size(), 1u);   // and no receipts
    EXPECT_EQ(waits, (std::vector<double>{1.0, 1.0}));
}

TEST_F(UninstallTest, ReceiptsAreForgottenWithEachIdentifierQuoted) {
    // Two lines match: one by vendor plus squashed name, one containing the identifier. The other
    // two receipts do not match, and the empty line is ignored.
    tools.add("pkgutil",
              "com.acme.pkg.FooBar\ncom.acme.other\ncom.apple.pkg.Core\nit's.com.acme.foobar.x\n\n");
    tools.add("osascript", "");
    UninstallService service(home.paths(), AppConfig{});
    UninstallReport report;
    service.forgetReceipts("com.acme.foobar", "Foo Bar", report);
    EXPECT_EQ(report.notes, std::vector<std::string>{"Forgot 2 installer receipts."});
    // One administrator prompt forgets both. Each identifier is single-quoted, and its own quote
    // is written as '\'' once the AppleScript string is read.
    EXPECT_EQ(
        tools.calls("osascript"),
        std::vector<std::string>{R"(-e do shell script "/usr/sbin/pkgutil --forget 'com.acme.pkg.FooBar'; )"
                                 R"(/usr/sbin/pkgutil --forget 'it'\\''s.com.acme.foobar.x'" with )"
                                 R"(administrator privileges)"});

    // The fake now exits 1 with the cancel text; the note reports how many receipts are left.
    tools.add("osascript", "", 1, "User canceled. (-128)");
    report.notes.clear();
    service.forgetReceipts("com.acme.foobar", "Foo Bar", report);
    EXPECT_EQ(report.notes, std::vector<std::string>{"Could not clear installer receipts (2 left)."});

    report.notes.clear();
    service.forgetReceipts("org.nobody.app", "Nobody", report); // nothing matches: no prompt, no note
    // pkgutil exits 1, so the listing fails and nothing is said.
    tools.add("pkgutil", "com.acme.pkg.FooBar\n", 1);
    service.forgetReceipts("com.acme.foobar", "Foo Bar", report); // no listing: silent
    EXPECT_TRUE(report.notes.empty());
    // Two prompts in all: the first forget and the cancelled one.
    EXPECT_EQ(tools.calls("osascript").size(), 2u);
}

TEST_F(UninstallTest, ReceiptsOfALookAlikeInstalledApplicationStay) {
    test::makeBundle(home.path("Applications/WidgetPro.app"),
                     {{"CFBundleIdentifier", std::string("com.acme.widgetpro")},
                      {"CFBundleName", std::string("WidgetPro")}});
    // The installed WidgetPro claims the receipts that carry its longer name, so only the receipt
    // without that suffix is forgotten.
    tools.add("pkgutil", "com.acme.widget.pkg\ncom.acme.widgetpro.pkg\ncom.acme.widgetpro-helper.pkg\n");
    tools.add("osascript", "");
    UninstallReport report;
    UninstallService(home.paths(), AppConfig{}).forgetReceipts("com.acme.widget", "Widget", report);
    EXPECT_EQ(
        tools.calls("osascript"),
        std::vector<std::string>{R"(-e do shell script "/usr/sbin/pkgutil --forget 'com.acme.widget.pkg'" )"
                                 R"(with administrator privileges)"});
}

TEST(UninstallService, ReceiptMatchingNeedsANonEmptyNeedle) {
    struct Case {
        const char* receipt;
        const char* bundleID;
        const char* appName;
        bool matches;
    };
    // A receipt matches when it holds the identifier, ignoring case, or the vendor part plus the
    // name with spaces removed. A blank name and an empty identifier claim nothing, and comparison
    // is canonical, so decomposed and precomposed é are equal.
    const Case cases[] = {
        {"com.acme.pkg.FooBar", "com.acme.foobar", "Foo Bar", true}, // vendor and squashed name
        {"COM.ACME.FOOBAR.pkg", "com.acme.foobar", "Zed", true},     // the identifier, ignoring case
        {"com.acme.pkg.Other", "com.acme.foobar", "Foo Bar", false},
        {"com.acme.pkg.Other", "com.acme.foobar", "", false}, // an empty name claims nothing
        {"com.acme.pkg.Other", "com.acme.foobar", "   ", false},
        {"com.acme.pkg.Other", "", "Other", false},           // an empty identifier claims nothing
        {"org.x.Cafe\u0301", "org.x.app", "Caf\u00E9", true}, // canonical equivalents
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UninstallService::receiptMatches(c.receipt, c.bundleID, c.appName), c.matches) << c.receipt;
    }
}

TEST_F(UninstallTest, AnIdentifierWithAQuoteRunsNothing) {
    InstalledApp app = fooBar();
    const std::string marker = home.root() + "/injected";
    // Quotes and an AppleScript fragment inside the identifier: it must reach osascript only as
    // the last argument, and the marker file must stay uncreated.
    app.bundleID = "x\" & (do shell script \"touch " + marker + "\") & \"";
    run(app, {}, UninstallMode::exterminate);
    EXPECT_FALSE(FS::exists(marker));
    EXPECT_EQ(tools.calls("osascript"), std::vector<std::string>{quitPrefix + *app.bundleID});
}

TEST_F(UninstallTest, UnloadingStopsOnlyLaunchAgents) {
    const std::string uid = std::to_string(::getuid());
    const std::string userAgent = home.path("Library/LaunchAgents/com.acme.agent.plist");
    // Only plist files under a LaunchAgents folder are booted out, user or admin paths alike; the
    // readme, the preferences plist, the daemon and the command item are left alone.
    UninstallService(home.paths(), AppConfig{})
        .unloadJobs({pathItem(userAgent, 1), pathItem(home.path("Library/LaunchAgents/readme.txt"), 1),
                     pathItem(home.path("Library/Preferences/com.acme.plist"), 1),
                     ScanItem(std::nullopt, ItemTarget::adminPath("/Library/LaunchAgents/com.acme.a.plist"),
                              1, C::appLeftovers, Risk::review, "r"),
                     ScanItem(std::nullopt, ItemTarget::adminPath("/Library/LaunchDaemons/com.acme.d.plist"),
                              1, C::appLeftovers, Risk::review, "r"),
                     ScanItem(std::nullopt, ItemTarget::command({"launchctl", {"x.plist"}}), 1, C::docker,
                              Risk::safe, "r")});
    EXPECT_EQ(tools.calls("launchctl"),
              (std::vector<std::string>{"bootout gui/" + uid + " " + userAgent,
                                        "bootout gui/" + uid + " /Library/LaunchAgents/com.acme.a.plist"}));
}

// ---- Processes: only the application's own programs are signalled -------------------------------------

pid_t spawn(const std::string& executable, const std::vector<std::string>& arguments,
            posix_spawn_file_actions_t* actions = nullptr) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        // The pointers point into `arguments`, which outlives the call; arguments[0] becomes
        // argv[0], the name a process shows.
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns an error number instead of setting errno, so any non-zero result means
    // failure.
    if (posix_spawn(&pid, executable.c_str(), actions, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("cannot start " + executable);
    }
    return pid;
}

std::string executableOf(pid_t pid) {
    std::error_code error;
    // The error_code overload gives an empty path instead of throwing while /proc has no entry.
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
}

// Until the program has replaced the spawning copy of this test.
void waitForExec(pid_t pid, const std::string& executable) {
    // Up to 500 polls at 10 ms each, about 5 s.
    for (int i = 0; i < 500 && executableOf(pid) != executable; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(executableOf(pid), executable);
}

// Until the child has ended (it stays to be reaped), at most 5 s.
bool waitForEnd(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        siginfo_t info{};
        // WNOWAIT leaves the child unreaped so endSignal can still read how it ended. si_pid is
        // checked because WNOHANG returns 0 with no pid while the child still runs.
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

int endSignal(pid_t pid) {
    int status = 0;
    // Blocks until the child is reaped; gives the terminating signal, 0 for a normal exit, -1 if
    // it cannot be reaped.
    if (::waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

bool running(pid_t pid) {
    int status = 0;
    // Returns 0 while the child has not changed state; a child that has ended is reaped by this
    // call.
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

class StopApp : public UninstallTest {
protected:
    void SetUp() override {
        UninstallTest::SetUp();
        // The helpers read executables through /proc; without it every test here is skipped.
        if (!fs::exists("/proc/self/exe")) {
            GTEST_SKIP() << "no /proc here";
        }
    }
    void TearDown() override {
        // Only children the test listed are killed and reaped; processes the service is expected
        // to end are reaped by endSignal instead.
        for (const pid_t pid : children) {
            ::kill(pid, SIGKILL); // only our own children
            ::waitpid(pid, nullptr, 0);
        }
        UninstallTest::TearDown();
    }

    // A copy of a system program placed inside a bundle.
    std::string install(const std::string& program, const std::string& bundle) {
        // The program is named after the bundle's last component; canonical resolves a link such
        // as /bin/sleep to the real file before copying.
        const std::string inside = bundle + "/Contents/MacOS/" + FS::lastComponent(bundle);
        fs::create_directories(FS::parentPath(inside));
        fs::copy_file(fs::canonical(program), inside, fs::copy_options::overwrite_existing);
        fs::permissions(inside, fs::perms::owner_all);
        return inside;
    }

    std::vector<pid_t> children;
};

TEST_F(StopApp, OnlyTheAppsOwnProcessesAreEndedNotThoseThatNameItsBundle) {
    const InstalledApp app = fooBar();
    const std::string program = install("/bin/sleep", app.url);
    const std::string twin = install("/bin/sleep", app.url + "2"); // "Foo Bar.app2"
    const pid_t own = spawn(program, {"Foo Bar", "30"});
    // Unrelated processes whose command lines name the bundle.
    const pid_t naming = spawn(fs::canonical("/bin/sleep"), {program, "30"});
    const pid_t twinProcess = spawn(twin, {twin, "30"});
    children = {naming, twinProcess};
    waitForExec(own, program);
    waitForExec(naming, fs::canonical("/bin/sleep"));
    waitForExec(twinProcess, twin);
    // The 1.2 s wait follows the quit request; here the test makes sure the terminated process has
    // ended before the service looks again.
    onWait = [&](double seconds) {
        if (seconds == 1.2) {
            EXPECT_TRUE(waitForEnd(own));
        }
    };

    const UninstallReport report = run(app, {pathItem(app.url, 10, C::appBundle)}, UninstallMode::safe);
    EXPECT_EQ(endSignal(own), SIGTERM);
    EXPECT_TRUE(running(naming));
    EXPECT_TRUE(running(twinProcess));
    // 1.0 after the quit request, 1.2 after the SIGTERM.
    EXPECT_EQ(waits, (std::vector<double>{1.0, 1.2}));
    EXPECT_TRUE(report.notes.empty());
    EXPECT_EQ(seen(report), (std::vector<Seen>{{app.url, "Quarantined (undoable)", false}}));
}

TEST_F(StopApp, AProcessThatIgnoresTheQuitRequestIsForceQuit) {
    const InstalledApp app = fooBar();
    const std::string shell = install("/bin/sh", app.url);
    int toChild[2];
    int fromChild[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(fromChild), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    // The shell ignores TERM, writes "ready" and then blocks reading its stdin pipe.
    const pid_t stubborn = spawn(shell, {"Foo Bar", "-c", "trap '' TERM; echo ready; read line"}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    char ready[6] = {};
    ASSERT_EQ(::read(fromChild[0], ready, 5), 5); // the trap is set
    int passes = 0;
    // The second 1.2 s wait comes after the force quit, so only then does the test wait for the
    // end.
    onWait = [&](double seconds) {
        if (seconds == 1.2 && ++passes == 2) {
            EXPECT_TRUE(waitForEnd(stubborn));
        }
    };

    const std::vector<std::string> notes = UninstallService(home.paths(), AppConfig{}).stopApp(app);
    EXPECT_EQ(endSignal(stubborn), SIGKILL);
    EXPECT_EQ(notes, std::vector<std::string>{"Force-quit 1 process that ignored the quit request."});
    EXPECT_EQ(waits, (std::vector<double>{1.0, 1.2, 1.2}));
    ::close(toChild[1]);
    ::close(fromChild[0]);
}

// A bundle that is a link, or a folder that is no real bundle, has no processes of its own to stop: the
// programs running from where it leads belong to something else.
TEST_F(StopApp, ALinkedOrHollowBundleStopsNothing) {
    const std::string folder = home.path("Elsewhere");
    const std::string program = install("/bin/sleep", folder + "/Tool.app");
    const std::string hollowProgram = install("/bin/sleep", home.path("Applications/Hollow.app"));
    const pid_t victim = spawn(program, {"Tool", "30"});
    const pid_t hollowVictim = spawn(hollowProgram, {"Hollow", "30"});
    children = {victim, hollowVictim};
    waitForExec(victim, program);
    waitForExec(hollowVictim, hollowProgram);
    struct Case {
        std::string url;
        std::string runsFrom;
        pid_t pid;
    };
    // A link to a folder holding Tool.app, and a bundle that holds nothing but Contents/MacOS.
    const Case cases[] = {
        {home.symlink("Applications/Evil.app", folder), folder, victim},
        {home.path("Applications/Hollow.app"), home.path("Applications/Hollow.app"), hollowVictim},
    };
    for (const Case& c : cases) {
        // The process is there to be found, so leaving it alone is the rule's doing.
        ASSERT_EQ(Processes::ownRunningFrom(c.runsFrom), std::vector<pid_t>{c.pid}) << c.url;
        InstalledApp app;
        app.name = "Evil";
        app.url = c.url;
        EXPECT_TRUE(UninstallService(home.paths(), AppConfig{}).stopApp(app).empty()) << c.url;
        EXPECT_TRUE(running(c.pid)) << c.url;
    }
}

// ---- Records --------------------------------------------------------------------------------------------

TEST(UninstallService, StatusLabelsAndOk) {
    struct Case {
        RemovalStatus status;
        const char* label;
        bool ok;
    };
    // Queued counts as ok: it is no failure, though nothing is removed yet.
    const Case cases[] = {
        {RemovalStatus::skipped("in iCloud Drive"), "Skipped \u2014 in iCloud Drive", false},
        {RemovalStatus::failed("Read-only volume"), "Failed \u2014 Read-only volume", false},
        {RemovalStatus::quarantined(), "Quarantined (undoable)", true},
        {RemovalStatus::deleted(), "Deleted", true},
        {RemovalStatus::alreadyGone(), "Already gone", true},
        {RemovalStatus::queued(), "Waiting for one password prompt", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.status.label(), c.label);
        EXPECT_EQ(c.status.ok(), c.ok) << c.label;
    }
    // Equality compares both the kind and the reason.
    EXPECT_NE(RemovalStatus::failed("a"), RemovalStatus::failed("b"));
    EXPECT_NE(RemovalStatus::failed("a"), RemovalStatus::skipped("a"));
}

TEST(UninstallService, SummaryCountsWithPluralAndDash) {
    const ScanItem item(std::nullopt, ItemTarget::path("/x"), 1, C::appLeftovers, Risk::safe, "r");
    UninstallReport report;
    report.appName = "Foo";
    report.freedBytes = 1'500'000;
    report.outcomes = {{item, RemovalStatus::deleted(), false}};
    EXPECT_EQ(report.summary(), "Foo: 1 item removed, 1.5 MB freed");
    report.outcomes = {{item, RemovalStatus::deleted(), false},
                       {item, RemovalStatus::failed("x"), true},
                       {item, RemovalStatus::queued(), true}};
    // Deleted and queued both count as removed; failures() holds only the failed outcome.
    EXPECT_EQ(report.summary(), "Foo: 2 items removed, 1.5 MB freed \u2014 1 could not be removed");
    EXPECT_EQ(report.failures().size(), 1u);
    EXPECT_EQ(report.succeeded().size(), 2u);
    // An outcome's id is its item's path.
    EXPECT_EQ(report.outcomes[0].id(), "/x");
}

TEST(UninstallService, NotesSayOneItemAndTwoItemsWithTheirVerbs) {
    struct Case {
        std::string (*note)(std::size_t);
        std::size_t count;
        const char* text;
    };
    const Case cases[] = {
        {UninstallService::queuedNote, 1,
         "1 protected item needs your password \u2014 authorise it once from the banner."},
        {UninstallService::queuedNote, 2,
         "2 protected items need your password \u2014 authorise them once from the banner."},
        {UninstallService::removedPermanentlyNote, 1,
         "1 item is owned by the system and was removed permanently \u2014 that cannot be undone."},
        {UninstallService::removedPermanentlyNote, 2,
         "2 items are owned by the system and were removed permanently \u2014 those cannot be undone."},
        {UninstallService::receiptsForgottenNote, 1, "Forgot 1 installer receipt."},
        {UninstallService::receiptsForgottenNote, 2, "Forgot 2 installer receipts."},
        {UninstallService::forceQuitNote, 1, "Force-quit 1 process that ignored the quit request."},
        {UninstallService::forceQuitNote, 2, "Force-quit 2 processes that ignored the quit request."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.note(c.count), c.text);
    }
}

TEST(UninstallService, ModesAndStagesByTheirRawText) {
    const std::pair<UninstallStage, const char*> stages[] = {
        {Stage::quitting, "Quitting the app\u2026"},
        {Stage::unloading, "Stopping its background items\u2026"},
        {Stage::removing, "Removing files\u2026"},
        {Stage::escalating, "Asking for your password for protected files\u2026"},
        {Stage::receipts, "Clearing installer receipts\u2026"},
        {Stage::done, "Done"},
    };
    for (const auto& [stage, text] : stages) {
        EXPECT_EQ(rawValue(stage), text);
        EXPECT_EQ(uninstallStageFromRaw(text), stage);
    }
    // Parsing needs the exact raw text: three dots in place of the ellipsis fail, and mode names
    // are case sensitive.
    EXPECT_EQ(uninstallStageFromRaw("Quitting the app..."), std::nullopt);
    EXPECT_EQ(rawValue(UninstallMode::safe), "safe");
    EXPECT_EQ(uninstallModeFromRaw("exterminate"), UninstallMode::exterminate);
    EXPECT_EQ(uninstallModeFromRaw("Safe"), std::nullopt);
}

} // namespace
} // namespace vz
