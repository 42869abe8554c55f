#include "VoradezEdad/Platform/StepJournal.hpp"

#include "Support/AgentProcess.hpp"
#include "Support/FakeTools.hpp"
#include "Support/TestHome.hpp"
#include "VoradezEdad/Core/AppConfig.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/Models.hpp"
#include "VoradezEdad/Core/SupportFolder.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"
#include "VoradezEdad/Platform/PathText.hpp"
#include "VoradezEdad/Platform/VerifiedFolder.hpp"
#include "VoradezEdad/Removal/AuditLog.hpp"
#include "VoradezEdad/Removal/Cleaner.hpp"
#include "VoradezEdad/Removal/Quarantine.hpp"
#include "VoradezEdad/Removal/StepSettle.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vz {
namespace {

using C = CleanCategory;

std::string text(const std::string& path) {
    return AtomicFile::read(path).value_or("<missing>");
}

// The fixture home's folder of records, reached as the start reaches it.
VerifiedFolder stepsFolder(const test::TestHome& home) {
    return SupportFolder::open(home.paths(), "Steps", true);
}

// This process writes its step records in the fixture home's folder while the test lasts.
class KeptSteps {
public:
    explicit KeptSteps(const test::TestHome& home) { StepJournal::keepIn(stepsFolder(home)); }
    ~KeptSteps() { StepJournal::stopKeeping(); }
};

// The records left in the fixture home's folder for a start to settle (a file of room holds none).
int recordsLeft(const test::TestHome& home) {
    int left = 0;
    for (const std::string& path : FS::children(home.paths().stepsDir())) {
        const std::string bytes = text(path);
        if (PathText::lastComponent(path).rfind("steps-", 0) == 0 && bytes.size() >= 4 &&
            bytes.substr(0, 4) != std::string(4, '\0')) {
            ++left;
        }
    }
    return left;
}

// Settles the fixture home's records as a start does, without keeping records afterwards.
std::vector<AuditEntry> settleAtStart(const test::TestHome& home) {
    auto lines = StepSettle::atStart(home.paths());
    StepJournal::stopKeeping();
    return lines;
}

// The removal road's seams for one test: before the item is taken, and right after.
class Seams {
public:
    Seams(VerifiedFolder::Hook before, VerifiedFolder::Hook taken) {
        VerifiedFolder::setHookForTesting(std::move(before));
        VerifiedFolder::setTakenHookForTesting(std::move(taken));
    }
    ~Seams() {
        VerifiedFolder::setHookForTesting({});
        VerifiedFolder::setTakenHookForTesting({});
    }
};

// Runs `act` in a child that is killed (as kill -9 kills) right after the removal road took its item;
// `before` runs between the item's check and the take. Whether the child died of that kill.
bool killedAfterTheTake(const std::function<void()>& act,
                        const std::function<void(const std::string&)>& before) {
    const pid_t child = ::fork();
    if (child == 0) {
        Seams seams(before, [](const std::string&) { ::kill(::getpid(), SIGKILL); });
        act();
        ::_exit(0);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) &&
           WTERMSIG(status) == SIGKILL;
}

// Every entry at or below `folder` under a private aside name.
std::vector<std::string> asideEntries(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (StepJournal::isAsideName(it->path().filename().string())) {
            found.push_back(it->path().string());
        }
    }
    return found;
}

std::vector<std::string> settleLines(const Paths& paths) {
    std::vector<std::string> lines;
    for (const auto& entry : AuditLog(paths).recent(100)) {
        if (entry.action == "settle") {
            lines.push_back(entry.message.value_or(""));
        }
    }
    return lines;
}

ScanItem downloadItem(const std::string& path) {
    return ScanItem(std::nullopt, ItemTarget::path(path), 8, C::oldDownloads, Risk::review, "because");
}

TEST(StepJournal, ARecordReadsBackAsWritten) {
    StepJournal::Step step;
    step.kind = StepJournal::Kind::move;
    step.purpose = StepJournal::Purpose::quarantine;
    step.fromFolder = "/home/u/Downloads";
    step.fromID = {1, 2};
    step.name = std::string("caf\xe9\xff.zip"); // not UTF-8: names are bytes
    step.toFolder = "/home/u/q/items";
    step.toID = {3, 4};
    step.toName = "1-caf.zip";
    step.judgedID = {5, 6};
    step.type = S_IFREG;
    step.byContent = true;
    step.length = 42;
    step.modifiedSeconds = 1'700'000'000;
    step.modifiedNanoseconds = 123;
    EXPECT_EQ(StepJournal::decode(StepJournal::encode(step)), step);
    const std::string bytes = StepJournal::encode(step);
    EXPECT_FALSE(StepJournal::decode(bytes.substr(0, bytes.size() - 1)));
    EXPECT_FALSE(StepJournal::decode(bytes + "x"));
}

// A record that cannot be read (cut short, garbage, a length beyond any record) is dropped and said once;
// nothing is moved for it.
TEST(StepJournal, ADamagedRecordIsDroppedWithALine) {
    struct Case {
        std::string label;
        std::string bytes;
    };
    const std::string whole = [] {
        StepJournal::Step step;
        step.fromFolder = step.toFolder = "/nowhere";
        step.name = "a";
        step.toName = ".kelvara-aside-1-0";
        const std::string body = StepJournal::encode(step);
        const auto length = static_cast<std::uint32_t>(body.size());
        return std::string(reinterpret_cast<const char*>(&length), sizeof length) + body;
    }();
    const Case cases[] = {
        {"cut short", whole.substr(0, whole.size() - 3)},
        {"garbage", std::string("\x10\0\0\0", 4) + std::string(16, '\x7f')},
        {"huge", std::string("\xff\xff\xff\x7f", 4) + "abc"},
        {"a few bytes", "ab"},
    };
    for (const Case& c : cases) {
        test::TestHome home;
        const std::string record = home.paths().stepsDir() + "/steps-1-dead-0-0";
        AtomicFile::makeDirectories(home.paths().stepsDir());
        AtomicFile::write(record, c.bytes);
        const auto lines = settleAtStart(home);
        ASSERT_EQ(lines.size(), 1u) << c.label;
        EXPECT_EQ(lines[0].action, "settle") << c.label;
        EXPECT_FALSE(lines[0].success) << c.label;
        EXPECT_EQ(lines[0].message, "Dropped a record of a removal cut short: it could not be read.")
            << c.label;
        EXPECT_EQ(settleLines(home.paths()).size(), 1u) << c.label;
        EXPECT_FALSE(FS::exists(record)) << c.label;
    }
}

// A step whose record cannot be written is not made: the item stays, and the reason names it. The folder
// of records is reached by the support folder's road, never through a link: with Application Support a
// link to Documents, nothing of ours is made in Documents.
TEST(StepJournal, AStepThatCannotBeWrittenDownIsNotMade) {
    test::TestHome home;
    const std::string item = home.fileWithText("Downloads/a.zip", "mine");
    home.folder("Documents");
    home.folder("Library");
    home.symlink("Library/Application Support", home.path("Documents"));
    StepSettle::atStart(home.paths());
    const auto place = ItemPlace::look(home.home(), item);
    ASSERT_TRUE(place);
    const RemovalResult result = removeItemAt(*place);
    StepJournal::stopKeeping();
    EXPECT_EQ(result.outcome, RemovalResult::Outcome::refused);
    EXPECT_EQ(
        result.reason.rfind("\u201ca.zip\u201d was left in place: the record of what was about to be done "
                            "to it could not be written (",
                            0),
        0u)
        << result.reason;
    EXPECT_EQ(text(item), "mine");
    EXPECT_TRUE(asideEntries(home.home()).empty());
    EXPECT_TRUE(FS::children(home.path("Documents")).empty());
}

// A clean killed right after it took its item, then any start of the agent: whatever stood at the name
// comes back under its own name (beside a file that took the name since: "name 2"), nothing stays under a
// private name, the activity log says what was done, and the item the user asked to remove stays removed
// (in the quarantine or the Trash) where the move had happened.
TEST(StepJournal, ARemovalCutShortIsSettledAtTheNextStart) {
    REQUIRE_BUILT_AGENT();
    struct Case {
        Disposal disposal;
        bool replaced;     // the user's file took the judged one's place between check and take
        bool nameTakenNow; // a new file took the name before the start
        std::string line;  // the settle line, empty for none
    };
    const std::string aside = "Put back \u201cold.zip\u201d: a removal cut short had taken it aside.";
    const std::string fromTrash =
        "Put back \u201cold.zip\u201d from the Trash: a removal cut short had moved it "
        "there, though it was not the item that was checked.";
    const std::string fromQuarantine =
        "Put back \u201cold.zip\u201d from the quarantine: a removal cut short had "
        "moved it there, though it was not the item that was checked.";
    const std::string renamed = " It is now \u201cold 2.zip\u201d.";
    const Case cases[] = {
        {Disposal::deleteNow, true, false, aside},
        {Disposal::deleteNow, true, true, aside + renamed},
        {Disposal::deleteNow, false, false, aside},
        {Disposal::trash, true, false, fromTrash},
        {Disposal::trash, true, true, fromTrash + renamed},
        {Disposal::trash, false, false, ""},
        {Disposal::quarantine, true, false, fromQuarantine},
        {Disposal::quarantine, true, true, fromQuarantine + renamed},
        {Disposal::quarantine, false, false, ""},
    };
    for (const Case& c : cases) {
        const std::string label = rawValue(c.disposal) + (c.replaced ? " / replaced" : " / judged") +
                                  (c.nameTakenNow ? " / name taken" : "");
        test::TestHome home;
        test::FakeTools tools(home.root() + "/tools");
        const std::string item = home.fileWithText("Downloads/old.zip", "judged");
        AppConfig config;
        config.disposalOverrides[rawValue(C::oldDownloads)] = c.disposal;
        {
            KeptSteps kept(home);
            const auto replace = [&](const std::string&) {
                // The judged file is kept (elsewhere), so that no new file can take its inode number.
                if (c.replaced && ::rename(item.c_str(), (home.root() + "/judged").c_str()) == 0) {
                    AtomicFile::write(item, "users");
                }
            };
            ASSERT_TRUE(killedAfterTheTake(
                [&] {
                    Cleaner(home.paths(), config).clean({downloadItem(item)}, TriggerSource::manual(), false);
                },
                replace))
                << label;
        }
        if (c.nameTakenNow) {
            AtomicFile::write(item, "new");
        }
        const test::AgentRun run = test::runAgent(home, tools, {"help"});
        ASSERT_EQ(run.status, 0) << label << run.err;

        EXPECT_TRUE(asideEntries(home.root()).empty()) << label;
        EXPECT_EQ(recordsLeft(home), 0) << label;
        const std::string back = c.nameTakenNow ? home.path("Downloads/old 2.zip") : item;
        const bool putBack = c.replaced || c.disposal == Disposal::deleteNow;
        EXPECT_EQ(text(back), putBack ? (c.replaced ? "users" : "judged") : "<missing>") << label;
        if (c.nameTakenNow) {
            EXPECT_EQ(text(item), "new") << label;
        }
        const auto lines = settleLines(home.paths());
        EXPECT_EQ(lines, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line})
            << label;
        const bool inTrash = FS::exists(home.path(".Trash/old.zip"));
        EXPECT_EQ(inTrash, c.disposal == Disposal::trash && !c.replaced) << label;
        if (c.disposal == Disposal::quarantine) {
            // The session's reader sees the copy gone back: nothing stored is counted for it.
            const auto sessions = Quarantine(home.paths()).sessions();
            std::int64_t stored = 0;
            std::int64_t active = 0;
            for (const auto& session : sessions) {
                stored += session.totalSize();
                active += session.activeCount();
            }
            EXPECT_EQ(active, c.replaced ? 0 : 1) << label;
            EXPECT_EQ(stored > 0, !c.replaced) << label;
        }
    }
}

// A restore cut short before its move, while the stored item went meanwhile and the user's own file stands
// at the place it was to go back to: that file stays where the user put it, never taken into the quarantine.
TEST(StepJournal, ARestoreCutShortLeavesTheUsersFileInItsPlace) {
    test::TestHome home;
    const std::string mine = home.fileWithText("Documents/report.txt", "mine");
    const std::string items = home.paths().quarantineDir() + "/items";
    AtomicFile::makeDirectories(items, 0700);
    struct stat from {};
    struct stat to {};
    ASSERT_EQ(::stat(items.c_str(), &from), 0);
    ASSERT_EQ(::stat(home.path("Documents").c_str(), &to), 0);
    StepJournal::Step step;
    step.kind = StepJournal::Kind::move;
    step.purpose = StepJournal::Purpose::restore;
    step.fromFolder = items;
    step.fromID = FileID::of(from);
    step.name = "1-report.txt";
    step.toFolder = home.path("Documents");
    step.toID = FileID::of(to);
    step.toName = "report.txt";
    step.judgedID = {FileID::of(to).device, 0}; // no file has inode 0: what stands there is not it
    step.type = S_IFREG;
    const pid_t child = ::fork();
    if (child == 0) {
        StepJournal::keepIn(stepsFolder(home));
        const StepJournal::Record record(step);
        ::kill(::getpid(), SIGKILL);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(recordsLeft(home), 1); // the child's record is there to settle

    EXPECT_TRUE(settleAtStart(home).empty());
    EXPECT_EQ(text(mine), "mine");
    EXPECT_TRUE(FS::children(items).empty());
    EXPECT_EQ(recordsLeft(home), 0);
}

// A folder of many files whose deletion was killed part-way: the start puts what is left of it back under
// its own name, so the next scan offers it again; nothing stays under a private name.
TEST(StepJournal, AFolderKilledMidDeletionComesBackUnderItsName) {
    REQUIRE_BUILT_AGENT();
    test::TestHome home;
    test::FakeTools tools(home.root() + "/tools");
    const std::string folder = home.folder("Library/Caches/com.example.app");
    for (int i = 0; i < 40; ++i) {
        home.fileWithText("Library/Caches/com.example.app/f" + std::to_string(i), "cache");
    }
    const ScanItem item(std::nullopt, ItemTarget::path(folder), 200, C::userCaches, Risk::safe, "cache");
    {
        KeptSteps kept(home);
        const pid_t child = ::fork();
        if (child == 0) {
            // Half of the files go, as the deletion would have taken them, then the process is killed.
            Seams seams({}, [](const std::string& path) {
                const std::string taken = PathText::parentPath(path);
                for (const auto& entry : asideEntries(taken)) {
                    for (int i = 0; i < 20; ++i) {
                        ::unlink((entry + "/f" + std::to_string(i)).c_str());
                    }
                }
                ::kill(::getpid(), SIGKILL);
            });
            Cleaner(home.paths(), AppConfig{}).clean({item}, TriggerSource::manual(), false);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    ASSERT_EQ(asideEntries(home.path("Library/Caches")).size(), 1u);
    const test::AgentRun run = test::runAgent(home, tools, {"help"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(asideEntries(home.root()).empty());
    EXPECT_EQ(FS::children(folder).size(), 20u);
    EXPECT_EQ(settleLines(home.paths()),
              std::vector<std::string>{
                  "Put back \u201ccom.example.app\u201d: a removal cut short had taken it aside."});
}

// A process whose step is in hand holds its record: another process's start leaves it alone, and settles
// it once that process is gone.
TEST(StepJournal, ARecordHeldByARunningProcessIsNotSettled) {
    test::TestHome home;
    const std::string item = home.fileWithText("Downloads/old.zip", "judged");
    int taken[2];
    int go[2];
    ASSERT_EQ(::pipe(taken), 0);
    ASSERT_EQ(::pipe(go), 0);
    pid_t child = -1;
    {
        KeptSteps kept(home);
        child = ::fork();
        if (child == 0) {
            Seams seams({}, [&](const std::string&) {
                char byte = 1;
                (void)!::write(taken[1], &byte, 1);
                (void)!::read(go[0], &byte, 1); // held here until the test ends this process
            });
            const auto place = ItemPlace::look(home.home(), item);
            removeItemAt(*place);
            ::_exit(0);
        }
    }
    ASSERT_GT(child, 0);
    char byte = 0;
    ASSERT_EQ(::read(taken[0], &byte, 1), 1);
    const auto whileRunning = settleAtStart(home);
    EXPECT_TRUE(whileRunning.empty());
    EXPECT_EQ(asideEntries(home.path("Downloads")).size(), 1u);
    EXPECT_FALSE(FS::exists(item));

    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const auto afterwards = settleAtStart(home);
    ASSERT_EQ(afterwards.size(), 1u);
    EXPECT_EQ(text(item), "judged");
    EXPECT_TRUE(asideEntries(home.path("Downloads")).empty());
    for (int fd : {taken[0], taken[1], go[0], go[1]}) {
        ::close(fd);
    }
}

// The steps of a process that ended normally leave no record behind, and one that was not cut short
// leaves nothing to settle.
TEST(StepJournal, AWholeRemovalLeavesNothingToSettle) {
    test::TestHome home;
    const std::string item = home.fileWithText("Downloads/old.zip", "judged");
    {
        KeptSteps kept(home);
        const auto place = ItemPlace::look(home.home(), item);
        EXPECT_EQ(removeItemAt(*place).outcome, RemovalResult::Outcome::removed);
    }
    EXPECT_TRUE(settleAtStart(home).empty());
    EXPECT_EQ(recordsLeft(home), 0);
    EXPECT_FALSE(FS::exists(item));
    EXPECT_TRUE(asideEntries(home.home()).empty());
}

} // namespace
} // namespace vz
