#include "Support/FakeTools.hpp"
#include "Support/Isolated.hpp"
#include "Support/LibrarySwap.hpp"
#include "Support/OtherUser.hpp"
#include "Support/TestHome.hpp"

#include "VoradezEdad/Automation/FileLock.hpp"
#include "VoradezEdad/Automation/LaunchAgents.hpp"
#include "VoradezEdad/Automation/ScheduleRule.hpp"
#include "VoradezEdad/Automation/SpaceHistory.hpp"
#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/AppConfig.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"
#include "VoradezEdad/Platform/Trash.hpp"
#include "VoradezEdad/Removal/AuditLog.hpp"
#include "VoradezEdad/Removal/Cleaner.hpp"
#include "VoradezEdad/Removal/Quarantine.hpp"
#include "VoradezEdad/Removal/StepSettle.hpp"
#include "VoradezEdad/Shredder/ShredStatsTally.hpp"
#include "VoradezEdad/Shredder/ShredderHistory.hpp"
#include "VoradezEdad/Shredder/ShredderSettings.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace vz {
namespace {

namespace fs = std::filesystem;

// A home whose ~/Library can be exchanged in one step (renameat2 RENAME_EXCHANGE) with a link to another
// folder, which holds a support folder of its own with a log in it: what an attacker swaps in while the
// system writes its stores.
class SwappableLibrary {
public:
    SwappableLibrary() {
        home.folder("Library/Application Support/ztv Kelvara");
        other_ = home.root() + "/other";
        fs::create_directories(other_ + "/Application Support/ztv Kelvara");
        std::ofstream(other_ + "/Application Support/ztv Kelvara/audit.jsonl") << "foreign\n";
        swap_.emplace(home, other_);
        before_ = otherFiles();
    }
    SwappableLibrary(const SwappableLibrary&) = delete;
    SwappableLibrary& operator=(const SwappableLibrary&) = delete;

    // A file below the other folder, as the link leads there ("Application Support/ztv Kelvara/audit.jsonl").
    std::string other(const std::string& relative) const { return other_ + "/" + relative; }
    // ~/Library and the link trade places.
    void exchange() { ASSERT_TRUE(swap_->exchange()); }
    // The same, false where the file system cannot: for a thread that swaps over and over.
    bool tryExchange() { return swap_->exchange(); }
    bool swapped() const { return swap_->swapped(); }
    // Every file below the other folder with what it holds.
    std::map<std::string, std::string> otherFiles() const { return test::filesBelow(other_); }
    const std::map<std::string, std::string>& otherBefore() const { return before_; }

    test::TestHome home;

private:
    std::string other_;
    std::optional<test::LibrarySwap> swap_; // made once the other folder is there
    std::map<std::string, std::string> before_;
};

AuditEntry line() {
    return AuditEntry::make("delete", "/tmp/x", 1, CleanCategory::logs, TriggerSource::manual(), true);
}

ShredEvent shredEvent() {
    ShredEvent event;
    event.id = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    event.date = test::fixedNow();
    event.path = "/tmp/x";
    event.rule = "r";
    event.reason = "duplicate";
    return event;
}

// Runs a writer that reports a failure by throwing: true when it wrote.
bool wrote(const std::function<void()>& write) {
    try {
        write();
        return true;
    } catch (const Error&) {
        return false;
    }
}

// Each store and the activity log, written once; `reports` when the writer tells its caller of a failure.
struct Writer {
    const char* label;
    std::function<bool(const Paths&)> write; // true when it says it wrote
    bool reports;
};

const Writer writers[] = {
    {"activity log", [](const Paths& p) { return wrote([&] { AuditLog(p).write({line()}); }); }, true},
    {"activity log, quiet append", [](const Paths& p) { return AuditLog(p).append({line()}); }, true},
    {"settings", [](const Paths& p) { return wrote([&] { ConfigStore(p).save(AppConfig{}); }); }, true},
    {"rules", [](const Paths& p) { return wrote([&] { RuleStore(p).save({}); }); }, true},
    {"free-space history",
     [](const Paths& p) {
         return !SpaceHistory(p).record({1000, 500}, test::fixedNow()).has_value();
     },
     true},
    {"Shredder settings", [](const Paths& p) { return wrote([&] { ShredderStore(p).save({}); }); }, true},
    {"Shredder history",
     [](const Paths& p) {
         ShredHistory(p).append(shredEvent());
         return true;
     },
     false},
};

// With ~/Library exchanged for a link to another folder, no store and no log is written there: each
// write that reports its failures says it failed, and once ~/Library is back each writes where it belongs.
TEST(SupportFolder, NoStoreOrLogIsWrittenThroughALinkOnItsWay) {
    for (const auto& w : writers) {
        SwappableLibrary home;
        home.exchange();
        const bool said = w.write(home.home.paths());
        if (w.reports) {
            EXPECT_FALSE(said) << w.label << ": a write refused is said";
        }
        EXPECT_EQ(home.otherFiles(), home.otherBefore()) << w.label;
        home.exchange();
        EXPECT_TRUE(w.write(home.home.paths())) << w.label << ": written once the way is clear";
        EXPECT_EQ(home.otherFiles(), home.otherBefore()) << w.label;
    }
}

// Each reader of a log, with what it found, counted: 0 is what a home without the log reads.
struct Reader {
    const char* label;
    std::function<std::int64_t(const Paths&)> read;
};

const Reader readers[] = {
    {"activity log, newest lines",
     [](const Paths& p) {
         return static_cast<std::int64_t>(AuditLog(p).recent(10).size());
     }},
    {"lifetime total",
     [](const Paths& p) {
         return AuditLog(p).lifetimeFreed();
     }},
    {"Shredder history, newest events",
     [](const Paths& p) {
         return static_cast<std::int64_t>(ShredHistory(p).events(10).size());
     }},
    {"Shredder statistics",
     [](const Paths& p) {
         return ShredHistory(p).stats(100000, test::fixedNow()).count;
     }},
    {"Shredder statistics kept up to date",
     [](const Paths& p) {
         return ShredStatsTally(p, 100000).update(test::fixedNow()).count;
     }},
};

// With ~/Library exchanged for a link to another folder whose support folder holds logs that read, no
// reader reads them: each reads nothing, as it does where there is no log.
TEST(SupportFolder, NoLogIsReadThroughALinkOnItsWay) {
    for (const auto& r : readers) {
        SwappableLibrary home;
        const std::string folder = "Application Support/ztv Kelvara/";
        std::ofstream(home.other(folder + "audit.jsonl"), std::ios::app)
            << nlohmann::json(line()).dump() << "\n";
        std::ofstream(home.other(folder + "shredder-history.jsonl"))
            << nlohmann::json(shredEvent()).dump() << "\n";
        home.exchange();
        EXPECT_EQ(r.read(home.home.paths()), 0) << r.label;
        home.exchange();
    }
}

// A log held open for a run notices a swap made after its first line: the next line is refused, not written
// in the other folder's log.
TEST(SupportFolder, AHeldLogNoticesASwapOnItsWay) {
    SwappableLibrary home;
    AuditLog log(home.home.paths());
    AuditWriter writer(log, 1);
    writer.addNow(line());
    home.exchange();
    EXPECT_THROW(writer.addNow(line()), Error);
    EXPECT_EQ(home.otherFiles(), home.otherBefore());
    home.exchange();
    writer.flush(); // the line kept goes out once the way is clear
    EXPECT_EQ(log.recent(10).size(), 2u);
    EXPECT_EQ(home.otherFiles(), home.otherBefore());
}

// The same while another thread exchanges ~/Library and the link over and over: whatever moment the swap
// falls on, nothing lands in the other folder. Renaming in a loop is kept to root's test runs, where the
// race tests run.
TEST(SupportFolder, ASwapRacingTheWritesNeverLeadsThemElsewhere) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the race runs where the tests run as root";
    }
    SwappableLibrary home;
    std::atomic<bool> stop{false};
    std::atomic<int> exchanges{0};
    std::thread swapper([&] {
        while (!stop.load()) {
            if (home.tryExchange()) {
                exchanges.fetch_add(1);
            }
        }
    });
    {
        AuditLog log(home.home.paths());
        AuditWriter writer(log, 1);
        for (int round = 0; round < 50; ++round) {
            for (const auto& w : writers) {
                (void)w.write(home.home.paths());
            }
            try {
                writer.addNow(line());
            } catch (const Error&) {
                // Refused while the link stood in the way; kept for the next try.
            }
        }
        stop.store(true);
        swapper.join();
        if (home.swapped()) {
            home.exchange();
        }
    }
    EXPECT_GT(exchanges.load(), 0);
    EXPECT_EQ(home.otherFiles(), home.otherBefore());
}

// A home as its user left it: settings that do not read, an activity log, a review queue, a launch
// definition and a cache.
void livedIn(test::TestHome& home) {
    home.fileWithText("Library/Application Support/ztv Kelvara/config.json", "{");
    home.fileWithText("Library/Application Support/ztv Kelvara/audit.jsonl",
                      nlohmann::json(line()).dump() + "\n");
    home.fileWithText("Library/Application Support/ztv Kelvara/shredder-review.json", "[]");
    home.fileWithText("Library/LaunchAgents/com.ztv.kelvara.agent.plist", "<plist/>");
    home.fileWithText("Library/Caches/com.example.cache/blob", "cached");
}

// A home where only the earlier product kept its files.
void livedInEarlier(test::TestHome& home) {
    home.fileWithText("Library/Application Support/Morvantle/config.json", "{}");
}

// The same home with a quarantine session that stores a download, and the folder of a session whose maker
// was killed while it made it, two minutes old: what a listing sweeps.
void livedInWithQuarantine(test::TestHome& home) {
    livedIn(home);
    Quarantine q(home.paths());
    auto session = q.beginSession(TriggerSource::manual(), 7, test::fixedNow());
    q.add(home.fileWithText("Downloads/kept.dmg", "kept"), 4, CleanCategory::oldDownloads, session);
    q.dropIfEmpty(session);
    const std::string left = home.folder("Library/Application Support/ztv Kelvara/Quarantine/"
                                         "20200101-000000-ABCDEF/items");
    const timespec old[2] = {{::time(nullptr) - 120, 0}, {::time(nullptr) - 120, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, FS::parentPath(left).c_str(), old, 0), 0);
}

// The same, with a session whose filler was killed part-way: what the next listing settles.
void livedInWithAKilledFill(test::TestHome& home) {
    livedInWithQuarantine(home);
    const std::string item = home.fileWithText("Downloads/taken.dmg", "taken");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Quarantine filler(home.paths());
        auto session =
            filler.beginSession(TriggerSource::manual(), 7, test::fixedNow() + std::chrono::hours(1));
        filler.add(item, 5, CleanCategory::oldDownloads, session);
        ::_exit(0); // as a kill: nothing of the fill is ended
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The session the home's quarantine stores.
std::string storedSession(const Paths& p) {
    for (const auto& id : FS::childNames(p.quarantineDir())) {
        if (id != "20200101-000000-ABCDEF") {
            return id;
        }
    }
    return {};
}

// Root started with a user's HOME: nothing any writer does makes, changes or removes a file or folder in
// that home (a folder of ours made there would be one its owner's own runs cannot write), and each writer
// that tells its caller of a failure says it failed.
TEST(SupportFolder, AHomeOfAnotherUserGetsNothingFromAnyWriter) {
    REQUIRE_ROOT();
    struct Case {
        const char* label;
        std::function<bool(const Paths&)> write; // true when it says it wrote
        bool reports;
        void (*lived)(test::TestHome&) = livedIn;
    };
    std::vector<Case> cases;
    for (const auto& w : writers) {
        cases.push_back({w.label, w.write, w.reports});
    }
    const Case others[] = {
        {"unread settings kept aside",
         [](const Paths& p) { return ConfigStore(p).loadReporting().keptAs.has_value(); }, true},
        {"lifetime figure",
         [](const Paths& p) {
             (void)AuditLog(p).lifetimeFreed();
             return FS::exists(AuditLog(p).freedPath());
         },
         true},
        {"review queue cleared",
         [](const Paths& p) {
             ShredReviewQueue(p).clear();
             return true;
         },
         false},
        {"run lock",
         [](const Paths& p) {
             return FileLock::acquire(SupportFile{p, SupportNames::lock}) != nullptr;
         },
         true},
        {"folders of the support folder",
         [](const Paths& p) { return wrote([&] { p.ensureSupportDirs(); }); }, true},
        {"earlier product's folder moved",
         [](const Paths& p) { return wrote([&] { p.ensureSupportDirs(); }); }, true, livedInEarlier},
        {"launch definition written",
         [](const Paths& p) { return wrote([&] { LaunchAgentManager::install("/bin/true", p); }); }, true},
        {"launch definition removed",
         [](const Paths& p) {
             LaunchAgentManager::uninstall(p);
             return true;
         },
         false},
        {"quarantine purge",
         [](const Paths& p) { return wrote([&] { Quarantine(p).purge(storedSession(p), true); }); }, true,
         livedInWithQuarantine},
        {"quarantine restore",
         [](const Paths& p) {
             bool back = false;
             (void)wrote([&] { back = Quarantine(p).restore(storedSession(p), std::nullopt).empty(); });
             return back;
         },
         true, livedInWithQuarantine},
        {"quarantine expiry",
         [](const Paths& p) {
             return Quarantine(p).purgeExpired(test::fixedNow() + std::chrono::days(30)) > 0;
         },
         true, livedInWithQuarantine},
        {"quarantine listed: a killed fill settled, a killed maker's folder swept",
         [](const Paths& p) { return !Quarantine(p).sessions().empty(); }, false, livedInWithAKilledFill},
        {"clean of a command item",
         [](const Paths& p) {
             test::FakeTools tools(FS::parentPath(p.home) + "/tools");
             tools.addScript("docker", "touch '" + p.home + "/pruned'");
             const ScanItem item("Docker build cache",
                                 ItemTarget::command({"docker", {"builder", "prune", "-f"}}), 8,
                                 CleanCategory::docker, Risk::safe, "Layer cache");
             return Cleaner(p, AppConfig{}).clean({item}, TriggerSource::manual(), false).failures.empty();
         },
         true},
        {"moved to the Trash",
         [](const Paths& p) {
             return wrote([&] { Trash::moveToTrash(p.lib("Caches/com.example.cache"), p.home); });
         },
         true},
    };
    cases.insert(cases.end(), std::begin(others), std::end(others));
    for (const auto& c : cases) {
        test::TestHome home;
        c.lived(home);
        ASSERT_TRUE(test::giveTo(home.home(), test::otherUser));
        const auto before = test::treeListing(home.home());
        const bool said = c.write(home.paths());
        if (c.reports) {
            EXPECT_FALSE(said) << c.label << ": a write refused is said";
        }
        EXPECT_EQ(test::treeChanges(before, test::treeListing(home.home())), std::vector<std::string>{})
            << c.label;
    }
}

// A second local user, beside the user the tests hand their homes to.
constexpr uid_t secondUser = test::otherUser - 1;

// Every entry below `folder` and `folder` itself, links not followed.
std::vector<std::string> entriesBelow(const std::string& folder) {
    std::vector<std::string> entries{folder};
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        entries.push_back(it->path().string());
    }
    return entries;
}

// The entries of `paths` the second user can open (to read, list or lock them), as that user finds them.
std::vector<std::string> openedBySecondUser(const std::vector<std::string>& paths) {
    int found[2];
    if (::pipe(found) != 0) {
        return {"(no pipe)"};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(found[0]);
        if (!test::becomeUser(secondUser)) {
            ::_exit(2);
        }
        for (const auto& path : paths) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ::close(fd);
                const std::string line = path + "\n";
                (void)!::write(found[1], line.data(), line.size());
            }
        }
        ::_exit(0);
    }
    ::close(found[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(found[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(found[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return {"(the second user could not be become)"};
    }
    std::vector<std::string> opened;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        opened.push_back(line);
    }
    return opened;
}

// Gives every folder below `folder` (and itself) mode 0755 and every file 0644, as an earlier build made
// them, but for `keep`.
void openAsEarlierBuildsDid(const std::string& folder, const std::string& keep) {
    for (const auto& entry : entriesBelow(folder)) {
        struct stat info {};
        if (entry != keep && ::lstat(entry.c_str(), &info) == 0 && !S_ISLNK(info.st_mode)) {
            ::chmod(entry.c_str(), S_ISDIR(info.st_mode) ? 0755 : 0644);
        }
    }
}

// A user's programs keep their stores, log, lock, records and quarantine in their home, and those name
// every file they removed. On a machine several people use, in a home of mode 0755 as Debian makes them, a
// second user can open (so read, list or lock) nothing of it once a start has run, whether this build made
// it or an earlier one left it open; and a private file sent to the quarantine, which only the user could
// read in their Trash, stays out of the second user's reach while its own mode is kept.
TEST(SupportFolder, ASecondUserCanReadListOrLockNothingKeptInTheHome) {
    REQUIRE_ROOT();
    for (const bool leftOpen : {false, true}) {
        SCOPED_TRACE(leftOpen ? "left open by an earlier build" : "made by this build");
        test::TestHome home;
        const Paths& paths = home.paths();
        const std::string secret = home.fileWithText(".Trash/secret.txt", "private");
        // The folders of a Mac's home, there before any program of ours, as open as Debian makes folders.
        for (const std::string folder : {"Library", "Library/Application Support", "Library/Logs"}) {
            ASSERT_EQ(::chmod(home.folder(folder).c_str(), 0755), 0);
        }
        ASSERT_EQ(::chmod(secret.c_str(), 0644), 0);
        ASSERT_EQ(::chmod(paths.trashDir().c_str(), 0700), 0);
        ASSERT_TRUE(test::giveTo(home.home(), test::otherUser));
        ASSERT_EQ(::chmod(home.home().c_str(), 0755), 0);
        ASSERT_TRUE(test::openWayTo(home.home()));
        ASSERT_EQ(openedBySecondUser({secret}), std::vector<std::string>{}) << "private before";

        std::string stored;
        const auto kept = test::runIsolated([&] {
            if (!test::becomeUser(test::otherUser)) {
                return false;
            }
            paths.ensureSupportDirs();
            for (const auto& w : writers) {
                (void)w.write(paths);
            }
            ShredReviewQueue(paths).clear();
            const auto lock = FileLock::acquire(SupportFile{paths, SupportNames::lock});
            Quarantine quarantine(paths);
            auto session = quarantine.beginSession(TriggerSource::manual(), 7, test::fixedNow());
            quarantine.add(secret, 7, CleanCategory::trash, session);
            quarantine.dropIfEmpty(session);
            return lock != nullptr;
        });
        ASSERT_TRUE(kept.passed()) << kept;
        for (const auto& entry : entriesBelow(paths.quarantineDir())) {
            if (Text::endsWith(entry, "-secret.txt")) {
                stored = entry;
            }
        }
        ASSERT_FALSE(stored.empty());
        const std::string logs = FS::parentPath(paths.agentLogFile());
        if (leftOpen) {
            openAsEarlierBuildsDid(paths.supportDir(), stored);
            openAsEarlierBuildsDid(logs, stored);
            ASSERT_NE(openedBySecondUser({stored}), std::vector<std::string>{}) << "open as set up";
        }

        const auto started = test::runIsolated(
            [&] { return test::becomeUser(test::otherUser) && (StepSettle::atStart(paths), true); });
        ASSERT_TRUE(started.passed()) << started;
        std::vector<std::string> everything = entriesBelow(paths.supportDir());
        for (const auto& entry : entriesBelow(logs)) {
            everything.push_back(entry);
        }
        EXPECT_GT(everything.size(), 20u);
        EXPECT_EQ(openedBySecondUser(everything), std::vector<std::string>{});
        struct stat info {};
        ASSERT_EQ(::stat(stored.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0644u) << "the stored copy keeps its own mode";
    }
}

// What another user left in the user's folders and left open to others (a folder root made) is left as it
// is, and said once in the activity log, not at every start.
TEST(SupportFolder, WhatAnotherUserLeftOpenInTheUsersFoldersIsLeftAndSaidOnce) {
    REQUIRE_ROOT();
    test::TestHome home;
    const Paths& paths = home.paths();
    home.fileWithText("Library/Application Support/ztv Kelvara/config.json", "{}");
    const std::string agentLog = home.fileWithText("Library/Logs/ztv Kelvara/agent.log", "root's lines\n");
    const std::string logs = FS::parentPath(agentLog);
    ASSERT_TRUE(test::giveTo(home.home(), test::otherUser));
    ASSERT_EQ(::chown(logs.c_str(), 0, 0), 0);
    ASSERT_EQ(::chown(agentLog.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(logs.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(agentLog.c_str(), 0644), 0);
    ASSERT_TRUE(test::openWayTo(home.home()));
    for (int start = 0; start < 2; ++start) {
        const auto started = test::runIsolated(
            [&] { return test::becomeUser(test::otherUser) && (StepSettle::atStart(paths), true); });
        ASSERT_TRUE(started.passed()) << started;
    }
    std::vector<std::string> said;
    for (const auto& entry : AuditLog(paths).recent(100)) {
        said.push_back(entry.message.value_or(""));
    }
    EXPECT_EQ(said, std::vector<std::string>{SupportFolder::leftOpenSentence(logs)});
    struct stat info {};
    ASSERT_EQ(::stat(logs.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_EQ(AtomicFile::read(agentLog), "root's lines\n");
    ASSERT_EQ(::stat(paths.supportDir().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

// A folder or file of the user's bound inside the support folder shares the device of what is around it,
// yet it is another mount: closing the support folder neither enters nor changes it.
TEST(SupportFolder, ClosingTheFolderNeverReachesIntoABindMountOfTheUsersOwnFiles) {
    REQUIRE_ROOT();
    struct Case {
        const char* label;
        bool folder; // the user's Documents folder bound, else one file of it
    };
    for (const Case c : {Case{"a folder", true}, Case{"a file", false}}) {
        SCOPED_TRACE(c.label);
        test::TestHome home;
        const Paths& paths = home.paths();
        const std::string documents = home.folder("Documents");
        const std::string letter = home.fileWithText("Documents/letter.txt", "dear");
        const std::string point =
            c.folder ? home.folder("Library/Application Support/ztv Kelvara/bound")
                     : home.fileWithText("Library/Application Support/ztv Kelvara/bound", "");
        ASSERT_TRUE(test::giveTo(home.home(), test::otherUser));
        for (const auto& [path, mode] :
             {std::pair{documents, 0755}, {letter, 0644}, {point, 0755}, {paths.supportDir(), 0755}}) {
            ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(mode)), 0);
        }
        ASSERT_TRUE(test::openWayTo(home.home()));
        if (::mount((c.folder ? documents : letter).c_str(), point.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            GTEST_SKIP() << "no bind mount here";
        }
        const std::unique_ptr<const char, void (*)(const char*)> bound(
            point.c_str(), [](const char* at) { ::umount2(at, MNT_DETACH); });

        const auto started = test::runIsolated(
            [&] { return test::becomeUser(test::otherUser) && (StepSettle::atStart(paths), true); });
        ASSERT_TRUE(started.passed()) << started;
        const auto modeOf = [](const std::string& path) {
            struct stat info {};
            return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
        };
        EXPECT_EQ(modeOf(documents), 0755u);
        EXPECT_EQ(modeOf(letter), 0644u);
        EXPECT_EQ(modeOf(paths.supportDir()), 0700u) << "the support folder itself is closed";
    }
}

} // namespace
} // namespace vz
