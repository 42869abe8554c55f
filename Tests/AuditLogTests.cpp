#include "Support/FullDisk.hpp"
#include "Support/Isolated.hpp"
#include "Support/OtherUser.hpp"
#include "Support/StoreFiles.hpp"
#include "Support/TestHome.hpp"

#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"
#include "VoradezEdad/Platform/Descriptor.hpp"
#include "VoradezEdad/Platform/LineFile.hpp"
#include "VoradezEdad/Platform/LockWait.hpp"
#include "VoradezEdad/Platform/PathText.hpp"
#include "VoradezEdad/Removal/AuditLog.hpp"
#include "VoradezEdad/Removal/StepSettle.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

namespace vz {
namespace {

using nlohmann::json;

// A second local user, beside the user the tests hand their homes to.
constexpr uid_t secondUser = test::otherUser - 1;

AuditEntry entry(const std::string& action, std::int64_t size, bool success = true,
                 std::optional<CleanCategory> category = CleanCategory::logs,
                 std::optional<std::string> message = std::nullopt) {
    return AuditEntry::make(action, "/tmp/" + action, size, category, TriggerSource::manual(), success,
                            message, test::fixedNow());
}

std::vector<std::string> lines(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

TEST(AuditLog, AppendingToMissingFileCreatesFolderAndFileWithTheBatch) {
    test::TestHome home;
    AuditLog log(home.paths());
    const auto a = entry("delete", 10);
    const auto b = entry("quarantine", 20, true, std::nullopt, "note");
    log.append({a, b});
    const auto written = lines(home.paths().auditFile());
    ASSERT_EQ(written.size(), 2u);
    // Compact objects, one a line, readable as the records they came from.
    EXPECT_EQ(written[0].find('\n'), std::string::npos);
    EXPECT_EQ(written[0].find("  "), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(written[0]).get<AuditEntry>(), a);
    EXPECT_EQ(nlohmann::json::parse(written[1]).get<AuditEntry>(), b);
    const auto j = nlohmann::json::parse(written[0]);
    EXPECT_EQ(j["date"], "2026-06-01T12:00:00Z");
    EXPECT_EQ(j["trigger"], nlohmann::json::parse(R"({"manual":{}})"));
    EXPECT_EQ(j["category"], "logs");
    EXPECT_FALSE(j.contains("message"));
    EXPECT_FALSE(nlohmann::json::parse(written[1]).contains("category"));
}

// Each line reads, byte for byte, as the JSON library writes the entry, with bytes that are not UTF-8
// replaced, whatever its trigger, its optional members and its texts.
TEST(AuditLog, LinesAreWrittenAsTheJsonLibraryWritesThem) {
    struct Case {
        const char* name;
        AuditEntry entry;
    };
    const Case cases[] = {
        {"plain", entry("quarantine", 13)},
        {"no category, a message", entry("skip", 0, false, std::nullopt, "Top-level folder")},
        {"schedule", AuditEntry::make("delete", "/Users/ann/Library/Caches/a \"b\"\\c\td\x01", -1,
                                      CleanCategory::userCaches, TriggerSource::schedule("Week\"ly \u00fc"),
                                      true, "caf\u00e9 \U0001F600", test::fixedNow())},
        {"uninstall", AuditEntry::make("trash", "/Applications/A.app", 1 << 30, std::nullopt,
                                       TriggerSource::uninstall("A \\ B"), true)},
        {"a path that is not UTF-8",
         AuditEntry::make("quarantine", "/Users/ann/Downloads/caf\xE9", 5, CleanCategory::oldDownloads,
                          TriggerSource::manual(), true, "bad \xFF byte")},
        {"a rule name that is not UTF-8", AuditEntry::make("delete", "/tmp/x", 5, CleanCategory::logs,
                                                           TriggerSource::schedule("r\xC3"), true)},
    };
    for (const auto& c : cases) {
        test::TestHome home;
        AuditLog log(home.paths());
        log.write({c.entry});
        const auto written = lines(home.paths().auditFile());
        ASSERT_EQ(written.size(), 1u) << c.name;
        EXPECT_EQ(written[0], json(c.entry).dump(-1, ' ', false, json::error_handler_t::replace)) << c.name;
    }
}

TEST(AuditLog, AppendingNothingLeavesAMissingFileMissing) {
    test::TestHome home;
    AuditLog(home.paths()).append({});
    EXPECT_FALSE(FS::exists(home.paths().auditFile()));
    EXPECT_FALSE(FS::exists(home.paths().supportDir()));
}

TEST(AuditLog, LaterBatchesGoAfterEarlierOnes) {
    test::TestHome home;
    AuditLog(home.paths()).append({entry("a", 1)});
    AuditLog(home.paths()).append({entry("b", 2), entry("c", 3)});
    const auto recent = AuditLog(home.paths()).recent(10);
    ASSERT_EQ(recent.size(), 3u);
    EXPECT_EQ(recent[0].action, "c");
    EXPECT_EQ(recent[1].action, "b");
    EXPECT_EQ(recent[2].action, "a");
}

TEST(AuditLog, RecentReturnsTheNewestFirstWithinTheLimit) {
    test::TestHome home;
    AuditLog log(home.paths());
    log.append({entry("A", 1), entry("B", 2), entry("C", 3)});
    const auto two = log.recent(2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].action, "C");
    EXPECT_EQ(two[1].action, "B");
    EXPECT_TRUE(log.recent(0).empty());
    EXPECT_TRUE(AuditLog(test::TestHome().paths()).recent(300).empty());
}

TEST(AuditLog, ACutOffLastLineIsSkippedAndStillUsesItsPlace) {
    test::TestHome home;
    AuditLog log(home.paths());
    log.append({entry("A", 1)});
    {
        std::ofstream out(home.paths().auditFile(), std::ios::app);
        out << "\n{\"id\":\"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\",\"date\":\"2026";
    }
    EXPECT_TRUE(log.recent(1).empty());
    const auto all = log.recent(10);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].action, "A");
}

TEST(AuditLog, CategoryAndMessageMayBeMissingOrNull) {
    const char* forms[] = {
        R"({"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","date":"2024-05-01T08:30:00Z","action":"restore",)"
        R"("target":"x","size":0,"trigger":{"manual":{}},"success":true})",
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","date":"2024-05-01T08:30:00Z","action":"restore",)"
        R"("target":"x","size":0,"category":null,"message":null,"trigger":{"manual":{}},"success":true})",
    };
    for (const char* form : forms) {
        const auto decoded = nlohmann::json::parse(form).get<AuditEntry>();
        EXPECT_EQ(decoded.id, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
        EXPECT_FALSE(decoded.category.has_value());
        EXPECT_FALSE(decoded.message.has_value());
    }
}

TEST(AuditLog, ForeignLinesAreSkipped) {
    test::TestHome home;
    AuditLog log(home.paths());
    log.append({entry("A", 1)});
    {
        std::ofstream out(home.paths().auditFile(), std::ios::app);
        out << "{\"id\":\"not-a-uuid\",\"date\":\"2024-05-01T08:30:00Z\",\"action\":\"x\",\"target\":\"x\","
               "\"size\":0,\"trigger\":{\"manual\":{}},\"success\":true}\n\nnot json\n";
    }
    log.append({entry("B", 2)});
    const auto all = log.recent(10);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].action, "B");
    EXPECT_EQ(all[1].action, "A");
}

TEST(AuditLog, LifetimeFreedCountsSuccessfulRemovalsOnly) {
    test::TestHome home;
    AuditLog log(home.paths());
    EXPECT_EQ(log.lifetimeFreed(), 0);
    log.append({entry("delete", 100), entry("purge", 50), entry("delete", 1000, false),
                entry("quarantine", 7), entry("evict", 9), entry("trash", 5), entry("command", 3),
                entry("Delete", 11)});
    EXPECT_EQ(log.lifetimeFreed(), 158);
}

std::vector<std::string> actions(const std::vector<AuditEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) {
        out.push_back(e.action);
    }
    return out;
}

void appendRaw(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::app | std::ios::binary) << bytes;
}

TEST(AuditLog, RecentSkipsLinesThatDoNotDecodeAndShowsTheRest) {
    struct Case {
        std::string label;
        std::string between; // raw bytes written between the lines of A and B
        std::vector<std::string> newestTen;
        std::vector<std::string> newestTwo;
    };
    const std::string torn = "{\"id\":\"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\",\"target\":\"caf\xC3";
    const Case cases[] = {
        // A line cut inside a two-byte letter, left torn by a full disk: the next batch starts afresh.
        {"torn inside a letter", torn, {"B", "A"}, {"B"}},
        {"torn, then its newline", torn + "\n", {"B", "A"}, {"B"}},
        {"a stray byte on its own line", "\xff\n", {"B", "A"}, {"B"}},
        {"a line beyond the line bound",
         std::string(LineFile::maxLineBytes + 10, 'x') + "\n",
         {"B", "A"},
         {"B"}},
    };
    for (const auto& c : cases) {
        test::TestHome home;
        AuditLog log(home.paths());
        log.write({entry("A", 1)});
        appendRaw(log.path(), c.between);
        log.write({entry("B", 2)});
        EXPECT_EQ(actions(log.recent(10)), c.newestTen) << c.label;
        EXPECT_EQ(actions(log.recent(2)), c.newestTwo) << c.label;
        EXPECT_EQ(log.lifetimeFreed(), 0) << c.label; // "A" and "B" are no removals
    }
}

TEST(AuditLog, ALogBeyondSixtyFourMegabytesStillShowsItsNewestLines) {
    test::TestHome home;
    AuditLog log(home.paths());
    log.write({entry("delete", 5), entry("A", 1)});
    // A sparse stretch of 65 MB of zero bytes: costs no disk, reads as one overlong line.
    test::growSparse(log.path(), 65 * 1024 * 1024);
    log.write({entry("B", 2), entry("trash", 7)});
    EXPECT_EQ(actions(log.recent(2)), (std::vector<std::string>{"trash", "B"}));
    EXPECT_EQ(actions(log.recent(10)), (std::vector<std::string>{"trash", "B", "A", "delete"}));
    EXPECT_EQ(log.lifetimeFreed(), 12);
}

TEST(AuditLog, ReadingStopsAtItsBoundAndSaysSo) {
    test::TestHome home;
    AuditLog log(home.paths());
    log.write({entry("delete", 5)});
    // Written bytes without a line break, past the bound: the older line is not reached.
    std::ofstream(log.path(), std::ios::app) << std::string(LineFile::maxScanBytes + 1, 'x') << '\n';
    log.write({entry("trash", 7)});
    bool cutShort = false;
    EXPECT_EQ(actions(log.recent(1, &cutShort)), (std::vector<std::string>{"trash"}));
    EXPECT_FALSE(cutShort) << "the one line asked for was read";
    EXPECT_EQ(actions(log.recent(10, &cutShort)), (std::vector<std::string>{"trash"}));
    EXPECT_TRUE(cutShort);
    // A sparse stretch is no such cost: 64 GB of it are stepped over.
    test::growSparse(log.path(), 64LL << 30);
    log.write({entry("delete", 3)});
    EXPECT_EQ(actions(log.recent(3, &cutShort)), (std::vector<std::string>{"delete", "trash"}));
    EXPECT_FALSE(cutShort);
}

TEST(AuditLog, LifetimeTotalIsARunningFigureKeptWithAppends) {
    test::TestHome home;
    AuditLog log(home.paths());
    log.write({entry("delete", 100), entry("quarantine", 7)});
    EXPECT_FALSE(FS::exists(log.freedPath())); // built when first asked for
    EXPECT_EQ(log.lifetimeFreed(), 100);
    ASSERT_TRUE(FS::exists(log.freedPath()));
    log.write({entry("purge", 50), entry("delete", 1000, false)});
    log.append({entry("trash", 5)});
    // The appends carried the figure forward to the log's end.
    const auto figure = nlohmann::json::parse(*AtomicFile::read(log.freedPath()));
    EXPECT_EQ(figure["freed"], 155);
    EXPECT_EQ(figure["offset"], static_cast<std::int64_t>(std::filesystem::file_size(log.path())));
    EXPECT_EQ(log.lifetimeFreed(), 155);

    // Another process appended without the figure; a figure that does not fit the log is rebuilt.
    appendRaw(log.path(), json(entry("command", 3)).dump() + "\n");
    EXPECT_EQ(log.lifetimeFreed(), 158);
    struct Case {
        std::string label;
        std::string figure;
    };
    const Case cases[] = {
        {"missing", ""},
        {"not JSON", "{"},
        {"beyond the log", R"({"offset": 999999999, "freed": 1})"},
        {"inside a line", R"({"offset": 3, "freed": 1})"},
        {"negative", R"({"offset": 0, "freed": -4})"},
    };
    for (const auto& c : cases) {
        if (c.figure.empty()) {
            std::filesystem::remove(log.freedPath());
        } else {
            AtomicFile::write(log.freedPath(), c.figure);
        }
        EXPECT_EQ(log.lifetimeFreed(), 158) << c.label;
    }
}

// A log a root run left in the user's support folder (root started with the user's HOME, before such runs
// changed nothing there), which the user may not write. The user's next write takes it over where the
// folder is theirs: every older line is kept, read and counted. One the user may not even read is kept
// aside whole under a name of its own, and the fresh log says so first; what it freed stays counted. In a
// folder that is not theirs the log is left as it is, and the write fails.
TEST(AuditLog, ALogAnotherUserLeftInTheUsersFolderIsTakenOverWithEveryLine) {
    REQUIRE_ROOT();
    struct Case {
        std::string label;
        mode_t mode;                      // of the log left behind
        bool folderTheirs;                // the support folder is the user's
        std::vector<std::string> actions; // of the log read afterwards, newest first
        bool keptAside;
    };
    const Case cases[] = {
        {"readable", 0644, true, {"trash", "purge", "delete"}, false},
        {"unreadable", 0600, true, {"trash", "keep"}, true},
        {"in a folder not theirs", 0644, false, {"purge", "delete"}, false},
    };
    for (const auto& c : cases) {
        test::TestHome home;
        AuditLog left(home.paths());
        ASSERT_EQ(left.write({entry("delete", 100), entry("purge", 50)}), 2u);
        ASSERT_EQ(left.lifetimeFreed(), 150);
        const auto older = AtomicFile::read(left.path());
        ASSERT_TRUE(test::giveTo(home.home(), test::otherUser));
        for (const std::string& file : {left.path(), left.freedPath()}) {
            ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
        }
        ASSERT_EQ(::chmod(left.path().c_str(), c.mode), 0);
        ASSERT_EQ(::chmod(left.freedPath().c_str(), 0644), 0); // as the earlier builds wrote it
        if (!c.folderTheirs) {
            ASSERT_EQ(::chown(home.paths().supportDir().c_str(), 0, 0), 0);
        }
        ASSERT_TRUE(test::openWayTo(home.root()));

        const auto written = test::runIsolated([&] {
            return test::becomeUser(test::otherUser) && AuditLog(home.paths()).append({entry("trash", 7)});
        });
        EXPECT_EQ(written.passed(), c.folderTheirs) << c.label << ": " << written;
        std::vector<std::string> actions;
        for (const auto& line : AuditLog(home.paths()).recent(10)) {
            actions.push_back(line.action);
        }
        EXPECT_EQ(actions, c.actions) << c.label;
        struct stat info {};
        ASSERT_EQ(::stat(left.path().c_str(), &info), 0) << c.label;
        EXPECT_EQ(info.st_uid, c.folderTheirs ? test::otherUser : 0) << c.label;
        const auto kept = test::keptAside(left.path());
        ASSERT_EQ(kept.size(), c.keptAside ? 1u : 0u) << c.label;
        if (c.keptAside) {
            EXPECT_EQ(AtomicFile::read(kept[0]), older) << c.label << ": kept whole";
        } else {
            EXPECT_TRUE(Text::startsWith(*AtomicFile::read(left.path()), *older)) << c.label;
        }
        EXPECT_EQ(AuditLog(home.paths()).lifetimeFreed(), c.folderTheirs ? 157 : 150) << c.label;
    }
}

// The bytes of a log a root run left: `count` lines, each a successful deletion of `size` bytes whose
// target is long enough to make the log large at little cost.
std::string leftLogText(int count, std::int64_t size, std::size_t targetBytes = 200) {
    std::string text;
    for (int n = 0; n < count; ++n) {
        text += json(AuditEntry::make("delete", "/old/" + std::to_string(n) + std::string(targetBytes, 'x'),
                                      size, std::nullopt, TriggerSource::manual(), true, std::nullopt,
                                      test::fixedNow()))
                    .dump() +
                "\n";
    }
    return text;
}

// A clean of `items` removals by one of the user's programs, each item's line ("user-<n>", 5 bytes trashed)
// written as the item goes; it passes when every line was written.
test::Isolated cleanAsUser(const test::TestHome& home, int items) {
    return test::runIsolated([&] {
        if (!test::becomeUser(test::otherUser)) {
            return false;
        }
        AuditLog log(home.paths());
        bool all = true;
        for (int n = 0; n < items; ++n) {
            all = log.append({AuditEntry::make("trash", "user-" + std::to_string(n), 5, std::nullopt,
                                               TriggerSource::manual(), true)}) &&
                  all;
        }
        return all;
    });
}

// Leaves `text` in the home as the log of a root run, and gives the home to the other user: the log (and
// its figure, where one was made) stay root's, readable by all. False when that is not allowed.
bool leaveRootLog(const test::TestHome& home, const std::string& text) {
    const AuditLog log(home.paths());
    std::filesystem::create_directories(std::filesystem::path(log.path()).parent_path());
    std::ofstream(log.path(), std::ios::binary | std::ios::trunc) << text;
    if (!test::giveTo(home.home(), test::otherUser) || !test::openWayTo(home.root())) {
        return false;
    }
    for (const std::string& file : {log.path(), log.freedPath()}) {
        // Readable by all, as the earlier builds wrote them.
        if ((::chown(file.c_str(), 0, 0) != 0 || ::chmod(file.c_str(), 0644) != 0) && errno != ENOENT) {
            return false;
        }
    }
    return true;
}

// The names in the support folder that begin with `prefix`.
std::vector<std::string> supportNamesStartingWith(const test::TestHome& home, const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& each : std::filesystem::directory_iterator(home.paths().supportDir())) {
        if (Text::startsWith(each.path().filename().string(), prefix)) {
            names.push_back(each.path().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Two of the user's programs meet the log a root run left at the same moment, and both take it over: the
// second waits for the first and then appends to the log the first put in place, so no line of the older
// log or of either program is lost, round after round.
TEST(AuditLog, TwoProgramsTakingOverTheSameLeftLogAtOnceLoseNoLine) {
    REQUIRE_ROOT();
    constexpr int rounds = 10;
    constexpr int olderLines = 20'000;
    constexpr int batches = 10;
    constexpr int perBatch = 15;
    const std::string older = leftLogText(olderLines, 1);
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        test::TestHome home;
        ASSERT_TRUE(leaveRootLog(home, older));
        int ready[2];
        int go[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(go), 0);
        std::vector<pid_t> children;
        for (const std::string tag : {"first-", "second-"}) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(go[1]);
                char byte = 0;
                if (!test::becomeUser(test::otherUser) || ::write(ready[1], "r", 1) != 1 ||
                    ::read(go[0], &byte, 1) != 0) {
                    ::_exit(2);
                }
                AuditLog log(home.paths());
                bool all = true;
                for (int b = 0; b < batches; ++b) {
                    std::vector<AuditEntry> batch;
                    for (int k = 0; k < perBatch; ++k) {
                        batch.push_back(AuditEntry::make("delete", tag + std::to_string(b * perBatch + k), 1,
                                                         std::nullopt, TriggerSource::manual(), true));
                    }
                    all = log.append(batch) && all;
                }
                ::_exit(all ? 0 : 1);
            }
            children.push_back(pid);
        }
        ::close(go[0]);
        char byte = 0;
        for (std::size_t n = 0; n < children.size(); ++n) {
            ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        }
        ::close(go[1]); // both start at once
        for (const pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a batch was refused";
        }
        ::close(ready[0]);
        ::close(ready[1]);
        // The older log whole at the start, then every line of both programs.
        const auto text = AtomicFile::read(home.paths().auditFile(), AtomicFile::logMaxBytes);
        ASSERT_TRUE(text);
        EXPECT_TRUE(Text::startsWith(*text, older));
        EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), olderLines + 2 * batches * perBatch);
        std::set<std::string> targets;
        for (const auto& each : AuditLog(home.paths()).recent(2 * batches * perBatch)) {
            targets.insert(each.target);
        }
        EXPECT_EQ(targets.size(), static_cast<std::size_t>(2 * batches * perBatch));
        EXPECT_FALSE(targets.empty() || Text::startsWith(*targets.begin(), "/old/"));
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
}

// A log a root run left is copied only where its volume has room for the copy and a margin beside it.
// Without that room no copy is begun: the older log is kept whole under a name of its own beside the new
// one, which begins by saying where it is, and every line of the user's program is written there. The
// lifetime figure keeps what the older log freed, also the lines its stored figure had not counted yet.
TEST(AuditLog, ALeftLogIsCopiedOnlyWhereItsVolumeHasRoomForItAndAMargin) {
    REQUIRE_ROOT();
    constexpr std::size_t mebibyte = 1024 * 1024;
    struct Case {
        std::string label;
        std::size_t volume; // bytes of the volume the home is on
        int olderLines;     // of about 1 KiB each
        bool copied;
    };
    const Case cases[] = {
        {"room for the copy and the margin", 128 * mebibyte, 4'000, true},
        {"room for the copy, not the margin", 32 * mebibyte, 4'000, false},
        {"larger than the room left", 8 * mebibyte, 6'000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::TestHome home;
        test::FullDisk disk(home.home(), c.volume);
        REQUIRE_FULL_DISK(disk);
        // The root run's figure counted its first half; the rest it appended without bringing it along.
        AuditLog left(home.paths());
        const std::string first = leftLogText(c.olderLines / 2, 3, 1000);
        const std::string second = leftLogText(c.olderLines - c.olderLines / 2, 3, 1000);
        std::filesystem::create_directories(home.paths().supportDir());
        std::ofstream(left.path(), std::ios::binary) << first;
        ASSERT_EQ(left.lifetimeFreed(), 3 * (c.olderLines / 2));
        appendRaw(left.path(), second);
        ASSERT_TRUE(leaveRootLog(home, first + second));

        // A clean of thirty items, each line written as its item goes.
        constexpr int items = 30;
        const auto written = cleanAsUser(home, items);
        EXPECT_TRUE(written.passed()) << written;
        const auto lines = AuditLog(home.paths()).recent(1'000'000);
        const auto earlier = supportNamesStartingWith(home, "audit.jsonl.earlier-");
        EXPECT_TRUE(supportNamesStartingWith(home, ".audit.jsonl.tmp-").empty());
        EXPECT_EQ(lines.size(), static_cast<std::size_t>(c.copied ? c.olderLines + items : items + 1));
        EXPECT_EQ(earlier.size(), c.copied ? 0u : 1u);
        if (!c.copied && earlier.size() == 1u && !lines.empty()) {
            EXPECT_EQ(AtomicFile::read(earlier[0], AtomicFile::logMaxBytes), first + second);
            EXPECT_EQ(lines.back().action, "keep");
            EXPECT_EQ(lines.back().target, earlier[0]);
            EXPECT_EQ(
                lines.back().message,
                "The activity log was too large to copy with the room left on the disk, so a new one was "
                "begun. Its earlier lines were kept as \u201c" +
                    std::filesystem::path(earlier[0]).filename().string() + "\u201d.");
        }
        EXPECT_EQ(AuditLog(home.paths()).lifetimeFreed(), 3 * c.olderLines + 5 * items);
    }
}

// Runs one of the user's programs appending `batches` batches of one line each, held the first time its
// takeover reaches `step` while `atStep` does an older program's part here, as root. What the program
// ended with: the times its takeovers reached `step`, plus 10 when a batch was refused; -1 when it never
// reached `step`, or failed.
int appendHeldAt(const test::TestHome& home, AuditLog::TakeOverStep held, int batches,
                 const std::function<void()>& atStep) {
    int reached[2];
    int appended[2];
    if (::pipe(reached) != 0 || ::pipe(appended) != 0) {
        return -1;
    }
    const pid_t program = ::fork();
    if (program == 0) {
        if (!test::becomeUser(test::otherUser)) {
            ::_exit(99);
        }
        int times = 0;
        AuditLog::setTakeOverHookForTesting([&](AuditLog::TakeOverStep step) {
            char byte = 0;
            if (step == held && ++times == 1) {
                (void)!::write(reached[1], "r", 1);
                (void)!::read(appended[0], &byte, 1);
            }
        });
        AuditLog log(home.paths());
        bool all = true;
        for (int batch = 0; batch < batches; ++batch) {
            all = log.append({entry("trash", 5)}) && all;
        }
        ::_exit(times + (all ? 0 : 10));
    }
    ::close(reached[1]);
    char byte = 0;
    const bool atIt = program > 0 && ::read(reached[0], &byte, 1) == 1;
    if (atIt) {
        atStep();
    }
    (void)!::write(appended[1], "a", 1);
    int status = 0;
    const bool ended = program > 0 && ::waitpid(program, &status, 0) == program && WIFEXITED(status);
    for (const int fd : {reached[0], appended[0], appended[1]}) {
        ::close(fd);
    }
    return atIt && ended ? WEXITSTATUS(status) : -1;
}

// A log a root run left, which an older program still appends to outside the locks every program of this
// build honours, changes under its copy: it is kept aside whole under a name of its own, where that
// program's later lines still land, and the user's program writes every batch to a new log whose first
// line says where the earlier lines are. One copy is begun, not one at every batch, and no line of either
// program is lost.
TEST(AuditLog, ALeftLogAnotherProgramStillWritesIsKeptAsideWholeAndNoLineIsLost) {
    REQUIRE_ROOT();
    test::TestHome home;
    const std::string older = leftLogText(2'000, 1);
    ASSERT_TRUE(leaveRootLog(home, older));
    // The older program, root's, with the log open for appending.
    const Descriptor olderProgram{::open(home.paths().auditFile().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)};
    ASSERT_GE(olderProgram.fd, 0);
    const std::string later = json(entry("delete", 1)).dump() + "\n";
    const std::string latest = json(entry("delete", 2)).dump() + "\n";
    const int ended = appendHeldAt(home, AuditLog::TakeOverStep::copied, 5, [&] {
        ASSERT_EQ(::write(olderProgram.fd, later.data(), later.size()), static_cast<ssize_t>(later.size()));
    });
    EXPECT_EQ(ended, 1) << "copies begun, plus 10 when a batch was refused";
    ASSERT_EQ(::write(olderProgram.fd, latest.data(), latest.size()), static_cast<ssize_t>(latest.size()));

    const auto kept = supportNamesStartingWith(home, "audit.jsonl.earlier-");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(AtomicFile::read(kept[0], AtomicFile::logMaxBytes), older + later + latest);
    const auto now = AuditLog(home.paths()).recent(100);
    ASSERT_EQ(now.size(), 6u);
    EXPECT_EQ(now.back().action, "keep");
    EXPECT_EQ(now.back().message, "The activity log was in use by another program, so a new one was begun. "
                                  "Its earlier lines were kept as " +
                                      Text::curlyQuoted(PathText::lastComponent(kept[0])) + ".");
    for (std::size_t n = 0; n + 1 < now.size(); ++n) {
        EXPECT_EQ(now[n].action, "trash");
    }
    struct stat info {};
    ASSERT_EQ(::stat(home.paths().auditFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, test::otherUser);
}

// A line an older program appends by name (no lock) in the moment the checked copy of a left log takes the
// log's place lands in the log being replaced: it reaches the new log after every earlier line, and the
// replaced log goes only then.
TEST(AuditLog, ALineAppendedByNameAsTheCopyTakesTheLogsPlaceReachesTheNewLog) {
    REQUIRE_ROOT();
    test::TestHome home;
    const std::string older = leftLogText(200, 1);
    ASSERT_TRUE(leaveRootLog(home, older));
    const std::string late = json(entry("delete", 3)).dump() + "\n";
    const int ended = appendHeldAt(home, AuditLog::TakeOverStep::placing, 1, [&] {
        const Descriptor byName{::open(home.paths().auditFile().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)};
        ASSERT_GE(byName.fd, 0);
        ASSERT_EQ(::write(byName.fd, late.data(), late.size()), static_cast<ssize_t>(late.size()));
    });
    EXPECT_EQ(ended, 1) << "copies put in place, plus 10 when the batch was refused";

    const auto text = AtomicFile::read(home.paths().auditFile(), AtomicFile::logMaxBytes);
    ASSERT_TRUE(text);
    EXPECT_TRUE(Text::startsWith(*text, older + late)) << "every earlier line, then the late one";
    EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 202);
    EXPECT_TRUE(supportNamesStartingWith(home, "audit.jsonl.").empty()) << "nothing kept aside";
    EXPECT_TRUE(supportNamesStartingWith(home, ".audit.jsonl.").empty()) << "the replaced log is gone";
    struct stat info {};
    ASSERT_EQ(::stat(home.paths().auditFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, test::otherUser);
}

// An older program (root's, of a build from before runs as root changed nothing in a user's home) that
// opens the log by name for each line, appends it and closes it, without a lock, and begins the log anew
// when its name is missing. It writes `older-<n>` lines until told to stop, then 50 more, and says how
// many it wrote.
class OlderWriterByName {
public:
    OlderWriterByName(const std::string& log, std::chrono::microseconds pause) {
        void* shared =
            ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(shared, MAP_FAILED);
        shared_ = new (shared) Shared{};
        pid_ = ::fork();
        if (pid_ == 0) {
            int stopAt = -1;
            for (int n = 0; stopAt < 0 || n < stopAt; ++n) {
                if (stopAt < 0 && shared_->stop.load()) {
                    stopAt = n + 50;
                }
                const std::string line = json(AuditEntry::make("delete", "older-" + std::to_string(n), 1,
                                                               std::nullopt, TriggerSource::manual(), true))
                                             .dump() +
                                         "\n";
                int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
                if (fd < 0 && errno == ENOENT) {
                    fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                }
                if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
                    ::_exit(1);
                }
                ::close(fd);
                shared_->written.store(n + 1);
                if (pause.count() > 0) {
                    std::this_thread::sleep_for(pause);
                }
            }
            ::_exit(0);
        }
    }
    ~OlderWriterByName() { (void)stop(); }
    OlderWriterByName(const OlderWriterByName&) = delete;
    OlderWriterByName& operator=(const OlderWriterByName&) = delete;

    int written() const { return shared_->written.load(); }
    // Stops it once it wrote 50 more lines; the number of lines it wrote, -1 when it failed.
    int stop() {
        if (pid_ > 0) {
            shared_->stop.store(true);
            int status = 0;
            const bool ended =
                ::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
            pid_ = -1;
            result_ = ended ? written() : -1;
        }
        return result_;
    }

private:
    struct Shared {
        std::atomic<bool> stop{false};
        std::atomic<int> written{0};
    };
    Shared* shared_ = nullptr;
    pid_t pid_ = -1;
    int result_ = -1;
};

// Every target of every line in the log and the earlier logs kept beside it.
std::multiset<std::string> targetsOfEveryLog(const test::TestHome& home) {
    std::multiset<std::string> targets;
    for (const auto& file : supportNamesStartingWith(home, SupportNames::audit)) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            if (const auto value = json::parse(line, nullptr, false);
                value.is_object() && value.contains("target")) {
                targets.insert(value["target"].get<std::string>());
            }
        }
    }
    return targets;
}

// An older program that appends to the log a root run left by name, a line at a time and without a lock,
// while the user's clean takes the log over: whichever way the takeover goes (copied, or kept aside as it
// changes under the copy), every line the older program wrote reaches the log or the earlier log kept
// beside it, and so does every line of the clean. What an older program writes in the moment a file takes
// the log's name is the window: the rounds meet it about one time in two.
TEST(AuditLog, AnOlderProgramAppendingByNameDuringATakeoverLosesNoLine) {
    REQUIRE_ROOT();
    struct Case {
        const char* label;
        std::chrono::microseconds pause; // between the older program's lines
        int rounds;
    };
    const Case cases[] = {
        {"a line every 20 microseconds", std::chrono::microseconds(20), 8},
        {"a line every 300 microseconds", std::chrono::microseconds(300), 8},
    };
    constexpr int removals = 30;
    for (const auto& c : cases) {
        for (int round = 0; round < c.rounds && !::testing::Test::HasFailure(); ++round) {
            SCOPED_TRACE(std::string(c.label) + ", round " + std::to_string(round));
            test::TestHome home;
            ASSERT_TRUE(leaveRootLog(home, leftLogText(2'000, 1)));
            OlderWriterByName older(home.paths().auditFile(), c.pause);
            while (older.written() < 20) {
                std::this_thread::yield();
            }
            const auto clean = cleanAsUser(home, removals);
            const int wrote = older.stop();
            EXPECT_TRUE(clean.passed()) << clean;
            ASSERT_GT(wrote, 0) << "the older program failed";
            const auto targets = targetsOfEveryLog(home);
            std::vector<std::string> lost;
            for (int n = 0; n < wrote; ++n) {
                if (!targets.contains("older-" + std::to_string(n))) {
                    lost.push_back("older-" + std::to_string(n));
                }
            }
            for (int n = 0; n < removals; ++n) {
                if (!targets.contains("user-" + std::to_string(n))) {
                    lost.push_back("user-" + std::to_string(n));
                }
            }
            EXPECT_EQ(lost, std::vector<std::string>{}) << "of " << wrote << " older lines";
            EXPECT_EQ(targets.count("/old/0" + std::string(200, 'x')), 1u) << "the earlier lines kept once";
        }
    }
}

// What another local user can lock (a folder or log an earlier build, or a run as root, left open) never
// keeps the user's writes waiting, nor costs a line: a lock held past the wait any program of ours needs
// is someone else's, and the work goes on safely without it. On the user's own log the batch is written
// without it; a left log whose lock another holds is kept aside whole and the batch goes to a new log;
// while the support folder's lock is held the takeover goes on in the turn only the user's programs can
// hold, and a clean of thirty items has every line, after every earlier one.
TEST(AuditLog, ALockAnotherUserHoldsNeverKeepsTheUsersWritesWaiting) {
    REQUIRE_ROOT();
    struct Case {
        const char* label;
        bool rootsLog;    // the log is one a root run left, else the user's own
        bool holdsFolder; // the other user holds the support folder's lock, else the log's
        int whileHeld;    // batches of one removal each while the lock is held, every one written
        bool keptAside;   // the left log kept aside whole
    };
    const Case cases[] = {
        {"the user's own log", false, false, 1, false},
        {"a left log", true, false, 1, true},
        {"the support folder of a left log", true, true, 30, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::TestHome home;
        const std::string older = leftLogText(100, 1);
        if (c.rootsLog) {
            ASSERT_TRUE(leaveRootLog(home, older));
        } else {
            AuditLog(home.paths()).write({entry("delete", 1)});
            ASSERT_TRUE(test::giveTo(home.home(), test::otherUser));
            ASSERT_TRUE(test::openWayTo(home.root()));
        }
        ASSERT_EQ(::chmod(home.paths().supportDir().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(home.paths().auditFile().c_str(), 0644), 0);
        // The other user takes the lock while an earlier build's modes let them, and keeps it until the
        // user's first batch is over.
        int held[2];
        int firstDone[2];
        int letGo[2];
        ASSERT_EQ(::pipe(held), 0);
        ASSERT_EQ(::pipe(firstDone), 0);
        ASSERT_EQ(::pipe(letGo), 0);
        const pid_t holder = ::fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            ::close(firstDone[1]);
            const std::string locked = c.holdsFolder ? home.paths().supportDir() : home.paths().auditFile();
            const int fd = ::open(locked.c_str(), O_RDONLY | O_CLOEXEC);
            char byte = 0;
            if (!test::becomeUser(secondUser) || fd < 0 || ::flock(fd, LOCK_EX) != 0 ||
                ::write(held[1], "h", 1) != 1) {
                ::_exit(2);
            }
            (void)!::read(firstDone[0], &byte, 1);
            ::close(fd);
            (void)!::write(letGo[1], "g", 1);
            ::_exit(0);
        }
        char byte = 0;
        ASSERT_EQ(::read(held[0], &byte, 1), 1) << "the lock was not taken";
        const auto written = test::runIsolated([&] {
            if (!test::becomeUser(test::otherUser)) {
                return false;
            }
            LockWait::setPatienceForTesting(std::chrono::milliseconds(200));
            AuditLog log(home.paths());
            bool first = true;
            for (int batch = 0; batch < c.whileHeld; ++batch) {
                first = log.append({entry("trash", 5)}) && first;
            }
            char word = 0;
            if (::write(firstDone[1], "d", 1) != 1 || ::read(letGo[0], &word, 1) != 1) {
                return false;
            }
            bool later = false;
            for (int batch = 0; batch < 2 && !later; ++batch) {
                later = log.append({entry("trash", 6)});
            }
            return first && later;
        });
        EXPECT_TRUE(written.passed()) << written;
        ::close(firstDone[1]); // a program that never ended its first batch lets the holder go too
        int status = 0;
        ASSERT_EQ(::waitpid(holder, &status, 0), holder);
        for (const int fd : {held[0], held[1], firstDone[0], letGo[0], letGo[1]}) {
            ::close(fd);
        }
        const auto kept = supportNamesStartingWith(home, "audit.jsonl.earlier-");
        ASSERT_EQ(kept.size(), c.keptAside ? 1u : 0u);
        const auto text =
            AtomicFile::read(c.keptAside ? kept[0] : home.paths().auditFile(), AtomicFile::logMaxBytes);
        ASSERT_TRUE(text);
        if (c.rootsLog) {
            EXPECT_TRUE(Text::startsWith(*text, older)) << "every earlier line kept";
        }
        const auto now = AuditLog(home.paths()).recent(1'000);
        ASSERT_FALSE(now.empty());
        EXPECT_EQ(now.front().size, 6);
        EXPECT_EQ(
            std::count_if(now.begin(), now.end(), [](const AuditEntry& e) { return e.action == "trash"; }),
            c.whileHeld + 1);
    }
}

// A program killed while its copy of a left log was still to take the log's place leaves that copy. The
// next start removes it, never while a live program still writes it, never a link of that name; another
// user's file of that name, the left log an exchange killed midway leaves there, is kept whole as an
// earlier log. The log stays as it was, and the next write takes it over.
TEST(AuditLog, ACopyAKilledTakeoverLeftIsRemovedByTheNextStart) {
    REQUIRE_ROOT();
    test::TestHome home;
    const std::string older = leftLogText(2'000, 1);
    ASSERT_TRUE(leaveRootLog(home, older));
    const std::string support = home.paths().supportDir();
    // Of that name, though no copy: root's file (a left log taken from the log's name by an exchange that
    // was killed before it kept it), and a link to a file of the user's.
    const std::string rootsFile =
        home.fileWithText("Library/Application Support/ztv Kelvara/.audit.jsonl.tmp-root00", "root's");
    const std::string target = home.fileWithText("kept.txt", "the user's");
    ASSERT_EQ(::chown(target.c_str(), test::otherUser, test::otherUser), 0);
    std::filesystem::create_symlink(target, support + "/.audit.jsonl.tmp-link00");
    ASSERT_EQ(::lchown((support + "/.audit.jsonl.tmp-link00").c_str(), test::otherUser, test::otherUser), 0);
    const auto start = [&] {
        return test::runIsolated(
            [&] { return test::becomeUser(test::otherUser) && (StepSettle::atStart(home.paths()), true); });
    };
    const auto copies = [&] {
        std::vector<std::string> names;
        for (const auto& name : supportNamesStartingWith(home, ".audit.jsonl.tmp-")) {
            if (!Text::endsWith(name, "root00") && !Text::endsWith(name, "link00")) {
                names.push_back(name);
            }
        }
        return names;
    };

    int reached[2];
    int never[2];
    ASSERT_EQ(::pipe(reached), 0);
    ASSERT_EQ(::pipe(never), 0);
    const pid_t taker = ::fork();
    ASSERT_GE(taker, 0);
    if (taker == 0) {
        ::close(never[1]);
        if (!test::becomeUser(test::otherUser)) {
            ::_exit(2);
        }
        AuditLog::setTakeOverHookForTesting([&](AuditLog::TakeOverStep step) {
            if (step != AuditLog::TakeOverStep::copied) {
                return;
            }
            char byte = 0;
            (void)!::write(reached[1], "r", 1);
            (void)!::read(never[0], &byte, 1); // held here until killed
        });
        AuditLog(home.paths()).append({entry("trash", 5)});
        ::_exit(0);
    }
    ::close(reached[1]);
    ::close(never[0]);
    char byte = 0;
    ASSERT_EQ(::read(reached[0], &byte, 1), 1) << "the copy never held the whole log";
    ASSERT_EQ(copies().size(), 1u);
    EXPECT_TRUE(start().passed());
    EXPECT_EQ(copies().size(), 1u) << "a copy a live program writes stays";

    ::kill(taker, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(taker, &status, 0), taker);
    ::close(never[1]);
    ::close(reached[0]);
    EXPECT_EQ(copies().size(), 1u);
    EXPECT_TRUE(start().passed());
    EXPECT_TRUE(copies().empty()) << "the copy a killed takeover left stays";
    EXPECT_FALSE(std::filesystem::exists(rootsFile));
    const auto earlier = supportNamesStartingWith(home, "audit.jsonl.earlier-");
    ASSERT_EQ(earlier.size(), 1u);
    EXPECT_EQ(AtomicFile::read(earlier[0]), "root's");
    EXPECT_TRUE(std::filesystem::is_symlink(support + "/.audit.jsonl.tmp-link00"));
    EXPECT_EQ(AtomicFile::read(target), "the user's");
    struct stat info {};
    ASSERT_EQ(::stat(home.paths().auditFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(AtomicFile::read(home.paths().auditFile(), AtomicFile::logMaxBytes), older);

    const auto written = test::runIsolated([&] {
        return test::becomeUser(test::otherUser) && AuditLog(home.paths()).append({entry("trash", 5)});
    });
    EXPECT_TRUE(written.passed()) << written;
    EXPECT_EQ(AuditLog(home.paths()).recent(1'000'000).size(), 2'001u);
}

TEST(AuditLog, WriteReportsAFailureWithItsReason) {
    test::TestHome home;
    // The support folder's place is taken by a file, so the log cannot be made.
    home.fileWithText("Library/Application Support/ztv Kelvara", "in the way");
    AuditLog log(home.paths());
    try {
        log.write({entry("delete", 1)});
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Couldn\u2019t write to the activity log \u201c" + log.path() + "\u201d: Not a directory.");
    }
    EXPECT_NO_THROW(log.append({entry("delete", 1)})); // the quiet form still drops it
    EXPECT_EQ(log.write({}), 0u);
}

// A batch cut short by a full disk leaves no half line for readers: the lines written whole stay, the cut
// one is taken back, and the write says it failed.
TEST(AuditLog, AWriteCutShortByAFullDiskLeavesOnlyWholeLinesAndSaysSo) {
    test::TestHome home;
    test::FullDisk disk(home.home());
    REQUIRE_FULL_DISK(disk);
    AuditLog log(home.paths());
    ASSERT_EQ(log.write({entry("first", 1)}), 1u);
    disk.fill();
    // Far more than the room left in the log's last block.
    const std::vector<AuditEntry> batch(40, entry("cut", 1, true, std::nullopt, std::string(300, 'm')));
    EXPECT_THROW(log.write(batch), Error);
    EXPECT_FALSE(log.append(batch));
    std::ifstream in(log.path());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "no cut line is left at the end";
    const auto written = lines(log.path());
    ASSERT_GE(written.size(), 1u);
    for (const auto& each : written) {
        EXPECT_NO_THROW((void)nlohmann::json::parse(each).get<AuditEntry>()) << each.size();
    }
    EXPECT_EQ(log.recent(100).size(), written.size());
}

TEST(AuditLog, WriterWritesInBatchesAndKeepsWhatFailedForTheNextFlush) {
    test::TestHome home;
    AuditLog log(home.paths());
    {
        AuditWriter writer(log, 2);
        writer.add(entry("A", 1));
        EXPECT_FALSE(FS::exists(log.path()));
        writer.add(entry("B", 1));
        EXPECT_EQ(lines(log.path()).size(), 2u);
        writer.add(entry("C", 1));
        EXPECT_EQ(writer.queued(), 1u);
        writer.flush();
        EXPECT_EQ(writer.queued(), 0u);
        writer.add(entry("D", 1)); // written when the writer goes
    }
    EXPECT_EQ(actions(log.recent(10)), (std::vector<std::string>{"D", "C", "B", "A"}));

    test::TestHome blocked;
    const std::string support = blocked.fileWithText("Library/Application Support/ztv Kelvara", "in the way");
    AuditLog failing(blocked.paths());
    AuditWriter writer(failing, 2);
    writer.add(entry("A", 1));
    EXPECT_THROW(writer.add(entry("B", 1)), Error);
    EXPECT_EQ(writer.queued(), 2u);
    std::filesystem::remove(support); // room again: the kept lines go out with the next flush
    writer.flush();
    EXPECT_EQ(actions(failing.recent(10)), (std::vector<std::string>{"B", "A"}));
}

TEST(AuditLog, WriterWritesAChangeAtOnceAndRetriesAFailedLogOnlyAsItsQueueDoubles) {
    test::TestHome home;
    AuditLog log(home.paths());
    AuditWriter writer(log, 64);
    writer.add(entry("skip", 0));
    EXPECT_FALSE(FS::exists(log.path()));
    writer.addNow(entry("delete", 5)); // takes the waiting line with it, in order
    EXPECT_EQ(actions(log.recent(10)), (std::vector<std::string>{"delete", "skip"}));
    EXPECT_EQ(writer.queued(), 0u);

    std::filesystem::remove(log.path());
    std::filesystem::create_directories(log.path()); // nothing can be written now
    std::vector<std::size_t> tried;                  // the queue lengths at which a write was tried
    for (int i = 1; i <= 9; ++i) {
        try {
            writer.addNow(entry("delete", 1));
        } catch (const Error&) {
            tried.push_back(writer.queued());
        }
    }
    EXPECT_EQ(tried, (std::vector<std::size_t>{1, 2, 4, 8}));
    std::filesystem::remove(log.path()); // room again: the flush writes everything kept
    writer.flush();
    EXPECT_EQ(log.recent(100).size(), 9u);
}

// A run whose log stays unwritable ends many batches, each holding every line kept so far: a batch's end
// tries again only once the queue has doubled, so the run's cost stays linear in its lines.
TEST(AuditLog, AWriterEndingBatchesOnAnUnwritableLogTriesOnlyAsItsQueueDoubles) {
    test::TestHome home;
    AuditLog log(home.paths());
    std::filesystem::create_directories(log.path()); // nothing can be written
    AuditWriter writer(log);
    std::vector<std::size_t> tried; // the queue lengths at which a write was tried
    for (int i = 1; i <= 9; ++i) {
        writer.addForBatch(entry("quarantine", 1));
        try {
            writer.endBatch();
        } catch (const Error&) {
            tried.push_back(writer.queued());
        }
    }
    EXPECT_EQ(tried, (std::vector<std::size_t>{1, 2, 4, 8}));
    std::filesystem::remove(log.path()); // room again: the flush writes everything kept
    writer.flush();
    EXPECT_EQ(log.recent(100).size(), 9u);
}

// Two processes append at once, each a batch at a time opening the log for it, or each through a writer
// that keeps the log open and writes every line as it comes (without the lock while nobody else wrote
// since its last line): no line is lost or glued to another.
TEST(AuditLog, TwoProcessesAppendingAtOnceLoseNoLine) {
    constexpr int batches = 150;
    constexpr int perBatch = 4;
    // Long targets make each batch a sizeable write, so the two really overlap.
    auto make = [](const std::string& tag, int n) {
        return AuditEntry::make("delete", tag + std::to_string(n) + std::string(400, 'x'), 1, std::nullopt,
                                TriggerSource::manual(), true);
    };
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held open" : "opened for each batch");
        test::TestHome home;
        auto writer = [&](const std::string& tag) {
            AuditLog log(home.paths());
            if (held) {
                AuditWriter lines(log);
                for (int n = 0; n < batches * perBatch; ++n) {
                    lines.addNow(make(tag, n));
                }
                lines.flush();
                return;
            }
            for (int b = 0; b < batches; ++b) {
                std::vector<AuditEntry> batch;
                for (int k = 0; k < perBatch; ++k) {
                    batch.push_back(make(tag, b * perBatch + k));
                }
                log.append(batch);
            }
        };
        std::vector<pid_t> children;
        for (const std::string tag : {"first-", "second-"}) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                writer(tag);
                ::_exit(0);
            }
            children.push_back(pid);
        }
        for (const pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        const auto all = AuditLog(home.paths()).recent(1'000'000);
        const auto text = lines(home.paths().auditFile());
        // A writer without the lock can make another's guess at a torn line wrong: an empty line, which
        // readers skip. Writers that all take the lock write none.
        const auto empty = static_cast<std::size_t>(std::count(text.begin(), text.end(), std::string()));
        EXPECT_EQ(text.size() - empty, 2u * batches * perBatch);
        if (!held) {
            EXPECT_EQ(empty, 0u);
        }
        std::set<std::string> targets;
        for (const auto& e : all) {
            targets.insert(e.target);
        }
        EXPECT_EQ(all.size(), 2u * batches * perBatch);
        EXPECT_EQ(targets.size(), 2u * batches * perBatch);
    }
}

} // namespace
} // namespace vz
