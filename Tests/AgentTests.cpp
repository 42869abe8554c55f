#include "Support/AgentProcess.hpp"
#include "Support/HostileFiles.hpp"
#include "Support/LockedItem.hpp"
#include "Support/OtherUser.hpp"
#include "Support/StoreFiles.hpp"

#include "VoradezEdad/Automation/GrowthTracker.hpp"
#include "VoradezEdad/Automation/ScheduleRule.hpp"
#include "VoradezEdad/Base/Text.hpp"

#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"
#include "VoradezEdad/Removal/AuditLog.hpp"
#include "VoradezEdad/Removal/Quarantine.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <list>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace vz {
namespace {

using namespace std::chrono_literals;

using Outcome = test::AgentRun;

// A fake home with its own fake tools; calling it runs the agent there.
class Agent {
public:
    Agent() : tools_(home_.root() + "/tools") {}

    test::TestHome& home() { return home_; }
    test::FakeTools& tools() { return tools_; }

    Outcome operator()(std::vector<std::string> args) const {
        return test::runAgent(home_, tools_, std::move(args));
    }

private:
    test::TestHome home_;
    test::FakeTools tools_;
};

const std::string help =
    "ztv Kelvara agent\n"
    "  run-scheduled | run-rule <name> | scan [--json] | clean --category <c> [--max-risk r] "
    "[--dry-run]\n"
    "  forecast | growth [days] | quarantine list|restore <id>|purge <id> | rules\n"
    "  shred-watch | shred-now | shred-history\n";

// Three downloads nobody opened for 400 days.
std::vector<std::string> oldDownloads(test::TestHome& home) {
    std::vector<std::string> files;
    for (const char* name : {"a.pdf", "b.zip", "c.txt"}) {
        files.push_back(home.fileWithText(std::string("Downloads/") + name, std::string("bytes of ") + name));
        test::TestHome::setAge(files.back(), std::chrono::hours(24 * 400));
    }
    return files;
}

// A cache nobody touched for ten days, big enough to be offered: Library/Caches/<name>.
std::string oldCache(test::TestHome& home, const std::string& name) {
    const std::string folder = home.path("Library/Caches/" + name);
    test::TestHome::setAge(home.fileWithText("Library/Caches/" + name + "/blob", std::string(100'000, 'c')),
                           std::chrono::hours(240));
    test::TestHome::setAge(folder, std::chrono::hours(240));
    return folder;
}

TEST(Agent, HelpIsAskedForAndAnUnknownCommandIsRefused) {
    REQUIRE_BUILT_AGENT();
    Agent agent;
    struct Case {
        std::vector<std::string> args;
        int status;
        bool onStandardOutput;
    };
    const Case cases[] = {
        {{}, 0, true},
        {{"help"}, 0, true},
        {{"--help"}, 0, true},
        {{"frobnicate"}, 2, false},
        {{"Scan", "x"}, 2, false},
        {{"help", "scan"}, 2, false},
    };
    for (const auto& c : cases) {
        const Outcome run = agent(c.args);
        const std::string label = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(run.status, c.status) << label;
        EXPECT_EQ(run.out, c.onStandardOutput ? help : "") << label;
        EXPECT_EQ(run.err, c.onStandardOutput ? "" : help) << label;
    }
}

TEST(Agent, CleanWithoutAValidCategoryListsTheCategories) {
    REQUIRE_BUILT_AGENT();
    Agent agent;
    const std::string expected = "Categories: userCaches, logs, crashReports, trash, savedAppState, "
                                 "mailDownloads, iosBackups, iosUpdates, "
                                 "oldDownloads, installers, largeOldFiles, xcode, simulators, "
                                 "projectArtifacts, packageCaches, docker, "
                                 "duplicates, similarPhotos, cloudLocalCopies, securityThreats, appBundle, "
                                 "appLeftovers, orphanedLeftovers\n";
    const std::vector<std::vector<std::string>> calls = {{"clean", "--category", "Logs"},
                                                         {"clean", "--dry-run"}};
    for (const auto& args : calls) {
        const Outcome run = agent(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, expected);
    }
}

// A typo never runs a command: each form below is refused with the usage before anything runs, and the
// cache the valid command would remove stays.
TEST(Agent, ArgumentsACommandDoesNotTakeAreRefusedBeforeAnythingRuns) {
    REQUIRE_BUILT_AGENT();
    Agent agent;
    const std::string cache = oldCache(agent.home(), "com.example.cache");
    const std::string clean = "usage: clean --category <c> [--max-risk r] [--dry-run]\n";
    const std::string quarantine = "usage: quarantine list|restore <id>|purge <id>\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"clean", "--category", "userCaches", "--dryrun"}, clean},
        {{"clean", "--category", "userCaches", "--dry-run=yes"}, clean},
        {{"clean", "--category", "userCaches", "-n"}, clean},
        {{"clean", "--category", "userCaches", "now"}, clean},
        {{"clean", "--category", "userCaches", "--category", "logs"}, clean},
        {{"clean", "--category", "userCaches", "--max-risk", "--dry-run"}, clean},
        // A risk level that is none of the three would quietly have meant "safe".
        {{"clean", "--category", "userCaches", "--max-risk", "bogus"}, clean},
        {{"clean", "--category", "userCaches", "--max-risk", "Review"}, clean},
        {{"clean", "--category", "userCaches", "--max-risk", ""}, clean},
        {{"clean", "--category=userCaches"}, clean},
        {{"scan", "--jsn"}, "usage: scan [--json]\n"},
        {{"quarantine", "bogus"}, quarantine},
        {{"quarantine", "list", "all"}, quarantine},
        {{"quarantine", "restore"}, "usage: quarantine restore <id>\n"},
        {{"quarantine", "purge"}, "usage: quarantine purge <id>\n"},
        {{"run-rule", "--dry-run", "Weekly deep clean"}, "usage: run-rule <name|uuid>\n"},
        {{"run-scheduled", "--dry-run"}, "usage: run-scheduled\n"},
        {{"growth", "abc"}, "usage: growth [days] [--snapshot]\n"},
        {{"shred-now", "--force"}, "usage: shred-now\n"},
    };
    for (const auto& c : cases) {
        const Outcome run = agent(c.args);
        std::string label;
        for (const auto& word : c.args) {
            label += word + " ";
        }
        EXPECT_EQ(run.status, 2) << label;
        EXPECT_EQ(run.out, "") << label;
        EXPECT_EQ(run.err, c.err) << label;
        EXPECT_TRUE(FS::exists(cache)) << label;
    }
    EXPECT_FALSE(FS::exists(agent.home().paths().auditFile()));
    EXPECT_FALSE(FS::exists(agent.home().paths().rulesFile()));
    EXPECT_FALSE(FS::exists(GrowthTracker(agent.home().paths()).url()));

    // The forms meant: a dry run leaves the cache, a clean removes it.
    Outcome run = agent({"clean", "--category", "userCaches", "--dry-run"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Text::startsWith(run.out, "Would free ")) << run.out;
    EXPECT_TRUE(FS::exists(cache));
    run = agent({"clean", "--dry-run", "--max-risk", "safe", "--category", "userCaches"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(FS::exists(cache));
    run = agent({"clean", "--category", "userCaches"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Text::startsWith(run.out, "Freed ")) << run.out;
    EXPECT_FALSE(FS::exists(cache));
}

// Settings that did not read may have held the protection: a clean then removes nothing, says why and
// fails, whatever the damage. The protected cache survives each; with good settings only it survives.
TEST(Agent, CleanRemovesNothingOnSettingsItCouldNotRead) {
    REQUIRE_BUILT_AGENT();
    const std::string good =
        R"({"protectedPaths": ["~/Downloads/keep", "~/Library/Caches/com.important"], "logAgeDays": 3})";
    const std::string whole = "Nothing was removed: the settings file couldn\u2019t be read.\n";
    const auto member = [](const std::string& name) {
        return "Nothing was removed: some settings couldn\u2019t be read (" + name + ").\n";
    };
    struct Case {
        std::string label;
        std::string text; // the settings file
        enum { file, link, pipe } kind;
        std::string out;
    };
    const Case cases[] = {
        {"a bad element", R"({"protectedPaths": ["~/Downloads/keep", "~/Library/Caches/com.important", 5]})",
         Case::file, member("protectedPaths")},
        {"null", R"({"protectedPaths": null})", Case::file, member("protectedPaths")},
        {"one text for the list", R"({"protectedPaths": "~/Library/Caches/com.important"})", Case::file,
         member("protectedPaths")},
        {"another member mistyped",
         R"({"protectedPaths": ["~/Library/Caches/com.important"], "logAgeDays": "3"})", Case::file,
         member("logAgeDays")},
        {"no day of retention", R"({"quarantineRetentionDays": 0})", Case::file,
         member("quarantineRetentionDays")},
        {"a negative retention", R"({"quarantineRetentionDays": -1})", Case::file,
         member("quarantineRetentionDays")},
        {"a retention past sixty days", R"({"quarantineRetentionDays": 61})", Case::file,
         member("quarantineRetentionDays")},
        {"a retention of part of a day", R"({"quarantineRetentionDays": 1.5})", Case::file,
         member("quarantineRetentionDays")},
        {"a comment", "// mine\n" + good, Case::file, whole},
        {"a trailing comma", good.substr(0, good.size() - 1) + ",}", Case::file, whole},
        {"a stray byte", good + "\xff", Case::file, whole},
        {"empty", "", Case::file, whole},
        {"a link to good settings", good, Case::link, whole},
        {"a pipe", "", Case::pipe, whole},
    };
    for (const auto& c : cases) {
        Agent agent;
        const std::string important = oldCache(agent.home(), "com.important");
        const std::string other = oldCache(agent.home(), "com.other");
        const Paths& paths = agent.home().paths();
        if (c.kind == Case::file) {
            agent.home().fileWithText("Library/Application Support/ztv Kelvara/config.json", c.text);
        } else if (c.kind == Case::link) {
            std::filesystem::create_directories(paths.supportDir());
            std::filesystem::create_symlink(agent.home().fileWithText("elsewhere.json", c.text),
                                            paths.configFile());
        } else {
            test::makePipe(paths.configFile());
        }
        const Outcome run = agent({"clean", "--category", "userCaches"});
        EXPECT_EQ(run.status, 1) << c.label;
        EXPECT_EQ(run.out, c.out) << c.label;
        EXPECT_TRUE(FS::exists(important)) << c.label;
        EXPECT_TRUE(FS::exists(other)) << c.label;
        // Reading the settings moved nothing: the file is the app's to set aside when it tells the user.
        EXPECT_TRUE(test::keptAside(paths.configFile()).empty()) << c.label;
        EXPECT_FALSE(FS::exists(paths.auditFile())) << c.label;
    }
    Agent agent;
    const std::string important = oldCache(agent.home(), "com.important");
    const std::string other = oldCache(agent.home(), "com.other");
    agent.home().fileWithText("Library/Application Support/ztv Kelvara/config.json", good);
    const Outcome run = agent({"clean", "--category", "userCaches"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(FS::exists(important));
    EXPECT_FALSE(FS::exists(other));
}

// The activity log is never written through a link: the link is set aside and the file it names is left.
TEST(Agent, ACleanWritesNoLogThroughALink) {
    REQUIRE_BUILT_AGENT();
    Agent agent;
    oldCache(agent.home(), "com.example.cache");
    const std::string victim = agent.home().fileWithText("victim.txt", "mine\n");
    const Paths& paths = agent.home().paths();
    std::filesystem::create_directories(paths.supportDir());
    std::filesystem::create_symlink(victim, paths.auditFile());
    const Outcome run = agent({"clean", "--category", "userCaches"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(*AtomicFile::read(victim), "mine\n");
    EXPECT_FALSE(std::filesystem::is_symlink(paths.auditFile()));
    EXPECT_EQ(AuditLog(paths).recent(10).size(), 1u);
    EXPECT_EQ(test::keptAside(paths.auditFile()).size(), 1u);
}

// A clean whose record cannot be written to the activity log says so and fails; the clean itself is done.
TEST(Agent, ACleanWhoseLogCannotBeWrittenSaysSoAndFails) {
    REQUIRE_BUILT_AGENT();
    Agent agent;
    const std::string cache = oldCache(agent.home(), "com.example.cache");
    test::makePipe(agent.home().paths().auditFile());
    const Outcome run = agent({"clean", "--category", "userCaches"});
    EXPECT_EQ(run.status, 1);
    const auto lines = test::linesOf(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_TRUE(Text::startsWith(lines[0], "Freed ")) << run.out;
    EXPECT_FALSE(lines[1].empty());
    EXPECT_FALSE(FS::exists(cache));
}

// Root started with a user's HOME (sudo keeping it) changes nothing in that home: no log, no folder, no
// store, no Trash, no quarantine entry made, changed or removed. It says why once, first on standard
// error; the user's own runs then clean and log as ever.
TEST(Agent, RootWithAUsersHomeChangesNothingThereAndSaysWhy) {
    REQUIRE_BUILT_AGENT();
    REQUIRE_ROOT();
    Agent agent;
    test::TestHome& home = agent.home();
    oldDownloads(home);
    const std::string cache = oldCache(home, "com.example.cache");
    // The cache goes to the Trash, which this home does not have yet.
    home.fileWithText("Library/Application Support/ztv Kelvara/config.json",
                      R"({"disposalOverrides": {"userCaches": "trash"}})");
    ASSERT_TRUE(test::giveTo(home.home(), test::otherUser));
    const auto asUser = [&](std::vector<std::string> args) {
        return test::runAgentAs(test::otherUser, home, agent.tools(), std::move(args));
    };
    // The user's own clean leaves a quarantine session and their activity log.
    Outcome run = asUser({"clean", "--category", "oldDownloads", "--max-risk", "review"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const auto sessions = Quarantine(home.paths()).sessions();
    ASSERT_EQ(sessions.size(), 1u);

    const std::string sentence = "ztv Kelvara changes nothing in \u201c" + home.home() +
                                 "\u201d: that home folder belongs to another user.";
    struct Case {
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {{"clean", "--category", "userCaches"}},
        {{"run-scheduled"}},
        {{"growth", "--snapshot"}},
        {{"quarantine", "restore", sessions[0].id}},
        {{"quarantine", "purge", sessions[0].id}},
    };
    for (const auto& c : cases) {
        const std::string label = Text::joined(c.args, " ");
        const auto before = test::treeListing(home.home());
        run = agent(c.args);
        EXPECT_EQ(test::treeChanges(before, test::treeListing(home.home())), std::vector<std::string>{})
            << label;
        EXPECT_TRUE(Text::startsWith(run.err, sentence + "\n")) << label << ": " << run.err;
        EXPECT_EQ(run.err.find(sentence, sentence.size()), std::string::npos) << label << ": " << run.err;
    }

    run = asUser({"clean", "--category", "userCaches"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(FS::exists(cache));
    EXPECT_TRUE(FS::exists(home.path(".Trash/com.example.cache")));
    const auto log = AuditLog(home.paths()).recent(10);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].action, "trash");
    EXPECT_TRUE(log[0].success);
    EXPECT_EQ(log[0].target, cache);
    EXPECT_EQ(Quarantine(home.paths()).sessions().size(), 1u);
}

// An activity log an earlier root run left in the user's own support folder, which the user may not
// write: the user's next clean writes its line all the same, no older line is lost, and the lifetime
// figure still counts them all.
TEST(Agent, AUsersCleanTakesOverTheLogARootRunLeftBehind) {
    REQUIRE_BUILT_AGENT();
    REQUIRE_ROOT();
    struct Case {
        std::string label;
        mode_t mode;         // of the log root left
        bool olderLinesRead; // the user may read it, so its lines are carried over
    };
    const Case cases[] = {
        {"readable", 0644, true},
        {"unreadable", 0600, false},
    };
    for (const auto& c : cases) {
        Agent agent;
        test::TestHome& home = agent.home();
        const std::string cache = oldCache(home, "com.example.cache");
        AuditLog left(home.paths());
        ASSERT_EQ(left.write(
                      {AuditEntry::make("delete", "/old/a", 100, std::nullopt, TriggerSource::manual(), true),
                       AuditEntry::make("purge", "/old/b", 50, std::nullopt, TriggerSource::manual(), true)}),
                  2u);
        ASSERT_EQ(left.lifetimeFreed(), 150); // its figure stands beside it
        const std::string older = *AtomicFile::read(left.path());
        ASSERT_TRUE(test::giveTo(home.home(), test::otherUser));
        for (const std::string& file : {left.path(), left.freedPath()}) {
            ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
        }
        ASSERT_EQ(::chmod(left.path().c_str(), c.mode), 0);
        ASSERT_EQ(::chmod(left.freedPath().c_str(), 0644), 0); // as the earlier builds wrote it

        const Outcome run =
            test::runAgentAs(test::otherUser, home, agent.tools(), {"clean", "--category", "userCaches"});
        EXPECT_EQ(run.status, 0) << c.label << ": " << run.out << run.err;
        EXPECT_FALSE(FS::exists(cache)) << c.label;
        struct stat info {};
        ASSERT_EQ(::stat(left.path().c_str(), &info), 0) << c.label;
        EXPECT_EQ(info.st_uid, test::otherUser) << c.label;
        const auto log = AuditLog(home.paths()).recent(10);
        ASSERT_FALSE(log.empty()) << c.label;
        EXPECT_EQ(log[0].action, "delete") << c.label;
        EXPECT_EQ(log[0].target, cache) << c.label;
        std::vector<std::string> actions;
        for (const auto& entry : log) {
            actions.push_back(entry.action);
        }
        const auto kept = test::keptAside(left.path());
        if (c.olderLinesRead) {
            EXPECT_EQ(actions, (std::vector<std::string>{"delete", "purge", "delete"})) << c.label;
            EXPECT_TRUE(kept.empty()) << c.label;
        } else {
            // Kept aside whole under a name of its own, and the fresh log says so first.
            EXPECT_EQ(actions, (std::vector<std::string>{"delete", "keep"})) << c.label;
            ASSERT_EQ(kept.size(), 1u) << c.label;
            EXPECT_EQ(AtomicFile::read(kept[0]), older) << c.label;
            EXPECT_EQ(log[1].target, kept[0]) << c.label;
            EXPECT_EQ(log[1].message, "The activity log couldn\u2019t be read, so a new one was begun. The "
                                      "unreadable file was kept as \u201c" +
                                          std::filesystem::path(kept[0]).filename().string() + "\u201d.")
                << c.label;
        }
        EXPECT_EQ(AuditLog(home.paths()).lifetimeFreed(), 150 + log[0].size) << c.label;
    }
}

// A clean that leaves an item behind says so and ends with 1, so a script can tell; the other items
// still go. The item stays because of a volume mounted inside it where this process may mount one, and
// because of a folder its owner may not list everywhere else.
TEST(Agent, ACleanThatLeavesAnItemEndsWithOne) {
    REQUIRE_BUILT_AGENT();
    Agent agent;
    const std::string stuck = oldCache(agent.home(), "com.stuck");
    const std::string other = oldCache(agent.home(), "com.other");
    const std::string inner = agent.home().folder("Library/Caches/com.stuck/inner");
    test::TestHome::setAge(stuck, std::chrono::hours(240));
    const bool mounted =
        ::geteuid() == 0 && ::mount("kelvara-test", inner.c_str(), "tmpfs", 0, "size=1m") == 0;
    if (!mounted && ::geteuid() == 0) {
        GTEST_SKIP() << "root may not mount here, and passes over any permission";
    }
    if (!mounted) {
        ASSERT_EQ(::chmod(inner.c_str(), 0), 0);
    }
    const Outcome run = agent({"clean", "--category", "userCaches"});
    if (mounted) {
        ::umount2(inner.c_str(), MNT_DETACH);
    } else {
        ::chmod(inner.c_str(), 0700);
    }
    EXPECT_EQ(run.status, 1) << run.out;
    const auto lines = test::linesOf(run.out);
    ASSERT_EQ(lines.size(), 2U) << run.out;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("Freed .+, 1 failed"))) << run.out;
    EXPECT_TRUE(Text::startsWith(lines[1], "  failed: " + stuck + ": ")) << run.out;
    EXPECT_TRUE(FS::exists(inner));
    EXPECT_FALSE(FS::exists(other));
}

TEST(Agent, ADryRunCleanRemovesNothing) {
    REQUIRE_BUILT_AGENT();
    Agent agent;
    const auto files = oldDownloads(agent.home());
    Outcome run = agent({"clean", "--dry-run", "--category", "oldDownloads", "--max-risk", "review"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(std::regex_match(run.out, std::regex(".+ would go to quarantine\n"))) << run.out;
    for (const auto& file : files) {
        EXPECT_TRUE(FS::exists(file));
    }
    EXPECT_FALSE(FS::exists(agent.home().paths().auditFile()));
    EXPECT_FALSE(FS::exists(agent.home().paths().quarantineDir()));
}

// A dry run offloads nothing: its line says what the clean would offload, and the copy stays on this Mac.
TEST(Agent, ACloudDryRunSaysWhatItWouldOffload) {
    REQUIRE_BUILT_AGENT();
    Agent agent;
    const std::string copy =
        agent.home().file("Library/Mobile Documents/com~apple~CloudDocs/Trip.mov", 30'000'000);
    test::TestHome::setAge(copy, std::chrono::hours(24 * 40));
    const std::int64_t local = FS::allocatedSize(copy);
    const Outcome run = agent({"clean", "--category", "cloudLocalCopies", "--dry-run"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, ByteFormat::string(local) + " would be offloaded to cloud\n");
    EXPECT_EQ(FS::allocatedSize(copy), local);
    EXPECT_FALSE(FS::exists(agent.home().paths().auditFile()));
}

TEST(Agent, CleanQuarantinesAndQuarantineRestoreBringsBack) {
    REQUIRE_BUILT_AGENT();
    Agent agent;
    const auto files = oldDownloads(agent.home());
    Outcome run = agent({"clean", "--category", "oldDownloads", "--max-risk", "review"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(std::regex_match(run.out, std::regex(".+ to quarantine\n"))) << run.out;
    for (const auto& file : files) {
        EXPECT_FALSE(FS::exists(file));
    }
    const auto sessions = Quarantine(agent.home().paths()).sessions();
    ASSERT_EQ(sessions.size(), 1u);
    const auto& session = sessions[0];

    const std::string line =
        session.id + "\t" + ByteFormat::string(session.totalSize()) + "\t3 items\tManual\t" + "expires ";
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"quarantine"}, {"quarantine", "list"}}) {
        run = agent(args);
        EXPECT_EQ(run.status, 0);
        const auto lines = test::linesOf(run.out);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].substr(0, line.size()), line);
        EXPECT_TRUE(
            std::regex_match(lines[0].substr(line.size()),
                             std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \\+0000")))
            << lines[0];
    }

    run = agent({"quarantine", "restore", session.id});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Restored.\n");
    for (const auto& file : files) {
        EXPECT_TRUE(FS::exists(file));
    }
    // Everything is back: the session ends, and is not listed as an empty one.
    run = agent({"quarantine"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    // Each restore line says what came back and its size.
    const auto log = AuditLog(agent.home().paths()).recent(10);
    ASSERT_EQ(log.size(), 6u);
    std::map<std::string, std::int64_t> restored;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(log[i].action, "restore");
        EXPECT_TRUE(log[i].success);
        restored[log[i].target] = log[i].size;
    }
    for (const auto& entry : session.entries) {
        ASSERT_TRUE(restored.contains(entry.originalPath)) << entry.originalPath;
        EXPECT_EQ(restored[entry.originalPath], entry.size);
        EXPECT_GT(entry.size, 0);
    }
}

// Every record of a session lost: its stored files stay, are listed, and neither a restore nor a list
// calls that a success; a purge still removes them.
TEST(Agent, ASessionWithoutRecordsKeepsItsFilesAndSaysSo) {
    REQUIRE_BUILT_AGENT();
    Agent agent;
    const auto files = oldDownloads(agent.home());
    agent({"clean", "--category", "oldDownloads", "--max-risk", "review"});
    auto sessions = Quarantine(agent.home().paths()).sessions();
    ASSERT_EQ(sessions.size(), 1u);
    const std::string id = sessions[0].id;
    const Quarantine store(agent.home().paths());
    for (const char* record : {"/journal.jsonl", "/manifest.json"}) {
        std::ofstream(store.sessionFolder(id) + record, std::ios::trunc);
    }
    Outcome run = agent({"quarantine", "restore", id});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(test::linesOf(run.out).size(), 3u) << run.out;
    EXPECT_EQ(FS::children(store.itemsFolder(id)).size(), 3u);
    for (const auto& file : files) {
        EXPECT_FALSE(FS::exists(file));
    }
    run = agent({"quarantine", "list"});
    EXPECT_EQ(run.status, 0);
    const auto fields = test::linesOf(run.out);
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_TRUE(fields[0].ends_with("\t3 items whose record is damaged\trepaired")) << fields[0];
    run = agent({"quarantine", "purge", id});
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(FS::exists(store.sessionFolder(id)));
}

// Where each quarantined file is now, from the disk alone: its original path (the files are named
// apart) to the session and the stored copy.
struct StoredCopy {
    std::string session;
    std::string path;
};
std::map<std::string, StoredCopy> storedNow(const std::string& quarantineDir, const std::string& downloads) {
    std::map<std::string, StoredCopy> out;
    for (const auto& folder : FS::children(quarantineDir)) {
        for (const auto& copy : FS::children(folder + "/items")) {
            const std::string name = FS::lastComponent(copy);
            out[downloads + "/" + name.substr(name.find('-') + 1)] = {FS::lastComponent(folder), copy};
        }
    }
    return out;
}

// What a session folder holds besides its items, for a failure to show: each record's name and size, and
// the end of the journal.
std::string recordsShown(const std::string& sessionFolder) {
    std::ostringstream out;
    for (const auto& child : FS::children(sessionFolder)) {
        std::error_code error;
        const auto size = std::filesystem::file_size(child, error);
        out << "\n  " << FS::lastComponent(child) << " "
            << (error ? std::string("(folder)") : std::to_string(size));
    }
    const std::string journal = AtomicFile::read(sessionFolder + "/journal.jsonl").value_or("");
    out << "\n  journal ends: " << journal.substr(journal.size() > 600 ? journal.size() - 600 : 0);
    return out.str();
}

// A clean, restore or purge killed at a moment the test picks, again and again: no file is ever lost
// or listed wrongly, and every file that moved has its line in the activity log.
TEST(Agent, KillsDuringCleanRestoreAndPurgeLoseNoFileAndNoLine) {
    REQUIRE_BUILT_AGENT();
    Agent agent;
    const Paths& paths = agent.home().paths();
    const std::string downloads = agent.home().path("Downloads");
    std::map<std::string, std::string> contents; // every file made, by path
    int made = 0;
    const auto makeFiles = [&] {
        for (int i = 0; i < 200; ++i, ++made) {
            const std::string path = agent.home().fileWithText("Downloads/f" + std::to_string(made) + ".txt",
                                                               "bytes of file " + std::to_string(made));
            test::TestHome::setAge(path, std::chrono::hours(24 * 400));
            contents[path] = *AtomicFile::read(path);
        }
    };
    makeFiles();
    std::mt19937 random(41); // fixed: every run kills at the same points of progress
    std::map<std::string, std::string> lastSession;
    std::set<std::string> purged; // files whose session was purged
    int kills = 0;
    for (int round = 0; round < 200 && kills < 30; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto stored = storedNow(paths.quarantineDir(), downloads);
        std::map<std::string, int> perSession;
        for (const auto& [path, copy] : stored) {
            ++perSession[copy.session];
        }
        const int inPlace = static_cast<int>(contents.size() - stored.size() - purged.size());
        if (inPlace + static_cast<int>(stored.size()) < 50) {
            makeFiles();
            continue;
        }
        // Clean, restore and purge, four to four to one.
        const unsigned pick = random() % 9;
        std::vector<std::string> args;
        std::function<bool()> reached;
        if ((pick < 4 && inPlace > 0) || perSession.empty()) {
            const int before = static_cast<int>(stored.size());
            // Most kills land in the first half of the work, a few at its very end.
            const int k = 1 + static_cast<int>(random() % static_cast<unsigned>(inPlace / 2 + 1));
            args = {"clean", "--category", "oldDownloads", "--max-risk", "caution"};
            reached = [&, before, k] {
                return static_cast<int>(storedNow(paths.quarantineDir(), downloads).size()) >= before + k;
            };
        } else {
            auto chosen = perSession.begin();
            std::advance(chosen, static_cast<long>(random() % perSession.size()));
            const std::string items = Quarantine(paths).itemsFolder(chosen->first);
            const int k = 1 + static_cast<int>(random() % static_cast<unsigned>(chosen->second / 2 + 1));
            const int target = chosen->second - k;
            args = {"quarantine", pick == 8 ? "purge" : "restore", chosen->first};
            reached = [items, target] {
                return static_cast<int>(FS::children(items).size()) <= target;
            };
            if (pick == 8) {
                for (const auto& [path, copy] : stored) {
                    if (copy.session == chosen->first) {
                        purged.insert(path); // checked below: gone only with a purge line
                    }
                }
            }
        }
        const int pid = test::startAgent(agent.home(), agent.tools(), args);
        ASSERT_GT(pid, 0);
        int status = 0;
        bool killed = false;
        for (;;) {
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << args[1];
                break;
            }
            if (reached()) {
                ::kill(pid, SIGKILL); // our own child only
                ASSERT_EQ(::waitpid(pid, &status, 0), pid);
                killed = WIFSIGNALED(status);
                break;
            }
            std::this_thread::sleep_for(100us);
        }
        kills += killed ? 1 : 0;

        // The next start settles what the kill left; the listing is then what is stored.
        const auto sessions = Quarantine(paths).sessions();
        stored = storedNow(paths.quarantineDir(), downloads);
        perSession.clear();
        for (const auto& [path, copy] : stored) {
            ++perSession[copy.session];
        }
        std::size_t listedItems = 0;
        for (const auto& session : sessions) {
            EXPECT_EQ(session.activeCount(), perSession[session.id]) << session.id;
            EXPECT_TRUE(session.unrecorded.empty()) << session.id;
            EXPECT_TRUE(session.missing.empty()) << session.id;
            EXPECT_FALSE(session.repaired)
                << session.id << " after " << args[1] << (killed ? ", killed" : ", not killed")
                << recordsShown(Quarantine(paths).sessionFolder(session.id));
            listedItems += static_cast<std::size_t>(session.activeCount());
        }
        EXPECT_EQ(listedItems, stored.size());

        // Each file is in place, stored or purged, exactly one of them, and the log's newest line about
        // it says which.
        std::map<std::string, AuditEntry> newest;
        std::set<std::string> purgeLines;
        for (const auto& entry : AuditLog(paths).recent(std::numeric_limits<std::int64_t>::max())) {
            if (entry.action == "purge") {
                purgeLines.insert(entry.target);
            } else if (entry.success && (entry.action == "quarantine" || entry.action == "restore")) {
                newest.try_emplace(entry.target, entry);
            }
        }
        for (const auto& [path, content] : contents) {
            const bool here = FS::exists(path);
            const auto copy = stored.find(path);
            const auto line = newest.find(path);
            if (copy != stored.end()) {
                ASSERT_FALSE(here) << path;
                ASSERT_EQ(AtomicFile::read(copy->second.path), content) << path;
                ASSERT_NE(line, newest.end()) << path << " is stored without its line";
                ASSERT_EQ(line->second.action, "quarantine") << path;
                lastSession[path] = copy->second.session;
                purged.erase(path);
            } else if (here) {
                ASSERT_EQ(AtomicFile::read(path), content) << path;
                ASSERT_TRUE(line == newest.end() || line->second.action == "restore") << path;
                purged.erase(path);
            } else {
                ASSERT_TRUE(purged.contains(path)) << path << " is lost";
                ASSERT_TRUE(purgeLines.contains(lastSession[path])) << path << " went without a purge line";
            }
        }
    }
    EXPECT_GE(kills, 30);
}

TEST(Agent, QuarantineCommandsSayWhatIsMissingAndFailWhenTheSessionCannotBeHad) {
    REQUIRE_BUILT_AGENT();
    Agent agent;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    const std::string unknown = "20240501-083000-ABCDEF";
    const Case cases[] = {
        {{"quarantine", "restore", unknown},
         1,
         "Could not restore " + unknown + ": " + QuarantineError::nothingToRestore(unknown) + "\n"},
        {{"quarantine", "restore", "../.."},
         1,
         "Could not restore ../..: " + QuarantineError::invalidSessionID("../..") + "\n"},
        {{"quarantine", "purge", "../.."},
         1,
         "Could not purge ../..: " + QuarantineError::invalidSessionID("../..") + "\n"},
    };
    for (const auto& c : cases) {
        const Outcome run = agent(c.args);
        EXPECT_EQ(run.status, c.status) << c.args.back();
        EXPECT_EQ(run.out, c.out);
    }
    const Outcome missing = agent({"quarantine", "purge", unknown});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out,
              "Could not purge " + unknown + ": " + QuarantineError::nothingToPurge(unknown) + "\n");
    EXPECT_TRUE(FS::isDirectory(agent.home().home()));
}

// A session whose only item the start's settle took back out of it (the move into it had taken what was not
// the item checked): it is not listed, and restore and purge each say it holds nothing, never that its
// record is damaged, nor "Purged.".
TEST(Agent, ASessionASettleEmptiedHoldsNothingToRestoreOrPurge) {
    REQUIRE_BUILT_AGENT();
    for (const bool listed : {false, true}) {
        for (const char* command : {"restore", "purge"}) {
            SCOPED_TRACE(std::string(command) + (listed ? " after a listing" : ""));
            Agent agent;
            const std::string item = agent.home().fileWithText("Downloads/report.pdf", "the user's own");
            std::string id;
            {
                // A fill that never ended, as a kill leaves it; then the settle puts the item back.
                Quarantine filler(agent.home().paths());
                auto session = filler.beginSession(TriggerSource::manual(), 7, test::fixedNow());
                filler.add(item, 14, CleanCategory::oldDownloads, session);
                id = session.id;
                const std::string stored = filler.itemsFolder(id) + "/" + session.entries.at(0).storedName;
                ASSERT_EQ(::rename(stored.c_str(), item.c_str()), 0);
            }
            if (listed) {
                const Outcome list = agent({"quarantine"});
                EXPECT_EQ(list.status, 0);
                EXPECT_EQ(list.out, "");
            }
            const Outcome run = agent({"quarantine", command, id});
            EXPECT_EQ(run.status, 1);
            const std::string said = std::string(command) == "restore" ? QuarantineError::nothingToRestore(id)
                                                                       : QuarantineError::nothingToPurge(id);
            EXPECT_EQ(run.out, "Could not " + std::string(command) + " " + id + ": " + said + "\n");
            EXPECT_EQ(agent({"quarantine"}).out, "");
            EXPECT_EQ(AtomicFile::read(item), "the user's own");
        }
    }
}

TEST(Agent, QuarantinePurgeDeletesTheSessionAndLogsIt) {
    REQUIRE_BUILT_AGENT();
    Agent agent;
    oldDownloads(agent.home());
    agent({"clean", "--category", "oldDownloads", "--max-risk", "caution"});
    const auto sessions = Quarantine(agent.home().paths()).sessions();
    ASSERT_EQ(sessions.size(), 1u);
    const Outcome run = agent({"quarantine", "purge", sessions[0].id});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Purged.\n");
    EXPECT_TRUE(Quarantine(agent.home().paths()).sessions().empty());
    const auto log = AuditLog(agent.home().paths()).recent(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].action, "purge");
    EXPECT_EQ(log[0].target, sessions[0].id);
    EXPECT_EQ(log[0].size, sessions[0].totalSize());
}

void fakeDocker(test::FakeTools& tools) {
    tools.add("docker", "{\"Type\":\"Images\",\"Reclaimable\":\"0B (0%)\"}\n"
                        "{\"Type\":\"Build Cache\",\"Reclaimable\":\"1.5GB (30%)\"}\n");
    tools.add("xcrun", "", 1);
}

TEST(Agent, ScanListsCategoriesInColumnsAndATotal) {
    REQUIRE_BUILT_AGENT();
    Agent agent;
    fakeDocker(agent.tools());
    const Outcome run = agent({"scan"});
    EXPECT_EQ(run.status, 0);
    const auto lines = test::linesOf(run.out);
    ASSERT_FALSE(lines.empty());
    const std::string docker = displayName(CleanCategory::docker);
    std::string expected = docker + std::string(36 - docker.size(), ' ');
    const std::string size = ByteFormat::string(1'500'000'000);
    expected += size + std::string(12 - size.size(), ' ') + "(1 items)";
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << run.out;
    EXPECT_EQ(lines.back(), "Total reclaimable: " + size) << run.out;
    EXPECT_EQ(agent.tools().calls("docker"), std::vector<std::string>{"system df --format {{json .}}"});

    Agent empty;
    empty.home().folder("Library");
    const Outcome nothing = empty({"scan"});
    EXPECT_EQ(nothing.out, "Total reclaimable: " + ByteFormat::string(0) + "\n");
}

TEST(Agent, AScanThatFindsNothingInAHomeWithoutLibrarySaysWhy) {
    REQUIRE_BUILT_AGENT();
    struct Case {
        const char* name;
        bool library;
        bool dockerCache;
        bool saysWhy;
    };
    const Case cases[] = {
        {"no Library, nothing found", false, false, true},
        {"an empty Library", true, false, false},
        {"no Library, a Docker build cache found", false, true, false},
    };
    for (const auto& c : cases) {
        Agent agent;
        if (c.library) {
            agent.home().folder("Library");
        }
        if (c.dockerCache) {
            fakeDocker(agent.tools());
        }
        const Outcome run = agent({"scan"});
        EXPECT_EQ(run.status, 0) << c.name;
        const std::string why = "Nothing found in " + agent.home().home() +
                                ": it has no Library folder, where a Mac keeps the caches, logs and app data "
                                "this scan looks for.\n";
        const bool saidWhy = run.out.find(why) != std::string::npos;
        EXPECT_EQ(saidWhy, c.saysWhy) << c.name << "\n" << run.out;
        if (c.saysWhy) {
            EXPECT_EQ(run.out, why + "Total reclaimable: " + ByteFormat::string(0) + "\n") << c.name;
        }
    }
}

TEST(Agent, ScanJsonKeepsTheRecordOrderAndCountsDatesFrom2001) {
    REQUIRE_BUILT_AGENT();
    Agent agent;
    fakeDocker(agent.tools());
    const std::string cache =
        agent.home().fileWithText("Library/Caches/com.example.app/blob", std::string(100000, 'c'));
    const Date used = Date{std::chrono::seconds{1700000000}};
    test::TestHome::setDates(cache, used, used);
    test::TestHome::setDates(agent.home().path("Library/Caches/com.example.app"), used, used);
    const Outcome run = agent({"scan", "--json"});
    EXPECT_EQ(run.status, 0);
    const auto list = nlohmann::ordered_json::parse(run.out);
    ASSERT_TRUE(list.is_array());
    bool sawCommand = false;
    bool sawDate = false;
    for (const auto& item : list) {
        std::vector<std::string> keys;
        for (const auto& [key, value] : item.items()) {
            keys.push_back(key);
        }
        std::vector<std::string> expected = {"id", "title", "target", "size", "category", "risk", "reason"};
        if (item.contains("lastUsed")) {
            expected.push_back("lastUsed");
            ASSERT_TRUE(item["lastUsed"].is_number());
            if (item["category"] == "userCaches") {
                // Reading the folder may have moved its access date; compare with what it says now.
                const auto lastUsed = FS::lastUsedDate(agent.home().path("Library/Caches/com.example.app"));
                ASSERT_TRUE(lastUsed.has_value());
                const double unix = std::chrono::duration<double>(lastUsed->time_since_epoch()).count();
                EXPECT_NEAR(item["lastUsed"].template get<double>(), unix - 978307200.0, 1e-3);
                sawDate = true;
            }
        }
        EXPECT_EQ(keys, expected);
        if (item["category"] == "docker") {
            sawCommand = true;
            EXPECT_EQ(item["id"], "cmd:docker builder prune -f");
            EXPECT_EQ(item["target"].dump(),
                      R"({"command":{"_0":{"executable":"docker","arguments":["builder","prune","-f"]}}})");
            EXPECT_EQ(item["risk"], 0);
        }
    }
    EXPECT_TRUE(sawCommand) << run.out;
    EXPECT_TRUE(sawDate) << run.out;
}

// A protected cache stays however the setting spells it and whatever leads to it, in a clean and in a
// rule's run: the home folder reached through a link with the entry its real path (as a folder picker
// gives it), a link the user made to it, a link to a folder it holds, another letter case (emulated here,
// where names are case-sensitive, by a link of that spelling). An entry that names no place (relative,
// "$HOME/…") stops both before anything goes, and is named.
TEST(Agent, AProtectedFolderStaysHoweverTheSettingSpellsItOrALinkLeadsToIt) {
    REQUIRE_BUILT_AGENT();
    const std::string unread = "Nothing was removed: some settings couldn\u2019t be read (protectedPaths).";
    struct Case {
        const char* label;
        std::function<std::string(test::TestHome&)> entry; // makes what it needs; gives the entry
        bool homeThroughLink;
        bool reads;
        bool byRuleToo; // a rule's run reads the settings as a clean does: two rows show it
    };
    const Case cases[] = {
        {"the home through a link, the entry the real path",
         [](test::TestHome& h) { return h.path("Library/Caches/com.keep"); }, true, true, true},
        {"a link the user made to it",
         [](test::TestHome& h) {
             h.symlink("Documents/keep-alias", h.path("Library/Caches/com.keep"));
             return std::string("~/Documents/keep-alias");
         },
         false, true, false},
        {"a link to a folder it holds",
         [](test::TestHome& h) {
             h.symlink("Documents/inner-alias", h.folder("Library/Caches/com.keep/inner"));
             return std::string("~/Documents/inner-alias");
         },
         false, true, false},
        {"another letter case",
         [](test::TestHome& h) {
             h.symlink("Library/Caches/COM.KEEP", h.path("Library/Caches/com.keep"));
             return std::string("~/Library/Caches/COM.KEEP");
         },
         false, true, false},
        {"a relative entry", [](test::TestHome&) { return std::string("Library/Caches/com.keep"); }, false,
         false, true},
        {"an entry with a variable",
         [](test::TestHome&) { return std::string("$HOME/Library/Caches/com.keep"); }, false, false, false},
    };
    for (const Case& c : cases) {
        for (const bool byRule : {false, true}) {
            if (byRule && !c.byRuleToo) {
                continue;
            }
            const std::string label = std::string(c.label) + (byRule ? ", run-rule" : ", clean");
            Agent agent;
            test::TestHome& home = agent.home();
            const std::string keep = oldCache(home, "com.keep");
            const std::string other = oldCache(home, "com.other");
            const std::string entry = c.entry(home);
            test::TestHome::setAge(keep, std::chrono::hours(240));
            home.fileWithText("Library/Application Support/ztv Kelvara/config.json",
                              nlohmann::json{{"protectedPaths", {entry}}}.dump());
            const ScheduleRule rule("Tidy caches", ScheduleTrigger::everyHours(1),
                                    {CleanCategory::userCaches});
            RuleStore(home.paths()).save({rule});
            agent.tools().add("osascript", "");
            std::string homeAs;
            if (c.homeThroughLink) {
                homeAs = home.root() + "/home-link";
                std::filesystem::create_symlink(home.home(), homeAs);
            }
            const std::vector<std::string> args =
                byRule ? std::vector<std::string>{"run-rule", "Tidy caches"}
                       : std::vector<std::string>{"clean", "--category", "userCaches"};
            const Outcome run = test::runAgent(home, agent.tools(), args, homeAs);
            EXPECT_TRUE(FS::exists(keep + "/blob")) << label << "\n" << run.out;
            // The clean did run: the cache nobody protected went, unless the settings stopped it.
            EXPECT_EQ(FS::exists(other), !c.reads) << label << "\n" << run.out;
            EXPECT_EQ(run.status, c.reads ? 0 : 1) << label << "\n" << run.out;
            EXPECT_EQ(run.out.find(unread) != std::string::npos, !c.reads) << label << "\n" << run.out;
        }
    }
}

// A restore that puts back all but one item is no success: the item left is named with its reason, the
// command never says "Restored." and exits 1.
TEST(Agent, ARestoreThatLeavesAnItemBehindIsNoSuccess) {
    REQUIRE_BUILT_AGENT();
    Agent agent;
    oldDownloads(agent.home());
    agent({"clean", "--category", "oldDownloads", "--max-risk", "review"});
    Quarantine store(agent.home().paths());
    auto sessions = store.sessions();
    ASSERT_EQ(sessions.size(), 1u);
    QuarantineSession crafted = sessions[0];
    const std::string outside = agent.home().root() + "/outside/file.txt";
    crafted.entries[0].originalPath = outside;
    store.save(crafted);

    const Outcome run = agent({"quarantine", "restore", crafted.id});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.find("Restored."), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(QuarantineError::outsideRestorablePlaces(outside)), std::string::npos) << run.out;
    EXPECT_FALSE(FS::exists(outside));
    EXPECT_EQ(FS::children(store.itemsFolder(crafted.id)).size(), 1u);
}

// The old downloads of `oldDownloads`, cleaned into the quarantine, and their one session (absent when the
// clean failed or made another number of sessions).
struct CleanedDownloads {
    std::vector<std::string> files;
    std::optional<QuarantineSession> session;
};
CleanedDownloads cleanIntoQuarantine(Agent& agent) {
    CleanedDownloads cleaned{oldDownloads(agent.home()), std::nullopt};
    if (agent({"clean", "--category", "oldDownloads", "--max-risk", "review"}).status == 0) {
        auto sessions = Quarantine(agent.home().paths()).sessions();
        if (sessions.size() == 1) {
            cleaned.session = std::move(sessions[0]);
        }
    }
    return cleaned;
}

// The restore of session `id` puts each old download of `oldDownloads` back with its own bytes, says
// "Restored." and exits 0.
void expectRestoredWhole(const Agent& agent, const std::string& id, const std::vector<std::string>& files) {
    const Outcome restore = agent({"quarantine", "restore", id});
    EXPECT_EQ(restore.status, 0);
    EXPECT_EQ(restore.out, "Restored.\n");
    for (const auto& file : files) {
        EXPECT_EQ(AtomicFile::read(file).value_or("<missing>"), "bytes of " + FS::lastComponent(file));
    }
}

// A purge stopped by stored files locked against every change deletes nothing and says so (exit 1); once
// the lock is lifted, the restore puts every item back whole, says "Restored." and exits 0.
TEST(Agent, ARestoreAfterAPurgeThatDeletedNothingSaysRestored) {
    REQUIRE_BUILT_AGENT();
    Agent agent;
    const auto [files, session] = cleanIntoQuarantine(agent);
    ASSERT_TRUE(session.has_value());
    const Quarantine store(agent.home().paths());
    const std::string& id = session->id;
    {
        std::list<test::LockedItem> locks;
        for (const auto& entry : session->entries) {
            if (!locks.emplace_back(store.itemsFolder(id) + "/" + entry.storedName).locked()) {
                GTEST_SKIP() << "no file can be locked against every change here (root, and a file system "
                                "that keeps the attribute)";
            }
        }
        const Outcome purge = agent({"quarantine", "purge", id});
        EXPECT_EQ(purge.status, 1);
        EXPECT_NE(purge.out.find("What is left stays in the quarantine."), std::string::npos) << purge.out;
    }
    expectRestoredWhole(agent, id, files);
}

// A session whose manifest was edited to name files outside its folder: the manifest is damaged, so nothing
// is moved by it and the list calls no copy missing; the journal still says where each item came from, and
// the restore puts every item back, says "Restored." and exits 0.
TEST(Agent, AManifestNamingFilesOutsideItsFolderMovesNothingAndCallsNoCopyMissing) {
    REQUIRE_BUILT_AGENT();
    Agent agent;
    const auto [files, session] = cleanIntoQuarantine(agent);
    ASSERT_TRUE(session.has_value());
    const Quarantine store(agent.home().paths());
    const std::string& id = session->id;
    const std::string manifest = store.sessionFolder(id) + "/manifest.json";
    const std::string text = AtomicFile::read(manifest).value_or("");
    const std::string crafted = std::regex_replace(text, std::regex("\"storedName\": ?\""), "$&../");
    ASSERT_NE(crafted, text);
    AtomicFile::write(manifest, crafted);

    const Outcome list = agent({"quarantine", "list"});
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out.find("missing"), std::string::npos) << list.out;
    expectRestoredWhole(agent, id, files);
}

// A purge killed (kill -9) inside one cache folder of many small files: the listing shows what is stored and
// logs what the killed purge deleted, and the restore puts back what is left, says it is only a part, fails,
// and logs the bytes that came back.
TEST(Agent, APurgeKilledInsideAnItemRestoresWhatIsLeftAsAPart) {
    REQUIRE_BUILT_AGENT();
    Agent agent;
    const Paths& paths = agent.home().paths();
    constexpr int count = 10000;
    const std::string cache = agent.home().folder("Library/Caches/com.many");
    for (int i = 0; i < count; ++i) {
        test::TestHome::setAge(
            agent.home().fileWithText("Library/Caches/com.many/f" + std::to_string(i), "a small cache file"),
            240h);
    }
    test::TestHome::setAge(cache, 240h);
    agent.home().fileWithText("Library/Application Support/ztv Kelvara/config.json",
                              R"({"disposalOverrides": {"userCaches": "quarantine"}})");
    ASSERT_EQ(agent({"clean", "--category", "userCaches"}).status, 0);
    const auto sessions = Quarantine(paths).sessions();
    ASSERT_EQ(sessions.size(), 1u);
    const std::string id = sessions[0].id;
    const std::int64_t before = sessions[0].totalSize();
    const std::string stored = Quarantine(paths).itemsFolder(id) + "/0-com.many";
    ASSERT_EQ(FS::children(stored).size(), static_cast<std::size_t>(count));

    const int pid = test::startAgent(agent.home(), agent.tools(), {"quarantine", "purge", id});
    ASSERT_GT(pid, 0);
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            GTEST_SKIP() << "the purge finished before it could be killed";
        }
        if (FS::children(stored).size() < static_cast<std::size_t>(count) * 2 / 3) {
            ::kill(pid, SIGKILL); // our own child only
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            break;
        }
        std::this_thread::sleep_for(100us);
    }
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::size_t leftFiles = FS::children(stored).size();
    if (leftFiles == 0) {
        GTEST_SKIP() << "the purge deleted the whole item before it could be killed";
    }
    const std::int64_t left = FS::allocatedSize(stored);

    // The listing shows what is stored, and settles the killed purge with the line of what it deleted.
    Outcome run = agent({"quarantine", "list"});
    EXPECT_EQ(run.status, 0);
    const std::string line = id + "\t" + ByteFormat::string(left) + "\t1 items\t";
    EXPECT_EQ(run.out.substr(0, line.size()), line) << run.out;
    auto log = AuditLog(paths).recent(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].action, "purge");
    EXPECT_EQ(log[0].target, id);
    EXPECT_EQ(log[0].size, before - left);

    run = agent({"quarantine", "restore", id});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              cache + ": Put back in part only: a purge that stopped had already deleted the rest of it.\n");
    EXPECT_EQ(FS::children(cache).size(), leftFiles);
    log = AuditLog(paths).recent(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].action, "restore");
    EXPECT_EQ(log[0].target, cache);
    EXPECT_EQ(log[0].size, left);
    EXPECT_EQ(log[0].size, FS::allocatedSize(cache));
}

// Every line of an output free of anything that acts on a terminal, `tabs` where the output has columns.
void expectSafeForTheTerminal(const std::string& output, bool tabs = false) {
    for (const auto& line : test::linesOf(output)) {
        EXPECT_EQ(test::terminalHazard(line, tabs), "") << line;
    }
}

// Cache folders with hostile names, each holding a mount (or, unprivileged, a folder nobody may enter), so
// the clean leaves every one: each is said on one line of its own, with nothing in it that acts on the
// terminal, and the activity log names each exactly.
TEST(Agent, HostileNamesOfItemsACleanLeavesAreSaidOnOneSafeLineEach) {
    REQUIRE_BUILT_AGENT();
    Agent agent;
    struct Stuck {
        std::string folder;
        std::string inner;
    };
    std::vector<Stuck> stuck;
    for (const auto& hostile : test::hostileNames()) {
        const std::string folder = oldCache(agent.home(), hostile.name);
        stuck.push_back({folder, agent.home().folder("Library/Caches/" + hostile.name + "/inner")});
        test::TestHome::setAge(folder, std::chrono::hours(240));
    }
    const bool root = ::geteuid() == 0;
    for (const auto& item : stuck) {
        if (root && ::mount("kelvara-test", item.inner.c_str(), "tmpfs", 0, "size=1m") != 0) {
            GTEST_SKIP() << "root may not mount here, and passes over any permission";
        }
        if (!root) {
            ASSERT_EQ(::chmod(item.inner.c_str(), 0), 0);
        }
    }
    const Outcome run = agent({"clean", "--category", "userCaches"});
    for (const auto& item : stuck) {
        if (root) {
            ::umount2(item.inner.c_str(), MNT_DETACH);
        } else {
            ::chmod(item.inner.c_str(), 0700);
        }
    }
    EXPECT_EQ(run.status, 1) << run.out;
    const auto lines = test::linesOf(run.out);
    ASSERT_EQ(lines.size(), 1 + stuck.size()) << run.out;
    expectSafeForTheTerminal(run.out);
    const auto log = AuditLog(agent.home().paths()).recent(100);
    for (const auto& item : stuck) {
        SCOPED_TRACE(Text::nameForDisplay(item.folder));
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return Text::startsWith(line, "  failed: " + Text::nameForDisplay(item.folder) + ": ");
        })) << run.out;
        EXPECT_TRUE(FS::exists(item.inner));
        // Exactly as JSON can hold it: stray bytes, which no JSON text holds, are logged replaced.
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const AuditEntry& entry) {
            return !entry.success && entry.target == Text::repairUtf8(item.folder);
        }));
    }
}

// A restore onto names taken since: each item left is said on one safe line, its stored copy stays, and
// the activity log keeps the exact name and sentence.
TEST(Agent, ARestoreOntoTakenHostileNamesSaysEachOnOneSafeLine) {
    REQUIRE_BUILT_AGENT();
    Agent agent;
    std::vector<std::string> files;
    for (const auto& hostile : test::hostileNames()) {
        if (!Text::isValidUtf8(hostile.name)) {
            continue; // never quarantined: its record could not name it exactly
        }
        files.push_back(agent.home().fileWithText("Downloads/" + hostile.name + ".pdf", "old bytes"));
        test::TestHome::setAge(files.back(), std::chrono::hours(24 * 400));
    }
    const Outcome clean = agent({"clean", "--category", "oldDownloads", "--max-risk", "review"});
    ASSERT_EQ(clean.status, 0) << clean.out;
    const auto sessions = Quarantine(agent.home().paths()).sessions();
    ASSERT_EQ(sessions.size(), 1u);
    ASSERT_EQ(sessions[0].activeCount(), files.size());
    for (const auto& file : files) {
        ASSERT_FALSE(FS::exists(file)) << Text::nameForDisplay(file);
        agent.home().fileWithText(file.substr(agent.home().home().size() + 1), "new bytes");
    }

    const Outcome run = agent({"quarantine", "restore", sessions[0].id});
    EXPECT_EQ(run.status, 1);
    const auto lines = test::linesOf(run.out);
    EXPECT_EQ(lines.size(), files.size()) << run.out;
    expectSafeForTheTerminal(run.out);
    const auto log = AuditLog(agent.home().paths()).recent(100);
    for (const auto& file : files) {
        SCOPED_TRACE(Text::nameForDisplay(file));
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return Text::contains(line, "Something already exists at ");
        })) << run.out;
        EXPECT_EQ(AtomicFile::read(file), "new bytes");
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const AuditEntry& entry) {
            return entry.action == "restore" && !entry.success && entry.target == file &&
                   entry.message == QuarantineError::destinationExists(file);
        }));
    }
    EXPECT_EQ(Quarantine(agent.home().paths()).sessions().at(0).activeCount(), files.size());
}

} // namespace
} // namespace vz
