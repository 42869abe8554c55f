#include "VoradezEdad/Platform/StepJournal.hpp"

#include "Support/AgentProcess.hpp"
#include "Support/FakeTools.hpp"
#include "Support/FullDisk.hpp"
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
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <latch>
#include <optional>
#include <string>
#include <thread>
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
// `before` runs between the item's check and the take, `taken` with the item's path right before the kill.
// Whether the child died of that kill.
bool killedAfterTheTake(const std::function<void()>& act,
                        const std::function<void(const std::string&)>& before,
                        const std::function<void(const std::string&)>& taken = {}) {
    const pid_t child = ::fork();
    if (child == 0) {
        Seams seams(before, [&taken](const std::string& path) {
            if (taken) {
                taken(path);
            }
            ::kill(::getpid(), SIGKILL);
        });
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

// The first `count` files "<way>f<n>" of the folder the removal road took aside beside `path` go, as its
// deletion would have taken them.
void firstFilesGo(const std::string& path, const std::string& way, int count) {
    for (const auto& entry : asideEntries(PathText::parentPath(path))) {
        for (int i = 0; i < count; ++i) {
            ::unlink((entry + "/" + way + "f" + std::to_string(i)).c_str());
        }
    }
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

ScanItem cacheItem(const std::string& path) {
    return ScanItem(std::nullopt, ItemTarget::path(path), 8, C::userCaches, Risk::safe, "cache");
}

// Settings that dispose of old downloads as `disposal` says.
AppConfig disposingOfDownloads(Disposal disposal) {
    AppConfig config;
    config.disposalOverrides[rawValue(C::oldDownloads)] = disposal;
    return config;
}

// Runs `act` in a child that is killed (as kill -9 kills) once the first step's record is written, before
// the step is made. Whether the child died of that kill.
bool killedOnceWrittenDown(const std::function<void()>& act) {
    const pid_t child = ::fork();
    if (child == 0) {
        StepJournal::setRecordedHookForTesting([](const StepJournal::Step&) { ::kill(::getpid(), SIGKILL); });
        act();
        ::_exit(0);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) &&
           WTERMSIG(status) == SIGKILL;
}

// A clean of `item` killed right after its take-aside (or move), as the agent's would be.
bool cleanKilledAfterTheTake(const test::TestHome& home, const ScanItem& item, const AppConfig& config = {}) {
    KeptSteps kept(home);
    return killedAfterTheTake(
        [&] { Cleaner(home.paths(), config).clean({item}, TriggerSource::manual(), false); }, {});
}

// "Documents/proj/big.bin" (holding "judged"), whose deletion was killed right after its take-aside: the
// private name it lies under, empty when that did not happen.
std::string bigBinLeftAside(test::TestHome& home) {
    const std::string item = home.fileWithText("Documents/proj/big.bin", "judged");
    if (!cleanKilledAfterTheTake(home, downloadItem(item), disposingOfDownloads(Disposal::deleteNow))) {
        return {};
    }
    const auto taken = asideEntries(home.path("Documents/proj"));
    return taken.size() == 1 ? PathText::lastComponent(taken[0]) : std::string();
}

// Bytes written by hand as the file `name` in the fixture home's folder of records.
std::string handWrittenBytes(const test::TestHome& home, const std::string& bytes, const std::string& name) {
    AtomicFile::makeDirectories(home.paths().stepsDir(), 0700);
    const std::string path = PathText::join(home.paths().stepsDir(), name);
    AtomicFile::write(path, bytes);
    return path;
}

// A record written by hand into the fixture home's folder of records, as a file named `name`.
std::string handWritten(const test::TestHome& home, const StepJournal::Step& step, const std::string& name) {
    return handWrittenBytes(home, StepJournal::frame(step), name);
}

FileID idOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return FileID::of(info);
}

// A take-aside of `name` in `folder` to `aside`, judged as what stands at `aside`.
StepJournal::Step asideStep(const std::string& folder, const std::string& name, const std::string& aside) {
    StepJournal::Step step;
    step.fromFolder = step.toFolder = folder;
    step.fromID = step.toID = idOf(folder);
    step.name = name;
    step.toName = aside;
    step.judgedID = idOf(PathText::join(folder, aside));
    return step;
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
        return StepJournal::frame(step);
    }();
    std::string flipped = whole;
    flipped[10] ^= 0x01; // a byte of the record itself
    const Case cases[] = {
        {"cut short", whole.substr(0, whole.size() - 3)},
        {"a byte changed", flipped},
        {"no checksum", whole.substr(0, whole.size() - 8)},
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
        // Half of the files go, as the deletion would have taken them, then the process is killed.
        ASSERT_TRUE(killedAfterTheTake(
            [&] { Cleaner(home.paths(), AppConfig{}).clean({item}, TriggerSource::manual(), false); }, {},
            [](const std::string& path) { firstFilesGo(path, "", 20); }));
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

// A volume filled to its last byte is cleaned all the same, its steps written down in the room made when
// the process started (or when that room is gone, in what giving up the reserve frees): a clean killed right
// after its take-aside has the item put back at the next start, and one left to run frees the space.
TEST(StepJournal, AFullDiskIsCleanedWithItsStepsWrittenDown) {
    struct Case {
        std::string label;
        bool roomGone; // the record files were lost after the start: only the reserve is left to give up
    };
    const Case cases[] = {{"room made at the start", false}, {"the reserve given up", true}};
    for (const Case& c : cases) {
        test::TestHome home;
        test::FullDisk disk(home.home(), 8 * 1024 * 1024);
        REQUIRE_FULL_DISK(disk);
        const std::string blob = home.file("Library/Caches/com.example.app/blob", 1024 * 1024);
        ASSERT_EQ(text(blob).size(), 1024u * 1024u) << c.label;
        SupportFolder::open(home.paths(), true); // kept by an earlier run, whose start made the room
        settleAtStart(home);
        ASSERT_TRUE(FS::exists(home.paths().stepsDir() + "/reserve")) << c.label;
        if (c.roomGone) {
            for (const std::string& path : FS::children(home.paths().stepsDir())) {
                if (PathText::lastComponent(path) != "reserve") {
                    ::unlink(path.c_str());
                }
            }
        }
        disk.fill();
        {
            KeptSteps kept(home);
            ASSERT_TRUE(killedAfterTheTake(
                [&] {
                    Cleaner(home.paths(), AppConfig{})
                        .clean({cacheItem(blob)}, TriggerSource::manual(), false);
                },
                {}))
                << c.label;
        }
        EXPECT_EQ(asideEntries(home.home()).size(), 1u) << c.label;
        settleAtStart(home);
        EXPECT_TRUE(asideEntries(home.home()).empty()) << c.label;
        ASSERT_EQ(text(blob).size(), 1024u * 1024u) << c.label;

        struct statvfs before {};
        ASSERT_EQ(::statvfs(home.home().c_str(), &before), 0);
        StepSettle::atStart(home.paths());
        const CleanReport report =
            Cleaner(home.paths(), AppConfig{}).clean({cacheItem(blob)}, TriggerSource::manual(), false);
        StepJournal::stopKeeping();
        EXPECT_TRUE(report.failures.empty()) << c.label;
        EXPECT_EQ(report.itemsRemoved(), 1) << c.label;
        EXPECT_FALSE(FS::exists(blob)) << c.label;
        struct statvfs after {};
        ASSERT_EQ(::statvfs(home.home().c_str(), &after), 0);
        // The blob's megabyte, less what the start and the log took meanwhile.
        EXPECT_GE((after.f_bfree - before.f_bfree) * after.f_frsize, 768u * 1024u) << c.label;
        EXPECT_EQ(FS::exists(home.paths().stepsDir() + "/reserve"), !c.roomGone) << c.label;
    }
}

// A move cut short before its rename leaves what already stood in the Trash alone: the older trashed file of
// the same name is never taken out, whether the user then deletes or replaces the download.
TEST(StepJournal, AMoveCutShortNeverTakesOutWhatStoodAtItsDestination) {
    REQUIRE_BUILT_AGENT();
    for (const bool replaced : {false, true}) {
        const std::string label = replaced ? "replaced" : "deleted";
        test::TestHome home;
        test::FakeTools tools(home.root() + "/tools");
        const std::string older = home.fileWithText(".Trash/zzz-report.docx", "older, trashed");
        const std::string item = home.fileWithText("Downloads/zzz-report.docx", "judged");
        {
            KeptSteps kept(home);
            const AppConfig config = disposingOfDownloads(Disposal::trash);
            ASSERT_TRUE(killedOnceWrittenDown([&] {
                Cleaner(home.paths(), config).clean({downloadItem(item)}, TriggerSource::manual(), false);
            })) << label;
        }
        ::unlink(item.c_str());
        if (replaced) {
            AtomicFile::write(item, "the user's new one");
        }
        const test::AgentRun run = test::runAgent(home, tools, {"help"});
        ASSERT_EQ(run.status, 0) << label << run.err;
        EXPECT_EQ(text(older), "older, trashed") << label;
        EXPECT_EQ(text(item), replaced ? "the user's new one" : "<missing>") << label;
        EXPECT_FALSE(FS::exists(home.path("Downloads/zzz-report 2.docx"))) << label;
        EXPECT_TRUE(settleLines(home.paths()).empty()) << label;
        EXPECT_EQ(recordsLeft(home), 0) << label;
    }
}

// A record is acted on only when it is this user's own, a regular file, and names its folders in the way a
// step of ours would (a move's store this home's): anything else is said once and nothing of the user's
// moves.
TEST(StepJournal, ARecordIsActedOnOnlyForItsOwnUserInItsOwnHome) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "records of another user need root to be made";
    }
    struct Case {
        std::string label;
        std::function<void(test::TestHome&)> plant; // writes the record and what it names
        std::string line;
        std::vector<std::pair<std::string, std::string>> unmoved; // home path, its text
    };
    const std::string ignored = "Ignored a record of a removal cut short: ";
    const Case cases[] = {
        {"another user's record",
         [](test::TestHome& home) {
             const std::string folder = home.folder("Downloads");
             home.fileWithText("Downloads/.kelvara-aside-1-0", "theirs");
             const std::string record =
                 handWritten(home, asideStep(folder, "a.zip", ".kelvara-aside-1-0"), "steps-x");
             ASSERT_EQ(::chown(record.c_str(), 65534, 65534), 0);
         },
         ignored + "it belongs to another user.",
         {{"Downloads/.kelvara-aside-1-0", "theirs"}}},
        {"a user's file as the aside name",
         [](test::TestHome& home) {
             const std::string folder = home.folder("Documents");
             home.fileWithText("Documents/thesis.docx", "chapter one");
             handWritten(home, asideStep(folder, "renamed.docx", "thesis.docx"), "steps-x");
         },
         "Dropped a record of a removal cut short: it could not be read.",
         {{"Documents/thesis.docx", "chapter one"}}},
        {"Documents named as the Trash",
         [](test::TestHome& home) {
             home.folder("Downloads");
             home.fileWithText("Documents/keep.txt", "kept");
             StepJournal::Step step;
             step.kind = StepJournal::Kind::move;
             step.purpose = StepJournal::Purpose::trash;
             step.fromFolder = home.path("Downloads");
             step.fromID = idOf(step.fromFolder);
             step.name = "keep.txt";
             step.toFolder = home.path("Documents");
             step.toID = idOf(step.toFolder);
             step.toName = "keep.txt";
             step.judgedID = {1, 1};
             handWritten(home, step, "steps-x");
         },
         ignored + "the folder it names as the Trash is not this home\u2019s Trash.",
         {{"Documents/keep.txt", "kept"}}},
        {"a pipe named as a record",
         [](test::TestHome& home) {
             AtomicFile::makeDirectories(home.paths().stepsDir(), 0700);
             ASSERT_EQ(::mkfifo((home.paths().stepsDir() + "/steps-fifo").c_str(), 0600), 0);
         },
         ignored + "it is not a file.",
         {}},
    };
    for (const Case& c : cases) {
        test::TestHome home;
        c.plant(home);
        const std::string line = c.line;
        const auto lines = settleAtStart(home);
        ASSERT_EQ(lines.size(), 1u) << c.label;
        EXPECT_EQ(lines[0].message, line) << c.label;
        EXPECT_EQ(settleLines(home.paths()), std::vector<std::string>{line}) << c.label;
        for (const auto& [path, expected] : c.unmoved) {
            EXPECT_EQ(text(home.path(path)), expected) << c.label << ": " << path;
        }
    }

    // A folder of records that is not this user's is not read, and no step is made without its record.
    test::TestHome home;
    const std::string item = home.fileWithText("Downloads/a.zip", "mine");
    AtomicFile::makeDirectories(home.paths().stepsDir(), 0700);
    ASSERT_EQ(::chown(home.paths().stepsDir().c_str(), 65534, 65534), 0);
    const auto lines = StepSettle::atStart(home.paths());
    const auto place = ItemPlace::look(home.home(), item);
    ASSERT_TRUE(place);
    const RemovalResult result = removeItemAt(*place);
    StepJournal::stopKeeping();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message,
              "Ignored the records of removals cut short: their folder belongs to another user.");
    EXPECT_EQ(result.outcome, RemovalResult::Outcome::refused);
    EXPECT_EQ(text(item), "mine");

    // Nor is another user's home given a folder of records: its owner's own starts would refuse it.
    test::TestHome theirs;
    const std::string their = theirs.fileWithText("Downloads/b.zip", "theirs");
    ASSERT_EQ(::chown(theirs.home().c_str(), 65534, 65534), 0);
    EXPECT_TRUE(StepSettle::atStart(theirs.paths()).empty());
    const auto theirPlace = ItemPlace::look(theirs.home(), their);
    ASSERT_TRUE(theirPlace);
    EXPECT_EQ(removeItemAt(*theirPlace).outcome, RemovalResult::Outcome::refused);
    StepJournal::stopKeeping();
    EXPECT_EQ(text(their), "theirs");
    EXPECT_FALSE(FS::exists(theirs.paths().supportDir()));
}

// Whether `path` could be made immutable (root, and a file system that keeps the flag).
bool setImmutable(const std::string& path, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    const bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                      (flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL),
                       ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (fd >= 0) {
        ::close(fd);
    }
    return done;
}

// An entry a killed clean took aside is never left hidden without a word: its folder renamed or moved within
// the home is found by its identity; one gone from the home is said with where the entry lies and under which
// name; one it cannot be put back into now keeps its record, says why once, and the next start puts it back.
TEST(StepJournal, AnEntryTakenAsideIsNeverLeftHiddenWithoutAWord) {
    struct Case {
        std::string label;
        std::function<bool(test::TestHome&)> between; // between the kill and the start; false: skip
        std::string folderNow;                        // below the home, where the file is put back
        std::string firstLine;                        // the start's line, "{aside}" for the aside name
        std::function<void(test::TestHome&)> mend;    // then, before the next start
    };
    const std::string back = "Put back \u201cbig.bin\u201d: a removal cut short had taken it aside.";
    const Case cases[] = {
        {"folder renamed",
         [](test::TestHome& home) {
             return ::rename(home.path("Documents/proj").c_str(),
                             home.path("Documents/proj-final").c_str()) == 0;
         },
         "Documents/proj-final",
         back + " Its folder is now \u201c{home}/Documents/proj-final\u201d.",
         {}},
        {"folder moved and replaced by another",
         [](test::TestHome& home) {
             home.folder("Archive");
             return ::rename(home.path("Documents/proj").c_str(), home.path("Archive/proj").c_str()) == 0 &&
                    ::mkdir(home.path("Documents/proj").c_str(), 0755) == 0;
         },
         "Archive/proj",
         back + " Its folder is now \u201c{home}/Archive/proj\u201d.",
         {}},
        {"folder moved out of the home, a link in its place",
         [](test::TestHome& home) {
             return ::rename(home.path("Documents/proj").c_str(), (home.root() + "/proj").c_str()) == 0 &&
                    ::symlink((home.root() + "/proj").c_str(), home.path("Documents/proj").c_str()) == 0;
         },
         "",
         "\u201cbig.bin\u201d may lie as \u201c{aside}\u201d in the folder that was "
         "\u201c{home}/Documents/proj\u201d: a "
         "removal cut short was taking it aside, and that folder can no longer be found.",
         {}},
        {"every name taken",
         [](test::TestHome& home) {
             for (int n = 1; n < 100; ++n) {
                 home.fileWithText("Documents/proj/" + numberedName("big.bin", n), "new");
             }
             return true;
         },
         "Documents/proj",
         "Couldn\u2019t put back \u201cbig.bin\u201d from \u201c{aside}\u201d in "
         "\u201c{home}/Documents/proj\u201d: every "
         "name it could have beside what took its own is taken. The next start tries again.",
         [](test::TestHome& home) {
             ::unlink(home.path("Documents/proj/big.bin").c_str());
         }},
        {"folder immutable",
         [](test::TestHome& home) { return setImmutable(home.path("Documents/proj"), true); },
         "Documents/proj",
         "Couldn\u2019t put back \u201cbig.bin\u201d from \u201c{aside}\u201d in "
         "\u201c{home}/Documents/proj\u201d: "
         "Operation not permitted. The next start tries again.",
         [](test::TestHome& home) {
             setImmutable(home.path("Documents/proj"), false);
         }},
    };
    for (const Case& c : cases) {
        test::TestHome home;
        const std::string aside = bigBinLeftAside(home);
        ASSERT_FALSE(aside.empty()) << c.label;
        if (!c.between(home)) {
            GTEST_SKIP() << c.label << ": not possible here";
        }
        std::string line = c.firstLine;
        for (const auto& [key, value] :
             {std::pair<std::string, std::string>{"{aside}", aside}, {"{home}", home.home()}}) {
            for (std::size_t at; (at = line.find(key)) != std::string::npos;) {
                line.replace(at, key.size(), value);
            }
        }
        const auto lines = settleAtStart(home);
        ASSERT_EQ(lines.size(), 1u) << c.label;
        EXPECT_EQ(lines[0].message, line) << c.label;
        if (!c.mend) {
            EXPECT_EQ(recordsLeft(home), 0) << c.label;
            if (!c.folderNow.empty()) {
                EXPECT_EQ(text(home.path(c.folderNow + "/big.bin")), "judged") << c.label;
                EXPECT_TRUE(asideEntries(home.home()).empty()) << c.label;
            }
            continue;
        }
        EXPECT_EQ(recordsLeft(home), 1) << c.label;
        c.mend(home);
        const auto next = settleAtStart(home);
        ASSERT_EQ(next.size(), 1u) << c.label;
        EXPECT_EQ(next[0].message.value_or("").rfind(back, 0), 0u)
            << c.label << ": " << next[0].message.value_or("");
        EXPECT_EQ(recordsLeft(home), 0) << c.label;
        EXPECT_TRUE(asideEntries(home.home()).empty()) << c.label;
    }
}

// A start killed between two put-backs has written the line of the first: each line goes to the log before
// its record, and the next start says the second.
TEST(StepJournal, ASettleKilledMidwayHasSaidWhatItDid) {
    test::TestHome home;
    const AppConfig config = disposingOfDownloads(Disposal::deleteNow);
    for (const std::string name : {"one.zip", "two.zip"}) {
        const std::string item = home.fileWithText("Downloads/" + name, "judged");
        ASSERT_TRUE(cleanKilledAfterTheTake(home, downloadItem(item), config)) << name;
    }
    ASSERT_EQ(recordsLeft(home), 2);
    const pid_t child = ::fork();
    if (child == 0) {
        StepJournal::setSettledHookForTesting([] { ::kill(::getpid(), SIGKILL); });
        StepSettle::atStart(home.paths());
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(settleLines(home.paths()).size(), 1u);
    EXPECT_EQ(recordsLeft(home), 1);

    settleAtStart(home);
    const auto lines = settleLines(home.paths());
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.find("one.zip") != std::string::npos; }),
              lines.end());
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.find("two.zip") != std::string::npos; }),
              lines.end());
    EXPECT_EQ(text(home.path("Downloads/one.zip")), "judged");
    EXPECT_EQ(text(home.path("Downloads/two.zip")), "judged");
}

// The lines of `lines` that start with `start`.
std::size_t linesStartingWith(const std::vector<AuditEntry>& lines, const std::string& start) {
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const AuditEntry& line) {
        return line.message.value_or("").rfind(start, 0) == 0;
    }));
}

// An app in the machine's Applications folder, outside the home, whose removal is killed while the files
// inside it go, or once its step is written down and before its take-aside: the next start puts what is
// left of the bundle back under its own name, or finds that nothing was taken and says nothing.
TEST(StepJournal, AnAppOutsideTheHomeIsSettledWhereItWas) {
    for (const bool taken : {true, false}) {
        const std::string label = taken ? "killed inside its take-aside" : "killed before it";
        test::TestHome home;
        const std::string apps = home.root() + "/Applications";
        const std::string app = apps + "/Foo.app";
        AtomicFile::makeDirectories(app + "/Contents");
        for (int i = 0; i < 10; ++i) {
            AtomicFile::write(app + "/Contents/f" + std::to_string(i), "app");
        }
        const auto remove = [&] {
            const auto place = ItemPlace::look(apps, app);
            ASSERT_TRUE(place);
            removeItemAt(*place);
        };
        {
            KeptSteps kept(home);
            if (taken) {
                // Half of its files go, as the deletion would have taken them, then the process is killed.
                ASSERT_TRUE(killedAfterTheTake(remove, {}, [](const std::string& path) {
                    firstFilesGo(path, "Contents/", 5);
                })) << label;
            } else {
                ASSERT_TRUE(killedOnceWrittenDown(remove)) << label;
            }
        }
        ASSERT_EQ(asideEntries(apps).size(), taken ? 1u : 0u) << label;
        const auto lines = settleAtStart(home);
        if (taken) {
            ASSERT_EQ(lines.size(), 1u) << label;
            EXPECT_EQ(lines[0].message,
                      "Put back \u201cFoo.app\u201d: a removal cut short had taken it aside.")
                << label;
        } else {
            EXPECT_TRUE(lines.empty()) << label << ": " << (lines.empty() ? "" : *lines[0].message);
        }
        EXPECT_TRUE(asideEntries(apps).empty()) << label;
        EXPECT_EQ(FS::children(app + "/Contents").size(), taken ? 5u : 10u) << label;
        EXPECT_EQ(recordsLeft(home), 0) << label;
    }
}

// Mounts a folder read-only over itself for as long as it lives (root only), as a start may meet it.
class ReadOnlyBind {
public:
    explicit ReadOnlyBind(std::string folder) : folder_(std::move(folder)) {
        mounted_ = ::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) == 0;
        if (mounted_ &&
            ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            unmount();
        }
    }
    ~ReadOnlyBind() { unmount(); }
    bool mounted() const { return mounted_; }
    void unmount() {
        if (mounted_) {
            ::umount2(folder_.c_str(), MNT_DETACH);
            mounted_ = false;
        }
    }

private:
    std::string folder_;
    bool mounted_ = false;
};

// A folder a start cannot reach for a while (a volume mounted over it, or its parent closed) is only out of
// reach: its record stays, its reason is said once and not again while it stays so, and the start after it
// opened puts the entry back.
TEST(StepJournal, AFolderOutOfReachForAStartKeepsItsRecord) {
    struct Case {
        std::string label;
        bool asRoot;        // the case needs root (a mount); the other needs its rights to count
        std::string reason; // why the folder can't be reached
    };
    const Case cases[] = {
        {"a read-only volume mounted over it", true, "another volume is mounted on its way"},
        {"its parent closed", false, "Permission denied"},
    };
    const std::string back = "Put back \u201cbig.bin\u201d: a removal cut short had taken it aside.";
    for (const Case& c : cases) {
        if (c.asRoot != (::geteuid() == 0)) {
            continue;
        }
        test::TestHome home;
        const std::string aside = bigBinLeftAside(home);
        ASSERT_FALSE(aside.empty()) << c.label;
        std::optional<ReadOnlyBind> bind;
        if (c.asRoot) {
            bind.emplace(home.path("Documents/proj"));
            if (!bind->mounted()) {
                GTEST_SKIP() << c.label << ": no mounts here";
            }
        } else {
            ASSERT_EQ(::chmod(home.path("Documents").c_str(), 0), 0);
        }
        const std::string kept = "Couldn\u2019t put back \u201cbig.bin\u201d from \u201c" + aside +
                                 "\u201d in \u201c" + home.path("Documents/proj") +
                                 "\u201d: its folder can\u2019t be reached now (" + c.reason +
                                 "). The next start tries again.";
        const auto first = settleAtStart(home);
        ASSERT_EQ(first.size(), 1u) << c.label;
        EXPECT_EQ(first[0].message, kept) << c.label;
        EXPECT_TRUE(settleAtStart(home).empty()) << c.label << ": said once";
        EXPECT_EQ(recordsLeft(home), 1) << c.label;

        if (bind) {
            bind->unmount();
        }
        ::chmod(home.path("Documents").c_str(), 0755);
        const auto opened = settleAtStart(home);
        ASSERT_EQ(opened.size(), 1u) << c.label;
        EXPECT_EQ(opened[0].message, back) << c.label;
        EXPECT_EQ(text(home.path("Documents/proj/big.bin")), "judged") << c.label;
        EXPECT_EQ(recordsLeft(home), 0) << c.label;
        EXPECT_EQ(settleLines(home.paths()).size(), 2u) << c.label;
    }
}

// A record written over an older one and cut short past its first page (a kill inside the write, or a
// power cut): the new record's start over the old one's end reads as a record of neither step. It is
// dropped with a line, and the user's file of the older step's name stays in the Trash.
TEST(StepJournal, ARecordTornOverAnOlderOneIsNeverActedOn) {
    test::TestHome home;
    const std::string trash = home.folder(".Trash");
    const std::string mine = home.fileWithText(".Trash/a1.bin", "the user's");
    const auto stepFor = [&](const std::string& folder, const FileID& folderID, const std::string& name) {
        StepJournal::Step step;
        step.kind = StepJournal::Kind::move;
        step.purpose = StepJournal::Purpose::trash;
        step.fromFolder = folder;
        step.fromID = folderID;
        step.name = name;
        step.toFolder = trash;
        step.toID = idOf(trash);
        step.toName = name;
        step.judgedID = {step.toID.device, 1'000'000'000 + name.size()}; // what the clean checked, gone since
        step.type = S_IFREG;
        return step;
    };
    // A folder deep enough that the page boundary falls between the new step's name and the older one's
    // Trash name: the torn bytes then name the new item and the user's file, as a whole record would.
    constexpr std::size_t page = 4096;
    std::string way;
    for (std::size_t depth = 3000; depth + home.home().size() < 4000 && way.empty(); ++depth) {
        std::string tried = "Downloads";
        for (std::size_t left = depth; left > 0;) {
            const std::size_t part = std::min<std::size_t>(left, 200);
            tried += "/" + std::string(part, 'd');
            left -= part;
        }
        const std::string older = StepJournal::frame(stepFor(home.path(tried), {}, "a1.bin"));
        const std::string newer = StepJournal::frame(stepFor(home.path(tried), {}, "a2.bin"));
        const std::string mixed = newer.substr(0, page) + older.substr(std::min(page, older.size()));
        const auto read = StepJournal::decode(std::string_view(mixed).substr(4, mixed.size() - 12));
        if (read && read->name == "a2.bin" && read->toName == "a1.bin") {
            way = tried;
        }
    }
    ASSERT_FALSE(way.empty());
    const std::string folder = home.folder(way);
    const std::string torn = StepJournal::frame(stepFor(folder, idOf(folder), "a2.bin")).substr(0, page) +
                             StepJournal::frame(stepFor(folder, idOf(folder), "a1.bin")).substr(page);
    handWrittenBytes(home, torn, "steps-torn");

    const auto lines = settleAtStart(home);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "Dropped a record of a removal cut short: it could not be read.");
    EXPECT_EQ(text(mine), "the user's");
    EXPECT_TRUE(FS::children(folder).empty());
    EXPECT_EQ(recordsLeft(home), 0);
}

// A process with eight steps in hand at once leaves its folder of records with no more files than it found:
// the room of four and the reserve, run after run.
TEST(StepJournal, ManyStepsInHandAtOnceLeaveNoMoreRecordFilesThanTheRoom) {
    test::TestHome home;
    constexpr int inHand = 8;
    std::vector<std::size_t> files;
    for (int run = 0; run < 3; ++run) {
        std::vector<std::string> items;
        for (int i = 0; i < inHand; ++i) {
            items.push_back(
                home.fileWithText("Downloads/" + std::to_string(run) + "-" + std::to_string(i), "x"));
        }
        {
            KeptSteps kept(home);
            std::latch together(inHand);
            StepJournal::setRecordedHookForTesting(
                [&](const StepJournal::Step&) { together.arrive_and_wait(); });
            {
                std::vector<std::jthread> steps;
                for (const std::string& item : items) {
                    steps.emplace_back([&home, item] {
                        const auto place = ItemPlace::look(home.home(), item);
                        EXPECT_EQ(removeItemAt(*place).outcome, RemovalResult::Outcome::removed) << item;
                    });
                }
            }
            StepJournal::setRecordedHookForTesting({});
        }
        files.push_back(FS::children(home.paths().stepsDir()).size());
    }
    EXPECT_EQ(files, std::vector<std::size_t>(3, 5)); // four record files and the reserve
}

// A folder removed after a move out of it was cut short, whose inode number a new folder took at once:
// what the move took stays where it went, said so, and never goes into the new, unrelated folder.
TEST(StepJournal, ANewFolderWithARemovedFoldersNumberIsNotItsRecordsFolder) {
    test::TestHome home;
    const std::string trash = home.folder(".Trash");
    const std::string mine = home.fileWithText(".Trash/a1.bin", "the user's");
    const std::string old = home.folder("Downloads/old");
    StepJournal::Step step;
    step.kind = StepJournal::Kind::move;
    step.purpose = StepJournal::Purpose::trash;
    step.fromFolder = old;
    step.fromID = idOf(old);
    step.fromBirth = VerifiedFolder::openRoot(old).birth();
    step.name = "a1.bin";
    step.toFolder = trash;
    step.toID = idOf(trash);
    step.toBirth = VerifiedFolder::openRoot(trash).birth();
    step.toName = "a1.bin";
    step.judgedID = {step.toID.device, 0}; // no file has inode 0: what stands in the Trash is not it
    step.type = S_IFREG;
    if (step.fromBirth == 0) {
        GTEST_SKIP() << "this file system keeps no birth times";
    }
    // The clock of file times moves on in ticks: a folder made in the same tick would be born alike.
    for (int i = 0;
         VerifiedFolder::openRoot(home.folder("tick" + std::to_string(i))).birth() == step.fromBirth; ++i) {
        ASSERT_LT(i, 100000);
    }
    ASSERT_EQ(::rmdir(old.c_str()), 0);
    std::string taker;
    for (int i = 0; i < 64 && taker.empty(); ++i) {
        const std::string made = home.folder("Downloads/new" + std::to_string(i));
        if (idOf(made) == step.fromID) {
            taker = made;
        }
    }
    if (taker.empty()) {
        GTEST_SKIP() << "no new folder took the removed one's number here";
    }
    handWritten(home, step, "steps-x");

    const auto lines = settleAtStart(home);
    EXPECT_EQ(text(mine), "the user's");
    EXPECT_TRUE(FS::children(taker).empty());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message,
              "Left \u201ca1.bin\u201d as \u201ca1.bin\u201d in \u201c" + trash +
                  "\u201d: a removal cut short had moved it there, though it was not the item "
                  "that was checked, and the folder it came from can no longer be found.");
    EXPECT_EQ(recordsLeft(home), 0);
}

// Ten records whose folders went, five renamed and five removed: one walk of the home finds the renamed
// ones, whose entries go back there, and says where the entries of the other five may lie.
TEST(StepJournal, OneSearchLooksForTheFoldersOfEveryRecordThatMoved) {
    test::TestHome home;
    for (int i = 0; i < 2000; ++i) {
        home.folder("Library/Many/" + std::to_string(i / 40) + "/" + std::to_string(i));
    }
    home.folder("Archive");
    const AppConfig config = disposingOfDownloads(Disposal::deleteNow);
    constexpr int records = 10;
    for (int i = 0; i < records; ++i) {
        const std::string item = home.fileWithText("Documents/p" + std::to_string(i) + "/big.bin", "judged");
        ASSERT_TRUE(cleanKilledAfterTheTake(home, downloadItem(item), config)) << i;
    }
    for (int i = 0; i < records; ++i) {
        const std::string folder = home.path("Documents/p" + std::to_string(i));
        if (i < records / 2) {
            ASSERT_EQ(::rename(folder.c_str(), home.path("Archive/p" + std::to_string(i)).c_str()), 0);
        } else {
            std::filesystem::remove_all(folder);
        }
    }
    int searches = 0;
    StepJournal::setSearchHookForTesting([&] { ++searches; });
    const auto lines = settleAtStart(home);
    StepJournal::setSearchHookForTesting({});
    EXPECT_EQ(searches, 1);
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(records));
    EXPECT_EQ(linesStartingWith(lines, "Put back \u201cbig.bin\u201d"), 5u);
    EXPECT_EQ(linesStartingWith(lines, "\u201cbig.bin\u201d may lie as"), 5u);
    for (int i = 0; i < records / 2; ++i) {
        EXPECT_EQ(text(home.path("Archive/p" + std::to_string(i) + "/big.bin")), "judged") << i;
    }
    EXPECT_EQ(recordsLeft(home), 0);
}

// A reason about a record or a file that stays is said once, not at every start: a record kept for the next
// start (every name beside its entry taken), another user's file and a pipe named as records. Once the
// record can be settled, that is said.
TEST(StepJournal, AReasonIsSaidOnceNotAtEveryStart) {
    test::TestHome home;
    ASSERT_FALSE(bigBinLeftAside(home).empty());
    const std::string item = home.path("Documents/proj/big.bin");
    for (int n = 1; n < 100; ++n) {
        home.fileWithText("Documents/proj/" + numberedName("big.bin", n), "new");
    }
    ASSERT_EQ(::mkfifo((home.paths().stepsDir() + "/steps-fifo").c_str(), 0600), 0);
    std::size_t reasons = 2;
    if (::geteuid() == 0) {
        home.fileWithText("Downloads/.kelvara-aside-1-0", "theirs");
        const std::string theirs = handWritten(
            home, asideStep(home.path("Downloads"), "a.zip", ".kelvara-aside-1-0"), "steps-theirs");
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        reasons = 3;
    }
    std::vector<std::size_t> said;
    for (int start = 0; start < 5; ++start) {
        said.push_back(settleAtStart(home).size());
    }
    EXPECT_EQ(said, (std::vector<std::size_t>{reasons, 0, 0, 0, 0}));
    EXPECT_EQ(settleLines(home.paths()).size(), reasons);

    ::unlink(item.c_str());
    const auto settled = settleAtStart(home);
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_EQ(settled[0].message, "Put back \u201cbig.bin\u201d: a removal cut short had taken it aside.");
    EXPECT_EQ(text(item), "judged");
}

// A move to the Trash cut short before its rename, after which the Trash itself went: the download still
// stands where it was, and no line says it lies anywhere else.
TEST(StepJournal, AMoveThatNeverBeganSaysNothingWhenItsDestinationWent) {
    test::TestHome home;
    home.folder(".Trash");
    const std::string item = home.fileWithText("Downloads/report.docx", "judged");
    {
        KeptSteps kept(home);
        const AppConfig config = disposingOfDownloads(Disposal::trash);
        ASSERT_TRUE(killedOnceWrittenDown([&] {
            Cleaner(home.paths(), config).clean({downloadItem(item)}, TriggerSource::manual(), false);
        }));
    }
    std::filesystem::remove_all(home.path(".Trash"));
    EXPECT_TRUE(settleAtStart(home).empty());
    EXPECT_EQ(text(item), "judged");
    EXPECT_EQ(recordsLeft(home), 0);
}

// A start whose lines cannot be written (a log it may not write to) does nothing it could not say: the entry
// stays aside with its record, and the start after the log opened again puts it back and says so.
TEST(StepJournal, NothingIsSettledThatCannotBeSaid) {
    test::TestHome home;
    const std::string aside = bigBinLeftAside(home);
    ASSERT_FALSE(aside.empty());
    const std::string log = home.paths().auditFile();
    if (!FS::exists(log)) {
        AtomicFile::write(log, "");
    }
    const bool root = ::geteuid() == 0;
    if (root ? !setImmutable(log, true) : ::chmod(log.c_str(), 0444) != 0) {
        GTEST_SKIP() << "the log cannot be closed to writes here";
    }
    EXPECT_TRUE(settleAtStart(home).empty());
    EXPECT_EQ(recordsLeft(home), 1);
    EXPECT_EQ(asideEntries(home.path("Documents/proj")).size(), 1u);

    ASSERT_TRUE(root ? setImmutable(log, false) : ::chmod(log.c_str(), 0644) == 0);
    const auto lines = settleAtStart(home);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "Put back \u201cbig.bin\u201d: a removal cut short had taken it aside.");
    EXPECT_EQ(text(home.path("Documents/proj/big.bin")), "judged");
    EXPECT_EQ(recordsLeft(home), 0);
}

} // namespace
} // namespace vz
