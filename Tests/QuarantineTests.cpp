#include "Support/HostileFiles.hpp"
#include "Support/LibrarySwap.hpp"
#include "Support/LockedItem.hpp"
#include "Support/StoreFiles.hpp"
#include "Support/TestHome.hpp"

#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/JSONStore.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"
#include "VoradezEdad/Platform/Descriptor.hpp"
#include "VoradezEdad/Platform/VerifiedFolder.hpp"
#include "VoradezEdad/Removal/AuditLog.hpp"
#include "VoradezEdad/Removal/Cleaner.hpp"
#include "VoradezEdad/Removal/Quarantine.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <list>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

namespace vz {
namespace {

using namespace std::chrono_literals;

// Runs the test body in a fixed local time zone, restoring the previous one afterwards.
class LocalZone {
public:
    explicit LocalZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            old_ = old;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~LocalZone() {
        if (old_) {
            ::setenv("TZ", old_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    std::optional<std::string> old_;
};

std::string readText(const std::string& path) {
    return AtomicFile::read(path).value_or("<missing>");
}

// The session as its record on disk reads, not as the store last held it in memory.
QuarantineSession manifestOf(const Quarantine& q, const std::string& id) {
    auto session = q.session(id);
    EXPECT_TRUE(session.has_value());
    return session.value_or(QuarantineSession{});
}

TEST(Quarantine, SessionIdIsLocalCreationTimeAndExpiryIsWholeDaysLater) {
    LocalZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    test::TestHome home;
    Quarantine q(home.paths());
    const Date now = Date{std::chrono::seconds{1714545000}}; // 2024-05-01T06:30:00Z, 08:30 in Berlin
    const auto session = q.beginSession(TriggerSource::schedule("Weekly"), 7, now);
    EXPECT_EQ(session.id.substr(0, 16), "20240501-083000-");
    EXPECT_TRUE(Quarantine::isValidSessionID(session.id)) << session.id;
    EXPECT_EQ(session.createdAt, now);
    EXPECT_EQ(session.expiresAt - session.createdAt, 604800s);
    EXPECT_TRUE(session.entries.empty());
    EXPECT_FALSE(FS::exists(q.sessionFolder(session.id))) << "made with its first item";
    q.save(session);
    EXPECT_EQ(manifestOf(q, session.id), session);
}

TEST(Quarantine, HugeRetentionSaturatesInsteadOfOverflowing) {
    test::TestHome home;
    Quarantine q(home.paths());
    const auto session =
        q.beginSession(TriggerSource::manual(), std::numeric_limits<std::int64_t>::max(), test::fixedNow());
    EXPECT_GT(session.expiresAt, test::fixedNow() + std::chrono::hours(24 * 365 * 200));
    const auto past = q.beginSession(TriggerSource::manual(), -2, test::fixedNow());
    EXPECT_EQ(past.expiresAt, test::fixedNow() - 172800s);
}

TEST(Quarantine, SessionIdsFollowTheirPattern) {
    struct Case {
        const char* id;
        bool valid;
    };
    const Case cases[] = {
        {"20240501-083000-3F2A9C", true},
        {"20240501-083000-3f2a9c", false},
        {"20240501-083000-3F2A9", false},
        {"20240501-083000-3F2A9CD", false},
        {"2024050-1083000-3F2A9C", false},
        {"../../../etc/passwd!!", false},
        {"20240501-083000-3F2A9G", false},
        {"2024O501-083000-3F2A9C", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Quarantine::isValidSessionID(c.id), c.valid) << c.id;
    }
}

TEST(Quarantine, ItemsAreStoredByNumberAndNameAndTheManifestFollowsEveryAdd) {
    test::TestHome home;
    Quarantine q(home.paths());
    const std::string a = home.fileWithText("Downloads/report.pdf", "one");
    const std::string b = home.fileWithText("Desktop/report.pdf", "two");
    const std::string c = home.folder("Downloads/folder");
    home.fileWithText("Downloads/folder/inner.txt", "three");
    auto session = q.beginSession(TriggerSource::manual(), 7, test::fixedNow());
    q.add(a, 3, CleanCategory::oldDownloads, session);
    EXPECT_EQ(manifestOf(q, session.id), session);
    q.add(b, 3, CleanCategory::largeOldFiles, session);
    EXPECT_EQ(manifestOf(q, session.id), session);
    q.add(c, 5, CleanCategory::oldDownloads, session);
    EXPECT_EQ(manifestOf(q, session.id), session);

    ASSERT_EQ(session.entries.size(), 3u);
    EXPECT_EQ(session.entries[0],
              (QuarantineEntry{a, "0-report.pdf", 3, CleanCategory::oldDownloads, false}));
    EXPECT_EQ(session.entries[1].storedName, "1-report.pdf");
    EXPECT_EQ(session.entries[2].storedName, "2-folder");
    EXPECT_EQ(readText(q.itemsFolder(session.id) + "/0-report.pdf"), "one");
    EXPECT_EQ(readText(q.itemsFolder(session.id) + "/1-report.pdf"), "two");
    EXPECT_EQ(readText(q.itemsFolder(session.id) + "/2-folder/inner.txt"), "three");
    EXPECT_FALSE(FS::exists(a));
    EXPECT_FALSE(FS::exists(c));
    // A folder counts what was stored of it, measured once it was in.
    EXPECT_EQ(session.totalSize(), 3 + 3 + FS::allocatedSize(q.itemsFolder(session.id) + "/2-folder"));
    EXPECT_EQ(session.activeCount(), 3);
}

// A batch of old downloads of one byte each, as a clean expects them.
std::vector<Quarantine::Expected> oldDownloadsBatch(std::initializer_list<std::string> paths) {
    std::vector<Quarantine::Expected> batch;
    for (const auto& path : paths) {
        batch.push_back({path, 1, CleanCategory::oldDownloads, FS::identity(path)});
    }
    return batch;
}

// A batch's entries are recorded in one write before its first item moves, each add then moves its item
// without a write of its own, and what no add took is withdrawn at the end of the fill: an item left in
// place, or gone meanwhile, is no entry of the session, present or missing.
TEST(Quarantine, ABatchIsRecordedBeforeItsFirstItemMovesAndWhatNoAddTookIsWithdrawn) {
    test::TestHome home;
    Quarantine q(home.paths());
    const std::string a = home.fileWithText("Downloads/a.txt", "a");
    const std::string kept = home.fileWithText("Downloads/kept.txt", "k");
    const std::string gone = home.fileWithText("Downloads/gone.txt", "g");
    const std::string b = home.fileWithText("Downloads/b.txt", "b");
    auto session = q.beginSession(TriggerSource::manual(), 7, test::fixedNow());
    q.expect(session, oldDownloadsBatch({a, kept, gone, b}));
    const std::string journal = q.sessionFolder(session.id) + "/journal.jsonl";
    const std::string recorded = readText(journal);
    for (const auto& path : {a, kept, gone, b}) {
        EXPECT_NE(recorded.find("\"" + path + "\""), std::string::npos) << path;
        EXPECT_TRUE(FS::exists(path)) << path;
    }

    q.add(a, 1, CleanCategory::oldDownloads, session);
    q.add(b, 1, CleanCategory::oldDownloads, session);
    EXPECT_EQ(readText(journal), recorded);
    std::filesystem::remove(gone);
    EXPECT_FALSE(q.dropIfEmpty(session));

    ASSERT_EQ(session.entries.size(), 2u);
    EXPECT_EQ(session.entries[0], (QuarantineEntry{a, "0-a.txt", 1, CleanCategory::oldDownloads, false}));
    EXPECT_EQ(session.entries[1], (QuarantineEntry{b, "3-b.txt", 1, CleanCategory::oldDownloads, false}));
    const auto listed = Quarantine(home.paths()).session(session.id);
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->entries, session.entries);
    EXPECT_TRUE(listed->missing.empty());
    EXPECT_EQ(readText(kept), "k");
    EXPECT_EQ(readText(q.itemsFolder(session.id) + "/3-b.txt"), "b");
}

// An item added on its own while a batch's entry is still untaken takes a number no later batch gives
// again: two items of one name in different folders are both stored and both recorded.
TEST(Quarantine, AnItemAddedBesideABatchKeepsANumberOfItsOwn) {
    test::TestHome home;
    Quarantine q(home.paths());
    const std::string a = home.fileWithText("Downloads/a.txt", "a");
    const std::string untaken = home.fileWithText("Downloads/untaken.txt", "u");
    const std::string alone = home.fileWithText("Desktop/b.txt", "alone");
    const std::string later = home.fileWithText("Documents/b.txt", "later");
    auto session = q.beginSession(TriggerSource::manual(), 7, test::fixedNow());
    q.expect(session, {{a, 1, CleanCategory::oldDownloads, FS::identity(a)},
                       {untaken, 1, CleanCategory::oldDownloads, FS::identity(untaken)}});
    q.add(a, 1, CleanCategory::oldDownloads, session);
    q.add(alone, 5, CleanCategory::oldDownloads, session);
    q.expect(session, {{later, 5, CleanCategory::oldDownloads, FS::identity(later)}});
    q.add(later, 5, CleanCategory::oldDownloads, session);
    EXPECT_FALSE(q.dropIfEmpty(session));

    const auto listed = Quarantine(home.paths()).session(session.id);
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->entries, session.entries);
    EXPECT_TRUE(listed->unrecorded.empty());
    std::map<std::string, std::string> stored; // original -> its stored copy's text
    for (const auto& entry : listed->entries) {
        stored[entry.originalPath] = readText(q.itemsFolder(session.id) + "/" + entry.storedName);
    }
    EXPECT_EQ(stored, (std::map<std::string, std::string>{{a, "a"}, {alone, "alone"}, {later, "later"}}));
    EXPECT_EQ(readText(untaken), "u");
}

// A session given again after a fill whose batch left a gap in its numbers goes on past the highest
// number it stores, so an item of a stored item's name takes a number of its own.
TEST(Quarantine, ASessionGivenAgainNumbersPastItsGaps) {
    test::TestHome home;
    Quarantine q(home.paths());
    const std::string a = home.fileWithText("Downloads/a.txt", "a");
    const std::string untaken = home.fileWithText("Downloads/untaken.txt", "u");
    const std::string b = home.fileWithText("Downloads/b.txt", "first");
    const std::string again = home.fileWithText("Desktop/b.txt", "again");
    auto session = q.beginSession(TriggerSource::manual(), 7, test::fixedNow());
    q.expect(session, oldDownloadsBatch({a, untaken, b}));
    q.add(a, 1, CleanCategory::oldDownloads, session);
    q.add(b, 1, CleanCategory::oldDownloads, session);
    EXPECT_FALSE(q.dropIfEmpty(session));
    ASSERT_EQ(session.entries.size(), 2u);
    ASSERT_EQ(session.entries[1].storedName, "2-b.txt");

    q.add(again, 1, CleanCategory::oldDownloads, session);
    EXPECT_EQ(session.entries.back().storedName, "3-b.txt");
    EXPECT_FALSE(q.dropIfEmpty(session));
    const auto listed = Quarantine(home.paths()).session(session.id);
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->entries, session.entries);
    EXPECT_TRUE(listed->unrecorded.empty());
    EXPECT_EQ(readText(q.itemsFolder(session.id) + "/2-b.txt"), "first");
    EXPECT_EQ(readText(q.itemsFolder(session.id) + "/3-b.txt"), "again");
}

TEST(Quarantine, AFailedMoveRecordsNothing) {
    test::TestHome home;
    Quarantine q(home.paths());
    auto session = q.beginSession(TriggerSource::manual(), 7, test::fixedNow());
    EXPECT_THROW(q.add(home.path("Downloads/absent.txt"), 1, CleanCategory::oldDownloads, session), Error);
    EXPECT_TRUE(session.entries.empty());
    EXPECT_FALSE(FS::exists(q.sessionFolder(session.id)));
    const std::string next = home.fileWithText("Downloads/next.txt", "n");
    q.add(next, 1, CleanCategory::oldDownloads, session);
    EXPECT_EQ(session.entries.at(0).storedName, "0-next.txt");
}

TEST(Quarantine, AnItemOnAnotherDriveIsRefusedAndStaysPut) {
    test::TestHome home;
    Quarantine q(home.paths());
    auto session = q.beginSession(TriggerSource::manual(), 7, test::fixedNow());
    char pattern[] = "/dev/shm/kelvara-volume-XXXXXX";
    if (!FS::isDirectory("/dev/shm") || ::mkdtemp(pattern) == nullptr) {
        GTEST_SKIP() << "no second volume here";
    }
    const std::string folder = pattern;
    const std::string item = folder + "/movie.mov";
    AtomicFile::write(item, "film");
    if (FS::sameVolume(folder, home.home())) {
        std::filesystem::remove_all(folder);
        GTEST_SKIP() << "/dev/shm is on the test home's volume";
    }
    try {
        q.add(item, 4, CleanCategory::largeOldFiles, session);
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_STREQ(
            error.what(),
            "movie.mov is on another drive \u2014 quarantining it would copy the whole file onto this Mac");
    }
    EXPECT_EQ(readText(item), "film");
    EXPECT_TRUE(session.entries.empty());
    std::filesystem::remove_all(folder);
}

// The records are written as the JSON library writes them, byte for byte, so every reader, old or new,
// reads them alike; a text that is not UTF-8 is refused before anything is written.
TEST(Quarantine, RecordsAreWrittenAsTheJsonLibraryWritesThem) {
    const QuarantineEntry plain{"/Users/ann/Downloads/a.txt", "0-a.txt", 13, CleanCategory::oldDownloads,
                                false};
    const QuarantineEntry odd{"/Users/ann/Downloads/\"q\"\\b\tc\x01 caf\u00e9 \U0001F600", "1-odd", -1,
                              CleanCategory::userCaches, true};
    const QuarantineEntry notUtf8{"/Users/ann/Downloads/caf\xE9", "2-caf\xE9", 1, CleanCategory::logs, false};
    struct Case {
        const char* name;
        std::vector<QuarantineEntry> entries;
        std::vector<QuarantineEntry> missing;
        bool refused;
    };
    const Case cases[] = {
        {"no entries", {}, {}, false},
        {"one entry", {plain}, {}, false},
        {"entries and missing ones", {plain, odd}, {odd}, false},
        {"a path that is not UTF-8", {plain, notUtf8}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestHome home;
        Quarantine q(home.paths());
        auto session = q.beginSession(TriggerSource::schedule("Week\"ly \\ \u00fc"), 7, test::fixedNow());
        session.entries = c.entries;
        session.missing = c.missing;
        if (c.refused) {
            EXPECT_THROW(q.save(session), Error);
            EXPECT_FALSE(FS::exists(q.sessionFolder(session.id) + "/manifest.json"));
            continue;
        }
        q.save(session);
        auto whole = session;
        whole.missing.clear();
        whole.entries.insert(whole.entries.end(), c.missing.begin(), c.missing.end());
        EXPECT_EQ(readText(q.sessionFolder(session.id) + "/manifest.json"),
                  JSONStore::encode(nlohmann::json(whole)));
        std::vector<std::string> lines;
        std::istringstream journal(readText(q.sessionFolder(session.id) + "/journal.jsonl"));
        for (std::string line; std::getline(journal, line);) {
            lines.push_back(line);
        }
        // The header first, then the entries, the seal and the manifest's length and digest.
        ASSERT_EQ(lines.size(), whole.entries.size() + 3);
        for (std::size_t i = 0; i < whole.entries.size(); ++i) {
            EXPECT_EQ(lines[i + 1], nlohmann::json(whole.entries[i]).dump()) << i;
        }
    }
}

struct Filled {
    test::TestHome home;
    Quarantine q{home.paths()};
    QuarantineSession session;
    std::vector<std::string> originals;

    explicit Filled(int count) {
        session = q.beginSession(TriggerSource::manual(), 7, test::fixedNow());
        for (int i = 0; i < count; ++i) {
            originals.push_back(home.fileWithText("Downloads/sub/file" + std::to_string(i) + ".txt",
                                                  "content " + std::to_string(i)));
            q.add(originals.back(), 10 + i, CleanCategory::oldDownloads, session);
        }
    }
};

// A folder on the original place's way swapped for a link before the restore: the copy goes back only
// into the folder reached without a link, so it stays stored and nothing lands where the link leads.
TEST(QuarantineRaces, ALinkOnTheWayBackNeverSteersTheRestoreOutside) {
    struct Case {
        const char* label;
        const char* swapped; // relative to home: the folder replaced by a link to "Documents/out"
        const char* named;   // the folder the failure names
    };
    const Case cases[] = {
        {"its folder", "Downloads/sub", "sub"},
        {"a folder above", "Downloads", "Downloads"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Filled f(2);
        const std::string outside = f.home.folder("Documents/out");
        const std::string swapped = f.home.path(c.swapped);
        ASSERT_EQ(::rename(swapped.c_str(), (swapped + ".real").c_str()), 0);
        ASSERT_EQ(::symlink(outside.c_str(), swapped.c_str()), 0);
        if (std::string(c.swapped) == "Downloads") {
            // The link leads to a folder that has the way the restore walks.
            AtomicFile::makeDirectories(outside + "/sub");
        }

        const auto failures = f.q.restore(f.session.id, std::nullopt);
        ASSERT_EQ(failures.size(), 2u);
        for (const auto& failure : failures) {
            EXPECT_EQ(failure.message, VerifiedFolder::wayChangedSentence(c.named));
        }
        for (int i = 0; i < 2; ++i) {
            EXPECT_FALSE(FS::exists(outside + "/file" + std::to_string(i) + ".txt"));
            EXPECT_FALSE(FS::exists(outside + "/sub/file" + std::to_string(i) + ".txt"));
        }
        EXPECT_EQ(FS::children(f.q.itemsFolder(f.session.id)).size(), 2u);
        EXPECT_EQ(manifestOf(f.q, f.session.id).activeCount(), 2);
    }
}

// The folder items go back into is removed and made anew while the restore holds it open: the next item
// goes into the new one.
TEST(QuarantineRaces, AFolderMadeAnewDuringARestoreTakesTheItemsAfterIt) {
    Filled f(2);
    f.q.dropIfEmpty(f.session);
    const std::string folder = f.home.path("Downloads/sub");
    bool remade = false;
    VerifiedFolder::setHookForTesting([&](const std::string& path) {
        if (!remade && path.ends_with("/1-file1.txt")) {
            remade = true;
            std::filesystem::rename(f.originals[0], f.home.path("aside"));
            std::filesystem::remove(folder);
            std::filesystem::create_directory(folder);
            std::filesystem::rename(f.home.path("aside"), f.originals[0]);
        }
    });
    const auto failures = f.q.restore(f.session.id, std::nullopt);
    VerifiedFolder::setHookForTesting({});
    EXPECT_TRUE(remade);
    EXPECT_TRUE(failures.empty()) << (failures.empty() ? "" : failures[0].message);
    EXPECT_EQ(readText(f.originals[0]), "content 0");
    EXPECT_EQ(readText(f.originals[1]), "content 1");
}

// A session whose every item came back holds nothing more: it ends, and is never listed as an empty one;
// asked again, it has nothing to restore or to purge.
TEST(Quarantine, RestoringEverythingPutsItemsBackAndEndsTheSession) {
    Filled f(3);
    std::filesystem::remove_all(f.home.path("Downloads/sub")); // the former folder is gone too
    const auto failures = f.q.restore(f.session.id, std::nullopt);
    EXPECT_TRUE(failures.empty());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(readText(f.originals[i]), "content " + std::to_string(i));
    }
    EXPECT_FALSE(FS::exists(f.q.sessionFolder(f.session.id)));
    EXPECT_TRUE(f.q.sessions().empty());
    EXPECT_EQ(AuditLog(f.home.paths()).recent(10).size(), 3u) << "one restore line per item, no other";
    try {
        f.q.restore(f.session.id, std::nullopt);
        ADD_FAILURE() << "restored again";
    } catch (const Error& error) {
        EXPECT_EQ(error.what(), QuarantineError::nothingToRestore(f.session.id));
    }
    try {
        f.q.purge(f.session.id, true);
        ADD_FAILURE() << "purged again";
    } catch (const Error& error) {
        EXPECT_EQ(error.what(), QuarantineError::nothingToPurge(f.session.id));
    }
    EXPECT_EQ(AuditLog(f.home.paths()).recent(10).size(), 3u) << "no purge line for a purge of nothing";
}

// A folder of the user's that was removed after its item went to the quarantine is made again by the
// restore as `mkdir -p` would make it under the user's umask, not as the folders Kelvara keeps for
// itself; what was stored comes back with its own modes.
TEST(Quarantine, AFolderARestoreMakesAgainIsMadeAsMkdirWouldUnderTheUsersUmask) {
    struct Case {
        mode_t umask;
        mode_t made; // the mode of the folder made again
    };
    const Case cases[] = {{022, 0755}, {027, 0750}, {077, 0700}};
    for (const auto& c : cases) {
        SCOPED_TRACE("umask " + std::to_string(c.umask));
        test::TestHome home;
        const std::string cache = home.folder("Library/Caches/com.example.app");
        const std::string file = home.fileWithText("Library/Caches/com.example.app/data.db", "cached");
        ASSERT_EQ(::chmod(cache.c_str(), 0755), 0);
        ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
        Quarantine q(home.paths());
        auto session = q.beginSession(TriggerSource::manual(), 7, test::fixedNow());
        q.add(cache, 6, CleanCategory::userCaches, session);
        std::filesystem::remove_all(home.path("Library/Caches"));

        const mode_t before = ::umask(c.umask);
        const auto failures = q.restore(session.id, std::nullopt);
        ::umask(before);
        EXPECT_TRUE(failures.empty());
        const auto modeOf = [](const std::string& path) {
            struct stat info {};
            return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
        };
        EXPECT_EQ(modeOf(home.path("Library/Caches")), c.made);
        EXPECT_EQ(modeOf(cache), 0755u);
        EXPECT_EQ(modeOf(file), 0640u);
        EXPECT_EQ(readText(file), "cached");
    }
}

// A session that stores nothing any more, yet whose records are there (its items put back by hand): it is
// listed as it is, and a restore says it has nothing to restore rather than "Restored".
TEST(Quarantine, ASessionWhoseRecordsSayEverythingIsBackHasNothingToRestore) {
    Filled f(1);
    auto manifest = manifestOf(f.q, f.session.id);
    manifest.entries[0].restored = true;
    ASSERT_EQ(::rename((f.q.itemsFolder(f.session.id) + "/0-file0.txt").c_str(), f.originals[0].c_str()), 0);
    f.q.save(manifest);
    try {
        f.q.restore(f.session.id, std::nullopt);
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.what(), QuarantineError::nothingToRestore(f.session.id));
    }
    EXPECT_EQ(readText(f.originals[0]), "content 0");
    ASSERT_EQ(f.q.sessions().size(), 1u);
}

TEST(Quarantine, RestoreIntoOccupiedPlaceKeepsTheCopy) {
    Filled f(2);
    f.home.fileWithText("Downloads/sub/file0.txt", "newer");
    const auto failures = f.q.restore(f.session.id, std::nullopt);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].itemID, f.originals[0]);
    EXPECT_EQ(failures[0].message,
              "Something already exists at " + f.originals[0] + ". Move it first, then restore.");
    EXPECT_EQ(readText(f.originals[0]), "newer");
    EXPECT_EQ(readText(f.q.itemsFolder(f.session.id) + "/0-file0.txt"), "content 0");
    EXPECT_EQ(readText(f.originals[1]), "content 1");
    const auto manifest = manifestOf(f.q, f.session.id);
    EXPECT_FALSE(manifest.entries[0].restored);
    EXPECT_TRUE(manifest.entries[1].restored);
    EXPECT_EQ(manifest.totalSize(), 10);
    EXPECT_EQ(manifest.activeCount(), 1);
}

TEST(Quarantine, RestoreOfADeletedCopyReportsItMissing) {
    Filled f(1);
    const std::string copy = f.q.itemsFolder(f.session.id) + "/0-file0.txt";
    ::unlink(copy.c_str());
    const auto failures = f.q.restore(f.session.id, std::nullopt);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].message, "Quarantined copy is missing: " + copy);
    EXPECT_TRUE(FS::exists(f.q.sessionFolder(f.session.id)));
}

TEST(Quarantine, RestoringChosenEntriesLeavesTheOthers) {
    Filled f(3);
    EXPECT_TRUE(f.q.restore(f.session.id, std::set<std::string>{"1-file1.txt"}).empty());
    EXPECT_TRUE(FS::exists(f.originals[1]));
    EXPECT_FALSE(FS::exists(f.originals[0]));
    const std::string before = readText(f.q.sessionFolder(f.session.id) + "/manifest.json");
    EXPECT_TRUE(f.q.restore(f.session.id, std::set<std::string>{}).empty());
    EXPECT_EQ(readText(f.q.sessionFolder(f.session.id) + "/manifest.json"), before);
    EXPECT_TRUE(f.q.restore(f.session.id, std::set<std::string>{"0-file0.txt", "2-file2.txt"}).empty());
    EXPECT_TRUE(FS::exists(f.originals[0]));
    EXPECT_TRUE(FS::exists(f.originals[2]));
    EXPECT_FALSE(f.q.session(f.session.id).has_value()) << "the last items back end the session";
}

TEST(Quarantine, AnUnreadableOrUnknownSessionIsAnErrorNotASuccess) {
    Filled f(1);
    const std::string damaged = Quarantine::makeSessionID(test::fixedNow());
    AtomicFile::makeDirectories(f.q.sessionFolder(damaged));
    AtomicFile::write(f.q.sessionFolder(damaged) + "/manifest.json", "{ not json");
    const std::string noManifest = Quarantine::makeSessionID(test::fixedNow());
    AtomicFile::makeDirectories(f.q.itemsFolder(noManifest));
    const std::string outside = f.home.root() + "/elsewhere";
    AtomicFile::makeDirectories(outside);
    struct Case {
        std::string id;
        std::string message;
    };
    const Case cases[] = {
        {"20240501-083000-ABCDEF", QuarantineError::nothingToRestore("20240501-083000-ABCDEF")},
        {damaged, QuarantineError::unreadableSession(damaged)},
        {noManifest, QuarantineError::unreadableSession(noManifest)},
        {"../../../elsewhere", QuarantineError::invalidSessionID("../../../elsewhere")},
        {"", QuarantineError::invalidSessionID("")},
    };
    for (const auto& c : cases) {
        try {
            f.q.restore(c.id, std::nullopt);
            ADD_FAILURE() << "no error for " << c.id;
        } catch (const Error& error) {
            EXPECT_EQ(error.what(), c.message);
        }
        if (c.id != damaged && c.id != noManifest) {
            EXPECT_THROW(f.q.purge(c.id), Error) << c.id;
        }
    }
    EXPECT_TRUE(FS::isDirectory(outside));
}

TEST(Quarantine, EntriesNamingUnsafePlacesFailAlone) {
    Filled f(4);
    auto manifest = manifestOf(f.q, f.session.id);
    manifest.entries[0].storedName = "../../escape";
    manifest.entries[1].originalPath = "relative/file1.txt";
    manifest.entries[2].originalPath = f.home.path("Downloads/../../file2.txt");
    f.q.save(manifest);
    const auto failures = f.q.restore(f.session.id, std::nullopt);
    // Two damaged entries, and the stored copy that no record names: the entry naming a file outside the
    // session's folder is no record of it.
    ASSERT_EQ(failures.size(), 3u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(failures[i].message, QuarantineError::damagedEntry());
    }
    EXPECT_EQ(failures[2].itemID, f.q.itemsFolder(f.session.id) + "/0-file0.txt");
    EXPECT_EQ(failures[2].message, QuarantineError::unrecordedItem());
    EXPECT_EQ(readText(f.q.itemsFolder(f.session.id) + "/0-file0.txt"), "content 0");
    EXPECT_EQ(readText(f.originals[3]), "content 3");
    EXPECT_FALSE(FS::exists(f.home.root() + "/file2.txt"));
}

TEST(Quarantine, AnEntryRecordedButNeverMovedCountsAsInPlace) {
    // What a kill between recording an item and moving it leaves: the last entry has no stored copy and
    // the item is still where it was.
    Filled f(2);
    auto manifest = manifestOf(f.q, f.session.id);
    const std::string stayed = f.home.fileWithText("Downloads/stayed.txt", "never moved");
    manifest.entries.push_back({stayed, "2-stayed.txt", 5, CleanCategory::oldDownloads, false});
    f.q.save(manifest);
    EXPECT_TRUE(f.q.restore(f.session.id, std::nullopt).empty());
    EXPECT_EQ(readText(stayed), "never moved");
    EXPECT_EQ(readText(f.originals[1]), "content 1");
    EXPECT_FALSE(f.q.session(f.session.id).has_value()) << "every stored item is back: the session ends";
}

// What a full disk does to every write of this process while it lives: writes past `bytes` fail.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit old_{};
    void (*previous_)(int) = nullptr;
};

// Each item moves only once its mark is written: on a disk that takes no mark nothing moves, and a retry
// once there is room puts back what it can.
TEST(Quarantine, ARestoreWhoseMarksCannotBeWrittenMovesNothingAndARetryFinishesIt) {
    Filled f(3);
    f.home.fileWithText("Downloads/sub/file2.txt", "newer"); // keeps one entry in the session
    {
        FileSizeLimit full(16);
        const auto failures = f.q.restore(f.session.id, std::nullopt);
        ASSERT_EQ(failures.size(), 3u);
        for (const auto& failure : failures) {
            EXPECT_TRUE(failure.message.starts_with("It stays in the quarantine")) << failure.message;
        }
    }
    EXPECT_FALSE(FS::exists(f.originals[0]));
    EXPECT_EQ(manifestOf(f.q, f.session.id).activeCount(), 3);

    const auto failures = f.q.restore(f.session.id, std::nullopt);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].itemID, f.originals[2]);
    EXPECT_EQ(failures[0].message, QuarantineError::destinationExists(f.originals[2]));
    EXPECT_EQ(readText(f.originals[0]), "content 0");
    EXPECT_EQ(readText(f.originals[1]), "content 1");
    const auto manifest = manifestOf(f.q, f.session.id);
    EXPECT_EQ(manifest.activeCount(), 1);
    EXPECT_EQ(manifest.totalSize(), 12);
    for (const auto& entry : manifest.entries) {
        EXPECT_EQ(entry.restored, entry.storedName != "2-file2.txt") << entry.storedName;
    }
}

TEST(Quarantine, ARestoreOnAFullDiskIsNoSuccessAndKeepsTheSession) {
    Filled f(2);
    {
        FileSizeLimit full(16);
        EXPECT_EQ(f.q.restore(f.session.id, std::nullopt).size(), 2u);
    }
    EXPECT_FALSE(FS::exists(f.originals[1]));
    ASSERT_EQ(f.q.sessions().size(), 1u);
    EXPECT_EQ(f.q.sessions()[0].activeCount(), 2);
}

TEST(Quarantine, AKillDuringALargeMoveLeavesEveryFileInPlaceOrRestorable) {
    test::TestHome home;
    constexpr int count = 5000;
    std::vector<std::string> originals;
    for (int i = 0; i < count; ++i) {
        originals.push_back(home.fileWithText("Downloads/many/f" + std::to_string(i), std::to_string(i)));
    }
    Quarantine q(home.paths());
    const auto begun = q.beginSession(TriggerSource::manual(), 7, test::fixedNow());
    const std::string items = q.itemsFolder(begun.id);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto session = begun;
        for (const auto& path : originals) {
            q.add(path, 1, CleanCategory::oldDownloads, session);
        }
        ::_exit(0);
    }
    for (int wait = 0; wait < 20000 && FS::children(items).size() < 1000; ++wait) {
        std::this_thread::sleep_for(1ms);
    }
    ::kill(child, SIGKILL); // only our own child
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status)) {
        GTEST_SKIP() << "the move finished before it could be interrupted";
    }

    const auto session = q.session(begun.id);
    ASSERT_TRUE(session.has_value());
    std::map<std::string, std::string> recorded; // original -> stored copy
    for (const auto& entry : session->entries) {
        recorded[entry.originalPath] = items + "/" + entry.storedName;
    }
    int moved = 0;
    for (const auto& path : originals) {
        if (!FS::exists(path)) {
            ++moved;
            ASSERT_TRUE(recorded.contains(path)) << path << " is neither in place nor recorded";
            ASSERT_TRUE(FS::exists(recorded[path])) << path;
        }
    }
    EXPECT_GE(moved, 1000);
    EXPECT_LT(moved, count);
    // The next listing settles the fill: the stored items, and only those, get the lines the killed
    // filler could not write, once.
    const auto listed = q.sessions();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].activeCount(), moved);
    // The item whose record came before the kill, and whose move did not, is still in its place: its entry
    // is dropped and said as a skip.
    const auto lines = AuditLog(home.paths()).recent(2 * count);
    std::size_t quarantined = 0;
    for (const auto& line : lines) {
        if (line.action == "skip") {
            ASSERT_EQ(line.message, QuarantineText::neverMoved());
            ASSERT_TRUE(FS::exists(line.target)) << line.target;
            continue;
        }
        ++quarantined;
        ASSERT_EQ(line.action, "quarantine");
        ASSERT_EQ(line.message, QuarantineText::settled);
        ASSERT_FALSE(FS::exists(line.target)) << line.target;
    }
    EXPECT_EQ(quarantined, static_cast<std::size_t>(moved));
    EXPECT_LE(lines.size(), quarantined + 1);
    q.sessions();
    EXPECT_EQ(AuditLog(home.paths()).recent(2 * count).size(), lines.size());
    EXPECT_TRUE(q.restore(begun.id, std::nullopt).empty());
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(readText(originals[i]), std::to_string(i));
    }
    EXPECT_TRUE(FS::children(items).empty());
}

// Makes an empty file without the cost of a store write, for sessions of many items.
void touch(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ::close(fd);
}

TEST(Quarantine, AHundredThousandEntrySessionIsListedRestoredAndPurged) {
    struct Case {
        const char* name;
        int count;
        bool beforeTheJournal; // the whole session in "manifest.json", as once written: 40,000 take 10 MB
    };
    const Case cases[] = {{"journal", 100000, false}, {"manifest from before the journal", 40000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestHome home;
        Quarantine q(home.paths());
        auto session = q.beginSession(TriggerSource::manual(), 7, test::fixedNow());
        AtomicFile::makeDirectories(q.itemsFolder(session.id));
        const std::string folder = home.folder("Downloads/many");
        std::set<std::string> firstHalf;
        for (int i = 0; i < c.count; ++i) {
            const std::string stored = std::to_string(i) + "-f" + std::to_string(i);
            session.entries.push_back(
                {folder + "/f" + std::to_string(i), stored, 2, CleanCategory::oldDownloads});
            touch(q.itemsFolder(session.id) + "/" + stored);
            if (i < c.count / 2) {
                firstHalf.insert(stored);
            }
        }
        if (c.beforeTheJournal) {
            JSONStore::save(session, q.sessionFolder(session.id) + "/manifest.json");
            ::unlink((q.sessionFolder(session.id) + "/journal.jsonl").c_str());
        } else {
            q.save(session);
        }

        auto listed = q.sessions();
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0], session);
        EXPECT_TRUE(q.restore(session.id, firstHalf).empty());
        EXPECT_TRUE(FS::exists(folder + "/f0"));
        EXPECT_TRUE(FS::exists(folder + "/f" + std::to_string(c.count / 2 - 1)));
        EXPECT_FALSE(FS::exists(folder + "/f" + std::to_string(c.count / 2)));
        listed = q.sessions();
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].activeCount(), c.count / 2);
        EXPECT_EQ(q.purgeExpired(session.expiresAt), 2 * (c.count / 2));
        EXPECT_FALSE(FS::exists(q.sessionFolder(session.id)));
    }
}

TEST(Quarantine, AJournalKeepsWhatReadsAndAnythingButAFileIsRefused) {
    Filled f(2);
    const std::string journal = f.q.sessionFolder(f.session.id) + "/journal.jsonl";
    const std::string good = readText(journal);
    const std::string overlong = "{\"originalPath\":\"/" + std::string(100 * 1024, 'a') +
                                 "\",\"storedName\":\"3-a\",\"size\":1,\"category\":\"oldDownloads\","
                                 "\"restored\":false}\n";
    // A third entry withdrawn, then a line cut by a kill.
    AtomicFile::write(journal, good.substr(0, good.find('\n') + 1) + "not json\n" + overlong + "[1,2]\n" +
                                   good.substr(good.find('\n') + 1) +
                                   "{\"originalPath\":\"/x\",\"storedName\":\"2-x\",\"size\":1,\"category\":"
                                   "\"oldDownloads\",\"restored\":false}\n{\"withdrawn\":\"2-x\"}\n" +
                                   good.substr(0, 20));
    auto read = manifestOf(f.q, f.session.id);
    EXPECT_TRUE(read.repaired) << "lines that did not read";
    read.repaired = false;
    EXPECT_EQ(read, f.session);

    // Anything but a file in its place does not read, and the items it named stay listed.
    ::unlink(journal.c_str());
    test::makePipe(journal);
    read = manifestOf(f.q, f.session.id);
    EXPECT_TRUE(read.repaired);
    EXPECT_EQ(read.unrecorded, (std::vector<std::string>{"0-file0.txt", "1-file1.txt"}));

    // A huge manifest is read only as far as the session's items could justify.
    ::unlink(journal.c_str());
    test::makeSparse(f.q.sessionFolder(f.session.id) + "/manifest.json", 4LL << 30);
    read = manifestOf(f.q, f.session.id);
    EXPECT_TRUE(read.repaired);
    EXPECT_EQ(read.unrecorded.size(), 2u);
}

// Every entry line of a journal reads as the JSON library reads it: the lines the engine writes, and lines
// written otherwise by hand (escapes, spacing, order, numbers, texts that are no JSON), each naming a
// stored file of its own. A line the library cannot read as an entry leaves its stored file unrecorded.
TEST(Quarantine, EntryLinesReadAsTheJsonLibraryReadsThem) {
    struct Line {
        std::string stored; // the stored file it names
        std::string text;
    };
    const auto entryLine = [](const std::string& path, const std::string& restored, const std::string& size,
                              const std::string& stored) {
        return R"({"category":"logs","originalPath":")" + path + R"(","restored":)" + restored +
               R"(,"size":)" + size + R"(,"storedName":")" + stored + R"("})";
    };
    const std::vector<Line> lines = {
        {"1-a b.txt", entryLine("/Users/ann/a b.txt", "false", "42", "1-a b.txt")},
        {"2-q", entryLine(R"(/Users/ann/\"q\"\\\u00e9\n\/)", "false", "0", "2-q")},
        {"3-caf\u00e9",
         entryLine("/Users/ann/caf\u00e9 \U0001F600", "true", "9223372036854775807", "3-caf\u00e9")},
        {"4-s",
         R"({ "category": "logs", "originalPath": "/Users/ann/s", "restored": false, "size": 5, "storedName": "4-s" } )"},
        {"5-o",
         R"({"storedName":"5-o","size":6,"restored":false,"originalPath":"/Users/ann/o","category":"logs"})"},
        {"6-n", entryLine("/Users/ann/n", "false", "-7", "6-n")},
        {"7-big", entryLine("/Users/ann/big", "false", "123456789012345678", "7-big")},
        {"8-z", entryLine("/Users/ann/z", "false", "007", "8-z")},
        {"9-f", entryLine("/Users/ann/f", "false", "1.5", "9-f")},
        {"10-h", entryLine("/Users/ann/h", "false", "99999999999999999999", "10-h")},
        {"11-c",
         R"({"category":"nope","originalPath":"/Users/ann/c","restored":false,"size":1,"storedName":"11-c"})"},
        {"12-t", entryLine("/Users/ann/t\there", "false", "1", "12-t")},
        {"13-u", entryLine("/Users/ann/caf\xE9", "false", "1", "13-u")},
        {"14-x", entryLine("/Users/ann/x", "false", "1", "14-x") + "x"},
        {"15-y", entryLine("/Users/ann/y", "yes", "1", "15-y")},
        {"16-e", entryLine("/Users/ann/e\\", "false", "1", "16-e")},
    };
    Filled f(1);
    const std::string folder = f.q.sessionFolder(f.session.id);
    std::string journal = readText(folder + "/journal.jsonl"); // its header and the entry of its item
    std::vector<QuarantineEntry> expected{f.session.entries};
    std::vector<std::string> unrecorded;
    for (const Line& line : lines) {
        journal += line.text + "\n";
        AtomicFile::write(folder + "/items/" + line.stored, "x");
        try {
            auto read = nlohmann::json::parse(line.text).get<QuarantineEntry>();
            read.restored = false; // its stored file is there
            expected.push_back(std::move(read));
        } catch (const std::exception&) {
            unrecorded.push_back(line.stored);
        }
    }
    std::sort(unrecorded.begin(), unrecorded.end());
    // The library reads seven of the lines as entries and not the others: the table holds both kinds.
    ASSERT_EQ(expected.size(), 1u + 7u);
    AtomicFile::write(folder + "/journal.jsonl", journal);
    ::unlink((folder + "/manifest.json").c_str());

    const auto read = manifestOf(Quarantine(f.home.paths()), f.session.id);
    EXPECT_EQ(read.entries, expected);
    EXPECT_EQ(read.unrecorded, unrecorded);
    EXPECT_TRUE(read.repaired) << "lines that did not read";
}

// A filled session whose fill has ended, so both records hold every entry.
struct Sealed : Filled {
    explicit Sealed(int count) : Filled(count) { q.dropIfEmpty(session); }
    std::string record(const char* name) const { return q.sessionFolder(session.id) + "/" + name; }
};

TEST(Quarantine, DamagedRecordsNeverCostAStoredFile) {
    struct Case {
        const char* damage;
        std::function<void(const std::string& path, const std::string& elsewhere)> apply;
        // For the journal: nothing that was on record is lost. An empty one has no lines, and one cut
        // inside a line reads as one whose last append a kill cut off: its whole lines are what it holds.
        bool journalReadsWhole = false;
    };
    const Case cases[] = {
        {"empty", [](const std::string& path, const std::string&) { AtomicFile::write(path, ""); }, true},
        {"truncated",
         [](const std::string& path, const std::string&) {
             const std::string text = readText(path);
             AtomicFile::write(path, text.substr(0, text.size() / 2));
         },
         true},
        {"wrong types",
         [](const std::string& path, const std::string&) {
             AtomicFile::write(path, std::regex_replace(readText(path), std::regex("\"size\": ?[0-9]+"),
                                                        "\"size\":\"big\""));
         }},
        {"not UTF-8",
         [](const std::string& path, const std::string&) {
             AtomicFile::write(path, "\xff\xfe" + readText(path));
         }},
        {"a folder in its place",
         [](const std::string& path, const std::string&) {
             ::unlink(path.c_str());
             AtomicFile::makeDirectories(path);
             AtomicFile::write(path + "/inside", "x");
         }},
        {"64 GB without a line break",
         [](const std::string& path, const std::string&) {
             test::growSparse(path, 64LL << 30);
         }},
        {"a link in its place",
         [](const std::string& path, const std::string& elsewhere) {
             AtomicFile::write(elsewhere, readText(path));
             ::unlink(path.c_str());
             ASSERT_EQ(::symlink(elsewhere.c_str(), path.c_str()), 0);
         }},
    };
    for (const char* record : {"manifest.json", "journal.jsonl"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(record) + ", " + c.damage);
            Sealed f(4);
            const std::string elsewhere = f.home.root() + "/elsewhere.json";
            c.apply(f.record(record), elsewhere);
            const std::string linked = readText(elsewhere);
            const bool damaged = !(c.journalReadsWhole && std::string(record) == "journal.jsonl");
            const auto listed = f.q.sessions();
            ASSERT_EQ(listed.size(), 1u);
            EXPECT_EQ(listed[0].repaired, damaged);
            EXPECT_EQ(listed[0].activeCount(), 4);
            EXPECT_TRUE(listed[0].unrecorded.empty());
            EXPECT_EQ(listed[0].createdAt, f.session.createdAt);
            EXPECT_EQ(listed[0].expiresAt, f.session.expiresAt);

            EXPECT_TRUE(f.q.restore(f.session.id, std::nullopt).empty());
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(readText(f.originals[i]), "content " + std::to_string(i));
            }
            // Kept aside, never written over, with its session (which otherwise ends, holding nothing);
            // what a link led to is untouched.
            if (damaged) {
                EXPECT_EQ(test::keptAside(f.record(record)).size(), 1u);
                EXPECT_TRUE(manifestOf(f.q, f.session.id).repaired);
            } else {
                EXPECT_FALSE(FS::exists(f.q.sessionFolder(f.session.id)));
            }
            EXPECT_EQ(readText(elsewhere), linked);
        }
    }
}

TEST(Quarantine, StoredFilesWithoutAnyRecordStayListedUntilPurged) {
    Sealed f(3);
    AtomicFile::write(f.record("manifest.json"), "");
    AtomicFile::write(f.record("journal.jsonl"), "");
    const auto listed = f.q.sessions();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].unrecorded, (std::vector<std::string>{"0-file0.txt", "1-file1.txt", "2-file2.txt"}));
    EXPECT_EQ(QuarantineText::unrecordedItems(listed[0].unrecorded.size()),
              "3 items whose record is damaged");
    EXPECT_EQ(QuarantineText::unrecordedItems(1), "1 item whose record is damaged");
    EXPECT_TRUE(listed[0].repaired);
    EXPECT_EQ(listed[0].id, f.session.id);

    const auto failures = f.q.restore(f.session.id, std::nullopt);
    ASSERT_EQ(failures.size(), 3u);
    for (const auto& failure : failures) {
        EXPECT_EQ(failure.message, QuarantineError::unrecordedItem());
    }
    EXPECT_EQ(FS::children(f.q.itemsFolder(f.session.id)).size(), 3u);
    // Expiry reads its date from the session id when nothing else says it.
    EXPECT_EQ(f.q.purgeExpired(listed[0].expiresAt - 1s), 0);
    EXPECT_TRUE(FS::exists(f.q.sessionFolder(f.session.id)));
    f.q.purgeExpired(listed[0].expiresAt);
    EXPECT_FALSE(FS::exists(f.q.sessionFolder(f.session.id)));
}

TEST(Quarantine, AFillThatStoresNothingLeavesNoFolder) {
    struct Case {
        const char* cause;
        bool fullDisk;
    };
    const Case cases[] = {{"items that are gone", false}, {"a full disk", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cause);
        test::TestHome home;
        Quarantine q(home.paths());
        auto session = q.beginSession(TriggerSource::manual(), 7, test::fixedNow());
        home.folder("Downloads"); // on the quarantine's volume: each move is tried, and fails
        std::vector<std::string> items;
        for (int i = 0; i < 20; ++i) {
            items.push_back(c.fullDisk ? home.fileWithText("Downloads/f" + std::to_string(i), "x")
                                       : home.path("Downloads/gone" + std::to_string(i)));
        }
        {
            std::optional<FileSizeLimit> full;
            if (c.fullDisk) {
                full.emplace(16);
            }
            for (const auto& item : items) {
                EXPECT_THROW(q.add(item, 1, CleanCategory::oldDownloads, session), Error);
            }
        }
        // No folder for a session that stores nothing, not even while it is still being filled.
        EXPECT_TRUE(FS::children(home.paths().quarantineDir()).empty());
        EXPECT_TRUE(q.dropIfEmpty(session));
        EXPECT_TRUE(FS::children(home.paths().quarantineDir()).empty());
        for (const auto& item : items) {
            EXPECT_EQ(FS::exists(item), c.fullDisk) << item;
        }
    }
}

// A fill appends to its journal through one descriptor held while it lasts. When the session's records are
// written whole meanwhile, the next line goes into the journal written then, not into the file it replaced;
// a line that a full disk cuts part-way is taken back. Either way every stored item keeps its record.
TEST(Quarantine, EveryItemOfAFillKeepsItsRecordWhenItsJournalIsRewrittenOrCutShort) {
    struct Case {
        const char* label;
        int saves;          // records written whole between the second item and the third
        rlim_t roomForLine; // with a full disk: the bytes of the third item's line that fit, else 0
    };
    const Case cases[] = {
        {"records saved during the fill", 1, 0},
        {"records saved twice", 2, 0},
        {"a full disk cutting the third line", 0, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Filled f(2);
        for (int i = 0; i < c.saves; ++i) {
            f.q.save(f.session);
        }
        const std::string late = f.home.fileWithText("Downloads/late.txt", "late");
        if (c.roomForLine > 0) {
            const std::string journal = f.q.sessionFolder(f.session.id) + "/journal.jsonl";
            const auto size = static_cast<rlim_t>(std::filesystem::file_size(journal));
            {
                FileSizeLimit full(size + c.roomForLine);
                EXPECT_THROW(f.q.add(late, 4, CleanCategory::oldDownloads, f.session), Error);
            }
            EXPECT_EQ(std::filesystem::file_size(journal), size) << "no part of the line is left";
            EXPECT_EQ(readText(late), "late");
            EXPECT_EQ(f.session.entries.size(), 2u);
        }
        f.q.add(late, 4, CleanCategory::oldDownloads, f.session);
        ASSERT_EQ(f.session.entries.size(), 3u);
        EXPECT_EQ(f.session.entries[2].storedName, "2-late.txt");
        EXPECT_EQ(manifestOf(f.q, f.session.id), f.session);
        f.q.dropIfEmpty(f.session);
        const auto listed = f.q.sessions();
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0], f.session);
    }
}

// The end of a fill writes the records of what the fill appended. A journal that another writer changed
// meanwhile, by appending to it or by putting another file of the same length in its place, is read as it
// is then, so the records written keep what it says.
TEST(Quarantine, TheEndOfAFillKeepsWhatAnotherWriterPutInItsJournal) {
    struct Case {
        const char* label;
        std::function<void(const std::string& journal)> change;
        std::function<void(const QuarantineSession& listed)> check;
    };
    const Case cases[] = {
        {"a withdrawal appended",
         [](const std::string& journal) {
             std::ofstream(journal, std::ios::app) << "{\"withdrawn\":\"1-file1.txt\"}\n";
         },
         [](const QuarantineSession& listed) {
             ASSERT_EQ(listed.entries.size(), 1u);
             EXPECT_EQ(listed.entries[0].storedName, "0-file0.txt");
             EXPECT_EQ(listed.unrecorded, std::vector<std::string>{"1-file1.txt"});
         }},
        {"a file of the same length put in its place",
         [](const std::string& journal) {
             std::string text = readText(journal);
             const auto at = text.find("\"size\":11");
             ASSERT_NE(at, std::string::npos) << text;
             text.replace(at, 9, "\"size\":12");
             AtomicFile::write(journal, text);
         },
         [](const QuarantineSession& listed) {
             ASSERT_EQ(listed.entries.size(), 2u);
             EXPECT_EQ(listed.entries[1].size, 12);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Filled f(2);
        c.change(f.q.sessionFolder(f.session.id) + "/journal.jsonl");
        EXPECT_FALSE(f.q.dropIfEmpty(f.session));
        const auto listed = f.q.sessions();
        ASSERT_EQ(listed.size(), 1u);
        c.check(listed[0]);
        // Written into the records: read by another store alike.
        const auto again = Quarantine(f.home.paths()).sessions();
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(again[0], listed[0]);
    }
}

TEST(Quarantine, ARestoreCutOffAfterAMoveIsSettledWithItsLine) {
    Sealed f(2);
    // What a kill right after the first move back leaves.
    std::ofstream(f.record("journal.jsonl"), std::ios::app) << "{\"restoring\":\"0-file0.txt\"}\n";
    ASSERT_EQ(::rename((f.q.itemsFolder(f.session.id) + "/0-file0.txt").c_str(), f.originals[0].c_str()), 0);
    const auto listed = f.q.sessions();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].activeCount(), 1);
    const auto lines = AuditLog(f.home.paths()).recent(10);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].action, "restore");
    EXPECT_EQ(lines[0].target, f.originals[0]);
    EXPECT_EQ(lines[0].size, 10);
    EXPECT_EQ(lines[0].message, QuarantineText::settled);
    f.q.sessions();
    EXPECT_EQ(AuditLog(f.home.paths()).recent(10).size(), 1u) << "settled once";
}

// A restore killed once an item's line was in the log, but before its entry was recorded as back, is
// settled without a second line; a line of an earlier return of the same place does not count.
TEST(Quarantine, ARestoreCutOffAfterItsLineIsSettledWithoutASecondLine) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, bool>> before; // lines of the item already logged: action, success
        bool settledLine;
    };
    const Case cases[] = {
        {"its line written", {{"restore", true}}, false},
        {"restored once and quarantined again since", {{"restore", true}, {"quarantine", true}}, true},
        {"only a failed restore logged", {{"restore", false}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sealed f(2);
        std::vector<AuditEntry> before;
        for (const auto& [action, success] : c.before) {
            before.push_back(AuditEntry::make(action, f.originals[0], 10, CleanCategory::oldDownloads,
                                              TriggerSource::manual(), success));
        }
        AuditLog(f.home.paths()).write(before);
        // What a kill after the batch's lines, before its entries' lines, leaves.
        std::ofstream(f.record("journal.jsonl"), std::ios::app) << "{\"restoring\":\"0-file0.txt\"}\n";
        ASSERT_EQ(::rename((f.q.itemsFolder(f.session.id) + "/0-file0.txt").c_str(), f.originals[0].c_str()),
                  0);
        const auto listed = f.q.sessions();
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].activeCount(), 1);
        const auto settled = [&] {
            std::size_t count = 0;
            for (const auto& line : AuditLog(f.home.paths()).recent(10)) {
                count += line.action == "restore" && line.message == QuarantineText::settled;
            }
            return count;
        };
        EXPECT_EQ(settled(), c.settledLine ? 1u : 0u);
        EXPECT_EQ(AuditLog(f.home.paths()).recent(10).size(), before.size() + (c.settledLine ? 1 : 0));
        f.q.sessions();
        EXPECT_EQ(settled(), c.settledLine ? 1u : 0u) << "settled once";
    }
}

// A restore killed at any moment leaves every item stored or back in its place, and once settled each
// item back has exactly one "restore" line, whichever step of its batch the kill cut.
TEST(Quarantine, AKilledRestoreLeavesEachItemStoredOrBackWithOneLine) {
    constexpr int count = 1000;
    Sealed f(count);
    const std::string items = f.q.itemsFolder(f.session.id);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Quarantine(f.home.paths()).restore(f.session.id, std::nullopt);
        ::_exit(0);
    }
    // Killed as soon as the first few batches are back (they go back in the order they came), most likely
    // in the middle of a batch: one look at one place, so the kill follows at once.
    for (int wait = 0; wait < 200000 && !FS::exists(f.originals[200]); ++wait) {
        std::this_thread::sleep_for(100us);
    }
    ::kill(child, SIGKILL); // only our own child
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status)) {
        GTEST_SKIP() << "the restore finished before it could be interrupted";
    }

    const auto listed = f.q.sessions();
    ASSERT_EQ(listed.size(), 1u);
    std::map<std::string, int> restoreLines;
    for (const auto& line : AuditLog(f.home.paths()).recent(4 * count)) {
        ASSERT_EQ(line.action, "restore");
        ASSERT_TRUE(line.success);
        ++restoreLines[line.target];
    }
    int back = 0;
    for (const auto& entry : listed[0].entries) {
        const bool stored = FS::exists(items + "/" + entry.storedName);
        ASSERT_NE(stored, FS::exists(entry.originalPath)) << entry.originalPath;
        ASSERT_EQ(entry.restored, !stored) << entry.originalPath;
        ASSERT_EQ(restoreLines[entry.originalPath], stored ? 0 : 1) << entry.originalPath;
        back += !stored;
    }
    EXPECT_GE(back, 200);
    EXPECT_LT(back, count);
    EXPECT_TRUE(f.q.restore(f.session.id, std::nullopt).empty());
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(readText(f.originals[i]), "content " + std::to_string(i));
    }
}

TEST(Quarantine, APurgeCutOffListsWhatIsLeftAndIsFinishedByItsRepetition) {
    Sealed f(3);
    // What a kill during the purge leaves: one stored file gone, its line not yet written.
    std::ofstream(f.record("journal.jsonl"), std::ios::app) << "{\"purging\":true}\n";
    ::unlink((f.q.itemsFolder(f.session.id) + "/1-file1.txt").c_str());
    auto listed = f.q.sessions();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].activeCount(), 2);
    EXPECT_EQ(listed[0].totalSize(), 10 + 12);
    EXPECT_TRUE(listed[0].missing.empty());
    // The listing wrote the line of what the purge had deleted.
    const auto purgeLine = AuditLog(f.home.paths()).recent(10);
    ASSERT_EQ(purgeLine.size(), 1u);
    EXPECT_EQ(purgeLine[0].action, "purge");
    EXPECT_EQ(purgeLine[0].size, 11);
    // A restore after it, cut off right after moving an item back: that item gets its line.
    std::ofstream(f.record("journal.jsonl"), std::ios::app) << "{\"restoring\":\"2-file2.txt\"}\n";
    ASSERT_EQ(::rename((f.q.itemsFolder(f.session.id) + "/2-file2.txt").c_str(), f.originals[2].c_str()), 0);
    listed = f.q.sessions();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].activeCount(), 1);
    const auto lines = AuditLog(f.home.paths()).recent(10);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].action, "restore");
    EXPECT_EQ(lines[0].target, f.originals[2]);
    f.q.purge(f.session.id, true);
    EXPECT_FALSE(FS::exists(f.q.sessionFolder(f.session.id)));
    // The repetition logs what it deleted itself: the one item left.
    const auto after = AuditLog(f.home.paths()).recent(10);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0].action, "purge");
    EXPECT_EQ(after[0].size, 10);
    EXPECT_TRUE(after[0].success);
    EXPECT_EQ(readText(f.originals[2]), "content 2");
}

// A purge cut off before it deleted anything, then a restore cut off once it had put every item back:
// the items get their lines before the purge is finished.
TEST(Quarantine, ARestoreThatPutBackTheLastItemsOfACutPurgeIsSettledWithTheirLines) {
    Sealed f(2);
    std::ofstream(f.record("journal.jsonl"), std::ios::app)
        << "{\"purging\":true}\n{\"restoring\":\"0-file0.txt\"}\n{\"restoring\":\"1-file1.txt\"}\n";
    for (int i = 0; i < 2; ++i) {
        const std::string stored =
            f.q.itemsFolder(f.session.id) + "/" + std::to_string(i) + "-file" + std::to_string(i) + ".txt";
        ASSERT_EQ(::rename(stored.c_str(), f.originals[i].c_str()), 0);
    }
    EXPECT_TRUE(f.q.sessions().empty());
    EXPECT_FALSE(FS::exists(f.q.sessionFolder(f.session.id)));
    std::set<std::string> restored;
    for (const auto& line : AuditLog(f.home.paths()).recent(10)) {
        EXPECT_EQ(line.action, "restore");
        EXPECT_EQ(line.message, QuarantineText::settled);
        restored.insert(line.target);
    }
    EXPECT_EQ(restored, (std::set<std::string>{f.originals[0], f.originals[1]}));
    EXPECT_EQ(readText(f.originals[1]), "content 1");
}

// A kill can cut a record part-way through its append (a write that spans a page boundary stops there).
// What was on record before it reads whole: the session is not shown repaired, nothing is kept aside,
// and the records are written anew before the next append, which then reads as its own line. Bytes that
// cannot be the start of a record are damage all the same.
TEST(Quarantine, ARecordCutOffPartWayThroughItsAppendIsNoDamage) {
    struct Case {
        const char* label;
        bool sealed;
        std::string tail;
        bool damaged;
    };
    const Case cases[] = {
        {"a restore's mark, in a sealed session", true, "{\"restoring\":\"0-fi", false},
        {"an entry, in a fill that was killed", false, "{\"category\":\"oldDownloads\",\"originalPa", false},
        {"not the start of a record", true, "restoring\":\"0-fi", true},
        {"a zero byte in it", true, std::string("{\"restoring\"\0", 14), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Sealed f(2);
        const std::string journal = f.record("journal.jsonl");
        if (!c.sealed) {
            // A fill killed before its end: its journal holds no seal, and no twin of the manifest.
            std::istringstream lines(readText(journal));
            std::string unsealed;
            for (std::string line; std::getline(lines, line);) {
                if (!line.starts_with("{\"sealed\"") && !line.starts_with("{\"manifest\"")) {
                    unsealed += line + "\n";
                }
            }
            AtomicFile::write(journal, unsealed);
        }
        std::ofstream(journal, std::ios::app) << c.tail;
        Quarantine other(f.home.paths()); // as the next process reads it
        auto listed = other.sessions();
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].repaired, c.damaged);
        EXPECT_EQ(listed[0].activeCount(), 2);
        if (!c.damaged) {
            EXPECT_EQ(readText(journal).back(), '\n') << "written anew";
        }

        EXPECT_TRUE(other.restore(f.session.id, std::set<std::string>{listed[0].entries[0].id()}).empty());
        EXPECT_EQ(readText(f.originals[0]), "content 0");
        EXPECT_EQ(test::keptAside(journal).size(), c.damaged ? 1u : 0u);
        listed = Quarantine(f.home.paths()).sessions();
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].repaired, c.damaged);
        EXPECT_EQ(listed[0].activeCount(), 1);
    }
}

// An expiry's line is in the activity log before its first stored file goes, so a kill between the two
// loses no purge from the log; an expiry that finishes a purge cut short writes none again.
TEST(Quarantine, AnExpiryLogsItsPurgeOnceItsStoredFilesAreGone) {
    struct Case {
        const char* label;
        bool begun; // a purge of the session was cut off before it deleted anything
    };
    const Case cases[] = {{"first expiry", false}, {"a purge cut short before", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Sealed f(2);
        if (c.begun) {
            std::ofstream(f.record("journal.jsonl"), std::ios::app) << "{\"purging\":true}\n";
        }
        std::optional<std::vector<AuditEntry>> seen; // the log when the first stored file is about to go
        VerifiedFolder::setHookForTesting([&](const std::string&) {
            if (!seen) {
                seen = AuditLog(f.home.paths()).recent(10);
            }
        });
        const std::int64_t freed = f.q.purgeExpired(f.session.expiresAt);
        VerifiedFolder::setHookForTesting({});
        EXPECT_EQ(freed, 10 + 11);
        EXPECT_FALSE(FS::exists(f.q.sessionFolder(f.session.id)));
        ASSERT_TRUE(seen.has_value());
        EXPECT_TRUE(seen->empty()) << "no line before the purge is done";
        const auto lines = AuditLog(f.home.paths()).recent(10);
        ASSERT_EQ(lines.size(), 1u);
        const AuditEntry& line = lines.front();
        EXPECT_EQ(line.action, "purge");
        EXPECT_EQ(line.target, QuarantineText::expiredLineTarget);
        EXPECT_EQ(line.size, 10 + 11);
        EXPECT_EQ(line.date, f.session.expiresAt);
        EXPECT_TRUE(line.success);
    }
}

// A purge killed among its records, once every stored file had gone and the manifest with them, leaves
// the journal alone: the next listing finishes that purge instead of showing a session "repaired" from
// what is left, and writes no line of its own.
TEST(Quarantine, APurgeCutOffAmongItsRecordsIsFinishedByTheNextListing) {
    struct Case {
        const char* label;
        bool logged; // the purge had written its line before it was cut off
    };
    const Case cases[] = {{"after its line", true}, {"before its line", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Sealed f(3);
        const auto listed = f.q.sessions();
        ASSERT_EQ(listed.size(), 1u);
        ASSERT_TRUE(f.q.restore(f.session.id, std::set<std::string>{listed[0].entries[2].id()}).empty());
        const auto lines = AuditLog(f.home.paths()).recent(10).size();
        std::ofstream(f.record("journal.jsonl"), std::ios::app) << "{\"purging\":true}\n"
                                                                << (c.logged ? "{\"purgeLogged\":21}\n" : "");
        std::filesystem::remove_all(f.q.itemsFolder(f.session.id));
        ASSERT_EQ(::unlink(f.record("manifest.json").c_str()), 0);

        EXPECT_TRUE(f.q.sessions().empty());
        EXPECT_FALSE(FS::exists(f.q.sessionFolder(f.session.id)));
        EXPECT_EQ(readText(f.originals[2]), "content 2");
        const auto after = AuditLog(f.home.paths()).recent(10);
        ASSERT_EQ(after.size(), lines + (c.logged ? 0 : 1));
        if (!c.logged) {
            EXPECT_EQ(after[0].action, "purge");
            EXPECT_EQ(after[0].target, f.session.id);
            EXPECT_EQ(after[0].size, 10 + 11);
        }
    }
}

TEST(Quarantine, SessionsAreListedNewestFirstAndUnreadableOnesLeftOut) {
    test::TestHome home;
    Quarantine q(home.paths());
    EXPECT_TRUE(q.sessions().empty());
    EXPECT_EQ(q.totalSize(), 0);
    const auto older = q.beginSession(TriggerSource::manual(), 7, test::fixedNow() - 3600s);
    q.save(older); // listed though empty: its record says so
    auto newer = q.beginSession(TriggerSource::manual(), 7, test::fixedNow());
    q.add(home.fileWithText("Downloads/x", "x"), 40, CleanCategory::oldDownloads, newer);
    // A folder whose manifest names another session is not that session.
    const std::string impostor = "20200101-000000-000000";
    AtomicFile::makeDirectories(q.sessionFolder(impostor));
    AtomicFile::write(q.sessionFolder(impostor) + "/manifest.json",
                      readText(q.sessionFolder(older.id) + "/manifest.json"));
    const auto list = q.sessions();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, newer.id);
    EXPECT_EQ(list[1].id, older.id);
    EXPECT_EQ(q.totalSize(), 40);
}

TEST(Quarantine, ARereadKeepsTheSessionsWhoseFilesAreUnchangedAndReadsTheOthersAgain) {
    struct Case {
        const char* change;
        std::function<void(Filled&)> apply;
        bool changes; // whether the filled session is one to read again
    };
    const Case cases[] = {
        {"nothing", [](Filled&) {}, false},
        {"an item added",
         [](Filled& f) {
             f.q.add(f.home.fileWithText("Downloads/late.txt", "late"), 4, CleanCategory::oldDownloads,
                     f.session);
         },
         true},
        {"one entry restored",
         [](Filled& f) { f.q.restore(f.session.id, std::set<std::string>{"0-file0.txt"}); }, true},
        {"a size rewritten to one of the same length",
         [](Filled& f) {
             f.session.entries[1].size = 12;
             f.q.save(f.session);
         },
         true},
        {"purged", [](Filled& f) { f.q.purge(f.session.id); }, true},
        {"a session begun",
         [](Filled& f) { f.q.beginSession(TriggerSource::manual(), 7, test::fixedNow() + 60s); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        Filled f(2);
        const auto other = f.q.beginSession(TriggerSource::manual(), 7, test::fixedNow() - 3600s);
        f.q.save(other);
        const auto held = f.q.rereadSessions({});
        ASSERT_EQ(held.size(), 2u);
        c.apply(f);
        const auto reread = f.q.rereadSessions(held);

        // What the reread gives is what the store holds now, read afresh.
        const auto fresh = f.q.sessions();
        ASSERT_EQ(reread.size(), fresh.size());
        for (std::size_t i = 0; i < fresh.size(); ++i) {
            ASSERT_TRUE(reread[i].session);
            EXPECT_EQ(*reread[i].session, fresh[i]) << fresh[i].id;
        }
        // A session is the one already held exactly when its files did not change.
        for (const auto& one : reread) {
            const auto before = std::find_if(held.begin(), held.end(), [&](const StampedSession& h) {
                return h.session->id == one.session->id;
            });
            const bool shared = before != held.end() && before->session == one.session;
            const bool unchanged =
                one.session->id == other.id || (one.session->id == f.session.id && !c.changes);
            EXPECT_EQ(shared, unchanged) << one.session->id;
        }
    }
}

TEST(Quarantine, PurgeDeletesOneSession) {
    Filled f(2);
    f.q.purge(f.session.id);
    EXPECT_FALSE(FS::exists(f.q.sessionFolder(f.session.id)));
    EXPECT_THROW(f.q.purge(f.session.id), Error);
}

TEST(Quarantine, PurgeExpiredTakesSessionsAtTheirExpiryAndCountsUnrestoredBytes) {
    Filled f(3);
    f.q.restore(f.session.id, std::set<std::string>{"0-file0.txt"});
    const auto later = f.q.beginSession(TriggerSource::manual(), 8, test::fixedNow());
    f.q.save(later);
    EXPECT_EQ(f.q.purgeExpired(f.session.expiresAt - 1s), 0);
    EXPECT_EQ(f.q.sessions().size(), 2u);
    EXPECT_EQ(f.q.purgeExpired(f.session.expiresAt), 11 + 12);
    ASSERT_EQ(f.q.sessions().size(), 1u);
    EXPECT_EQ(f.q.sessions()[0].id, later.id);
}

TEST(Quarantine, AFolderWithoutManifestIsSweptOnceADayOld) {
    test::TestHome home;
    Quarantine q(home.paths());
    const std::string leftover = q.sessionFolder("20260601-120000-ABCDEF");
    AtomicFile::makeDirectories(leftover + "/items");
    const Date made = test::fixedNow();
    test::TestHome::setDates(leftover, made, made);
    EXPECT_EQ(q.purgeExpired(made + 86400s), 0);
    EXPECT_TRUE(FS::exists(leftover));
    EXPECT_EQ(q.purgeExpired(made + 86401s), 0);
    EXPECT_FALSE(FS::exists(leftover));
}

// ---- Outcomes that are true ------------------------------------------------------------------------------

// A restore whose marks cannot be written moves nothing and says why; one whose activity-log lines cannot be
// written says so too, and the next listing, once there is room, writes every line and record it left.
// Makes the session's activity log larger than the journal may grow to, and gives the FileSizeLimit at
// which the log's next line is past the limit while the restore's marks are not.
static rlim_t logPastMarksLimit(const Sealed& f) {
    const std::string log = f.home.paths().auditFile();
    AtomicFile::makeDirectories(FS::parentPath(log));
    std::ofstream(log) << std::string(64 * 1024, ' ') << "\n";
    return static_cast<rlim_t>(std::filesystem::file_size(f.record("journal.jsonl"))) + 16 * 1024;
}

TEST(Quarantine, ARestoreThatCannotWriteItsMarksOrLinesSaysSoAndLosesNoRecord) {
    struct Case {
        const char* label;
        bool marksFit; // the journal takes the marks; only the activity log is refused
    };
    const Case cases[] = {{"no room for the marks", false}, {"no room for the log lines", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Sealed f(3);
        const std::string log = f.home.paths().auditFile();
        const rlim_t onlyMarksFit = logPastMarksLimit(f);
        std::vector<CleanFailure> failures;
        {
            FileSizeLimit full(c.marksFit ? onlyMarksFit : 16);
            failures = f.q.restore(f.session.id, std::nullopt);
        }
        ASSERT_FALSE(failures.empty()) << "a restore that could not record itself is not a success";
        if (!c.marksFit) {
            ASSERT_EQ(failures.size(), 3u);
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(failures[i].itemID, f.originals[i]);
                EXPECT_TRUE(failures[i].message.starts_with("It stays in the quarantine"))
                    << failures[i].message;
                EXPECT_FALSE(FS::exists(f.originals[i])) << "moved without its mark";
            }
            EXPECT_EQ(manifestOf(f.q, f.session.id).activeCount(), 3);
            continue;
        }
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].itemID, log);
        EXPECT_EQ(failures[0].message.substr(0, 19), "3 items came back, ");
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(readText(f.originals[i]), "content " + std::to_string(i));
        }
        // Room again: the next listing writes the three lines the restore could not, and its records, and
        // ends the session, which holds nothing more.
        EXPECT_TRUE(f.q.sessions().empty());
        EXPECT_FALSE(FS::exists(f.q.sessionFolder(f.session.id)));
        const auto lines = AuditLog(f.home.paths()).recent(10);
        ASSERT_EQ(lines.size(), 3u);
        for (const auto& line : lines) {
            EXPECT_EQ(line.action, "restore");
            EXPECT_TRUE(line.success);
        }
    }
}

// The successful "restore" lines of the log that name `path`.
static std::size_t restoreLinesOf(const Paths& paths, const std::string& path) {
    std::size_t count = 0;
    for (const auto& line : AuditLog(paths).recent(100)) {
        count += line.action == "restore" && line.success && line.target == path;
    }
    return count;
}

// A restore whose lines the log refused leaves each item's mark as the evidence that it came back: the
// next listing writes the line and records the item as back, wherever the user put the item meanwhile.
TEST(Quarantine, AnItemARestoreBroughtBackIsNoMissingCopyWhereverItWentSince) {
    struct Case {
        const char* label;
        std::function<void(Sealed&)> afterwards; // what the user did with the item once it was back
    };
    const Case cases[] = {
        {"left in its place",
         [](Sealed&) {
         }},
        {"moved",
         [](Sealed& f) {
             ::rename(f.originals[0].c_str(), (f.originals[0] + ".moved").c_str());
         }},
        {"removed",
         [](Sealed& f) {
             ::unlink(f.originals[0].c_str());
         }},
        {"cleaned again",
         [](Sealed& f) {
             auto again =
                 f.q.beginSession(TriggerSource::manual(), 7, test::fixedNow() + std::chrono::hours(1));
             f.q.add(f.originals[0], 10, CleanCategory::oldDownloads, again);
             f.q.dropIfEmpty(again);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Sealed f(1);
        const std::string log = f.home.paths().auditFile();
        {
            FileSizeLimit full(logPastMarksLimit(f));
            const auto failures = f.q.restore(f.session.id, std::nullopt);
            ASSERT_EQ(failures.size(), 1u);
            EXPECT_EQ(failures[0].itemID, log);
        }
        ASSERT_EQ(readText(f.originals[0]), "content 0");
        c.afterwards(f);
        for (const auto& listed : f.q.sessions()) {
            EXPECT_TRUE(listed.missing.empty()) << listed.id;
            EXPECT_NE(listed.id, f.session.id) << "everything it stored came back";
        }
        EXPECT_EQ(restoreLinesOf(f.home.paths(), f.originals[0]), 1u);
        EXPECT_FALSE(FS::exists(f.q.sessionFolder(f.session.id)));
    }
}

// A mark whose move never happened proves nothing: a copy gone since is not one the restore brought back.
TEST(Quarantine, ARestoreMarkWhoseMoveDidNotHappenNeverMakesAnItemBack) {
    // A restore refused by a taken place, then the stored copy deleted by hand.
    const auto refusedThenDeleted = [](Sealed& f) {
        std::ofstream(f.originals[0]) << "someone else's";
        const auto failures = f.q.restore(f.session.id, std::set<std::string>{"0-file0.txt"});
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].message, QuarantineError::destinationExists(f.originals[0]));
        ASSERT_EQ(::unlink((f.q.itemsFolder(f.session.id) + "/0-file0.txt").c_str()), 0);
    };
    struct Case {
        const char* label;
        std::function<void(Sealed&)> before; // what happens once the session is sealed
        std::size_t missing;
        std::int64_t purgedLogged;
    };
    const Case cases[] = {
        {"refused, the copy deleted, the other file still there", refusedThenDeleted, 0, 0},
        {"refused, the copy deleted, the other file gone",
         [&](Sealed& f) {
             refusedThenDeleted(f);
             ::unlink(f.originals[0].c_str());
         },
         1, 0},
        {"a restore killed before its move, then a purge killed once it deleted the copy",
         [](Sealed& f) {
             std::ofstream(f.record("journal.jsonl"), std::ios::app)
                 << "{\"restoring\":\"0-file0.txt\"}\n{\"purging\":true}\n{\"purgingItem\":\"0-file0.txt\"}"
                    "\n";
             ASSERT_EQ(::unlink((f.q.itemsFolder(f.session.id) + "/0-file0.txt").c_str()), 0);
         },
         0, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Sealed f(2);
        c.before(f);
        const auto listed = f.q.sessions();
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].missing.size(), c.missing);
        EXPECT_EQ(listed[0].activeCount(), 1) << "the other item is still stored";
        EXPECT_EQ(restoreLinesOf(f.home.paths(), f.originals[0]), 0u);
        std::int64_t purged = 0;
        for (const auto& line : AuditLog(f.home.paths()).recent(100)) {
            purged += line.action == "purge" ? line.size : 0;
        }
        EXPECT_EQ(purged, c.purgedLogged);
    }
}

// A restore marks each item right before its own move: killed in its first move, it has marked that item
// alone. Another item's copy deleted by hand since is a missing copy, never one that restore brought back;
// the item in hand is still stored or back with one line, and once the next listing has seen its copy still
// stored, a copy deleted by hand later is a missing copy too.
TEST(Quarantine, AKilledRestoreMarksOnlyTheItemWhoseMoveWasInHand) {
    struct Case {
        const char* label;
        bool moved; // killed once the first item's rename was made, before what it took is looked at
    };
    const Case cases[] = {{"killed before the first rename", false}, {"killed right after it", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Sealed f(3);
        const std::string items = f.q.itemsFolder(f.session.id);
        int reached[2];
        int never[2];
        ASSERT_EQ(::pipe(reached), 0);
        ASSERT_EQ(::pipe(never), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const auto holdFirst = [&](const std::string& path) {
                if (path.ends_with("/0-file0.txt")) {
                    char byte = 1;
                    (void)!::write(reached[1], &byte, 1);
                    (void)!::read(never[0], &byte, 1); // held here until the test kills this process
                }
            };
            (c.moved ? VerifiedFolder::setTakenHookForTesting : VerifiedFolder::setHookForTesting)(holdFirst);
            Quarantine(f.home.paths()).restore(f.session.id, std::nullopt);
            ::_exit(0);
        }
        ::close(reached[1]); // a child that never reaches the move ends the read below
        char byte = 0;
        const bool held = ::read(reached[0], &byte, 1) == 1;
        ::kill(child, SIGKILL); // only our own child
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        for (int fd : {reached[0], never[0], never[1]}) {
            ::close(fd);
        }
        ASSERT_TRUE(held) << "the restore ended before its first move";

        ASSERT_EQ(::unlink((items + "/1-file1.txt").c_str()), 0);
        const auto listed = f.q.sessions();
        ASSERT_EQ(listed.size(), 1u);
        std::vector<std::string> missing;
        for (const auto& entry : listed[0].missing) {
            missing.push_back(entry.originalPath);
        }
        EXPECT_EQ(missing, std::vector<std::string>{f.originals[1]});
        EXPECT_EQ(restoreLinesOf(f.home.paths(), f.originals[1]), 0u);
        const bool stored = FS::exists(items + "/0-file0.txt");
        EXPECT_EQ(stored, !c.moved);
        EXPECT_NE(stored, FS::exists(f.originals[0]));
        EXPECT_EQ(restoreLinesOf(f.home.paths(), f.originals[0]), stored ? 0u : 1u);
        EXPECT_EQ(listed[0].activeCount(), stored ? 2 : 1);
        if (stored) {
            ASSERT_EQ(::unlink((items + "/0-file0.txt").c_str()), 0);
            const auto again = f.q.sessions();
            ASSERT_EQ(again.size(), 1u);
            EXPECT_EQ(again[0].missing.size(), 2u);
            EXPECT_EQ(restoreLinesOf(f.home.paths(), f.originals[0]), 0u);
        }
    }
}

// Where a purge cannot delete everything: a folder it has no rights to (a mount point inside, where the
// test runs as root).
class Undeletable {
public:
    explicit Undeletable(const std::string& folder) : folder_(folder + "/locked") {
        AtomicFile::makeDirectories(folder_);
        if (::geteuid() == 0) {
            mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=64k") == 0;
            made_ = mounted_;
        } else {
            std::ofstream(folder_ + "/kept.txt") << "kept";
            made_ = ::chmod(folder_.c_str(), 0500) == 0;
            chmodded_ = folder_;
        }
    }
    ~Undeletable() { release(); }
    // The folder may go again (a mount no restore would carry along is gone from it).
    void release() {
        if (mounted_) {
            ::umount2(folder_.c_str(), MNT_DETACH);
            mounted_ = false;
        }
        if (!chmodded_.empty()) {
            ::chmod(chmodded_.c_str(), 0755);
            chmodded_.clear();
        }
    }
    bool made() const { return made_; }

private:
    std::string folder_;
    std::string chmodded_;
    bool mounted_ = false;
    bool made_ = false;
};

TEST(Quarantine, AStoppedPurgeSaysSoAndLeavesTheSessionListedWithWhatItStillHolds) {
    test::TestHome home;
    Quarantine q(home.paths());
    auto session = q.beginSession(TriggerSource::manual(), 7, test::fixedNow());
    const std::string dir = home.folder("Downloads/project");
    home.fileWithText("Downloads/project/big.bin", std::string(200 * 1024, 'x'));
    q.add(dir, 500 * 1024, CleanCategory::oldDownloads, session);
    q.dropIfEmpty(session);
    const std::string storedDir = q.itemsFolder(session.id) + "/0-project";
    Undeletable lock(storedDir);
    if (!lock.made()) {
        GTEST_SKIP() << "no folder could be made undeletable here";
    }
    try {
        q.purge(session.id, true);
        ADD_FAILURE() << "a stopped purge said nothing";
    } catch (const Error& error) {
        EXPECT_TRUE(std::string(error.what())
                        .starts_with("The purge of quarantine session " + session.id + " stopped: "))
            << error.what();
    }
    const auto lines = AuditLog(home.paths()).recent(10);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].action, "purge");
    EXPECT_FALSE(lines[0].success);
    const auto listed = q.sessions();
    ASSERT_EQ(listed.size(), 1u);
    ASSERT_EQ(listed[0].activeCount(), 1);
    EXPECT_LT(listed[0].totalSize(), 500 * 1024) << "the listing shows what is left, not the old size";
    EXPECT_TRUE(listed[0].missing.empty());
    // What is left comes back, and is said to be only a part.
    lock.release();
    const auto failures = q.restore(session.id, std::nullopt);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].itemID, dir);
    EXPECT_EQ(failures[0].message, QuarantineError::partlyPurged());
    EXPECT_TRUE(FS::isDirectory(dir + "/locked"));
}

// A record naming a place outside the home folder, or none at all, is refused with its reason, and the
// item stays stored; nothing is made on the way to that place.
TEST(Quarantine, ARestoreGoesBackOnlyInsideTheHomeFolderByTheVerifiedRoad) {
    struct Case {
        const char* label;
        std::function<std::string(const test::TestHome&)> original;
        std::function<std::string(const std::string&)> reason; // from the original path
    };
    const auto damaged = [](const std::string&) {
        return QuarantineError::damagedEntry();
    };
    const Case cases[] = {
        {"outside the home", [](const test::TestHome& h) { return h.root() + "/outside/new/file.txt"; },
         [](const std::string& path) {
             return QuarantineError::outsideRestorablePlaces(path);
         }},
        {"a system folder", [](const test::TestHome&) { return std::string("/etc/kelvara-test/file.txt"); },
         [](const std::string& path) {
             return QuarantineError::outsideRestorablePlaces(path);
         }},
        {"climbing out", [](const test::TestHome& h) { return h.path("Downloads/../../outside/file.txt"); },
         damaged},
        {"not absolute", [](const test::TestHome&) { return std::string("Downloads/file.txt"); }, damaged},
        {"garbage bytes", [](const test::TestHome& h) { return h.path("Downloads/\xff\xfe.txt"); },
         [](const std::string&) {
             return QuarantineError::unrecordedItem();
         }},
        {"through a link leading outside",
         [](const test::TestHome& h) { return h.path("Downloads/way/new/file.txt"); },
         [](const std::string&) {
             return VerifiedFolder::wayChangedSentence("way");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Sealed f(1);
        AtomicFile::makeDirectories(f.home.root() + "/outside");
        ::symlink((f.home.root() + "/outside").c_str(), f.home.path("Downloads/way").c_str());
        const std::string original = c.original(f.home);
        // The crafted record: the journal's entry line for the item, naming another place.
        const std::string journal = f.record("journal.jsonl");
        std::string text = readText(journal);
        const std::string named = "\"originalPath\":\"" + f.originals[0] + "\"";
        const std::size_t at = text.find(named);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, named.size(),
                     "\"originalPath\":" + nlohmann::json(original).dump(
                                               -1, ' ', false, nlohmann::json::error_handler_t::ignore));
        if (std::string(c.label) == "garbage bytes") {
            const std::size_t bad = text.find("Downloads/.txt");
            ASSERT_NE(bad, std::string::npos);
            text.insert(bad + 10, "\xff\xfe");
        }
        std::ofstream(journal, std::ios::trunc) << text;
        ::unlink(f.record("manifest.json").c_str()); // the journal alone is the record
        const auto failures = f.q.restore(f.session.id, std::nullopt);
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].message, c.reason(original));
        EXPECT_EQ(readText(f.q.itemsFolder(f.session.id) + "/0-file0.txt"), "content 0");
        EXPECT_FALSE(FS::exists(f.home.root() + "/outside/new"));
        EXPECT_FALSE(FS::exists("/etc/kelvara-test"));
    }
}

// What a kill while a session was being made leaves (an empty "items" folder and a record file never
// written whole) is removed by the next listing once a minute old, unless its maker still holds it.
TEST(Quarantine, ASessionFolderLeftWithNothingIsRemovedByTheNextListing) {
    struct Case {
        const char* label;
        std::chrono::seconds age;
        bool held;
        bool removed;
    };
    const Case cases[] = {
        {"a minute old", 90s, false, true},
        {"just made", 0s, false, false},
        {"held by its maker", 90s, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::TestHome home;
        Quarantine q(home.paths());
        const std::string folder = q.sessionFolder("20260601-120000-ABCDEF");
        AtomicFile::makeDirectories(folder + "/items");
        std::ofstream(folder + "/.manifest.json.tmp-a1b2c3") << "{";
        const Date made = std::chrono::system_clock::now() - c.age;
        test::TestHome::setDates(folder, made, made);
        const int fd = c.held ? ::open(folder.c_str(), O_RDONLY | O_DIRECTORY) : -1;
        if (fd >= 0) {
            ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        }
        EXPECT_TRUE(q.sessions().empty());
        EXPECT_EQ(FS::exists(folder), !c.removed);
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

// A session's records are written in its folder as the home's verified road reaches it: with "~/Library"
// swapped for a link to a folder holding a twin of the session, a write of its records is refused and the
// twin's records stay as they were.
TEST(QuarantineRaces, ARecordWriteThroughALibrarySwappedForALinkIsRefused) {
    test::TestHome home;
    Quarantine q(home.paths());
    auto session = q.beginSession(TriggerSource::manual(), 7, test::fixedNow());
    q.add(home.fileWithText("Downloads/a.txt", "a"), 1, CleanCategory::oldDownloads, session);
    q.dropIfEmpty(session);
    const std::string other = home.root() + "/other";
    const std::string twin = other + "/Application Support/ztv Kelvara/Quarantine/" + session.id;
    AtomicFile::makeDirectories(twin);
    std::filesystem::copy(q.sessionFolder(session.id), twin, std::filesystem::copy_options::recursive);
    const std::string twinManifest = readText(twin + "/manifest.json");
    test::LibrarySwap swap(home, other);
    if (!swap.exchange()) {
        GTEST_SKIP() << "this file system cannot exchange two names";
    }
    QuarantineSession changed = session;
    changed.entries[0].size = 99;
    EXPECT_THROW(q.save(changed), Error);
    swap.exchange();
    EXPECT_EQ(readText(twin + "/manifest.json"), twinManifest) << "nothing was written through the link";
}

// "~/Library" exchanged with a link to another folder that has the same tree, over and over while sessions
// fill: the quarantine folder is reached from the home folder without following a link, so no session
// folder or record is ever made in the other folder.
TEST(QuarantineRaces, ALibrarySwappedForALinkDuringAFillTakesNoSessionElsewhere) {
    test::TestHome home;
    Quarantine q(home.paths());
    const std::string other = home.root() + "/other";
    const std::string elsewhere = other + "/Application Support/ztv Kelvara/Quarantine";
    AtomicFile::makeDirectories(elsewhere);
    AtomicFile::makeDirectories(q.itemsFolder("20200101-000000-000000"));
    std::filesystem::remove_all(q.sessionFolder("20200101-000000-000000"));
    test::LibrarySwap swap(home, other);
    if (!swap.exchange()) {
        GTEST_SKIP() << "this file system cannot exchange two names";
    }
    swap.exchange();
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop) {
            swap.exchange();
        }
    });
    for (int round = 0; round < 40; ++round) {
        auto session = q.beginSession(TriggerSource::manual(), 7, test::fixedNow());
        for (int i = 0; i < 5; ++i) {
            const std::string file = home.fileWithText(
                "Downloads/r" + std::to_string(round) + "-" + std::to_string(i) + ".txt", "x");
            try {
                q.add(file, 1, CleanCategory::oldDownloads, session);
            } catch (const Error&) {
                // Refused while the link stood on the way: the item stays.
            }
        }
        q.dropIfEmpty(session);
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(FS::childNames(elsewhere), std::vector<std::string>{});
}

// "~/Library" swapped for a link to a folder holding a twin of a session and a day-old leftover session
// folder: a restore, a purge, the pass's purge of expired sessions and the listing's sweep of leftovers
// take the quarantine folder by the home's road, so they neither lock nor remove anything in the other
// folder, nor write in it.
TEST(QuarantineRaces, ALibrarySwappedForALinkLeadsNoLockOrRemovalElsewhere) {
    struct Case {
        const char* label;
        std::function<void(Quarantine&, const std::string& sessionID)> run;
    };
    const Case cases[] = {
        {"a restore",
         [](Quarantine& q, const std::string& id) {
             (void)q.restore(id, std::nullopt);
         }},
        {"a purge",
         [](Quarantine& q, const std::string& id) {
             q.purge(id, true);
         }},
        {"the expired purge",
         [](Quarantine& q, const std::string&) {
             (void)q.purgeExpired(std::chrono::system_clock::now());
         }},
        {"the leftover sweep",
         [](Quarantine& q, const std::string&) {
             (void)q.sessions();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Sealed f(1);
        const std::string other = f.home.root() + "/other";
        const std::string elsewhere = other + "/Application Support/ztv Kelvara/Quarantine";
        AtomicFile::makeDirectories(elsewhere + "/" + f.session.id);
        std::filesystem::copy(f.q.sessionFolder(f.session.id), elsewhere + "/" + f.session.id,
                              std::filesystem::copy_options::recursive);
        const std::string leftover = elsewhere + "/20200101-000000-ABCDEF";
        AtomicFile::makeDirectories(leftover + "/items");
        std::ofstream(leftover + "/.manifest.json.tmp-a1b2c3") << "{";
        const Date old = std::chrono::system_clock::now() - 48h;
        test::TestHome::setDates(leftover, old, old);
        const auto before = test::filesBelow(other);
        // The twin is held as a process at work there holds it: a lock sought there shows as a busy session.
        const Descriptor twin{::open((elsewhere + "/" + f.session.id).c_str(), O_RDONLY | O_DIRECTORY)};
        ASSERT_EQ(::flock(twin.fd, LOCK_EX), 0);
        test::LibrarySwap swap(f.home, other);
        if (!swap.exchange()) {
            GTEST_SKIP() << "this file system cannot exchange two names";
        }
        try {
            c.run(f.q, f.session.id);
        } catch (const Error& error) {
            EXPECT_NE(std::string(error.what()), QuarantineError::sessionBusy(f.session.id));
        }
        swap.exchange();
        EXPECT_EQ(test::filesBelow(other), before);
    }
}

// "~/Library" swapped for a link to a folder holding a session of another id: the quarantine is read in the
// folder the home's road reaches, so the listings, a reread and a read of one session show none of the
// other folder's sessions, and a restore or a purge of its id fails and leaves it as it was.
TEST(QuarantineRaces, ALibrarySwappedForALinkShowsAndTakesNoSessionOfTheOtherFolder) {
    struct Case {
        const char* label;
        // Whether the action reached the other folder's session.
        std::function<bool(Quarantine&, const std::string& otherID)> reached;
    };
    const auto listed = [](const std::vector<QuarantineSession>& sessions, const std::string& id) {
        return std::any_of(sessions.begin(), sessions.end(), [&](const auto& s) { return s.id == id; });
    };
    const Case cases[] = {
        {"the listing",
         [&](Quarantine& q, const std::string& id) {
             return listed(q.sessions(), id);
         }},
        {"the reread",
         [](Quarantine& q, const std::string& id) {
             const auto read = q.rereadSessions({});
             return std::any_of(read.begin(), read.end(), [&](const auto& s) { return s.session->id == id; });
         }},
        {"one session",
         [](Quarantine& q, const std::string& id) {
             return q.session(id).has_value();
         }},
        {"the total",
         [](Quarantine& q, const std::string&) {
             return q.totalSize() != 0;
         }},
        {"a restore",
         [](Quarantine& q, const std::string& id) {
             try {
                 return q.restore(id, std::nullopt).empty();
             } catch (const Error&) {
                 return false;
             }
         }},
        {"a purge",
         [](Quarantine& q, const std::string& id) {
             try {
                 q.purge(id, true);
                 return true;
             } catch (const Error&) {
                 return false;
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Sealed f(1);
        const std::string other = f.home.root() + "/other";
        const std::string elsewhere = other + "/Application Support/ztv Kelvara/Quarantine";
        AtomicFile::makeDirectories(elsewhere);
        // The home's quarantine keeps no session: the one made there now lies only in the other folder.
        std::filesystem::rename(f.q.sessionFolder(f.session.id), elsewhere + "/" + f.session.id);
        const auto before = test::filesBelow(other);
        test::LibrarySwap swap(f.home, other);
        if (!swap.exchange()) {
            GTEST_SKIP() << "this file system cannot exchange two names";
        }
        const bool reached = c.reached(f.q, f.session.id);
        swap.exchange();
        EXPECT_FALSE(reached);
        EXPECT_EQ(test::filesBelow(other), before);
    }
}

// The quarantine folder swapped for a link to a folder holding a twin of the session while a purge deletes,
// after it took its lock: the records it still appends (that its line is written) go to its own session's
// journal as the road reaches it, or nowhere, never to the twin's.
TEST(QuarantineRaces, AQuarantineFolderSwappedForALinkDuringAPurgeTakesNoRecordElsewhere) {
    Sealed f(2);
    const std::string quarantine = f.q.sessionFolder(f.session.id) + "/..";
    const std::string elsewhere = f.home.root() + "/elsewhere";
    AtomicFile::makeDirectories(elsewhere);
    std::filesystem::copy(f.q.sessionFolder(f.session.id), elsewhere + "/" + f.session.id,
                          std::filesystem::copy_options::recursive);
    const std::string folder = std::filesystem::weakly_canonical(quarantine).string();
    const std::string link = folder + "-link";
    std::filesystem::create_directory_symlink(elsewhere, link);
    const auto before = test::filesBelow(elsewhere);
    bool swapped = false;
    VerifiedFolder::setHookForTesting([&](const std::string&) {
        if (!swapped) {
            swapped = ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0;
        }
    });
    try {
        f.q.purge(f.session.id, true);
    } catch (const Error&) {
        // Stopped on the swapped way: what it could not reach stays for the next reader.
    }
    VerifiedFolder::setHookForTesting({});
    if (!swapped) {
        GTEST_SKIP() << "this file system cannot exchange two names";
    }
    ASSERT_EQ(::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE), 0);
    EXPECT_EQ(test::filesBelow(elsewhere), before);
}

// A purge stopped between two stored items, or inside one (a cache folder of many files, some of them
// deleted): the purge marks each item before it deletes it, so the next reader lists what is stored, logs
// what the stopped purge deleted, and a restore puts back what is left of a cut item and says it is a part.
TEST(Quarantine, APurgeStoppedBetweenItemsOrInsideOneListsAndRestoresWhatIsLeft) {
    struct Case {
        const char* label;
        bool inside; // the second item the purge reaches loses half its files before the stop
    };
    const Case cases[] = {{"between two items", false}, {"inside an item", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::TestHome home;
        std::vector<std::string> folders;
        for (int i = 0; i < 3; ++i) {
            folders.push_back(home.folder("Library/Caches/com.cache" + std::to_string(i)));
            for (int f = 0; f < 40; ++f) {
                home.file("Library/Caches/com.cache" + std::to_string(i) + "/f" + std::to_string(f), 5000);
            }
        }
        std::map<std::string, std::int64_t> before; // stored name -> bytes
        std::string id;
        {
            Quarantine q(home.paths());
            auto session = q.beginSession(TriggerSource::manual(), 7, test::fixedNow());
            for (const auto& folder : folders) {
                q.add(folder, 1, CleanCategory::userCaches, session);
            }
            q.dropIfEmpty(session);
            id = session.id;
            for (const auto& entry : session.entries) {
                before[entry.storedName] = entry.size;
            }
        }
        // The purge runs in a child that stops (as a kill stops it) when it reaches its second item.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int reached = 0;
            const bool inside = c.inside;
            VerifiedFolder::setHookForTesting([&reached, inside](const std::string& path) {
                if (++reached < 2) {
                    return;
                }
                if (inside) {
                    for (int f = 0; f < 20; ++f) {
                        ::unlink((path + "/f" + std::to_string(f)).c_str());
                    }
                }
                ::_exit(0);
            });
            Quarantine(home.paths()).purge(id, true);
            ::_exit(1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the purge was not stopped";
        Quarantine q(home.paths());
        const std::string items = q.itemsFolder(id);
        std::map<std::string, std::int64_t> left; // what is stored now
        for (const auto& copy : FS::children(items)) {
            left[FS::lastComponent(copy)] = FS::allocatedSize(copy);
        }
        ASSERT_EQ(left.size(), 2u);
        std::int64_t deleted = 0;
        std::string cut; // the item the stop cut, when it cut one
        for (const auto& [name, bytes] : before) {
            const auto stored = left.find(name);
            deleted += stored == left.end() ? bytes : bytes - stored->second;
            if (stored != left.end() && stored->second < bytes) {
                cut = name;
            }
        }
        EXPECT_EQ(cut.empty(), !c.inside);

        // The listing shows what is stored, the cut item at what is left of it.
        const auto read = q.session(id);
        ASSERT_TRUE(read.has_value());
        EXPECT_TRUE(read->missing.empty());
        ASSERT_EQ(read->activeCount(), 2);
        for (const auto& entry : read->entries) {
            EXPECT_EQ(entry.size, left.at(entry.storedName)) << entry.storedName;
        }
        const auto listed = q.sessions();
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].totalSize(), left.begin()->second + std::next(left.begin())->second);
        // The listing settled the stop: one line for what the purge deleted, and only one.
        auto lines = AuditLog(home.paths()).recent(10);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].action, "purge");
        EXPECT_EQ(lines[0].size, deleted);
        EXPECT_EQ(lines[0].message, QuarantineText::settled);
        q.sessions();
        ASSERT_EQ(AuditLog(home.paths()).recent(10).size(), 1u);

        // What is left comes back; a cut item is said to be only a part, and logged at what came back.
        const auto failures = q.restore(id, std::nullopt);
        lines = AuditLog(home.paths()).recent(10);
        ASSERT_EQ(lines.size(), 3u);
        if (c.inside) {
            ASSERT_EQ(failures.size(), 1u);
            const std::string original = home.path("Library/Caches/" + cut.substr(cut.find('-') + 1));
            EXPECT_EQ(failures[0].itemID, original);
            EXPECT_EQ(failures[0].message, QuarantineError::partlyPurged());
            EXPECT_EQ(FS::children(original).size(), 20u);
            const auto line = std::find_if(lines.begin(), lines.end(),
                                           [&](const AuditEntry& e) { return e.target == original; });
            ASSERT_NE(line, lines.end());
            EXPECT_EQ(line->action, "restore");
            EXPECT_EQ(line->size, FS::allocatedSize(original));
            EXPECT_EQ(line->size, left.at(cut));
        } else {
            EXPECT_TRUE(failures.empty());
            for (const auto& line : lines) {
                EXPECT_TRUE(line.action == "purge" || line.success) << line.target;
            }
        }
    }
}

// A purge stopped before it could delete anything (its stored files locked against every change, or a folder
// holding only what cannot be deleted) leaves every item whole: the listing shows each as it was stored, and
// the restore puts each back with no word of a part, each logged as a success.
TEST(Quarantine, APurgeThatDeletedNothingLeavesEveryItemWholeToRestore) {
    struct Case {
        const char* label;
        bool folder; // one folder holding only what cannot be deleted; else two files locked (root only)
    };
    const Case cases[] = {{"a folder holding only what cannot be deleted", true},
                          {"two files locked against every change", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::TestHome home;
        Quarantine q(home.paths());
        auto session = q.beginSession(TriggerSource::manual(), 7, test::fixedNow());
        std::vector<std::string> originals;
        if (c.folder) {
            originals.push_back(home.folder("Downloads/project"));
        } else {
            for (const char* name : {"a.pdf", "b.zip"}) {
                originals.push_back(
                    home.fileWithText(std::string("Downloads/") + name, std::string(9000, 'x')));
            }
        }
        for (const auto& original : originals) {
            q.add(original, 20000, CleanCategory::oldDownloads, session); // the scan's figure, not the disk's
        }
        q.dropIfEmpty(session);
        const QuarantineSession stored = manifestOf(q, session.id);
        const std::string items = q.itemsFolder(session.id);
        std::optional<Undeletable> undeletable;
        std::list<test::LockedItem> locks;
        if (c.folder) {
            undeletable.emplace(items + "/0-project");
            if (!undeletable->made()) {
                GTEST_SKIP() << "no folder could be made undeletable here";
            }
        } else {
            for (const auto& entry : stored.entries) {
                if (!locks.emplace_back(items + "/" + entry.storedName).locked()) {
                    GTEST_SKIP()
                        << "no file can be locked against every change here (root, and a file system "
                           "that keeps the attribute)";
                }
            }
        }
        const auto held = test::filesBelow(items);
        try {
            q.purge(session.id, true);
            ADD_FAILURE() << "a purge that deleted nothing said nothing";
        } catch (const Error& error) {
            EXPECT_TRUE(std::string(error.what()).ends_with("What is left stays in the quarantine."))
                << error.what();
        }
        EXPECT_EQ(test::filesBelow(items), held) << "the purge deleted something";
        const auto listed = q.sessions();
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].entries, stored.entries);
        EXPECT_TRUE(listed[0].missing.empty());

        undeletable.reset();
        locks.clear();
        const auto failures = q.restore(session.id, std::nullopt);
        EXPECT_TRUE(failures.empty()) << failures.front().itemID << ": " << failures.front().message;
        for (const auto& original : originals) {
            EXPECT_TRUE(FS::exists(original)) << original;
        }
        if (!c.folder) {
            EXPECT_EQ(readText(originals[1]), std::string(9000, 'x'));
        }
        for (const auto& line : AuditLog(home.paths()).recent(10)) {
            EXPECT_TRUE(line.action == "purge" || line.success)
                << line.target << ": " << line.message.value_or("");
        }
    }
}

// A name of 254 or 255 bytes would not fit in a file name behind the stored number: it is stored under a
// shortened name (cut at a character's end), the record keeps the item's own, and the item goes back under
// it, whether it was added alone or expected with its batch.
TEST(Quarantine, ALongNameIsStoredShortenedAndGoesBackUnderItsOwn) {
    struct Case {
        const char* label;
        std::string name;
        bool expected; // recorded ahead with its batch
    };
    std::string letters;
    for (int i = 0; i < 127; ++i) {
        letters += "\u00e9"; // two bytes each
    }
    const Case cases[] = {
        {"255 bytes", std::string(251, 'a') + ".txt", false},
        {"254 bytes, expected with its batch", std::string(250, 'b') + ".txt", true},
        {"255 bytes of two-byte letters but the last", letters + "x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_GE(c.name.size(), 254u);
        test::TestHome home;
        const std::string original = home.fileWithText("Downloads/" + c.name, "a long name");
        Quarantine q(home.paths());
        auto session = q.beginSession(TriggerSource::manual(), 7, test::fixedNow());
        if (c.expected) {
            q.expect(session, {{original, 11, CleanCategory::oldDownloads, FS::identity(original)}});
        }
        ASSERT_NO_THROW(q.add(original, 11, CleanCategory::oldDownloads, session));
        q.dropIfEmpty(session);
        EXPECT_FALSE(FS::exists(original));
        const auto stored = FS::children(q.itemsFolder(session.id));
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_LE(FS::lastComponent(stored[0]).size(), 255u);
        const auto read = manifestOf(q, session.id);
        ASSERT_EQ(read.entries.size(), 1u);
        EXPECT_EQ(read.entries[0].originalPath, original);
        EXPECT_EQ(read.entries[0].storedName, FS::lastComponent(stored[0]));

        const auto failures = q.restore(session.id, std::nullopt);
        EXPECT_TRUE(failures.empty()) << failures.front().message;
        EXPECT_EQ(readText(original), "a long name");
    }
}

// A record file whose entries name files outside the session's "items" folder is damaged: nothing is put
// back by it, and nothing is listed as missing for it. The other record still says where each stored item
// came from, so the restore puts each back and reports no failure.
TEST(Quarantine, ARecordNamingFilesOutsideItsFolderIsDamagedAndMovesNothing) {
    for (const char* record : {"manifest.json", "journal.jsonl"}) {
        SCOPED_TRACE(record);
        Sealed f(2);
        const std::string path = f.record(record);
        const std::string text = readText(path);
        const std::string crafted = std::regex_replace(text, std::regex("\"storedName\": ?\""), "$&../");
        ASSERT_NE(crafted, text);
        AtomicFile::write(path, crafted);

        const auto listed = f.q.sessions();
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].activeCount(), 2);
        EXPECT_TRUE(listed[0].missing.empty());
        EXPECT_TRUE(listed[0].unrecorded.empty());
        EXPECT_TRUE(listed[0].repaired);

        const auto failures = f.q.restore(f.session.id, std::nullopt);
        EXPECT_TRUE(failures.empty()) << failures.front().itemID << ": " << failures.front().message;
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(readText(f.originals[i]), "content " + std::to_string(i));
        }
        const auto after = f.q.session(f.session.id);
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(after->activeCount(), 0);
        EXPECT_TRUE(after->missing.empty());
        const auto lines = AuditLog(f.home.paths()).recent(10);
        EXPECT_EQ(lines.size(), 2u);
        for (const auto& line : lines) {
            EXPECT_EQ(line.action, "restore");
            EXPECT_TRUE(line.success) << line.message.value_or("");
        }
    }
}

// An entry recorded ahead of its item's move, when the move never happened into that session (the clean
// was stopped between the two, or its journal could not take the withdrawal): the next reader drops it and
// logs it as a skip, whether the item is still in its place or another session took it since; it is never
// listed as missing, and a restore reports no failure for it.
TEST(Quarantine, AnEntryRecordedAheadOfAMoveThatNeverHappenedIsDroppedAndLoggedAsASkip) {
    struct Case {
        const char* label;
        bool killed;         // the filler is stopped right after its batch's first move; else its journal
                             // cannot be written once that move is made
        bool takenByAnother; // a second clean takes the two items into its own session
    };
    const Case cases[] = {
        {"killed, the items in place", true, false},
        {"killed, the items taken by another session", true, true},
        {"journal unwritable, the items in place", false, false},
        {"journal unwritable, the items taken by another session", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::TestHome home;
        const std::string moved = home.fileWithText("Downloads/moved.txt", "moved");
        const std::vector<std::string> stayed = {home.fileWithText("Downloads/x.txt", "x"),
                                                 home.fileWithText("Downloads/y.txt", "y")};
        Quarantine q(home.paths());
        auto session = q.beginSession(TriggerSource::manual(), 7, test::fixedNow());
        std::vector<Quarantine::Expected> batch;
        for (const auto& path : {moved, stayed[0], stayed[1]}) {
            batch.push_back({path, 4096, CleanCategory::oldDownloads, FS::identity(path)}); // as a clean does
        }
        if (c.killed) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                Quarantine filler(home.paths());
                auto filled = session;
                filler.expect(filled, batch);
                filler.add(moved, 4096, CleanCategory::oldDownloads, filled);
                ::_exit(0); // as a kill: nothing of the fill is ended
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        } else {
            q.expect(session, batch);
            q.add(moved, 4096, CleanCategory::oldDownloads, session);
            FileSizeLimit full(16); // the withdrawal and the records written whole both fail
            q.dropIfEmpty(session);
        }
        ASSERT_FALSE(FS::exists(moved));
        if (c.takenByAnother) {
            Quarantine other(home.paths());
            auto second = other.beginSession(TriggerSource::manual(), 7, test::fixedNow() + 1s);
            for (const auto& path : stayed) {
                other.add(path, 4096, CleanCategory::oldDownloads, second);
            }
            other.dropIfEmpty(second);
            ASSERT_FALSE(FS::exists(stayed[0]));
        }

        for (int look = 0; look < 2; ++look) {
            for (const auto& listed : q.sessions()) {
                EXPECT_TRUE(listed.missing.empty()) << listed.id;
                EXPECT_EQ(listed.activeCount(), listed.id == session.id ? 1 : 2) << listed.id;
            }
        }
        // One skip line for each dropped entry, however often the session is read.
        std::set<std::string> skipped;
        for (const auto& line : AuditLog(home.paths()).recent(20)) {
            if (line.action == "skip") {
                EXPECT_FALSE(line.success);
                EXPECT_EQ(line.message,
                          c.takenByAnother ? QuarantineText::heldElsewhere() : QuarantineText::neverMoved());
                EXPECT_TRUE(skipped.insert(line.target).second) << line.target << " skipped twice";
            }
        }
        EXPECT_EQ(skipped, (std::set<std::string>{stayed.begin(), stayed.end()}));
        EXPECT_TRUE(q.restore(session.id, std::nullopt).empty());
        EXPECT_EQ(readText(moved), "moved");
        EXPECT_EQ(FS::exists(stayed[0]), !c.takenByAnother);
    }
}

// A clean killed once it recorded its batch ahead of the first move, its item gone from its place since:
// another session holds the item only when it stores that very file, from whatever place it was taken, so
// the entry is dropped with a skip line then and only then. An older session storing another file of the
// same path holds nothing of it: the entry stays, listed as a copy that is missing.
TEST(Quarantine, WhetherAnotherSessionHoldsAnItemIsJudgedByWhichFileItIs) {
    enum class Fate { taken, takenFromElsewhere, gone };
    struct Case {
        const char* label;
        const char* name;    // a quote in it makes its records lines the JSON parser reads
        bool olderOfItsPath; // an older session stores an earlier file of the item's path
        Fate fate;
        bool held;
    };
    const Case cases[] = {
        {"taken by a later session", "report.pdf", true, Fate::taken, true},
        {"moved, then taken by a later session from its new place", "report.pdf", false,
         Fate::takenFromElsewhere, true},
        {"the same, a name with a quote", "\"report\".pdf", false, Fate::takenFromElsewhere, true},
        {"gone, an older session storing another file of its path", "report.pdf", true, Fate::gone, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::TestHome home;
        const std::string path = home.path(std::string("Downloads/") + c.name);
        Quarantine q(home.paths());
        std::optional<std::string> older;
        if (c.olderOfItsPath) {
            home.fileWithText(std::string("Downloads/") + c.name, "last year's");
            auto session = q.beginSession(TriggerSource::manual(), 7, test::fixedNow() - 24h);
            q.add(path, 11, CleanCategory::oldDownloads, session);
            q.dropIfEmpty(session);
            older = session.id;
        }
        home.fileWithText(std::string("Downloads/") + c.name, "this year's");
        ScanItem item(std::nullopt, ItemTarget::path(path), 11, CleanCategory::oldDownloads, Risk::review,
                      "old");
        struct stat info {};
        ASSERT_EQ(::lstat(path.c_str(), &info), 0);
        item.seen = SeenFile::of(info); // as every scanner records it
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Killed at its first item: the batch is recorded, nothing has moved.
            Cleaner::setRemovalHookForTesting(
                [](const std::string&, const std::string&) -> bool { ::_exit(0); });
            Cleaner(home.paths(), AppConfig{})
                .clean({item}, TriggerSource::manual(), false, Disposal::quarantine);
            ::_exit(1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        std::vector<std::string> killed = FS::childNames(home.paths().quarantineDir());
        std::erase(killed, older.value_or(""));
        ASSERT_EQ(killed.size(), 1u);

        std::string taken = path;
        if (c.fate == Fate::takenFromElsewhere) {
            taken = home.path(std::string("Desktop/") + c.name);
            AtomicFile::makeDirectories(home.path("Desktop"));
            ASSERT_EQ(::rename(path.c_str(), taken.c_str()), 0);
        }
        std::optional<std::string> later;
        if (c.fate == Fate::gone) {
            std::filesystem::remove(path);
        } else {
            Quarantine other(home.paths());
            auto session = other.beginSession(TriggerSource::manual(), 7, test::fixedNow() + 1s);
            other.add(taken, 11, CleanCategory::oldDownloads, session);
            other.dropIfEmpty(session);
            later = session.id;
        }

        std::map<std::string, QuarantineSession> listed;
        for (auto& session : q.sessions()) {
            listed[session.id] = std::move(session);
        }
        for (const auto& id : {older, later}) {
            if (id) {
                ASSERT_TRUE(listed.contains(*id));
                EXPECT_EQ(listed[*id].activeCount(), 1) << *id;
                EXPECT_TRUE(listed[*id].missing.empty()) << *id;
            }
        }
        std::vector<std::string> skipped;
        for (const auto& line : AuditLog(home.paths()).recent(20)) {
            if (line.action == "skip") {
                EXPECT_EQ(line.message, QuarantineText::heldElsewhere());
                skipped.push_back(line.target);
            }
        }
        if (c.held) {
            EXPECT_FALSE(listed.contains(killed[0])) << "its only entry is another session's item";
            EXPECT_EQ(skipped, (std::vector<std::string>{path}));
        } else {
            ASSERT_TRUE(listed.contains(killed[0]));
            EXPECT_EQ(listed[killed[0]].activeCount(), 0);
            ASSERT_EQ(listed[killed[0]].missing.size(), 1u);
            EXPECT_EQ(listed[killed[0]].missing[0].originalPath, path);
            EXPECT_TRUE(skipped.empty());
        }
    }
}

// What the start's settling of an interrupted move leaves when the move into a session took what was not
// the item checked: the session's record still names the item, which the settle moved back out to its own
// place, and the session stores nothing. It is not listed, and a restore or a purge says there is nothing
// to restore or to purge, in whatever order they come; the item stays where the settle put it.
TEST(Quarantine, ASessionWhoseOnlyItemASettleTookBackOutHoldsNothingToRestoreOrPurge) {
    enum class Step { list, restore, purge };
    struct Case {
        const char* label;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"restored", {Step::restore}},
        {"purged", {Step::purge}},
        {"listed, then restored and purged", {Step::list, Step::restore, Step::purge}},
        {"purged, then restored", {Step::purge, Step::restore}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::TestHome home;
        const std::string item = home.fileWithText("Downloads/report.pdf", "the user's own");
        std::string id;
        std::string stored;
        {
            // A fill that never ended, as a kill leaves it: its one entry recorded, its item stored.
            Quarantine filler(home.paths());
            auto session = filler.beginSession(TriggerSource::manual(), 7, test::fixedNow());
            filler.add(item, 14, CleanCategory::oldDownloads, session);
            id = session.id;
            stored = filler.itemsFolder(id) + "/" + session.entries.at(0).storedName;
        }
        // The settle put it back under its own name; the session's records still name it.
        ASSERT_EQ(::rename(stored.c_str(), item.c_str()), 0);

        Quarantine q(home.paths());
        for (const Step step : c.steps) {
            if (step == Step::list) {
                EXPECT_TRUE(q.sessions().empty());
            } else {
                const bool restoring = step == Step::restore;
                try {
                    restoring ? (void)q.restore(id, std::nullopt) : q.purge(id, true);
                    ADD_FAILURE() << (restoring ? "restored" : "purged") << " a session that holds nothing";
                } catch (const Error& error) {
                    EXPECT_EQ(error.what(), restoring ? QuarantineError::nothingToRestore(id)
                                                      : QuarantineError::nothingToPurge(id));
                }
            }
        }
        EXPECT_TRUE(q.sessions().empty());
        EXPECT_EQ(readText(item), "the user's own");
        // The dropped entry's one skip line, and no line of a restore or a purge that did nothing.
        const auto lines = AuditLog(home.paths()).recent(10);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].action, "skip");
        EXPECT_EQ(lines[0].target, item);
    }
}

// A restore cut off once it had moved back the last stored item: the next reader writes its line and ends
// the session as the restore would have, so it is never listed as an empty one.
TEST(Quarantine, ARestoreCutOffAfterItsLastMoveEndsTheSessionOnceSettled) {
    Sealed f(1);
    std::ofstream(f.record("journal.jsonl"), std::ios::app) << "{\"restoring\":\"0-file0.txt\"}\n";
    ASSERT_EQ(::rename((f.q.itemsFolder(f.session.id) + "/0-file0.txt").c_str(), f.originals[0].c_str()), 0);
    EXPECT_TRUE(f.q.sessions().empty());
    EXPECT_FALSE(FS::exists(f.q.sessionFolder(f.session.id)));
    EXPECT_EQ(readText(f.originals[0]), "content 0");
    const auto lines = AuditLog(f.home.paths()).recent(10);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].action, "restore");
    EXPECT_EQ(lines[0].message, QuarantineText::settled);
}

// The entry of a folder states the bytes the quarantine stored, measured as it stored them, not the
// caller's figure (the scan's, of another moment).
TEST(Quarantine, AFolderEntryStatesTheBytesItStored) {
    test::TestHome home;
    const std::string folder = home.folder("Library/Caches/com.shrunk");
    for (int f = 0; f < 10; ++f) {
        home.file("Library/Caches/com.shrunk/f" + std::to_string(f), 30'000);
    }
    const std::string file = home.file("Downloads/one.bin", 70'000);
    const std::int64_t folderBytes = FS::allocatedSize(folder);
    const std::int64_t fileBytes = FS::allocatedSize(file);
    Quarantine q(home.paths());
    auto session = q.beginSession(TriggerSource::manual(), 7, test::fixedNow());
    EXPECT_EQ(q.add(folder, 410 * 1024, CleanCategory::userCaches, session), folderBytes);
    EXPECT_EQ(q.add(file, fileBytes, CleanCategory::oldDownloads, session), fileBytes);
    ASSERT_EQ(session.entries.size(), 2u);
    EXPECT_EQ(session.entries[0].size, folderBytes);
    q.dropIfEmpty(session);
    const auto listed = q.sessions();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].entries[0].size, folderBytes);
    EXPECT_EQ(listed[0].totalSize(), folderBytes + fileBytes);
}

} // namespace
} // namespace vz
