/*
 * Tests for QuickBoost, which clears safe regenerable junk, optionally purges memory with
 * administrator rights, resets Quick Look previews, and reports what it freed and which steps
 * failed. The fixture swaps the external tools (vm_stat, sysctl, memory_pressure, qlmanage,
 * osascript) for scripted fakes and replaces QuickBoost's sleep with a recorder, so each run's
 * memory samples, pauses and tool calls can be checked exactly. Each test calls QuickBoost::run or
 * freeMemory and checks the BoostReport's step lines, failed-step indexes, byte counts and on-disk
 * effects. The static test hooks set in SetUp or inside a test are reset afterwards so they do not
 * leak into later tests.
 */
#include "VoradezEdad/Removal/QuickBoost.hpp"

#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/PrivilegedSession.hpp"
#include "VoradezEdad/Platform/VerifiedFolder.hpp"

#include "Support/FakeTools.hpp"
#include "Support/LockedItem.hpp"
#include "Support/RefusedRemovals.hpp"
#include "Support/TestHome.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vz {
namespace {

using namespace std::chrono_literals;
using Step = QuickBoost::Step;

// vm_stat with 4 KiB pages: the first call reports `before` active pages, every later call `after`.
std::string vmStatScript(const std::string& counterFile, int before, int after) {
    // Builds a printf command for a fake vm_stat report with a 4096-byte page size; wired (100)
    // and compressor (50) pages are fixed, so with active 1000 the expected reading is (1000 + 100
    // + 50) * 4096 bytes.
    auto output = [](int active) {
        return "printf 'Mach Virtual Memory Statistics: (page size of 4096 bytes)\\nPages active: " +
               std::to_string(active) + ".\\nPages wired down: 100.\\nPages occupied by compressor: 50.\\n'";
    };
    // The counter file holds the state between calls: the first call finds no file, creates it
    // with ": >" and prints `before`, and every later call sees the file and prints `after`. The
    // sample taken before the boost and the one taken after therefore differ.
    return "if [ -e '" + counterFile + "' ]; then " + output(after) + "; else : > '" + counterFile + "'; " +
           output(before) + "; fi\n";
}

// The exact AppleScript a boost with administrator rights must pass to osascript. The purge's exit
// status is saved and echoed at the end, because the later commands end in "|| true" and the
// script as a whole succeeds even when the purge failed.
constexpr const char* kAdminScript =
    "do shell script \"/usr/sbin/purge; purge_status=$?; /usr/bin/dscacheutil -flushcache; /usr/bin/killall "
    "-HUP mDNSResponder 2>/dev/null || true; /usr/bin/tmutil thinlocalsnapshots / 999999999999 4 2>/dev/null "
    "|| true; echo purge-status=$purge_status\" with administrator privileges with prompt \"ztv Kelvara "
    "quick "
    "boost\"";

class QuickBoostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Pauses are recorded instead of slept, so runs stay fast and a test can assert which
        // waits happened.
        QuickBoost::setSleepForTesting([this](std::chrono::milliseconds pause) { waits.push_back(pause); });
        // Active pages go from 1000 to 600 between the two samples, so a run that reads memory
        // frees 400 * 4096 bytes.
        tools.addScript("vm_stat", vmStatScript(home.root() + "/vm_stat.count", 1000, 600));
        // The swap reading: "used = 10.00M" is expected to give 10 * 1'048'576 bytes of swap.
        tools.add("sysctl", "total = 2048.00M  used = 10.00M  free = 2038.00M  (encrypted)\n");
        tools.add("memory_pressure", "System-wide memory free percentage: 70%\n");
        tools.add("qlmanage", "");
    }
    void TearDown() override {
        // The hooks are static, so they are reset here; otherwise the next test would inherit this
        // test's recorder and time-out.
        QuickBoost::setSleepForTesting({});
        QuickBoost::setToolTimeoutForTesting(std::nullopt);
    }

    // Ages the item and returns its path, so a creation call can be wrapped and its result kept in
    // one line.
    std::string aged(const std::string& path, std::chrono::seconds age) {
        test::TestHome::setAge(path, age);
        return path;
    }
    // Safe items of three of the five categories, and things a boost must leave alone.
    std::vector<std::string> populate() {
        // The folder is aged after its file is created, because adding the file updates the
        // folder's modification time.
        const std::string cacheFile = aged(home.file("Library/Caches/com.example.app/data", 100'000), 72h);
        const std::string cache = aged(home.path("Library/Caches/com.example.app"), 72h);
        aged(home.file("Library/Logs/OldApp/old.log", 5'000), 24h * 60);
        const std::string logs = aged(home.path("Library/Logs/OldApp"), 24h * 60);
        const std::string crash = aged(home.file("Library/Logs/DiagnosticReports/App.crash", 3'000), 72h);
        // Left at its creation time, so it is too young for a boost to offer.
        home.file("Library/Caches/com.example.fresh/data", 100'000); // too fresh to offer
        aged(home.file(".Trash/old.txt", 10'000), 24h * 30);         // the Trash is not junk here
        (void)cacheFile;
        // The order matters to later tests: junk[0] is the cache folder, junk[1] the logs folder
        // and junk[2] the crash report.
        return {cache, logs, crash};
    }
    // Sums allocated sizes; callers measure before the run, since the boost deletes these items.
    std::int64_t sizes(const std::vector<std::string>& paths) const {
        std::int64_t total = 0;
        for (const auto& path : paths) {
            total += FS::allocatedSize(path);
        }
        return total;
    }

    test::TestHome home;
    test::FakeTools tools{home.root() + "/tools"};
    std::vector<std::chrono::milliseconds> waits;
    std::vector<std::pair<Step, std::string>> progress;
    // Captures every progress callback as a (step, text) pair so its order can be compared.
    QuickBoost::Progress record = [this](Step step, const std::string& text) {
        progress.emplace_back(step, text);
    };
};

TEST_F(QuickBoostTest, WithoutAdministratorRightsTwoStepsAndNoPrompt) {
    const auto junk = populate();
    // Measured before the run, since the items are gone afterwards.
    const std::int64_t junkBytes = sizes(junk);
    // osascript exists here only so the test can prove a run without rights never calls it.
    tools.add("osascript", "");

    const BoostReport report = QuickBoost::run(home.paths(), AppConfig{}, false, record);

    // Without administrator rights there is no memory line, so the report holds only two steps.
    EXPECT_EQ(report.steps,
              (std::vector<std::string>{"Removed 3 junk items \u2014 " + ByteFormat::string(junkBytes),
                                        "Quick Look previews reset"}));
    EXPECT_FALSE(report.usedAdmin);
    EXPECT_TRUE(report.failedSteps.empty());
    EXPECT_TRUE(report.junkFailures.empty());
    EXPECT_TRUE(tools.calls("osascript").empty());
    EXPECT_EQ(tools.calls("qlmanage"), (std::vector<std::string>{"-r cache"}));
    for (const auto& path : junk) {
        EXPECT_FALSE(FS::exists(path)) << path;
    }
    EXPECT_TRUE(FS::exists(home.path("Library/Caches/com.example.fresh")));
    EXPECT_TRUE(FS::exists(home.path(".Trash/old.txt")));
    // Deleted outright, not quarantined.
    EXPECT_TRUE(FS::children(home.paths().quarantineDir()).empty());

    // 1150 pages of 4096 bytes, which is 4'710'400 bytes, before the boost.
    EXPECT_EQ(report.ramBefore, (1000 + 100 + 50) * 4096);
    EXPECT_EQ(report.ramAfter, (600 + 100 + 50) * 4096);
    // 1150 minus 750 pages leaves 400 pages, which is 1'638'400 bytes freed.
    EXPECT_EQ(report.ramFreedBytes, 400 * 4096);
    EXPECT_EQ(report.swapBefore, 10 * 1'048'576);
    EXPECT_EQ(report.swapAfter, 10 * 1'048'576);
    // One pause of 1500 ms is expected between the two memory samples.
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{1500ms}));
    // The memory step is still announced through progress even though no purge ran.
    EXPECT_EQ(progress, (std::vector<std::pair<Step, std::string>>{{Step::measuring, ""},
                                                                   {Step::junk, ""},
                                                                   {Step::memory, ""},
                                                                   {Step::caches, ""},
                                                                   {Step::done, ""}}));
}

TEST_F(QuickBoostTest, WithAdministratorRightsTheMemoryStepReportsThePurgeItself) {
    struct Case {
        const char* name;
        std::string osascript; // the fake's body
        std::string line;
        bool usedAdmin;
    };
    const Case cases[] = {
        {"purged", "echo purge-status=0\n", "Memory purged, DNS cache flushed, local snapshots thinned",
         true},
        // The script itself succeeds (its last commands end in "|| true"), yet the purge failed.
        {"purge failed", "echo purge-status=1\n", "Memory purge failed", false},
        {"no status", "echo done\n", "Memory purge failed", false},
        {"cancelled", "echo 'User canceled. (-128)' >&2; exit 1\n",
         "Skipped memory purge (no password given)", false},
        // The prompt left open until the runner's time-out.
        {"timed out", "exec sleep 30\n", "Skipped memory purge (no password given)", false},
    };
    // A one-second time-out makes the "timed out" case, which sleeps for 30 seconds, end after
    // about a second.
    QuickBoost::setToolTimeoutForTesting(1);
    // No junk is populated, so every case starts with "No regenerable junk to remove" and the
    // memory line is step 1.
    for (const auto& c : cases) {
        tools.addScript("osascript", c.osascript);
        const BoostReport report = QuickBoost::run(home.paths(), AppConfig{}, true);
        EXPECT_EQ(report.steps, (std::vector<std::string>{"No regenerable junk to remove", c.line,
                                                          "Quick Look previews reset"}))
            << c.name;
        EXPECT_EQ(report.usedAdmin, c.usedAdmin) << c.name;
        // Only a purge that ran and succeeded is told as done; the panel marks the others failed.
        EXPECT_EQ(report.failedSteps, c.usedAdmin ? std::vector<std::size_t>{} : std::vector<std::size_t>{1})
            << c.name;
        EXPECT_EQ(report.failed(1), !c.usedAdmin) << c.name;
        EXPECT_FALSE(report.failed(0)) << c.name;
    }
    const auto calls = tools.calls("osascript");
    // One prompt per case: none of the five runs reuses an earlier grant.
    ASSERT_EQ(calls.size(), std::size(cases));
    // The script reaches osascript as a single "-e" argument.
    EXPECT_EQ(calls.front(), std::string("-e ") + kAdminScript);
    EXPECT_EQ(QuickBoost::adminScript(), kAdminScript);
}

// A tool that fails, hangs, is missing or prints noise: the step that ran it is told as not done, with
// why in words; only a tool that succeeded earns its check mark.
TEST_F(QuickBoostTest, AStepIsDoneOnlyWhenItsToolSucceeded) {
    QuickBoost::setToolTimeoutForTesting(1);
    struct Case {
        const char* name;
        // The same body is given to both tools, so one case can check how a failure is worded for
        // each step.
        std::optional<std::string> script; // both tools' body; absent: neither tool exists
        std::string memory;
        std::string quickLook;
        std::vector<std::size_t> failed;
    };
    const Case cases[] = {
        {"fails",
         "echo '0:10: execution error: An error of type -2700 has occurred. (-2700)' >&2; exit 1\n",
         "Skipped memory purge (couldn't ask for the password: osascript said \u201C0:10: execution error: "
         "An error of type -2700 has occurred. (-2700)\u201D)",
         "Quick Look previews not reset (qlmanage said \u201C0:10: execution error: An error of type -2700 "
         "has occurred. (-2700)\u201D)",
         {1, 2}},
        // Left open until the time-out: a prompt nobody answered.
        {"hangs",
         "exec sleep 30\n",
         "Skipped memory purge (no password given)",
         "Quick Look previews not reset (qlmanage timed out after 1s)",
         {1, 2}},
        {"missing",
         std::nullopt,
         "Skipped memory purge (couldn't ask for the password: osascript is not on this system)",
         "Quick Look previews not reset (qlmanage is not on this system)",
         {1, 2}},
        // Noise with status 0: the purge's own status never came, while the reset's tool succeeded.
        {"noise",
         "printf '\\001\\377\\376,\\177\\002,\\200 garbage'\n",
         "Memory purge failed",
         "Quick Look previews reset",
         {1}},
    };
    for (const auto& c : cases) {
        for (const char* tool : {"osascript", "qlmanage"}) {
            // Both fakes are removed before each case, so the "missing" case leaves neither tool
            // on the system.
            std::filesystem::remove(tools.folder() + "/" + tool);
            if (c.script) {
                tools.addScript(tool, *c.script);
            }
        }
        const BoostReport report = QuickBoost::run(home.paths(), AppConfig{}, true);
        EXPECT_EQ(report.steps,
                  (std::vector<std::string>{"No regenerable junk to remove", c.memory, c.quickLook}))
            << c.name;
        // Steps 1 (memory) and 2 (Quick Look) fail independently; only "noise" lets qlmanage's
        // status 0 count as success.
        EXPECT_EQ(report.failedSteps, c.failed) << c.name;
        EXPECT_FALSE(report.usedAdmin) << c.name;
    }
}

// Junk the clean could not remove leaves the junk step marked failed, saying how many stayed and the first
// reason, and the report carries every failure; what did go is counted as before.
TEST_F(QuickBoostTest, AJunkStepWithFailuresSaysWhatStayedAndIsMarkedFailed) {
    struct Case {
        const char* name;
        bool locked; // a cache file and the crash report locked on disk; else the remover refuses them
    };
    const Case cases[] = {{"refused by the remover", false}, {"files locked on disk", true}};
    for (const Case& c : cases) {
        // Each case starts from fresh junk, since the previous case deleted the logs and may have
        // left locked items behind.
        std::filesystem::remove_all(home.path("Library")); // each case on its own junk
        const auto junk = populate();
        // The logs folder is the only one left removable, which is why the expected line says
        // "Removed 1 junk item".
        const std::vector<std::string> kept{junk[0], junk[2]}; // the cache folder and the crash report
        std::optional<test::LockedItem> inCache;
        std::optional<test::LockedItem> crash;
        std::optional<test::RefusedRemovals> refused;
        if (c.locked) {
            inCache.emplace(home.path("Library/Caches/com.example.app/data"));
            crash.emplace(junk[2]);
            // Locking can fail without root or on a file system that drops the attribute; that
            // case is then reported as skipped and left out.
            if (!inCache->locked() || !crash->locked()) {
                std::cout << "[  SKIPPED ] " << c.name << ": the immutable attribute needs root on a file "
                          << "system that keeps it\n";
                continue;
            }
        } else {
            // The remover is made to refuse exactly the kept paths, giving the same failures
            // without touching attributes on disk.
            refused.emplace(kept);
        }
        const BoostReport report = QuickBoost::run(home.paths(), AppConfig{}, false);

        std::vector<std::string> failed;
        for (const auto& failure : report.junkFailures) {
            failed.push_back(failure.itemID);
            EXPECT_NE(failure.message.find("Operation not permitted"), std::string::npos)
                << c.name << ": " << failure.message;
        }
        // Each failure's itemID is the item's path, reported in scan order.
        EXPECT_EQ(failed, kept) << c.name;
        ASSERT_FALSE(report.junkFailures.empty()) << c.name;
        ASSERT_EQ(report.steps.size(), 2u) << c.name;
        // Format: the removed count and bytes, then how many stayed and the first failure's
        // message.
        EXPECT_EQ(report.steps[0], "Removed 1 junk item \u2014 " + ByteFormat::string(report.diskFreedBytes) +
                                       "; " + std::to_string(report.junkFailures.size()) +
                                       " couldn\u2019t be removed: " + report.junkFailures.front().message)
            << c.name;
        if (c.locked) {
            // The failure names "data", the locked file inside the cache folder, rather than the
            // folder itself.
            EXPECT_EQ(report.junkFailures.front().message,
                      "Couldn\u2019t remove \u201cdata\u201d: Operation not permitted.");
        }
        // Only the junk step is marked failed; the Quick Look step at index 1 still succeeds.
        EXPECT_EQ(report.failedSteps, (std::vector<std::size_t>{0})) << c.name;
        EXPECT_TRUE(report.failed(0)) << c.name;
        EXPECT_FALSE(report.failed(1)) << c.name;
        for (const auto& path : kept) {
            EXPECT_TRUE(FS::exists(path)) << c.name << ": " << path;
        }
        EXPECT_FALSE(FS::exists(junk[1])) << c.name;
    }
}

// Memory that could not be read is said to be unread, never a reading of zero bytes.
// Junk another remover took between the scan and the boost's clean is not counted as removed by it.
TEST_F(QuickBoostTest, JunkAlreadyGoneIsNotCountedAsRemoved) {
    const auto junk = populate();
    const std::string taken = junk.front();
    // Runs when VerifiedFolder handles a path, so the cache folder vanishes after the scan but
    // before the boost removes it.
    VerifiedFolder::setHookForTesting([&](const std::string& path) {
        if (path == taken) {
            std::filesystem::remove_all(path);
        }
    });
    const BoostReport report = QuickBoost::run(home.paths(), AppConfig{}, false);
    // Reset at once so no later removal in this or another test is affected.
    VerifiedFolder::setHookForTesting({});
    EXPECT_FALSE(FS::exists(taken));
    ASSERT_FALSE(report.steps.empty());
    // rfind with position 0 checks for a prefix: only the two items the boost removed itself are
    // counted.
    EXPECT_EQ(report.steps[0].rfind("Removed 2 junk items \u2014 ", 0), 0u) << report.steps[0];
}

TEST_F(QuickBoostTest, MemoryIsReadOnlyWhenBothSamplesWereTaken) {
    struct Case {
        const char* name;
        std::optional<std::string> vmStat; // the fake's body; absent: no vm_stat
        bool read;
    };
    // Memory is read only when both the sample before and the sample after parse; a missing tool,
    // a failure, noise or a lost second sample all leave it unread.
    const Case cases[] = {
        {"both samples", vmStatScript(home.root() + "/both.count", 1000, 600), true},
        {"missing", std::nullopt, false},
        {"fails", "exit 1\n", false},
        {"noise with status 0", "printf '\\001\\377 no counters here\\n'\n", false},
        {"only the first sample",
         "if [ -e '" + home.root() + "/first' ]; then exit 1; fi\n: > '" + home.root() +
             "/first'\nprintf 'header\\nPages active: 10.\\n'\n",
         false},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(tools.folder() + "/vm_stat");
        if (c.vmStat) {
            tools.addScript("vm_stat", *c.vmStat);
        }
        const BoostReport report = QuickBoost::run(home.paths(), AppConfig{}, false);
        EXPECT_EQ(report.memoryRead, c.read) << c.name;
        // An unread memory reading reports zero bytes freed rather than a false difference.
        EXPECT_EQ(report.ramFreedBytes, c.read ? 400 * 4096 : 0) << c.name;
    }
}

TEST_F(QuickBoostTest, QuarantineEverythingKeepsTheConfiguredDisposal) {
    const auto junk = populate();
    AppConfig config;
    // Items are still removed from their places, but into the quarantine instead of being deleted
    // outright.
    config.quarantineEverything = true;
    const BoostReport report = QuickBoost::run(home.paths(), config, false);
    ASSERT_EQ(report.steps.size(), 2u);
    EXPECT_EQ(report.steps[0].rfind("Removed 3 junk items \u2014 ", 0), 0u) << report.steps[0];
    for (const auto& path : junk) {
        EXPECT_FALSE(FS::exists(path)) << path;
    }
    // The whole boost's items end up in a single entry of the quarantine folder.
    EXPECT_EQ(FS::children(home.paths().quarantineDir()).size(), 1u);
}

TEST_F(QuickBoostTest, MissingSamplesCountAsNoChange) {
    // The first sample exists, the second fails: nothing counts as freed.
    tools.addScript("vm_stat", "if [ -e '" + home.root() + "/once' ]; then exit 1; fi\n: > '" + home.root() +
                                   "/once'\nprintf 'header\\nPages active: 10.\\n'\n");
    // sysctl fails with status 1, so the swap reading is expected to be zero.
    tools.add("sysctl", "", 1);
    const BoostReport after = QuickBoost::run(home.paths(), AppConfig{}, false);
    // The output has no page-size header, and the expected reading uses 16384-byte pages; the
    // failed second sample repeats the first.
    EXPECT_EQ(after.ramBefore, 10 * 16384);
    EXPECT_EQ(after.ramAfter, 10 * 16384);
    EXPECT_EQ(after.ramFreedBytes, 0);
    EXPECT_EQ(after.swapBefore, 0);

    // Memory that grew during the boost frees nothing, never a negative amount.
    tools.addScript("vm_stat", vmStatScript(home.root() + "/grew.count", 100, 900));
    const BoostReport grew = QuickBoost::run(home.paths(), AppConfig{}, false);
    EXPECT_EQ(grew.ramFreedBytes, 0);

    // A volume that cannot be read at the start counts as unchanged, whatever the second reading gives.
    const Paths late(home.root() + "/late-home");
    QuickBoost::setSleepForTesting(
        [&](std::chrono::milliseconds) { std::filesystem::create_directories(late.home); });
    // Precondition: the first reading really has nothing to read.
    ASSERT_FALSE(FS::volumeSpace(late.home));
    const BoostReport unmeasured = QuickBoost::run(late, AppConfig{}, false);
    const auto second = FS::volumeSpace(late.home);
    ASSERT_TRUE(second);
    ASSERT_GT(second->free, 0);
    // A readable second reading with free space still adds nothing, because the first was missing.
    EXPECT_EQ(unmeasured.diskFreedBytes, 0);
}

// Other programs write and delete on the same volume while a boost runs; the boost counts only what it
// removed itself.
TEST_F(QuickBoostTest, DiskFreedIsWhatTheBoostDeletedNotTheVolumesChange) {
    constexpr std::int64_t otherBytes = 32 * 1024 * 1024;
    struct Case {
        const char* name;
        bool junk;
        bool otherFrees; // the other program deletes a file of its own, else it writes one
    };
    const Case cases[] = {
        {"no junk, another program frees space", false, true},
        {"junk, another program fills space", true, false},
    };
    for (const Case& c : cases) {
        const std::string other = home.root() + "/other-program.bin";
        if (c.otherFrees) {
            // In the freeing case the other program's file exists before the boost, so it can be
            // deleted during it.
            home.file("../other-program.bin", otherBytes);
        }
        const std::int64_t junkBytes = c.junk ? sizes(populate()) : 0;
        // The hook runs in the pause between samples, changing the volume's free space by 32 MiB
        // while the boost runs.
        QuickBoost::setSleepForTesting([&](std::chrono::milliseconds) {
            if (c.otherFrees) {
                std::filesystem::remove(other);
            } else {
                home.file("../other-program.bin", otherBytes);
            }
        });
        const BoostReport report = QuickBoost::run(home.paths(), AppConfig{}, false);
        // The freed bytes equal only the junk's measured size, whatever the volume's free space
        // did.
        EXPECT_EQ(report.diskFreedBytes, junkBytes) << c.name;
        EXPECT_EQ(report.steps.front(), c.junk
                                            ? "Removed 3 junk items \u2014 " + ByteFormat::string(junkBytes)
                                            : "No regenerable junk to remove")
            << c.name;
        // Removes the other program's file so the next case starts with the same volume state.
        std::filesystem::remove(other);
    }
}

TEST(QuickBoost, Headline) {
    struct Case {
        std::int64_t ram;
        std::int64_t disk;
        std::string headline;
    };
    // RAM and disk amounts are named only when non-zero, joined by a middle dot when both are.
    const Case cases[] = {
        {0, 0, "Already running lean"},
        {0, 2'000'000, ByteFormat::string(2'000'000) + " disk freed"},
        {3'000'000, 0, ByteFormat::string(3'000'000) + " RAM freed"},
        {3'000'000, 2'000'000,
         ByteFormat::string(3'000'000) + " RAM \u00B7 " + ByteFormat::string(2'000'000) + " disk freed"},
    };
    for (const auto& c : cases) {
        BoostReport report;
        report.ramFreedBytes = c.ram;
        report.diskFreedBytes = c.disk;
        EXPECT_EQ(report.headline(), c.headline);
    }
    EXPECT_EQ(BoostReport().headline(), "Already running lean");

    // A boost whose junk stayed freed nothing, and says so rather than that all was lean already.
    BoostReport failed;
    failed.steps = {"Removed 0 junk items", "Freed memory"};
    failed.failedSteps = {0};
    EXPECT_EQ(failed.headline(), "Nothing freed");
    failed.diskFreedBytes = 2'000'000;
    EXPECT_EQ(failed.headline(), ByteFormat::string(2'000'000) + " disk freed");
}

// The line said of a boost counts its failed steps beside what it freed, and never reads as a success.
TEST(QuickBoost, OutcomeSaysWhatFailed) {
    struct Case {
        std::vector<std::size_t> failed;
        std::int64_t disk;
        std::string outcome;
    };
    const std::string freed = ByteFormat::string(1'500'000) + " disk freed";
    // The outcome adds the count of failed steps to the headline; all three failing reads "every
    // step failed", with or without bytes freed.
    const Case cases[] = {
        {{}, 1'500'000, freed},
        {{}, 0, "Already running lean"},
        {{2}, 1'500'000, freed + "; 1 step failed"},
        {{1, 2}, 1'500'000, freed + "; 2 steps failed"},
        {{0, 1, 2}, 1'500'000, freed + "; every step failed"},
        {{0, 1, 2}, 0, "Nothing freed; every step failed"},
        {{1}, 0, "Nothing freed; 1 step failed"},
    };
    for (const auto& c : cases) {
        BoostReport report;
        report.steps = {"Removed 3 junk items", "Memory purge failed", "Quick Look previews not reset"};
        report.failedSteps = c.failed;
        report.diskFreedBytes = c.disk;
        EXPECT_EQ(report.outcome(), c.outcome) << c.failed.size() << " failed, " << c.disk;
    }
}

TEST(QuickBoost, StepTexts) {
    // Each step has a display text with a Unicode ellipsis; rawValue and stepFromRaw must
    // round-trip them.
    const std::pair<Step, const char*> steps[] = {
        {Step::measuring, "Reading memory and disk\u2026"},
        {Step::junk, "Clearing regenerable junk\u2026"},
        {Step::memory, "Reclaiming memory\u2026"},
        {Step::caches, "Resetting previews and DNS\u2026"},
        {Step::done, "Done"},
    };
    for (const auto& [step, text] : steps) {
        EXPECT_EQ(QuickBoost::rawValue(step), text);
        EXPECT_EQ(QuickBoost::stepFromRaw(text), step);
    }
    // Three ASCII dots do not match, so the lookup is exact.
    EXPECT_FALSE(QuickBoost::stepFromRaw("Reading memory and disk..."));
}

TEST(QuickBoost, ExactlyTheFiveRegenerableCategoriesAndOnlySafeItems) {
    using C = CleanCategory;
    // A boost looks only at these five categories.
    EXPECT_EQ(QuickBoost::categories(),
              (std::set<C>{C::userCaches, C::logs, C::crashReports, C::savedAppState, C::mailDownloads}));

    // Builds a minimal scan item whose path is also its id, with a chosen category and risk.
    auto item = [](const std::string& path, C category, Risk risk) {
        return ScanItem(std::nullopt, ItemTarget::path(path), 10, category, risk, "why", std::nullopt);
    };
    const std::vector<CategoryResult> results{
        {C::userCaches, {item("/a", C::userCaches, Risk::safe), item("/b", C::userCaches, Risk::review)}, {}},
        {C::logs, {item("/c", C::logs, Risk::caution), item("/d", C::logs, Risk::safe)}, {}},
    };
    std::vector<std::string> kept;
    // safeItems keeps only Risk::safe items from every category and preserves their order, so "/b"
    // (review) and "/c" (caution) are dropped.
    for (const auto& found : QuickBoost::safeItems(results)) {
        kept.push_back(found.id);
    }
    EXPECT_EQ(kept, (std::vector<std::string>{"/a", "/d"}));
}

class QuickBoostMemoryTest : public QuickBoostTest {
protected:
    PrivilegedSession session{PrivilegedSession::Options{home.home(), {}, 1800, 20, std::nullopt, 1}};
};

TEST_F(QuickBoostMemoryTest, FreeMemoryPurgesThroughTheSession) {
    // The prompt "succeeds" but no helper answers, so the session falls back to a one-time purge.
    tools.add("osascript", "");
    // Frees memory through the session; the fake prompt prints nothing, so the session ends up
    // running the one-time purge.
    const auto freed = QuickBoost::freeMemory(session);
    EXPECT_TRUE(freed.ok);
    EXPECT_EQ(freed.freed, 400 * 4096);
    // freeMemory pauses 1200 ms between its samples, unlike the 1500 ms of a full run.
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{1200ms}));
    const auto calls = tools.calls("osascript");
    ASSERT_FALSE(calls.empty());
    // The last prompt call carries the purge command.
    EXPECT_NE(calls.back().find("/usr/sbin/purge"), std::string::npos) << calls.back();
}

TEST_F(QuickBoostMemoryTest, ACancelledPromptIsNotOkButStillMeasured) {
    // osascript exits 1 with the user's cancel message on standard error.
    tools.add("osascript", "", 1, "User canceled. (-128)");
    const auto freed = QuickBoost::freeMemory(session);
    EXPECT_FALSE(freed.ok);
    EXPECT_TRUE(freed.cancelled);
    // The samples are still taken around the cancelled prompt, so the 400-page drop is reported.
    EXPECT_EQ(freed.freed, 400 * 4096);
}

// Only the user's cancel is "no password given"; a prompt tool that broke down says why.
TEST_F(QuickBoostMemoryTest, AFailedPromptToolIsNoCancelAndSaysWhy) {
    struct Case {
        const char* name;
        std::optional<std::string> script; // absent: no osascript
        std::string reason;
    };
    const Case cases[] = {
        {"fails", "echo 'execution error: An error of type -2700 has occurred. (-2700)' >&2; exit 1\n",
         "execution error: An error of type -2700 has occurred. (-2700)"},
        {"missing", std::nullopt,
         "Administrator rights are not available: the system has no password prompt (osascript)"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(tools.folder() + "/osascript");
        if (c.script) {
            tools.addScript("osascript", *c.script);
        }
        // Run with the home folder as well; a prompt tool that fails or is missing is not treated
        // as a cancel and gives its own reason.
        const auto freed = QuickBoost::freeMemory(session, home.home());
        EXPECT_FALSE(freed.ok) << c.name;
        EXPECT_FALSE(freed.cancelled) << c.name;
        // A failing tool passes its error text through as the reason; a missing one names
        // osascript as the absent password prompt.
        EXPECT_EQ(freed.reason, c.reason) << c.name;
    }
}

} // namespace
} // namespace vz
