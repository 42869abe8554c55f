#include "Support/AgentProcess.hpp"
#include "Support/Eventually.hpp"
#include "Support/FakeTools.hpp"
#include "Support/FullDisk.hpp"
#include "Support/HostileFiles.hpp"
#include "Support/StoreFiles.hpp"
#include "Support/TestHome.hpp"

#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"
#include "VoradezEdad/Removal/AuditLog.hpp"
#include "VoradezEdad/Shredder/ShredderHistory.hpp"
#include "VoradezEdad/Shredder/ShredderSettings.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vz {
namespace {

using namespace std::chrono_literals;
using test::linesOf;
using test::TestHome;

const std::string stampPattern = "\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z ";

void saveSettings(const TestHome& home, bool approved, bool enabled, std::int64_t settle = 120) {
    ShredderSettings s;
    s.approved = approved;
    s.enabled = enabled;
    s.settleSeconds = settle;
    s.folders = {"~/Downloads", "~/Nowhere"};
    ShredderStore(home.paths()).save(s);
}

// `shred-watch` started in the background, its output going to a file; SIGTERM ends it.
class BackgroundAgent {
public:
    BackgroundAgent(const TestHome& home, const test::FakeTools& tools,
                    const std::string& intervalMs = "900000")
        : log_(home.root() + "/watch.log") {
        std::vector<std::string> env = {"HOME=" + home.home(),
                                        "PATH=" + tools.folder() + ":/usr/bin:/bin",
                                        "KELVARA_TEST_TOOL_FOLDERS=" + tools.folder(),
                                        "TZ=UTC",
                                        "KELVARA_TEST_SHRED_DEBOUNCE_MS=300",
                                        "KELVARA_TEST_SHRED_INTERVAL_MS=" + intervalMs};
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) {
                env.push_back(std::string(name) + "=" + value);
            }
        }
        std::string program = test::agentProgram();
        std::string word = "shred-watch";
        char* argv[] = {program.data(), word.data(), nullptr};
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, STDOUT_FILENO);
            ::execve(program.c_str(), argv, envp.data());
            ::_exit(127);
        }
    }
    ~BackgroundAgent() {
        if (pid_ > 0) {
            stop();
        }
    }
    std::string output() const { return AtomicFile::read(log_).value_or(""); }
    // The exit status once the agent ended by itself within `limit`; absent while it still runs.
    std::optional<int> exited(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (std::chrono::steady_clock::now() < end) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }
    // Sends SIGTERM and returns the exit status (-1 when it did not exit normally).
    int stop() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    std::string log_;
    pid_t pid_ = -1;
};

using test::eventually;

// Two identical downloads of 20,000 bytes in a home whose Shredder is on, `copy` the newer by an hour.
void downloadTwice(TestHome& home, const std::string& original, const std::string& copy) {
    saveSettings(home, true, true);
    const auto now = std::chrono::system_clock::now();
    TestHome::setDates(home.file("Downloads/" + original, 20'000), now - 2h, now - 2h);
    TestHome::setDates(home.file("Downloads/" + copy, 20'000), now - 1h, now - 1h);
}

// Two identical downloads of 20,000 bytes of their own, `stem (1).bin` the newer by an hour, in a home
// whose Shredder is on; the newer copy's path.
std::string twoCopies(TestHome& home, const std::string& stem) {
    saveSettings(home, true, true);
    const auto now = std::chrono::system_clock::now();
    std::string bytes = stem;
    bytes.resize(20'000, '.');
    const std::string copy = home.fileWithText("Downloads/" + stem + " (1).bin", bytes);
    TestHome::setDates(home.fileWithText("Downloads/" + stem + ".bin", bytes), now - 2h, now - 2h);
    TestHome::setDates(copy, now - 1h, now - 1h);
    return copy;
}

// What `shred-history` prints for the one duplicate shredded, its name shown as `shown`.
std::string historyOfOneDuplicate(const TestHome& home, const std::string& shown) {
    const auto event = ShredHistory(home.paths()).events(1).at(0);
    return dateDescription(event.date) + " " + ByteFormat::string(20'000) + "\tDuplicate download\t" + shown +
           "\n";
}

TEST(AgentShred, ShredNowRemovesTheNewerDuplicateThenFindsNothing) {
    REQUIRE_BUILT_AGENT();
    TestHome home;
    test::FakeTools tools(home.root() + "/tools");
    downloadTwice(home, "report.bin", "report (1).bin");

    const auto first = test::runAgent(home, tools, {"shred-now"});
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.out, "report (1).bin — Byte-identical to report.bin, which you already had (" +
                             ByteFormat::string(20'000) + ")\n");
    EXPECT_FALSE(FS::exists(home.path("Downloads/report (1).bin")));
    const auto audit = AuditLog(home.paths()).recent(5);
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0].action, "quarantine");

    const auto second = test::runAgent(home, tools, {"shred-now"});
    EXPECT_EQ(second.out, "Nothing to shred.\n");

    const auto history = test::runAgent(home, tools, {"shred-history"});
    EXPECT_EQ(history.status, 0);
    EXPECT_EQ(history.out, historyOfOneDuplicate(home, "report (1).bin"));
}

// A history larger than its reader's bound (here one long foreign line before the one event) still
// prints its newest events, and says on its own line that older ones may be missing.
TEST(AgentShred, AHistoryCutShortAtItsReadingBoundSaysSo) {
    REQUIRE_BUILT_AGENT();
    struct Case {
        const char* label;
        std::size_t fillerBytes; // a line of other bytes before the events
        const char* note;
    };
    const Case cases[] = {
        {"whole", 0, ""},
        {"past the bound", 66u << 20,
         "The history was cut short at its reading limit: older shredded items are not listed.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TestHome home;
        test::FakeTools tools(home.root() + "/tools");
        downloadTwice(home, "report.bin", "report (1).bin");
        ASSERT_EQ(test::runAgent(home, tools, {"shred-now"}).status, 0);
        if (c.fillerBytes > 0) {
            const std::string history = home.paths().support("shredder-history.jsonl");
            const std::string events = AtomicFile::read(history).value_or("");
            ASSERT_FALSE(events.empty());
            AtomicFile::write(history, std::string(c.fillerBytes, 'x') + "\n" + events);
        }
        const auto run = test::runAgent(home, tools, {"shred-history"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, historyOfOneDuplicate(home, "report (1).bin"));
        EXPECT_EQ(run.err, c.note);
    }
}

TEST(AgentShred, ShreddedNamesArePrintedAsTheyAreAndCannotReorderTheLine) {
    REQUIRE_BUILT_AGENT();
    TestHome home;
    test::FakeTools tools(home.root() + "/tools");
    // A line break and a right-to-left override: drawn raw, the copy reads as two lines ending "exe.jpg".
    const std::string stem = "two\nlines\u202Egpj";
    downloadTwice(home, stem + ".exe", stem + " (1).exe");
    const std::string shown = "\u2068two\u23CElines\uFFFDgpj (1).exe\u2069";

    const auto shred = test::runAgent(home, tools, {"shred-now"});
    EXPECT_EQ(shred.status, 0);
    EXPECT_EQ(shred.out.substr(0, shown.size() + 1), shown + " ") << shred.out;
    EXPECT_FALSE(FS::exists(home.path("Downloads/" + stem + " (1).exe")));

    const auto history = test::runAgent(home, tools, {"shred-history"});
    EXPECT_EQ(history.status, 0);
    EXPECT_EQ(history.out, historyOfOneDuplicate(home, shown));
}

// Names that try to act on the terminal: each shredded copy is said on one line, its history line too,
// with nothing in either that a terminal would act on.
TEST(AgentShred, HostileShreddedNamesArePrintedAsOneSafeLineEach) {
    REQUIRE_BUILT_AGENT();
    TestHome home;
    test::FakeTools tools(home.root() + "/tools");
    std::size_t pairs = 0;
    for (const auto& hostile : test::hostileNames()) {
        if (Text::isValidUtf8(hostile.name)) { // a name that is no UTF-8 is never paired as a duplicate
            twoCopies(home, hostile.name);
            ++pairs;
        }
    }
    const auto shred = test::runAgent(home, tools, {"shred-now"});
    EXPECT_EQ(shred.status, 0);
    EXPECT_EQ(linesOf(shred.out).size(), pairs) << shred.out;
    const auto history = test::runAgent(home, tools, {"shred-history"});
    EXPECT_EQ(linesOf(history.out).size(), pairs) << history.out;
    for (const auto* run : {&shred, &history}) {
        for (const auto& line : linesOf(run->out)) {
            EXPECT_EQ(test::terminalHazard(line, run == &history), "") << line;
        }
    }
}

// On a full disk nothing can be quarantined: every duplicate the sweep meant to shred is said as failed,
// with its name made safe, and the command fails; once there is room again the same sweep shreds them.
TEST(AgentShred, ASweepOnAFullDiskSaysWhatFailedAndFails) {
    REQUIRE_BUILT_AGENT();
    TestHome home;
    test::FakeTools tools(home.root() + "/tools");
    test::FullDisk disk(home.home(), 1 << 20); // the whole home: the stores stay on the home's volume
    REQUIRE_FULL_DISK(disk);
    std::vector<std::string> copies;
    for (const auto& hostile : test::hostileNames()) {
        if (Text::isValidUtf8(hostile.name)) {
            copies.push_back(twoCopies(home, hostile.name));
        }
    }
    disk.fill();

    const auto full = test::runAgent(home, tools, {"shred-now"});
    EXPECT_EQ(full.status, 1) << full.out;
    const auto lines = linesOf(full.out);
    ASSERT_EQ(lines.size(), copies.size()) << full.out;
    for (const auto& copy : copies) {
        SCOPED_TRACE(Text::nameForDisplay(copy));
        EXPECT_TRUE(FS::exists(copy));
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return Text::startsWith(line,
                                    "  failed: " + Text::nameForDisplay(FS::lastComponent(copy)) + ": ");
        })) << full.out;
    }
    for (const auto& line : lines) {
        EXPECT_EQ(test::terminalHazard(line), "") << line;
    }

    disk.release();
    const auto roomy = test::runAgent(home, tools, {"shred-now"});
    EXPECT_EQ(roomy.status, 0) << roomy.out;
    EXPECT_EQ(linesOf(roomy.out).size(), copies.size()) << roomy.out;
    EXPECT_EQ(ShredHistory(home.paths()).events(100).size(), copies.size());
}

TEST(AgentShred, OffMeansNothingToShredAndAWatchThatExits) {
    REQUIRE_BUILT_AGENT();
    for (const auto& [approved, enabled] : {std::pair{true, false}, std::pair{false, true}}) {
        TestHome home;
        test::FakeTools tools(home.root() + "/tools");
        saveSettings(home, approved, enabled);
        EXPECT_EQ(test::runAgent(home, tools, {"shred-now"}).out, "Nothing to shred.\n");
        const auto watch = test::runAgent(home, tools, {"shred-watch"});
        EXPECT_EQ(watch.status, 0);
        EXPECT_TRUE(std::regex_match(watch.out, std::regex(stampPattern + "Shredder is off; exiting\\.\n")))
            << watch.out;
        EXPECT_EQ(test::runAgent(home, tools, {"shred-history"}).out, "");
    }
}

TEST(AgentShred, WatchShredsACopiedFileOnceItSettlesAndEndsOnSigterm) {
    REQUIRE_BUILT_AGENT();
    TestHome home;
    test::FakeTools tools(home.root() + "/tools");
    tools.addOsascript();
    saveSettings(home, true, true, 4);
    const auto now = std::chrono::system_clock::now();
    TestHome::setDates(home.file("Downloads/kept.bin", 20'000), now - 2h, now - 2h);
    // Copied with its date kept (cp -p), so it has settled by the time the watcher's sweep looks at it.
    TestHome::setDates(home.file("Outside/copy.bin", 20'000), now - 1h, now - 1h);

    BackgroundAgent agent(home, tools);
    ASSERT_TRUE(
        eventually([&] { return agent.output().find("Shredder watching:") != std::string::npos; }, 60s));
    EXPECT_TRUE(
        std::regex_match(agent.output(), std::regex(stampPattern + "Shredder watching: Downloads\n")));
    ::rename(home.path("Outside/copy.bin").c_str(), home.path("Downloads/copy.bin").c_str());
    ASSERT_TRUE(eventually([&] { return !FS::exists(home.path("Downloads/copy.bin")); }, 60s));
    ASSERT_TRUE(eventually([&] { return linesOf(agent.output()).size() >= 2; }, 60s));
    std::this_thread::sleep_for(1s); // the removal's own follow-up sweep finds nothing more
    EXPECT_EQ(agent.stop(), 0);

    const auto lines = linesOf(agent.output());
    ASSERT_EQ(lines.size(), 2u) << agent.output();
    EXPECT_TRUE(std::regex_match(
        lines[1], std::regex(stampPattern +
                             "shredded copy\\.bin — Byte-identical to kept\\.bin, which you already had")))
        << lines[1];
    const auto notes = tools.calls("osascript");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("Shredder: " + ByteFormat::string(20'000) + " reclaimed"), std::string::npos)
        << notes[0];
    EXPECT_NE(notes[0].find("copy.bin — Byte-identical to kept.bin"), std::string::npos) << notes[0];
}

TEST(AgentShred, WatchEndsSilentlyAtTheTimerTickAfterTheShredderWasSwitchedOff) {
    REQUIRE_BUILT_AGENT();
    TestHome home;
    test::FakeTools tools(home.root() + "/tools");
    saveSettings(home, true, true);
    const auto now = std::chrono::system_clock::now();
    TestHome::setDates(home.file("Downloads/a.bin", 20'000), now - 2h, now - 2h);
    TestHome::setDates(home.file("Downloads/b.bin", 20'000), now - 1h, now - 1h);
    BackgroundAgent agent(home, tools, "400");
    // The start-up sweep, and later the exit, must come: the deadlines only bound a failing run, since a
    // loaded machine may take many seconds to start a sanitized agent.
    ASSERT_TRUE(eventually([&] { return !FS::exists(home.path("Downloads/b.bin")); }, 60s));
    EXPECT_FALSE(agent.exited(600ms)); // timer ticks while on keep it running
    saveSettings(home, true, false);
    const auto status = agent.exited(60s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(linesOf(agent.output()).size(), 1u) << agent.output(); // the start-up sweep printed nothing
    EXPECT_EQ(ShredHistory(home.paths()).events(5).size(), 1u);
}

// Settings that did not read may have narrowed what the Shredder removes: with the Shredder on, a sweep
// then removes nothing, says why and fails, and the watch does not start.
TEST(AgentShred, NoSweepOnSettingsItCouldNotRead) {
    REQUIRE_BUILT_AGENT();
    const auto shredderSettings = [](const char* member, nlohmann::json value) {
        return [member, value](TestHome& home) {
            nlohmann::json file =
                nlohmann::json::parse(*AtomicFile::read(ShredderStore(home.paths()).path()));
            file[member] = value;
            AtomicFile::write(ShredderStore(home.paths()).path(), file.dump());
        };
    };
    const auto appSettings = [](const char* text) {
        return [text](TestHome& home) {
            home.fileWithText("Library/Application Support/ztv Kelvara/config.json", text);
        };
    };
    struct Case {
        std::string label;
        std::function<void(TestHome&)> damage;
        std::string line;
    };
    const Case cases[] = {
        {"settings not JSON", appSettings("{\"protectedPaths\": ["),
         "Nothing was removed: the settings file couldn\u2019t be read."},
        {"protected paths null", appSettings("{\"protectedPaths\": null}"),
         "Nothing was removed: some settings couldn\u2019t be read (protectedPaths)."},
        {"ignored paths as one text", shredderSettings("ignoredPaths", "/Users/me/Downloads/keep.bin"),
         "Nothing was removed: some Shredder settings couldn\u2019t be read (ignoredPaths)."},
        {"a bad folder", shredderSettings("folders", {5, "~/Downloads"}),
         "Nothing was removed: some Shredder settings couldn\u2019t be read (folders)."},
    };
    for (const auto& c : cases) {
        TestHome home;
        test::FakeTools tools(home.root() + "/tools");
        downloadTwice(home, "report.bin", "report (1).bin");
        c.damage(home);
        const auto now = test::runAgent(home, tools, {"shred-now"});
        EXPECT_EQ(now.status, 1) << c.label;
        EXPECT_EQ(now.out, c.line + "\n") << c.label;
        // The watch runs in the background, so that one which starts after all cannot hold the test.
        BackgroundAgent watch(home, tools);
        EXPECT_EQ(watch.exited(60s), 1) << c.label;
        EXPECT_TRUE(std::regex_match(watch.output(), std::regex(stampPattern + "Nothing was removed: .*\n")))
            << watch.output();
        EXPECT_NE(watch.output().find(c.line), std::string::npos) << watch.output();
        EXPECT_TRUE(FS::exists(home.path("Downloads/report (1).bin"))) << c.label;
        EXPECT_TRUE(ShredHistory(home.paths()).events(5).empty()) << c.label;
    }
}

TEST(AgentShred, WatchEndsWithAFailureAtTheTimerTickAfterTheSettingsStoppedReading) {
    REQUIRE_BUILT_AGENT();
    TestHome home;
    test::FakeTools tools(home.root() + "/tools");
    saveSettings(home, true, true);
    BackgroundAgent agent(home, tools, "400");
    ASSERT_TRUE(
        eventually([&] { return agent.output().find("Shredder watching:") != std::string::npos; }, 60s));
    home.fileWithText("Library/Application Support/ztv Kelvara/config.json", "{\"protectedPaths\": [");
    const auto status = agent.exited(60s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 1);
    const auto lines = linesOf(agent.output());
    ASSERT_EQ(lines.size(), 2u) << agent.output();
    EXPECT_TRUE(std::regex_match(
        lines[1],
        std::regex(stampPattern + "Nothing was removed: the settings file couldn\u2019t be read\\.")))
        << lines[1];
}

// The Shredder's history is never written through a link: the link is set aside, the file it names left.
TEST(AgentShred, ShredNowWritesNoHistoryThroughALink) {
    REQUIRE_BUILT_AGENT();
    TestHome home;
    test::FakeTools tools(home.root() + "/tools");
    downloadTwice(home, "report.bin", "report (1).bin");
    const std::string victim = home.fileWithText("victim.txt", "mine\n");
    const std::string history = home.paths().support("shredder-history.jsonl");
    std::filesystem::create_symlink(victim, history);
    const auto run = test::runAgent(home, tools, {"shred-now"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_FALSE(FS::exists(home.path("Downloads/report (1).bin")));
    EXPECT_EQ(*AtomicFile::read(victim), "mine\n");
    EXPECT_FALSE(std::filesystem::is_symlink(history));
    EXPECT_EQ(ShredHistory(home.paths()).events(5).size(), 1u);
    EXPECT_EQ(test::keptAside(history).size(), 1u);
}

} // namespace
} // namespace vz
