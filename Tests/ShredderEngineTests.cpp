/*
 * Exercises ShredderEngine sweeps over the watched folders with the duplicate, installer,
 * screenshot and Trash rules. The tests check what each sweep removes and the review queue,
 * quarantine sessions, history lines, audit entries and the duplicate index it leaves. Other tests
 * approve a queued candidate, which checks the pair again, and a full disk holds back history
 * lines that are written later. Races are staged through VerifiedFolder's test hook, which swaps
 * or rewrites a file between the engine's check and its act. Names that are not UTF-8 are also
 * covered.
 */
#include "Support/FullDisk.hpp"
#include "Support/TestHome.hpp"

#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/JSONStore.hpp"
#include "VoradezEdad/Platform/VerifiedFolder.hpp"
#include "VoradezEdad/Removal/AuditLog.hpp"
#include "VoradezEdad/Removal/Quarantine.hpp"
#include "VoradezEdad/Scanning/Hasher64.hpp"
#include "VoradezEdad/Shredder/ShredderEngine.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace vz {
namespace {

using namespace std::chrono_literals;
using test::TestHome;

// Both approved and enabled are set, watching only ~/Downloads; the "not armed" case shows that
// clearing enabled stops a sweep.
ShredderSettings armed() {
    ShredderSettings s;
    s.approved = s.enabled = true;
    s.folders = {"~/Downloads"};
    return s;
}

// File names of the removed events in their order, for comparing against the expected list.
std::vector<std::string> names(const std::vector<ShredEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
        out.push_back(e.name());
    }
    return out;
}

// Truncates and writes the text, used to give a file new content.
void write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::trunc) << text;
}

TEST(ShredderEngine, DuplicateRuleTable) {
    struct Case {
        const char* name;
        std::function<void(TestHome&, ShredderSettings&, Date now)> setUp;
        std::vector<std::string> removed;
        std::size_t queued = 0;
    };
    // Two same-sized files made by TestHome::file: the older dated 1000 s back, the newer dated
    // newerAge back, so that newer is the one a duplicate rule removes.
    const auto pair = [](TestHome& h, Date now, std::chrono::duration<double> newerAge,
                         std::int64_t size = 10'000, const char* a = "a.bin", const char* b = "b.bin") {
        TestHome::setDates(h.file(std::string("Downloads/") + a, size), now - 1000s, now - 1000s);
        // Converts fractional ages such as 4.5 s to the clock's own tick before subtracting.
        const auto when = now - std::chrono::duration_cast<Date::duration>(newerAge);
        TestHome::setDates(h.file(std::string("Downloads/") + b, size), when, when);
    };
    // The expected removals set the rules: the newer copy must be strictly older than the settle
    // time and strictly larger than 4,096 bytes, and skip-listed extensions (compared regardless
    // of case) go to review instead.
    const Case cases[] = {
        {"settle 120, newer 121 s old", [&](auto& h, auto&, Date n) { pair(h, n, 121s); }, {"b.bin"}},
        {"settle 120, newer exactly 120 s old", [&](auto& h, auto&, Date n) { pair(h, n, 120s); }, {}},
        {"settle 0 acts as 4: 4.5 s old",
         [&](auto& h, auto& s, Date n) {
             // A settle time of 0 is treated as 4 s: at 4.5 s the copy is removed, at 3.9 s it
             // stays.
             s.settleSeconds = 0;
             pair(h, n, 4.5s);
         },
         {"b.bin"}},
        {"settle 0 acts as 4: 3.9 s old",
         [&](auto& h, auto& s, Date n) {
             s.settleSeconds = 0;
             pair(h, n, 3.9s);
         },
         {}},
        {"settle 4: exactly 4 s old",
         [&](auto& h, auto& s, Date n) {
             // At exactly the settle time the file has not settled; it must be older, as 121 s
             // against 120 s shows.
             s.settleSeconds = 4;
             pair(h, n, 4s);
         },
         {}},
        {"4,096 bytes never match", [&](auto& h, auto&, Date n) { pair(h, n, 500s, 4096); }, {}},
        {"4,097 bytes match", [&](auto& h, auto&, Date n) { pair(h, n, 500s, 4097); }, {"b.bin"}},
        {"over the size limit, skipped before hashing",
         [&](auto& h, auto& s, Date n) {
             // A limit of 0 MB puts even 10,000 bytes over it, so the pair is passed over before
             // either file is hashed.
             s.maxAutoSizeMB = 0;
             pair(h, n, 500s);
         },
         {}},
        {"keepNewest removes the older",
         [&](auto& h, auto& s, Date n) {
             // With keepNewest the older a.bin goes and the newer stays.
             s.keepNewest = true;
             pair(h, n, 500s);
         },
         {"a.bin"}},
        {"ignored kept copy",
         [&](auto& h, auto& s, Date n) {
             // Ignoring the copy that would be kept leaves no pair at all.
             s.ignoredPaths = {h.path("Downloads/a.bin")};
             pair(h, n, 500s);
         },
         {}},
        {"partial download ignored",
         [&](auto& h, auto&, Date n) { pair(h, n, 500s, 10'000, "a.bin", "a.bin.download"); },
         {}},
        {"skip-listed pair goes to review",
         [&](auto& h, auto&, Date n) { pair(h, n, 500s, 10'000, "a.docx", "b.DOCX"); },
         {},
         1},
        {"skip-listed pair without review",
         [&](auto& h, auto& s, Date n) {
             // With review off, a skip-listed pair is neither removed nor queued.
             s.reviewSkipped = false;
             pair(h, n, 500s, 10'000, "a.docx", "b.docx");
         },
         {}},
        {"not armed",
         [&](auto& h, auto& s, Date n) {
             s.enabled = false;
             pair(h, n, 500s);
         },
         {}},
        {"settle beyond the clock's range: nothing has settled",
         [&](auto& h, auto& s, Date n) {
             // A settle time of about 295 years: the case expects nothing to count as settled.
             s.settleSeconds = 9'300'000'000;
             pair(h, n, 500s);
         },
         {}},
        {"a hard link is the same file, not a copy",
         [&](auto& h, auto&, Date n) {
             const auto a = h.file("Downloads/a.bin", 10'000);
             TestHome::setDates(a, n - 1000s, n - 1000s);
             // A second name for the same file: the engine must see one file, not two copies.
             ASSERT_EQ(::link(a.c_str(), h.path("Downloads/b.bin").c_str()), 0);
         },
         {}},
        {"a name that is not UTF-8 is never paired",
         [&](auto& h, auto&, Date n) { pair(h, n, 500s, 10'000, "a.bin", "b\xff.bin"); },
         {}},
    };
    for (const auto& c : cases) {
        TestHome home;
        home.folder("Downloads");
        auto settings = armed();
        // Dates are whole seconds, matching the precision the engine and history work in.
        const Date now = wholeSeconds(std::chrono::system_clock::now());
        c.setUp(home, settings, now);
        ShredderEngine engine(home.paths(), AppConfig{}, settings);
        const auto events = engine.sweep(now);
        EXPECT_EQ(names(events), c.removed) << c.name;
        // Only skip-listed pairs reach the review queue; every other case expects it empty.
        EXPECT_EQ(ShredReviewQueue(home.paths()).all().size(), c.queued) << c.name;
        // Every reported removal must really be gone from disk.
        for (const auto& e : events) {
            EXPECT_FALSE(FS::exists(e.path)) << c.name;
        }
    }
}

// An item removed while its history line could not be written (a full disk): the sweep says so, keeps the
// line, and writes it once there is room again, so the history never loses an item that went.
TEST(ShredderEngine, AHistoryLineThatCannotBeWrittenIsKeptUntilThereIsRoom) {
    TestHome home;
    test::FullDisk disk(home.home()); // the whole home: the stores stay on the home's volume
    REQUIRE_FULL_DISK(disk);
    const Date now = wholeSeconds(std::chrono::system_clock::now());
    // Sparse copies: removing one gives no room back, so the disk stays full after the removal.
    const auto a = home.file("Downloads/a.bin", 10'000, true);
    const auto b = home.file("Downloads/b.bin", 10'000, true);
    TestHome::setDates(a, now - 900s, now - 900s);
    TestHome::setDates(b, now - 300s, now - 300s);
    ShredderSettings settings = armed();
    settings.quarantineFirst = false; // deleted outright: nothing of it needs room on the full disk
    ShredderEngine engine(home.paths(), AppConfig{}, settings);
    // Filled only after the files and the engine exist, so the full disk is first met by the
    // sweep's history write.
    disk.fill();

    const ShredSweep full = engine.sweepReporting(now);
    ASSERT_EQ(full.events.size(), 1u);
    // b is the newer copy (300 s against 900 s old), so it is the one removed.
    EXPECT_EQ(full.events[0].path, b);
    EXPECT_FALSE(FS::exists(b));
    // The removal itself succeeded; only the history line failed.
    EXPECT_TRUE(full.failures.empty());
    ASSERT_TRUE(full.historyError);
    EXPECT_NE(full.historyError->find("No space left on device"), std::string::npos) << *full.historyError;
    EXPECT_TRUE(ShredHistory(home.paths()).events(10).empty());

    disk.release();
    // Same moment, nothing new to remove: this sweep only writes the line it kept back.
    const ShredSweep roomy = engine.sweepReporting(now);
    EXPECT_TRUE(roomy.events.empty());
    EXPECT_TRUE(roomy.ok()) << roomy.historyError.value_or("");
    EXPECT_EQ(ShredHistory(home.paths()).events(10), full.events);
}

TEST(ShredderEngine, DuplicateIsQuarantinedWithHistoryAuditAndIndex) {
    TestHome home;
    const Date now = wholeSeconds(std::chrono::system_clock::now());
    const auto a = home.file("Downloads/a.bin", 10'000);
    const auto b = home.file("Downloads/b.bin", 10'000);
    TestHome::setDates(a, now - 900s, now - 900s);
    TestHome::setDates(b, now - 300s, now - 300s);
    ShredderEngine engine(home.paths(), AppConfig{}, armed());
    const auto events = engine.sweep(now);
    ASSERT_EQ(events.size(), 1u);
    const auto& e = events[0];
    EXPECT_EQ(e.path, b);
    EXPECT_EQ(e.rule, "Duplicate download");
    // The reason names the kept twin by its file name only.
    EXPECT_EQ(e.reason, "Byte-identical to a.bin, which you already had");
    EXPECT_EQ(e.twinPath, a);
    EXPECT_EQ(e.size, 10'000);
    EXPECT_TRUE(e.restorable);
    ASSERT_TRUE(e.quarantineSession);
    const auto sessions = Quarantine(home.paths()).sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].id, *e.quarantineSession);
    EXPECT_EQ(sessions[0].trigger, TriggerSource::schedule("Shredder · Duplicate download"));
    EXPECT_EQ(ShredHistory(home.paths()).events(10), events);
    const auto audit = AuditLog(home.paths()).recent(10);
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0].action, "quarantine");
    EXPECT_EQ(audit[0].category, CleanCategory::duplicates);
    EXPECT_EQ(audit[0].message, e.reason);
    EXPECT_EQ(engine.index().size(), 1u);
    EXPECT_EQ(engine.index().begin()->second, a);
    // The index key begins with the folder, a bar, the size and a colon; rfind at 0 tests for that
    // prefix.
    EXPECT_EQ(engine.index().begin()->first.rfind(home.path("Downloads") + "|10000:", 0), 0u);
    EXPECT_TRUE(FS::exists(engine.indexURL()));
}

TEST(ShredderEngine, EqualDatesRemoveTheOneListedSecond) {
    TestHome home;
    const Date now = wholeSeconds(std::chrono::system_clock::now());
    for (const char* n : {"x.bin", "y.bin"}) {
        TestHome::setDates(home.file(std::string("Downloads/") + n, 9000), now - 600s, now - 600s);
    }
    // Taken before the sweep: the listing order decides which of two equal dates counts as second.
    const auto listing = FS::children(home.path("Downloads"));
    ShredderEngine engine(home.paths(), AppConfig{}, armed());
    const auto events = engine.sweep(now);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].path, listing[1]);
}

TEST(ShredderEngine, EditedKeptCopyDoesNotPairWithItsOldContent) {
    TestHome home;
    const Date now = wholeSeconds(std::chrono::system_clock::now());
    const auto a = home.file("Downloads/a.bin", 10'000);
    TestHome::setDates(a, now - 900s, now - 900s);
    ShredderEngine engine(home.paths(), AppConfig{}, armed());
    // The first sweep only indexes a, which has nothing to pair with.
    EXPECT_TRUE(engine.sweep(now).empty());
    write(a, std::string(10'000, 'z')); // same size, other bytes
    TestHome::setDates(a, now - 800s, now - 800s);
    const auto b = home.file("Downloads/b.bin", 10'000); // a's old content
    TestHome::setDates(b, now - 700s, now - 700s);
    // b matches a's old bytes, but a now holds other content, so no pair forms and b takes its own
    // index entry.
    EXPECT_TRUE(engine.sweep(now).empty());
    EXPECT_TRUE(FS::exists(a));
    EXPECT_TRUE(FS::exists(b));
    bool bStands = false;
    for (const auto& [key, path] : engine.index()) {
        bStands = bStands || path == b;
    }
    EXPECT_TRUE(bStands);
}

TEST(ShredderEngine, DeletedKeptCopyHandsTheKeyToTheNewFile) {
    TestHome home;
    const Date now = wholeSeconds(std::chrono::system_clock::now());
    const auto a = home.file("Downloads/a.bin", 10'000);
    TestHome::setDates(a, now - 900s, now - 900s);
    ShredderEngine engine(home.paths(), AppConfig{}, armed());
    engine.sweep(now);
    ::unlink(a.c_str());
    const auto b = home.file("Downloads/b.bin", 10'000);
    TestHome::setDates(b, now - 700s, now - 700s);
    // b is not removed against a missing file; instead it inherits the key, as the next checks
    // show.
    EXPECT_TRUE(engine.sweep(now).empty());
    ASSERT_EQ(engine.index().size(), 1u);
    EXPECT_EQ(engine.index().begin()->second, b);
}

TEST(ShredderEngine, FoldersAreNeverPairedAndDeletionWithoutQuarantine) {
    TestHome home;
    const Date now = wholeSeconds(std::chrono::system_clock::now());
    TestHome::setDates(home.file("Downloads/a.bin", 8000), now - 900s, now - 900s);
    TestHome::setDates(home.file("Desktop/a.bin", 8000), now - 800s, now - 800s);
    TestHome::setDates(home.file("Desktop/c.bin", 8000), now - 700s, now - 700s);
    auto s = armed();
    // A trailing slash and a folder that does not exist test how the watched list is built.
    s.folders = {"~/Downloads", "~/Desktop/", "~/Missing"};
    s.quarantineFirst = false;
    ShredderEngine engine(home.paths(), AppConfig{}, s);
    // The missing folder is dropped and "~/Desktop/" is listed without its slash.
    EXPECT_EQ(engine.watchedURLs(), (std::vector<std::string>{home.path("Downloads"), home.path("Desktop")}));
    const auto events = engine.sweep(now);
    // The two a.bin files are in different folders and never pair; in Desktop, c.bin (700 s) is
    // newer than a.bin (800 s) and goes.
    ASSERT_EQ(names(events), std::vector<std::string>{"c.bin"});
    // Deleted outright: not restorable, no session, and the audit action is "delete".
    EXPECT_FALSE(events[0].restorable);
    EXPECT_FALSE(events[0].quarantineSession);
    EXPECT_EQ(AuditLog(home.paths()).recent(5).at(0).action, "delete");
    EXPECT_TRUE(Quarantine(home.paths()).sessions().empty());
}

// Two identical settled downloads of 10,000 bytes; returns the later one, the duplicate the rule removes.
std::string settledPair(TestHome& home, Date now) {
    const auto a = home.file("Downloads/a.bin", 10'000);
    const auto b = home.file("Downloads/b.bin", 10'000);
    TestHome::setDates(a, now - 900s, now - 900s);
    TestHome::setDates(b, now - 300s, now - 300s);
    return b;
}

// A duplicate swapped for a link to another file once its folder is open: neither the link's target nor
// the duplicate goes, and nothing is recorded as removed, whether the Shredder quarantines or deletes.
TEST(ShredderEngine, ADuplicateSwappedForALinkAtItsRemovalStaysAndTakesNothingWithIt) {
    for (const bool quarantineFirst : {true, false}) {
        SCOPED_TRACE(quarantineFirst);
        TestHome home;
        const Date now = wholeSeconds(std::chrono::system_clock::now());
        const auto b = settledPair(home, now);
        const auto elsewhere = home.fileWithText("Documents/thesis.txt", "years of work");
        bool swapped = false;
        // On its first call the hook moves b aside and leaves a link to the thesis in its place.
        VerifiedFolder::setHookForTesting([&](const std::string&) {
            if (!swapped) {
                swapped = true;
                std::filesystem::rename(b, b + ".real");
                std::filesystem::create_symlink(elsewhere, b);
            }
        });
        auto settings = armed();
        settings.quarantineFirst = quarantineFirst;
        const auto events = ShredderEngine(home.paths(), AppConfig{}, settings).sweep(now);
        // Clears the hook, which captures this loop's locals by reference, before they go out of
        // scope.
        VerifiedFolder::setHookForTesting({});

        EXPECT_TRUE(swapped);
        EXPECT_TRUE(events.empty());
        EXPECT_TRUE(FS::isSymlink(b));
        // The real duplicate, moved aside, still holds its 10,000 bytes.
        EXPECT_EQ(FS::logicalSize(b + ".real"), 10'000);
        std::ifstream in(elsewhere);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "years of work");
        EXPECT_TRUE(ShredHistory(home.paths()).events(10).empty());
        EXPECT_TRUE(AuditLog(home.paths()).recent(10).empty());
    }
}

// A duplicate written anew in place between the engine's check and its act (the same file, no longer the
// copy it judged): the act takes it, sees it changed, puts it back, and nothing is recorded as removed.
TEST(ShredderEngine, ADuplicateRewrittenBetweenTheCheckAndTheActIsPutBack) {
    for (const bool quarantineFirst : {true, false}) {
        SCOPED_TRACE(quarantineFirst);
        TestHome home;
        const Date now = wholeSeconds(std::chrono::system_clock::now());
        const auto b = settledPair(home, now);
        bool rewritten = false;
        VerifiedFolder::setHookForTesting([&](const std::string& at) {
            // Only b, and only once, so the act sees a file different from the one it judged.
            if (at == b && !rewritten) {
                rewritten = true;
                std::ofstream(b, std::ios::app) << "new work";
            }
        });
        auto settings = armed();
        settings.quarantineFirst = quarantineFirst;
        const auto events = ShredderEngine(home.paths(), AppConfig{}, settings).sweep(now);
        VerifiedFolder::setHookForTesting({});

        EXPECT_TRUE(rewritten);
        EXPECT_TRUE(events.empty());
        // "new work" adds 8 bytes, and the file is back in place with them.
        EXPECT_EQ(FS::logicalSize(b), 10'000 + 8);
        EXPECT_EQ(FS::children(home.path("Downloads")).size(), 2u); // nothing left under another name
        EXPECT_TRUE(ShredHistory(home.paths()).events(10).empty());
    }
}

TEST(ShredderEngine, InstallerScreenshotAndTrashRules) {
    TestHome home;
    const Date now = wholeSeconds(std::chrono::system_clock::now());
    const auto oldDmg = home.file("Downloads/old.dmg", 100);
    const auto edgeDmg = home.file("Downloads/edge.pkg", 100);
    const auto partial = home.file("Downloads/setup.dmg.download", 100);
    const auto shot = home.file("Downloads/Screenshot 2024-01-01 at 10.00.00.png", 100);
    const auto lower = home.file("Downloads/screenshot 2024.png", 100);
    // 15 days old is past the 14-day installer rule; edge.pkg at exactly 14 days stays.
    TestHome::setDates(oldDmg, now - 15 * 24h, now - 15 * 24h);
    TestHome::setDates(edgeDmg, now - 14 * 24h, now - 14 * 24h);
    // A partial download stays however old it is.
    TestHome::setDates(partial, now - 90 * 24h, now - 90 * 24h);
    TestHome::setDates(shot, now - 8 * 24h, now - 8 * 24h);
    TestHome::setDates(lower, now - 8 * 24h, now - 8 * 24h);
    const auto oldTrash = home.file(".Trash/old.txt", 10);
    const auto unknownTrash = home.file(".Trash/unknown.txt", 10);
    const auto newTrash = home.file(".Trash/new.txt", 10);
    auto s = armed();
    // A 7-day threshold: at 8 days the capitalised screenshot goes, while the lowercase name does
    // not match the rule.
    s.tidyScreenshotsAfterDays = 7;
    ShredderEngine engine(home.paths(), AppConfig{}, s);
    // Trash age comes from this arrival date: 31 days goes, 29 stays, and a file with no date
    // (nullopt) also stays.
    engine.setArrivalDate([&](const std::string& p) -> std::optional<Date> {
        if (p == oldTrash) {
            return now - 31 * 24h;
        }
        if (p == newTrash) {
            return now - 29 * 24h;
        }
        return std::nullopt;
    });
    const auto events = engine.sweep(now);
    ASSERT_EQ(names(events),
              (std::vector<std::string>{"old.dmg", "Screenshot 2024-01-01 at 10.00.00.png", "old.txt"}));
    EXPECT_EQ(events[0].reason, "Installer sitting unused for 14+ days");
    EXPECT_EQ(events[1].reason, "Screenshot older than 7 days");
    EXPECT_EQ(events[2].reason, "In the Trash for 30+ days");
    EXPECT_FALSE(events[2].restorable);
    EXPECT_TRUE(FS::exists(edgeDmg) && FS::exists(partial) && FS::exists(lower) && FS::exists(unknownTrash) &&
                FS::exists(newTrash));
    EXPECT_EQ(ShredHistory(home.paths()).events(10).size(), 3u);
    EXPECT_EQ(AuditLog(home.paths()).recent(10).size(), 2u); // the Trash rule writes no activity entry
}

// A screenshot is a file: a folder named like one (an archive of contracts, its own date old while a file
// in it changed today) and a link named like one stay, with everything in them; only the real screenshot
// goes.
TEST(ShredderEngine, TheScreenshotRuleTakesRegularFilesOnly) {
    TestHome home;
    const Date now = wholeSeconds(std::chrono::system_clock::now());
    const Date old = now - 40 * 24h;
    const auto shot = home.file("Desktop/Screenshot 2024-01-01 at 10.00.00.png", 100);
    const auto contract = home.file("Desktop/Screenshot archive/2024/contract.pdf", 5000);
    const auto archive = home.path("Desktop/Screenshot archive");
    const auto elsewhere = home.file("Documents/notes.png", 100);
    const auto link = home.symlink("Desktop/Screenshot link.png", elsewhere);
    TestHome::setDates(shot, old, old);
    TestHome::setDates(elsewhere, old, old);
    TestHome::setDates(home.path("Desktop/Screenshot archive/2024"), old, old);
    TestHome::setDates(archive, old, old);
    // utimensat takes whole seconds, so the old date is converted to a count since the epoch.
    const auto oldSeconds = std::chrono::duration_cast<std::chrono::seconds>(old.time_since_epoch()).count();
    const timespec linkDates[2] = {{oldSeconds, 0}, {oldSeconds, 0}};
    // AT_SYMLINK_NOFOLLOW dates the link itself rather than the file it points to.
    ASSERT_EQ(::utimensat(AT_FDCWD, link.c_str(), linkDates, AT_SYMLINK_NOFOLLOW), 0);
    // The first pass quarantines the screenshot; in the second, deleting pass it is already gone,
    // so nothing is expected.
    for (const bool quarantineFirst : {true, false}) {
        auto s = armed();
        s.folders = {"~/Desktop"};
        s.tidyScreenshotsAfterDays = 30;
        s.quarantineFirst = quarantineFirst;
        ShredderEngine engine(home.paths(), AppConfig{}, s);
        const auto events = engine.sweep(now);
        const std::vector<std::string> expected =
            quarantineFirst ? std::vector<std::string>{"Screenshot 2024-01-01 at 10.00.00.png"}
                            : std::vector<std::string>{};
        EXPECT_EQ(names(events), expected) << quarantineFirst;
        EXPECT_TRUE(FS::isRegularFile(contract)) << quarantineFirst;
        EXPECT_TRUE(FS::isSymlink(link)) << quarantineFirst;
        EXPECT_TRUE(FS::isRegularFile(elsewhere)) << quarantineFirst;
    }
    EXPECT_FALSE(FS::exists(shot));
}

TEST(ShredderEngine, StatusChangeDateStandsInForTheTrashArrival) {
    TestHome home;
    const auto f = home.file(".Trash/f", 1);
    // Setting the dates updates the status change time to now, which is the date the engine uses.
    TestHome::setDates(f, test::fixedNow() - 1000 * 24h, test::fixedNow() - 1000 * 24h);
    const auto ctime = ShredderEngine::statusChangeDate(f);
    ASSERT_TRUE(ctime);
    EXPECT_GT(*ctime, std::chrono::system_clock::now() - 1h); // an old file trashed now is not old
    // A missing file has no status change date.
    EXPECT_FALSE(ShredderEngine::statusChangeDate(home.path(".Trash/none")));
}

TEST(ShredderEngine, ApprovingACandidateChecksTheTwinAgain) {
    struct Case {
        const char* name;
        std::function<void(TestHome&, const std::string& victim, const std::string& twin)> change;
        bool removed;
    };
    const Case cases[] = {
        {"still identical", [](auto&, auto&, auto&) {}, true},
        {"victim replaced", [](auto&, const auto& v, auto&) { write(v, std::string(9000, 'q')); }, false},
        {"twin changed", [](auto&, auto&, const auto& t) { write(t, std::string(9000, 'q')); }, false},
        {"twin gone", [](auto&, auto&, const auto& t) { ::unlink(t.c_str()); }, false},
        {"victim gone", [](auto&, const auto& v, auto&) { ::unlink(v.c_str()); }, false},
    };
    for (const auto& c : cases) {
        TestHome home;
        const auto twin = home.file("Downloads/a.docx", 9000);
        const auto victim = home.file("Downloads/b.docx", 9000);
        // The candidate is queued first, so every case can check that approval clears it from the
        // queue.
        ShredReviewQueue(home.paths()).add({victim, twin, 9000, "Duplicate download", "r", test::fixedNow()});
        c.change(home, victim, twin);
        auto s = armed();
        s.enabled = false; // approval works whether or not the Shredder is on
        ShredderEngine engine(home.paths(), AppConfig{}, s);
        // The engine compares victim and twin again at approval; any change, or either file
        // missing, cancels the removal.
        const auto event =
            engine.shredCandidate({victim, twin, 9000, "Duplicate download", "r", test::fixedNow()});
        EXPECT_EQ(event.has_value(), c.removed) << c.name;
        if (event) {
            EXPECT_EQ(event->reason, "You approved it: identical to a.docx");
            EXPECT_FALSE(FS::exists(victim));
        }
        // The queue is emptied whether or not the candidate was removed.
        EXPECT_TRUE(ShredReviewQueue(home.paths()).all().empty()) << c.name;
    }
}

TEST(ShredderEngine, ApprovedCandidateOutsideTheWatchedFoldersStays) {
    TestHome home;
    const auto twin = home.file("Elsewhere/a.bin", 9000);
    const auto victim = home.file("Elsewhere/b.bin", 9000);
    ShredderEngine engine(home.paths(), AppConfig{}, armed());
    // Approval does not reach outside the watched folders, even for an identical pair.
    EXPECT_FALSE(engine.shredCandidate({victim, twin, 9000, "Duplicate download", "r", test::fixedNow()}));
    EXPECT_TRUE(FS::exists(victim));
}

// An index entry spelled differently ("//") still names the file itself: never its own duplicate.
TEST(ShredderEngine, AnIndexEntrySpelledDifferentlyIsTheSameFile) {
    TestHome home;
    const Date now = wholeSeconds(std::chrono::system_clock::now());
    const auto report = home.file("Downloads/report.bin", 10'000);
    TestHome::setDates(report, now - 900s, now - 900s);
    // The key has the form the engine writes: folder, a bar, the size, a colon and the file's
    // hash.
    const std::string key = home.path("Downloads") + "|10000:" + *Hasher64::hash(report);
    // Writes the index straight to its store, naming the file with a doubled slash.
    home.fileWithText("Library/Application Support/ztv Kelvara/shredder-index.json",
                      nlohmann::json{{key, home.path("Downloads//report.bin")}}.dump());
    ShredderEngine engine(home.paths(), AppConfig{}, armed());
    ASSERT_EQ(engine.index().size(), 1u);
    // The entry and the file on disk are one file, so nothing is removed.
    EXPECT_TRUE(engine.sweep(now).empty());
    EXPECT_TRUE(FS::exists(report));
}

TEST(ShredderEngine, ApprovingAHardLinkedPairRemovesNothing) {
    TestHome home;
    const auto twin = home.file("Downloads/a.docx", 9000);
    const auto victim = home.path("Downloads/b.docx");
    ASSERT_EQ(::link(twin.c_str(), victim.c_str()), 0);
    ShredderEngine engine(home.paths(), AppConfig{}, armed());
    // Both names share one file, so removing the "victim" would lose the only copy.
    EXPECT_FALSE(engine.shredCandidate({victim, twin, 9000, "Duplicate download", "r", test::fixedNow()}));
    EXPECT_TRUE(FS::exists(victim));
    EXPECT_TRUE(FS::exists(twin));
}

TEST(ShredderEngine, FilesDatedBeyondTheClockAreNeverOld) {
    TestHome home;
    const Date now = wholeSeconds(std::chrono::system_clock::now());
    // Both dates are set to the same timestamp, far in the future.
    const timespec year2400[2] = {{13'569'465'600, 0}, {13'569'465'600, 0}};
    std::vector<std::string> files;
    for (const char* name : {"Downloads/future.dmg", "Downloads/Screenshot 2400.png"}) {
        files.push_back(home.file(name, 100));
        ASSERT_EQ(::utimensat(AT_FDCWD, files.back().c_str(), year2400, 0), 0);
    }
    auto s = armed();
    s.tidyScreenshotsAfterDays = 7;
    ShredderEngine engine(home.paths(), AppConfig{}, s);
    // Neither the installer rule nor the screenshot rule counts a file from the future as old.
    EXPECT_TRUE(engine.sweep(now).empty());
    for (const auto& file : files) {
        EXPECT_TRUE(FS::exists(file)) << file;
    }
}

// A removal is recorded even for a name with stray bytes (repaired, since history lines are only shown);
// a quarantine that could not name the file exactly moves nothing and leaves no empty session.
TEST(ShredderEngine, AStrayByteNameIsRecordedOrLeftWhole) {
    for (const bool quarantineFirst : {false, true}) {
        TestHome home;
        const Date now = wholeSeconds(std::chrono::system_clock::now());
        // At 30 days old, the .dmg qualifies under the installer rule; its name holds a byte that
        // is not UTF-8.
        const auto odd = home.file("Downloads/b\xff.dmg", 100);
        TestHome::setDates(odd, now - 30 * 24h, now - 30 * 24h);
        auto s = armed();
        s.quarantineFirst = quarantineFirst;
        ShredderEngine engine(home.paths(), AppConfig{}, s);
        const auto events = engine.sweep(now);
        const auto history = ShredHistory(home.paths()).events(10);
        if (quarantineFirst) {
            EXPECT_TRUE(events.empty());
            EXPECT_TRUE(FS::exists(odd));
            EXPECT_TRUE(history.empty());
            // A quarantine that cannot name the file moves nothing and leaves no empty session
            // folder.
            EXPECT_TRUE(FS::children(home.paths().quarantineDir()).empty());
        } else {
            EXPECT_FALSE(FS::exists(odd));
            ASSERT_EQ(history.size(), 1u);
            // The deleted file's history path is the repaired form of its name.
            EXPECT_EQ(history[0].path, Text::repairUtf8(odd));
        }
    }
}

// Files whose names are not UTF-8 neither stop the index from being written nor go unrecorded when the
// Trash rule removes them.
TEST(ShredderEngine, StrayByteNamesKeepTheIndexAndTheHistoryWorking) {
    TestHome home;
    const Date now = wholeSeconds(std::chrono::system_clock::now());
    // Same size, same age and same dates as the review file, but names that are not UTF-8 are
    // never paired, so nothing is removed or queued.
    const auto kept = home.file("Downloads/k\xff.bin", 10'000);
    const auto review = home.file("Downloads/r\xff.docx", 10'000);
    const auto plain = home.fileWithText("Downloads/plain.bin", std::string(9000, 'p'));
    for (const auto& file : {kept, review, plain}) {
        TestHome::setDates(file, now - 900s, now - 900s);
    }
    const auto trashed = home.file(".Trash/t\xff.txt", 10);
    ShredderEngine engine(home.paths(), AppConfig{}, armed());
    // Every arrival date is 31 days back, so the Trash rule removes the stray-named file.
    engine.setArrivalDate([&](const std::string&) -> std::optional<Date> { return now - 31 * 24h; });

    const auto events = engine.sweep(now);

    ASSERT_EQ(names(events), std::vector<std::string>{"t\xff.txt"});
    EXPECT_FALSE(FS::exists(trashed));
    EXPECT_EQ(ShredHistory(home.paths()).events(10).at(0).path, Text::repairUtf8(trashed));
    EXPECT_TRUE(FS::exists(kept) && FS::exists(review));
    EXPECT_TRUE(ShredReviewQueue(home.paths()).all().empty());
    // The index still gets written, holding only the plain file; the stray-named files are absent
    // from it.
    const auto stored = JSONStore::load<std::map<std::string, std::string>>(engine.indexURL());
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 1u);
    EXPECT_EQ(stored->begin()->second, plain);
}

} // namespace
} // namespace vz
