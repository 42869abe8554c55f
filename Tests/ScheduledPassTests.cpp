/*
 * Runs the scheduled pass end to end inside a temporary home. A fixture builds a ScheduledRunner
 * whose log lines and notifications are collected into vectors. Each test writes rules, quarantine
 * sessions, space history or launch-agent plists, calls tick, then reads back rules.json, the
 * agent state, the audit log and the quarantine from disk. The tests cover the pass lock, the
 * built-in rules, forced and gated rule runs, dry runs, risk limits, quarantine purging,
 * persistence announcements, disk-full alerts, growth snapshots, edits made during a pass, and the
 * unattended clean that refuses administrator removals. Process-wide testing hooks are set per
 * test and reset in destructors, so later tests see the defaults.
 */
#include "Support/AdminRoots.hpp"
#include "Support/FakeTools.hpp"
#include "Support/Plists.hpp"
#include "Support/StoreFiles.hpp"
#include "Support/TestHome.hpp"

#include "VoradezEdad/Automation/FileLock.hpp"
#include "VoradezEdad/Automation/GrowthTracker.hpp"
#include "VoradezEdad/Automation/ScheduleRule.hpp"
#include "VoradezEdad/Automation/ScheduledRunner.hpp"
#include "VoradezEdad/Automation/SpaceHistory.hpp"
#include "VoradezEdad/Base/Saturating.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/JSONStore.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"
#include "VoradezEdad/Removal/AdminQueue.hpp"
#include "VoradezEdad/Removal/AuditLog.hpp"
#include "VoradezEdad/Removal/Cleaner.hpp"
#include "VoradezEdad/Removal/Quarantine.hpp"
#include "VoradezEdad/Scanning/PersistenceInspector.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <utility>

namespace vz {
namespace {

using namespace std::chrono_literals;
using Notes = std::vector<std::pair<std::string, std::string>>;

// Real wall-clock time, used where stored dates must sit near the present, such as a rule last run
// two hours before the pass.
Date realNow() {
    return std::chrono::system_clock::now();
}

// Either field may be left unknown (nullopt). The growth and power cases below show that the pass
// treats unknown differently from an explicit false or a short idle time.
SystemState machine(std::optional<bool> onACPower, std::optional<double> idleSeconds) {
    SystemState state;
    state.onACPower = onACPower;
    state.idleSeconds = idleSeconds;
    return state;
}

// A fake home, fake tools (none unless a test adds one) and an empty machine-wide Library, with a runner
// whose log lines and notifications are recorded.
class ScheduledPass : public ::testing::Test {
protected:
    // Fake tools live under the home, and the machine-wide Library is pointed into it, so
    // persistence scans never read the real system folders.
    ScheduledPass() : tools(home.root() + "/tools") {
        PersistenceInspector::setSystemLibraryForTesting(home.root() + "/SystemLibrary");
    }
    // Both hooks are process-wide. Resetting them here keeps a test that fails midway from leaving
    // them set for the next one.
    ~ScheduledPass() override {
        PersistenceInspector::setSystemLibraryForTesting(std::nullopt);
        Cleaner::setRemovalHookForTesting({});
    }

    // Each call makes a fresh runner over the same home, so nothing passes between ticks except
    // what lands on disk.
    ScheduledRunner runner() {
        return ScheduledRunner(
            home.paths(), [this](const std::string& line) { lines.push_back(line); },
            [this](const std::string& title, const std::string& body) { notes.emplace_back(title, body); });
    }
    // By default no rule is forced and the SystemState is empty, which leaves power and idle time
    // both unknown.
    void tick(Date now, std::optional<std::string> force = std::nullopt, SystemState state = {}) {
        runner().tick(now, force, state);
    }

    void saveRules(const std::vector<ScheduleRule>& rules) { RuleStore(home.paths()).save(rules); }
    // A missing file and one that does not decode both read as an empty list, so this helper
    // cannot tell them apart.
    std::vector<ScheduleRule> storedRules() const {
        return JSONStore::load<std::vector<ScheduleRule>>(home.paths().rulesFile())
            .value_or(std::vector<ScheduleRule>{});
    }
    // As with the rules, a missing or unreadable state file reads as a default AgentState with no
    // dates.
    AgentState storedState() const {
        return JSONStore::load<AgentState>(ScheduledRunner::agentStateFile(home.paths()))
            .value_or(AgentState{});
    }

    bool logged(const std::string& line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    test::TestHome home;
    test::FakeTools tools;
    std::vector<std::string> lines;
    Notes notes;
};

// A new rule as it reads back from rules.json (dates in whole seconds).
ScheduleRule made(const std::string& name, ScheduleTrigger trigger, std::vector<CleanCategory> categories) {
    // createdAt is cut to whole seconds so that the rule compares equal to the copy read back from
    // rules.json.
    ScheduleRule rule(name, std::move(trigger), std::move(categories));
    rule.createdAt = wholeSeconds(rule.createdAt);
    return rule;
}

// Due now: it last ran two hours ago.
ScheduleRule hourlyRule(const std::string& name, std::vector<CleanCategory> categories) {
    // With an hourly trigger, a lastRun two hours back makes the rule due on the next tick. It is
    // also cut to whole seconds for the round trip.
    ScheduleRule rule = made(name, ScheduleTrigger::everyHours(1), std::move(categories));
    rule.lastRun = wholeSeconds(realNow() - 2h);
    return rule;
}

TEST_F(ScheduledPass, LockHeldElsewhereGivesOnlyTheSkipLineAndWritesNothing) {
    // The test takes the pass lock itself, so the tick finds it already held.
    const auto held = FileLock::acquire(home.paths().lockFile());
    ASSERT_TRUE(held);
    // An old log folder and 4000 seconds of idle time would otherwise let the pass clean and
    // snapshot. The empty file list therefore shows that the lock check stops everything.
    home.oldLogFolder("App");
    tick(realNow(), std::nullopt, machine(std::nullopt, 4000));

    EXPECT_EQ(lines, std::vector<std::string>{"Another run is in progress; skipping."});
    EXPECT_TRUE(notes.empty());
    // None of the six support files may appear while the lock is held elsewhere.
    for (const char* file : {"rules.json", "agent-state.json", "space-history.json", "growth-snapshots.json",
                             "persistence-baseline.json", "audit.jsonl"}) {
        EXPECT_FALSE(FS::exists(home.paths().support(file))) << file;
    }
    // The support folders are made before the lock is tried.
    EXPECT_TRUE(FS::isDirectory(home.paths().quarantineDir()));
    EXPECT_TRUE(FS::isDirectory(home.paths().logDir()));

    // Once the lock is released, a second tick runs the pass normally and writes rules.json.
    held->release();
    lines.clear();
    tick(realNow());
    EXPECT_TRUE(FS::exists(home.paths().rulesFile()));
    // And the pass let go of the lock when it ended.
    EXPECT_TRUE(FileLock::acquire(home.paths().lockFile()));
}

// With no rules file, the four built-in rules are stored in their default order, none with a
// lastRun, and the pass logs nothing.
TEST_F(ScheduledPass, WithoutARulesFileTheBuiltInRulesAreJudgedAndWritten) {
    tick(realNow());
    const auto stored = storedRules();
    ASSERT_EQ(stored.size(), 4u);
    const auto defaults = ScheduleRule::defaults();
    for (std::size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(stored[i].name, defaults[i].name);
        EXPECT_FALSE(stored[i].lastRun);
    }
    EXPECT_TRUE(FS::exists(ScheduledRunner::agentStateFile(home.paths())));
    // The streamed message is built only when the expectation fails, so front() is reached only
    // when lines has an element.
    EXPECT_TRUE(lines.empty()) << lines.front();
}

// Forcing by id runs a disabled weekly rule outside its schedule. It stays disabled but gets
// lastRun and a "Freed …" result, while the other rule stays exactly as saved.
TEST_F(ScheduledPass, ForcedDisabledRuleRunsKeepsDisabledAndNotifies) {
    const std::string folder = home.oldLogFolder("Chatty");
    ScheduleRule rule = made("Tidy logs", ScheduleTrigger::weekly(1, 3, 0), {CleanCategory::logs});
    rule.enabled = false;
    const ScheduleRule untouched = made("Other", ScheduleTrigger::daily(3, 0), {CleanCategory::logs});
    saveRules({rule, untouched});
    const Date now = realNow();

    // The second argument forces the rule by its id.
    tick(now, rule.id);

    EXPECT_FALSE(FS::exists(folder));
    const auto stored = storedRules();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_FALSE(stored[0].enabled);
    EXPECT_EQ(stored[0].lastRun, wholeSeconds(now));
    ASSERT_TRUE(stored[0].lastResult);
    EXPECT_TRUE(stored[0].lastResult->starts_with("Freed ")) << *stored[0].lastResult;
    EXPECT_EQ(stored[1], untouched);
    // weekly(1, 3, 0) is described as "Every Sunday at 03:00", so day 1 of this trigger is Sunday.
    // The second line repeats the stored result after the rule's bracketed name.
    EXPECT_EQ(lines, (std::vector<std::string>{"[Tidy logs] running (Every Sunday at 03:00)",
                                               "[Tidy logs] " + *stored[0].lastResult}));
    // The title is a fixed prefix followed by the rule name, and the body is the same summary that
    // is stored as lastResult.
    EXPECT_EQ(notes, (Notes{{"ztv Kelvara: Tidy logs", *stored[0].lastResult}}));
}

// A forced id that no saved rule carries runs nothing and does not run the saved weekly rule
// either. The stored list still equals what was saved.
TEST_F(ScheduledPass, ForcedIdentifierMatchingNoRuleRunsNothing) {
    const std::string folder = home.oldLogFolder("Chatty");
    ScheduleRule rule = made("Tidy logs", ScheduleTrigger::weekly(1, 3, 0), {CleanCategory::logs});
    saveRules({rule});
    tick(realNow(), "00000000-0000-0000-0000-000000000000");
    EXPECT_TRUE(FS::exists(folder));
    EXPECT_EQ(storedRules(), std::vector<ScheduleRule>{rule});
}

// The rule is due, but power is explicitly off while idle time is unknown. The pass logs the
// reason, leaves the folder, and keeps lastRun at two hours ago.
TEST_F(ScheduledPass, RuleWaitingForACPowerLogsItsReasonAndDoesNotRun) {
    const std::string folder = home.oldLogFolder("Chatty");
    const ScheduleRule rule = hourlyRule("Hourly", {CleanCategory::logs});
    saveRules({rule});
    tick(realNow(), std::nullopt, machine(false, std::nullopt));
    EXPECT_EQ(lines, std::vector<std::string>{"[Hourly] due, Waiting for AC power"});
    EXPECT_TRUE(FS::exists(folder));
    EXPECT_EQ(storedRules(), std::vector<ScheduleRule>{rule});
}

// A dry run still records lastRun and a result. Its "Would free" figure equals the allocated size
// of the old log folder it left in place.
TEST_F(ScheduledPass, DryRunRemovesNothingAndSaysWouldFree) {
    const std::string folder = home.oldLogFolder("Chatty");
    ScheduleRule rule = hourlyRule("Rehearsal", {CleanCategory::logs});
    rule.dryRun = true;
    saveRules({rule});
    const Date now = realNow();
    tick(now);
    EXPECT_TRUE(FS::exists(folder));
    const auto stored = storedRules();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].lastRun, wholeSeconds(now));
    EXPECT_EQ(stored[0].lastResult, "Would free " + ByteFormat::string(FS::allocatedSize(folder)));
}

// Neither "Nothing to clean" nor a result made only of failures produces a notification.
TEST_F(ScheduledPass, NoNotificationWhenNothingWasFreed) {
    struct Case {
        bool withFailure;
        std::string result;
    };
    const Case cases[] = {{false, "Nothing to clean"}, {true, "1 failed"}};
    for (const auto& c : cases) {
        // Each case gets a fresh home so that files from one case cannot reach the other.
        test::TestHome caseHome;
        lines.clear();
        notes.clear();
        if (c.withFailure) {
            // The log file and its folder are both aged 240 hours, which these tests use to make a
            // log count as old.
            const std::string file = caseHome.fileWithText("Library/Logs/Stuck/old.log", "old");
            test::TestHome::setAge(file, 240h);
            test::TestHome::setAge(FS::parentPath(file), 240h);
            // Every removal throws, so the one old log becomes a single failure with nothing
            // freed.
            Cleaner::setRemovalHookForTesting(
                [](const std::string&, const std::string&) -> bool { throw Error("The disk is busy."); });
        }
        RuleStore(caseHome.paths()).save({hourlyRule("Quiet", {CleanCategory::logs})});
        ScheduledRunner(
            caseHome.paths(), [this](const std::string& line) { lines.push_back(line); },
            [this](const std::string& title, const std::string& body) { notes.emplace_back(title, body); })
            .tick(realNow(), std::nullopt, {});
        // The hook is reset at once so that the next case and the fixture's destructor see normal
        // removal.
        Cleaner::setRemovalHookForTesting({});
        // The result line is the last thing the pass logs for the rule.
        EXPECT_EQ(lines.back(), "[Quiet] " + c.result);
        EXPECT_TRUE(notes.empty());
    }
}

// Traced through the cases, the aged log (safe) is removed at every level. The trash file (review)
// goes only when maxRisk is review or caution, so a safe limit keeps review items.
TEST_F(ScheduledPass, MaxRiskDecidesWhichItemsAreCleaned) {
    struct Case {
        Risk maxRisk;
        bool trashEmptied;
    };
    const Case cases[] = {{Risk::safe, false}, {Risk::review, true}, {Risk::caution, true}};
    for (const auto& c : cases) {
        test::TestHome caseHome;
        const std::string log = caseHome.fileWithText("Library/Logs/App/old.log", "old");
        test::TestHome::setAge(log, 240h);
        test::TestHome::setAge(FS::parentPath(log), 240h);
        const std::string thrown = caseHome.fileWithText(".Trash/thrown.txt", "thrown away"); // risk review
        ScheduleRule rule = hourlyRule("Mixed", {CleanCategory::logs, CleanCategory::trash});
        rule.maxRisk = c.maxRisk;
        RuleStore(caseHome.paths()).save({rule});
        // This runner gets empty log and notify callbacks, and the test still expects the pass to
        // complete.
        ScheduledRunner(caseHome.paths(), {}, {}).tick(realNow(), std::nullopt, {});
        EXPECT_FALSE(FS::exists(log)) << rawValue(c.maxRisk);
        EXPECT_EQ(FS::exists(thrown), !c.trashEmptied) << rawValue(c.maxRisk);
    }
}

// The first session has 1 as its second argument and counts as expired 240 hours later, while the
// one with 30 does not. Only the first is purged.
TEST_F(ScheduledPass, ExpiredQuarantineIsPurgedAndLogged) {
    Quarantine quarantine(home.paths());
    const Date now = wholeSeconds(realNow());
    auto session = quarantine.beginSession(TriggerSource::manual(), 1, now - 240h);
    quarantine.add(home.fileWithText("Documents/old.txt", "old words"), 123'456, CleanCategory::oldDownloads,
                   session);
    quarantine.dropIfEmpty(session); // the fill ends, as a clean's does
    auto kept = quarantine.beginSession(TriggerSource::manual(), 30, now - 240h);
    quarantine.save(kept); // recorded, though it holds nothing

    // A single tick at now performs the purge.
    tick(now);

    // The logged size is the 123'456 recorded when the file was added, not the file's size on
    // disk.
    EXPECT_EQ(lines, std::vector<std::string>{"Purged expired quarantine: " + ByteFormat::string(123'456)});
    const auto sessions = quarantine.sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].id, kept.id);
    // The purge leaves one audit entry: dated now, action "purge", with no category and no
    // message, and marked successful.
    const auto entries = AuditLog(home.paths()).recent(10);
    ASSERT_EQ(entries.size(), 1u);
    const AuditEntry& entry = entries[0];
    EXPECT_EQ(entry.date, now);
    EXPECT_EQ(entry.action, "purge");
    EXPECT_EQ(entry.target, "expired quarantine");
    EXPECT_EQ(entry.size, 123'456);
    EXPECT_EQ(entry.category, std::nullopt);
    EXPECT_EQ(entry.trigger, TriggerSource::manual());
    EXPECT_TRUE(entry.success);
    EXPECT_EQ(entry.message, std::nullopt);

    // Nothing expired: no line and no entry.
    lines.clear();
    // An hour later the remaining session has still not expired, so the pass logs nothing and the
    // audit log keeps its single entry.
    tick(now + 1h);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(AuditLog(home.paths()).recent(10).size(), 1u);
}

// An expired session another operation holds (its lock taken, as a restore takes it) is left for the next
// pass: not said, not logged, not counted; the next pass purges it and counts it once.
TEST_F(ScheduledPass, AHeldExpiredSessionIsLeftForTheNextPassAndCountedOnce) {
    Quarantine quarantine(home.paths());
    const Date now = wholeSeconds(realNow());
    auto session = quarantine.beginSession(TriggerSource::manual(), 1, now - 240h);
    quarantine.add(home.fileWithText("Documents/old.txt", "old words"), 221'000, CleanCategory::oldDownloads,
                   session);
    quarantine.dropIfEmpty(session);
    // An exclusive flock on the session folder is the lock the purge checks before touching a
    // session.
    const int held = ::open(quarantine.sessionFolder(session.id).c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    // With the folder locked, the expired session is skipped without a log line, an audit entry or
    // a count.
    tick(now);
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(AuditLog(home.paths()).recent(10).empty());
    ASSERT_EQ(quarantine.sessions().size(), 1u);

    ::close(held);
    // Closing the descriptor released the flock, so this pass purges the session.
    tick(now + 1h);
    EXPECT_EQ(lines, std::vector<std::string>{"Purged expired quarantine: " + ByteFormat::string(221'000)});
    EXPECT_TRUE(quarantine.sessions().empty());
    EXPECT_EQ(AuditLog(home.paths()).recent(10).size(), 1u);
    // lifetimeFreed counts the 221'000 bytes once, from the single purge that ran.
    EXPECT_EQ(AuditLog(home.paths()).lifetimeFreed(), 221'000);
}

TEST_F(ScheduledPass, AnnouncesAtMostThreeBackgroundItemChangesPerPass) {
    // Writes one XML launch agent labelled with the number n, whose only argument is the given
    // program.
    auto agent = [&](int n, const std::string& program) {
        const std::string label = "com.example.helper" + std::to_string(n);
        test::writePlist(home.path("Library/LaunchAgents/" + label + ".plist"),
                         test::plistDict({{"Label", test::plistText(label)},
                                          {"ProgramArguments", test::plistList({test::plistText(program)})}}),
                         test::PlistFormat::xml);
    };
    for (int n = 1; n <= 7; ++n) {
        agent(n, "/usr/bin/true");
    }
    tick(realNow()); // the first look only records the baseline
    EXPECT_TRUE(notes.empty());
    EXPECT_TRUE(lines.empty());

    // Rewriting the seven plists with programs that do not exist changes each fingerprint and adds
    // a missing-program finding.
    for (int n = 1; n <= 7; ++n) {
        agent(n, "/opt/gone/helper" + std::to_string(n));
    }
    tick(realNow());
    // The test scans again to learn the order: the first three items in scan order are the ones
    // the pass announced.
    const auto items = PersistenceInspector::scan(home.paths(), false);
    ASSERT_EQ(items.size(), 7u);
    Notes expectedNotes;
    std::vector<std::string> expectedLines;
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_FALSE(items[i].findings.empty());
        // The body gives the kind, the first finding joined with a middle dot, and a prompt to
        // open the app.
        expectedNotes.emplace_back("Changed background item: " + items[i].label,
                                   "Launch Agent (you) \u00b7 " + items[i].findings.front() +
                                       ". Open ztv Kelvara to review.");
        // The log line names the changed item's path, where the notification uses its label.
        expectedLines.push_back("Changed persistence item: " + items[i].path);
    }
    EXPECT_EQ(notes, expectedNotes);
    EXPECT_EQ(lines, expectedLines);

    // The other four were made part of the baseline and are never announced; a new item is.
    notes.clear();
    lines.clear();
    // An eighth agent with an existing program is new to the baseline. It may have no findings,
    // which is why the expected body is built conditionally.
    agent(8, "/usr/bin/true");
    tick(realNow());
    const std::string path = home.path("Library/LaunchAgents/com.example.helper8.plist");
    const auto item = PersistenceInspector::inspectPlist(path, PersistenceKind::userLaunchAgent, false);
    const std::string body = item.findings.empty() ? "" : " \u00b7 " + item.findings.front();
    EXPECT_EQ(notes, (Notes{{"New background item: com.example.helper8",
                             "Launch Agent (you)" + body + ". Open ztv Kelvara to review."}}));
    EXPECT_EQ(lines, std::vector<std::string>{"New persistence item: " + path});
}

// Six samples a day apart, losing 1 GB a day and ending half an hour before `now` with
// 9.6 GB free, so the forecast reads 9.6 days and the pass records no sample of the real disk.
void writeFillingHistory(const Paths& paths, Date now) {
    std::vector<SpaceSample> samples;
    for (int i = 0; i < 6; ++i) {
        // Traced: i = 0 is five days and half an hour back with 14.6 GB free; i = 5 is half an
        // hour back with 9.6 GB free. The disk total is 500 GB in every sample.
        samples.push_back(SpaceSample{wholeSeconds(now - 30min - (5 - i) * 24h),
                                      9'600'000'000 + (5 - i) * 1'000'000'000LL, 500'000'000'000});
    }
    JSONStore::save(samples, SpaceHistory(paths).url());
}

TEST_F(ScheduledPass, DiskFullAlertAtMostOnceInThreeDays) {
    const Date start = wholeSeconds(realNow());
    writeFillingHistory(home.paths(), start);
    const auto forecast = SpaceHistory(home.paths()).forecast(start);
    ASSERT_TRUE(forecast && forecast->daysUntilFull);
    ASSERT_NEAR(*forecast->daysUntilFull, 9.6, 1e-6);
    // The title shows 9 for the 9.6-day forecast, so the days are cut down, not rounded.
    // bytesPerDay goes through saturatingTruncate before it is formatted.
    const std::pair<std::string, std::string> alert{
        "Disk predicted full in 9 days", "You're using ~" +
                                             ByteFormat::string(saturatingTruncate(forecast->bytesPerDay)) +
                                             "/day. Open ztv Kelvara to see what's growing."};

    tick(start);
    EXPECT_EQ(notes, Notes{alert});
    EXPECT_EQ(storedState().lastForecastAlert, start);
    EXPECT_TRUE(lines.empty());

    struct Case {
        std::chrono::seconds after;
        bool alerts;
    };
    // 259'200 seconds is exactly three days. At that point the alert is still held back, and it
    // fires one second later, so the gap must exceed three days.
    const Case cases[] = {{15min, false}, {259'200s, false}, {259'201s, true}};
    for (const auto& c : cases) {
        notes.clear();
        // The history is rewritten relative to each later time, so the newest sample stays half an
        // hour old and the pass adds none of its own.
        writeFillingHistory(home.paths(), start + c.after);
        tick(start + c.after);
        EXPECT_EQ(notes.size(), c.alerts ? 1u : 0u) << c.after.count();
    }
    // lastForecastAlert moves only when an alert fires, so it ends at the third case's time.
    EXPECT_EQ(storedState().lastForecastAlert, start + 259'201s);
}

TEST_F(ScheduledPass, GrowthSnapshotNeedsTheUserAwayAndNoBattery) {
    struct Case {
        std::optional<double> idle;
        std::optional<bool> onAC;
        std::chrono::seconds after; // since the first snapshot below
        bool snapshot;
    };
    const Date start = wholeSeconds(realNow());
    // Traced case by case: 300 seconds idle is not enough; 301 on battery is refused; unknown idle
    // is refused even on AC power; 301 with power unknown takes the first snapshot; 72'000 seconds
    // after it is too soon; 72'001 takes the second.
    const Case cases[] = {
        {300, std::nullopt, 0s, false}, {301, false, 0s, false},      {std::nullopt, true, 0s, false},
        {301, std::nullopt, 0s, true},  {4000, true, 72'000s, false}, {4000, true, 72'001s, true},
    };
    // taken counts the snapshots the cases expect so far, which the tracker's stored count must
    // match after each tick.
    std::size_t taken = 0;
    for (const auto& c : cases) {
        lines.clear();
        tick(start + c.after, std::nullopt, machine(c.onAC, c.idle));
        taken += c.snapshot ? 1 : 0;
        EXPECT_EQ(GrowthTracker(home.paths()).snapshots().size(), taken) << c.after.count();
        // Only a tick that takes a snapshot logs its single line. A refused one logs nothing.
        EXPECT_EQ(lines, (c.snapshot ? std::vector<std::string>{"Growth snapshot taken"}
                                     : std::vector<std::string>{}));
        if (c.snapshot) {
            EXPECT_EQ(storedState().lastGrowthSnapshot, start + c.after);
        }
    }
}

TEST_F(ScheduledPass, AnUnsavedGrowthSnapshotIsNotReportedAsTaken) {
    const Date start = wholeSeconds(realNow());
    // A directory at the snapshot file's path makes the save fail.
    std::filesystem::create_directories(GrowthTracker(home.paths()).url()); // the file cannot be written
    tick(start, std::nullopt, machine(true, 4000));
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 matches only at the start, so this checks a prefix.
    EXPECT_EQ(lines[0].rfind("Growth snapshot not saved: ", 0), 0u) << lines[0];
    // A failed save leaves lastGrowthSnapshot unset, so the next pass tries again.
    EXPECT_FALSE(storedState().lastGrowthSnapshot);
}

TEST_F(ScheduledPass, EditSavedDuringThePassSurvivesIt) {
    const std::string folder = home.oldLogFolder("Chatty");
    const ScheduleRule running = hourlyRule("Running", {CleanCategory::logs});
    const ScheduleRule removed = hourlyRule("Removed meanwhile", {CleanCategory::userCaches});
    saveRules({running, removed});

    ScheduleRule renamed = running;
    renamed.name = "Renamed meanwhile";
    renamed.maxRisk = Risk::review;
    const ScheduleRule added = made("Added meanwhile", ScheduleTrigger::daily(4, 0), {CleanCategory::trash});
    const Date now = realNow();
    // The log callback saves an edited rule list when the running line appears, after the rule has
    // started but before its result is stored.
    ScheduledRunner runner(home.paths(), [&](const std::string& line) {
        lines.push_back(line);
        if (line == "[Running] running (Every 1 hour)") {
            saveRules({renamed, added}); // the application saves an edit while the rule runs
        }
    });
    // Clearing notify leaves only the log callback, which saves the edit.
    runner.notify = {};
    runner.tick(now, std::nullopt, SystemState{});

    ASSERT_GE(lines.size(), 2u);
    EXPECT_FALSE(FS::exists(folder));
    // The expected file is the edited list, with only the running rule's lastRun and result filled
    // in. Its rename and maxRisk survive, the removed rule stays gone, and the added rule stays.
    renamed.lastRun = wholeSeconds(now);
    // lines[1] is the rule's bracketed name followed by the result, so cutting the prefix leaves
    // the stored lastResult.
    renamed.lastResult = lines[1].substr(std::string("[Running] ").size());
    EXPECT_EQ(storedRules(), (std::vector<ScheduleRule>{renamed, added}));
}

TEST_F(ScheduledPass, UnreadableRulesFileIsKeptAsideBeforeThePassListReplacesIt) {
    // A one-element array whose element lacks every rule field, so it cannot decode as a rule.
    const std::string text = "[{\"broken\": true}]";
    home.fileWithText("Library/Application Support/ztv Kelvara/rules.json", text);
    tick(realNow());
    // The rule that does not decode costs only itself: no built-in rules take its place, and the file
    // the pass replaced is kept.
    EXPECT_EQ(storedRules().size(), 0u);
    // keptAside lists the copies set beside the rules file. Exactly one holds the bytes the pass
    // replaced.
    const auto aside = test::keptAside(home.paths().rulesFile());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(*AtomicFile::read(aside[0]), text);
}

// Restores the process-wide flag that says whether someone sees the administrator queue.
struct ShownQueue {
    // The flag is process-wide, so the destructor turns it off and clears pending removals before
    // any other test runs.
    explicit ShownQueue(bool shown) { AdminQueue::shared().setShownToUser(shown); }
    ~ShownQueue() {
        AdminQueue::shared().setShownToUser(false);
        AdminQueue::shared().clear();
    }
};

// Every folder counts as one administrator rights may change, as the system's own folders do.
struct RightsEverywhere {
    // Declaring "/" as an administrator root makes every path count as needing those rights.
    test::AdminRoots rights{"/"};
};

// An unattended clean reports an administrator path as a failure. It never queues it or runs
// osascript, even when the queue is shown and the config would ask at once.
TEST_F(ScheduledPass, ItemsNeedingAdministratorRightsAreSkippedNeverQueuedOrPrompted) {
    tools.addOsascript();
    const ShownQueue shown(true); // even in a process that shows the queue
    AppConfig config;
    config.queueAdminRemovals = false; // which would otherwise ask for the password at once
    const ScanItem daemon(std::nullopt, ItemTarget::adminPath("/Library/LaunchDaemons/com.example.d.plist"),
                          4096, CleanCategory::securityThreats, Risk::review, "suspicious");
    const std::string log = home.fileWithText("Library/Logs/App/old.log", "old");
    const ScanItem logItem(std::nullopt, ItemTarget::path(log), 4096, CleanCategory::logs, Risk::safe, "old");

    // Both a dry run and a real run must give the same report. Only the real run can remove the
    // log, which is checked after the loop.
    for (const bool dryRun : {true, false}) {
        const CleanReport report = ScheduledRunner::cleanUnattended(
            home.paths(), config, {daemon, logItem}, TriggerSource::schedule("Nightly"), dryRun);
        EXPECT_EQ(report.failures,
                  (std::vector<CleanFailure>{CleanFailure{daemon.id, "needs administrator rights"}}));
        // freedBytes is the item's recorded size of 4096, not the size of the file on disk.
        EXPECT_EQ(report.freedBytes, 4096);
        EXPECT_EQ(report.deferredAdmin, 0);
    }
    EXPECT_FALSE(FS::exists(log));
    EXPECT_TRUE(AdminQueue::shared().pending().empty());
    EXPECT_TRUE(tools.calls("osascript").empty());
    // Two audit entries exist in all, and the newest is the daemon's failure, carrying the rule's
    // trigger.
    const auto entries = AuditLog(home.paths()).recent(10); // newest first
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].target, "/Library/LaunchDaemons/com.example.d.plist");
    EXPECT_FALSE(entries[0].success);
    EXPECT_EQ(entries[0].message, "needs administrator rights");
    EXPECT_EQ(entries[0].trigger, TriggerSource::schedule("Nightly"));
}

// With rights needed everywhere, a removal refused with EPERM is reported as needing administrator
// rights. The file stays and no prompt runs.
TEST_F(ScheduledPass, RefusedRemovalIsReportedWithoutAPasswordPrompt) {
    const RightsEverywhere rights;
    tools.addOsascript();
    AppConfig config;
    config.queueAdminRemovals = false;
    const std::string log = home.fileWithText("Library/Logs/App/old.log", "old");
    const ScanItem item(std::nullopt, ItemTarget::path(log), 4096, CleanCategory::logs, Risk::safe, "old");
    // The hook throws EPERM, so the removal is refused with a permission error.
    Cleaner::setRemovalHookForTesting([](const std::string&, const std::string&) -> bool {
        throw Error("Operation not permitted", EPERM);
    });
    const CleanReport report = ScheduledRunner::cleanUnattended(home.paths(), config, {item},
                                                                TriggerSource::schedule("Nightly"), false);
    EXPECT_EQ(report.failures,
              (std::vector<CleanFailure>{CleanFailure{item.id, "needs administrator rights"}}));
    EXPECT_TRUE(FS::exists(log));
    EXPECT_TRUE(tools.calls("osascript").empty());
}

// Even with the queue shown and a default config, the refused item is reported as a failure and
// nothing is deferred or queued.
TEST_F(ScheduledPass, RefusedRemovalIsNeverQueuedInAProcessThatShowsTheQueue) {
    const RightsEverywhere rights;
    const ShownQueue shown(true); // a rule run inside the app
    const std::string log = home.fileWithText("Library/Logs/App/old.log", "old");
    const ScanItem item(std::nullopt, ItemTarget::path(log), 4096, CleanCategory::logs, Risk::safe, "old");
    Cleaner::setRemovalHookForTesting([](const std::string&, const std::string&) -> bool {
        throw Error("Operation not permitted", EPERM);
    });
    const CleanReport report = ScheduledRunner::cleanUnattended(home.paths(), AppConfig{}, {item},
                                                                TriggerSource::schedule("Nightly"), false);
    Cleaner::setRemovalHookForTesting({});
    EXPECT_EQ(report.failures,
              (std::vector<CleanFailure>{CleanFailure{item.id, "needs administrator rights"}}));
    EXPECT_EQ(report.deferredAdmin, 0);
    EXPECT_TRUE(AdminQueue::shared().pending().empty());
    EXPECT_TRUE(FS::exists(log));
}

// An empty state writes as {} and absent dates are left out. A number where a date string belongs
// makes the whole load return nullopt, not a partial state.
TEST(AgentState, DatesAreLeftOutWhenAbsentAndUnreadableStateIsEmpty) {
    EXPECT_EQ(nlohmann::json(AgentState{}).dump(), "{}");
    const AgentState state{Date{std::chrono::seconds{1714533300}}, std::nullopt};
    // The date is written as an ISO-8601 UTC string under its own key, and reading it back gives
    // an equal state.
    EXPECT_EQ(nlohmann::json(state).dump(), R"({"lastForecastAlert":"2024-05-01T03:15:00Z"})");
    EXPECT_EQ(nlohmann::json(state).get<AgentState>(), state);
    test::TestHome home;
    const std::string file = ScheduledRunner::agentStateFile(home.paths());
    home.fileWithText("Library/Application Support/ztv Kelvara/agent-state.json",
                      R"({"lastForecastAlert": 5})");
    EXPECT_EQ(JSONStore::load<AgentState>(file), std::nullopt);
}

} // namespace
} // namespace vz
