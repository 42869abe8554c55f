/*
 * Exercises the duplicate scanner end to end inside a throwaway home: the walk of the roots and
 * what it skips, grouping by size, a compare of each file's beginning and then of its whole, the
 * choice of the copy that stays, and the review items offered for the rest. The scanner's test
 * hooks are static: a hash observer hears each read, a chunk hook hears the offsets of a
 * side-by-side read, and a cap sets how many files of a group may be open at once. Every test
 * therefore resets each hook it sets, through ComparisonSeams or by hand, before another scan
 * runs. contextFor builds a ScanContext on the home's paths with a fixed clock.
 */
#include "Support/TestHome.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Removal/Cleaner.hpp"
#include "VoradezEdad/Scanning/Scanners/DuplicateScanner.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vz {
namespace {

using namespace std::chrono_literals;

// Sizes below are written in KiB so they line up with the scanner's 1 MiB chunks and its prefix
// size.
constexpr std::int64_t KiB = 1024;

// Bytes that differ from one seed to the next from the very first byte on.
std::string content(std::int64_t size, int seed) {
    // A size of zero gives an empty string, which the empty-file test relies on.
    std::string bytes(static_cast<std::size_t>(size), '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The seed term shifts every byte by 101 per seed, and since 101 is odd the bytes differ
        // for any two seeds less than 256 apart (seed 1 gives 101 at byte 0, seed 2 gives 202).
        // The i / 251 term breaks the 256-byte period of i * 31, so chunks at different offsets do
        // not repeat.
        bytes[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(seed) * 101 + i / 251) & 0xff);
    }
    return bytes;
}

// By default the scan is never cancelled; the last two fields are left null.
ScanContext contextFor(
    const test::TestHome& home, std::function<bool()> cancelled = [] { return false; }) {
    return ScanContext{home.paths(), AppConfig{}, test::fixedNow(), std::move(cancelled), nullptr, nullptr};
}

std::vector<std::string> itemPaths(const std::vector<ScanItem>& items) {
    std::vector<std::string> paths;
    for (const ScanItem& item : items) {
        // A target that is not a path shows as an empty string.
        paths.push_back(item.path().value_or(""));
    }
    return paths;
}

// Offered path to its reason.
std::map<std::string, std::string> itemReasons(const std::vector<ScanItem>& items) {
    // Keyed by path, so comparing these maps ignores the order in which items come.
    std::map<std::string, std::string> reasons;
    for (const ScanItem& item : items) {
        reasons[item.path().value_or("")] = item.reason;
    }
    return reasons;
}

std::string flipped(std::string bytes, std::size_t at) {
    // XOR with 0x55 always changes the byte, so the result differs from the input at exactly one
    // offset.
    bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
    return bytes;
}

// Installs the comparison's test seams for one scope.
struct ComparisonSeams {
    // A cap of 0 is the resting state the destructor restores.
    explicit ComparisonSeams(DuplicateScanner::ChunkHook hook, std::size_t openFilesPerGroup = 0) {
        DuplicateScanner::setChunkHookForTesting(std::move(hook));
        DuplicateScanner::setOpenFilesPerGroupForTesting(openFilesPerGroup);
    }
    // Resetting in the destructor restores the hooks even when an ASSERT leaves the test early.
    ~ComparisonSeams() {
        DuplicateScanner::setChunkHookForTesting({});
        DuplicateScanner::setOpenFilesPerGroupForTesting(0);
    }
    // Not copyable, so the static hooks are reset exactly once.
    ComparisonSeams(const ComparisonSeams&) = delete;
    ComparisonSeams& operator=(const ComparisonSeams&) = delete;
};

// A pair exactly defaultMinBytes long forms a set; a pair one byte shorter is not even a
// candidate, as files() returns only two paths.
TEST(DuplicateScanner, MinimumSizeIsInclusive) {
    test::TestHome home;
    const std::string atLimit = content(DuplicateScanner::defaultMinBytes, 1);
    const std::string belowLimit = content(DuplicateScanner::defaultMinBytes - 1, 2);
    home.fileWithText("Documents/at-a.bin", atLimit);
    home.fileWithText("Documents/at-b.bin", atLimit);
    home.fileWithText("Documents/below-a.bin", belowLimit);
    home.fileWithText("Documents/below-b.bin", belowLimit);

    const auto items = DuplicateScanner().scan(contextFor(home));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].size, DuplicateScanner::defaultMinBytes);
    EXPECT_TRUE(Text::startsWith(FS::lastComponent(*items[0].path()), "at-"));
    EXPECT_EQ(DuplicateScanner().files(contextFor(home)).size(), 2u);
}

// The download is aged 48 h, while the Documents copy stays: the item is offered for review, names
// the kept copy with the home shortened to ~, and reports the download's own last-used date.
TEST(DuplicateScanner, TheCopyInDocumentsStaysAndTheDownloadIsOffered) {
    test::TestHome home;
    const std::string bytes = content(600 * KiB, 3);
    const std::string download = home.fileWithText("Downloads/a.pdf", bytes);
    home.fileWithText("Documents/a.pdf", bytes);
    test::TestHome::setAge(download, 48h);

    const auto items = DuplicateScanner().scan(contextFor(home));
    ASSERT_EQ(items.size(), 1u);
    const ScanItem& item = items[0];
    EXPECT_EQ(item.id, download);
    EXPECT_EQ(item.target, ItemTarget::path(download));
    EXPECT_EQ(item.title, "a.pdf");
    EXPECT_EQ(item.size, 600 * KiB);
    EXPECT_EQ(item.category, CleanCategory::duplicates);
    EXPECT_EQ(item.risk, Risk::review);
    EXPECT_EQ(item.reason, "Identical to ~/Documents/a.pdf (kept)");
    EXPECT_EQ(item.keptCopy, home.path("Documents/a.pdf"));
    EXPECT_EQ(item.lastUsed, FS::lastUsedDate(download));
}

// Calls chooseKeeper directly; the cases read in falling order of precedence. A permanent place
// beats a copy-like name (Documents over Desktop, Pictures over Downloads). Copy-like means "(1)",
// a hyphen and one digit, or a lowercase " copy". Otherwise the shorter path wins: "ab-12" and
// "Photo Copy" beat longer names. Then the older file wins, a file whose date cannot be read
// loses, and a full tie keeps the first path listed.
TEST(DuplicateScanner, KeeperPrefersPermanentPlacesPlainNamesShortPathsAndOldFiles) {
    test::TestHome home;
    const Date old = test::fixedNow() - 72h;
    const Date recent = test::fixedNow() - 1h;
    struct Case {
        std::string name;
        std::vector<std::string> files; // relative to home, in walk order; "!" before a name: never made
        std::vector<Date> dates;        // per made file, in the same order
        std::string keeper;
    };
    const Case cases[] = {
        {"copy number in parentheses",
         {"Documents/photo (1).jpg", "Documents/photo.jpg"},
         {},
         "Documents/photo.jpg"},
        {"hyphen and one digit",
         {"Documents/shot-2.jpg", "Documents/shotxx.jpg"},
         {},
         "Documents/shotxx.jpg"},
        {"hyphen and two digits is plain",
         {"Documents/abcdefgh.jpg", "Documents/ab-12.jpg"},
         {},
         "Documents/ab-12.jpg"},
        {"space copy",
         {"Documents/report copy.pdf", "Documents/report-old.pdf"},
         {},
         "Documents/report-old.pdf"},
        {"capital Copy is plain",
         {"Documents/Photo-long-name.jpg", "Documents/Photo Copy.jpg"},
         {},
         "Documents/Photo Copy.jpg"},
        {"copy-like in Documents beats plain on Desktop",
         {"Desktop/a.pdf", "Documents/a copy.pdf"},
         {},
         "Documents/a copy.pdf"},
        {"Downloads loses to Pictures",
         {"Downloads/a.pdf", "Pictures/longer-name.pdf"},
         {},
         "Pictures/longer-name.pdf"},
        {"shorter path", {"Documents/deeper/x.bin", "Documents/x.bin"}, {}, "Documents/x.bin"},
        {"older file", {"Documents/n1.bin", "Documents/o1.bin"}, {recent, old}, "Documents/o1.bin"},
        {"unreadable date loses", {"!Documents/m1.bin", "Documents/m2.bin"}, {recent}, "Documents/m2.bin"},
        {"full tie keeps the first", {"!Documents/t1.bin", "!Documents/t2.bin"}, {}, "Documents/t1.bin"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> paths;
        std::size_t dateIndex = 0;
        for (const std::string& file : c.files) {
            // A leading "!" leaves the file unmade, so its dates cannot be read.
            const bool make = file.front() != '!';
            const std::string relative = make ? file : file.substr(1);
            paths.push_back(home.path(relative));
            if (make) {
                home.file(relative, 10);
                // Dates are taken in order, one per made file; a file without one is set to `old`.
                const Date date = dateIndex < c.dates.size() ? c.dates[dateIndex++] : old;
                test::TestHome::setDates(paths.back(), date, date);
            }
        }
        EXPECT_EQ(DuplicateScanner::chooseKeeper(paths, home.home()), home.path(c.keeper)) << c.name;
    }
}

// Music is a permanent place and the Downloads name carries "(2)", so both other copies name
// Music/song.mp3.
TEST(DuplicateScanner, ThreeCopiesGiveTwoItemsNamingTheSameKeeper) {
    test::TestHome home;
    const std::string bytes = content(700 * KiB, 4);
    home.fileWithText("Desktop/song.mp3", bytes);
    home.fileWithText("Music/song.mp3", bytes);
    home.fileWithText("Downloads/song (2).mp3", bytes);

    const auto items = DuplicateScanner().scan(contextFor(home));
    ASSERT_EQ(items.size(), 2u);
    for (const ScanItem& item : items) {
        EXPECT_EQ(item.reason, "Identical to ~/Music/song.mp3 (kept)");
    }
    const std::vector<std::string> paths = itemPaths(items);
    const std::set<std::string> offered(paths.begin(), paths.end());
    EXPECT_EQ(offered,
              (std::set<std::string>{home.path("Desktop/song.mp3"), home.path("Downloads/song (2).mp3")}));
}

TEST(DuplicateScanner, EqualSizeWithDifferentFirst64KiBIsNeverHashedWhole) {
    test::TestHome home;
    std::string first = content(1024 * KiB, 5);
    std::string second = first;
    second[100] = static_cast<char>(second[100] ^ 0x55); // inside the first 64 KiB
    std::string third = first;
    third.back() = static_cast<char>(third.back() ^ 0x55); // same prefix, different last byte
    home.fileWithText("Documents/one.bin", first);
    home.fileWithText("Documents/two.bin", second);
    home.fileWithText("Documents/three.bin", third);

    std::mutex lock;
    std::vector<std::pair<std::string, bool>> hashed;
    // The observer is called from several threads, hence the lock, and the sort before comparing.
    DuplicateScanner::setHashObserverForTesting([&](const std::string& path, bool whole) {
        std::lock_guard guard(lock);
        hashed.emplace_back(FS::lastComponent(path), whole);
    });
    const auto items = DuplicateScanner().scan(contextFor(home));
    DuplicateScanner::setHashObserverForTesting({});

    EXPECT_TRUE(items.empty());
    std::sort(hashed.begin(), hashed.end());
    const std::vector<std::pair<std::string, bool>> expected{
        {"one.bin", false}, {"one.bin", true}, {"three.bin", false}, {"three.bin", true}, {"two.bin", false}};
    EXPECT_EQ(hashed, expected);
}

// With the second argument at 1, even the 10-byte files form sets. A file no longer than
// prefixBytes is read once, since its beginning is its whole, while one byte more makes two reads.
// With 70 copies the group is too large to hold: the copies are read twice while z.bin, already
// told apart by its beginning, is read once.
TEST(DuplicateScanner, FilesNoLongerThanThePrefixAreReadOnceAndStillComparedWhole) {
    struct Case {
        std::int64_t size;
        std::size_t copies;    // identical files "a0.bin" …, beside "z.bin", which differs in its last byte
        std::size_t copyReads; // times the observer hears of each copy
        std::size_t lookAlikeReads;
    };
    const Case cases[] = {
        {10, 2, 1, 1},
        {20 * KiB, 3, 1, 1},
        {DuplicateScanner::prefixBytes, 2, 1, 1},     // the prefix is the whole file
        {DuplicateScanner::prefixBytes + 1, 2, 2, 2}, // one byte more: the beginning, then the whole
        // Too many to hold at once: read as larger files are, the look-alike left at its beginning.
        {DuplicateScanner::prefixBytes, 70, 2, 1},
    };
    for (const Case& c : cases) {
        test::TestHome home;
        const std::string bytes = content(c.size, 40);
        for (std::size_t i = 0; i < c.copies; ++i) {
            home.fileWithText("Documents/a" + std::to_string(i) + ".bin", bytes);
        }
        home.fileWithText("Documents/z.bin", flipped(bytes, bytes.size() - 1));

        std::mutex lock;
        std::map<std::string, std::size_t> reads;
        DuplicateScanner::setHashObserverForTesting([&](const std::string& path, bool) {
            std::lock_guard guard(lock);
            ++reads[FS::lastComponent(path)];
        });
        const auto items = DuplicateScanner(std::nullopt, 1).scan(contextFor(home));
        DuplicateScanner::setHashObserverForTesting({});

        // Every copy but the one that stays (of equal paths, the one found first), naming it; never z.
        std::set<std::string> offered;
        for (const ScanItem& item : items) {
            offered.insert(FS::lastComponent(*item.path()));
            // Every item of the one set names the same kept copy.
            EXPECT_EQ(item.keptCopy, items.front().keptCopy) << c.size << " bytes, " << c.copies << " copies";
        }
        EXPECT_EQ(offered.size(), c.copies - 1) << c.size << " bytes, " << c.copies << " copies";
        EXPECT_FALSE(offered.contains("z.bin")) << c.size << " bytes, " << c.copies << " copies";
        if (!items.empty()) {
            EXPECT_FALSE(offered.contains(FS::lastComponent(*items.front().keptCopy)));
            EXPECT_NE(FS::lastComponent(*items.front().keptCopy), "z.bin");
        }
        // Every file, z.bin included, is heard at least once.
        ASSERT_EQ(reads.size(), c.copies + 1) << c.size << " bytes, " << c.copies << " copies";
        for (const auto& [name, count] : reads) {
            EXPECT_EQ(count, name == "z.bin" ? c.lookAlikeReads : c.copyReads)
                << name << ", " << c.size << " bytes, " << c.copies << " copies";
        }
    }
}

TEST(DuplicateScanner, AGroupSplitsIntoTwoSetsAtItsLastChunk) {
    test::TestHome home;
    // 2048 KiB + 100 bytes is two whole 1 MiB chunks and a 100-byte third.
    const std::string a = content(2048 * KiB + 100, 30); // three chunks, the last of 100 bytes
    const std::string b = flipped(a, a.size() - 1);
    home.fileWithText("Documents/a.bin", a);
    home.fileWithText("Documents/a-twin.bin", a);
    home.fileWithText("Documents/b.bin", b);
    home.fileWithText("Documents/b-twin.bin", b);
    home.fileWithText("Documents/c.bin", flipped(a, a.size() - 2)); // like no other

    std::mutex lock;
    std::vector<std::int64_t> chunks;
    const ComparisonSeams seams([&](std::int64_t offset) {
        std::lock_guard guard(lock);
        chunks.push_back(offset);
    });
    const auto items = DuplicateScanner().scan(contextFor(home));

    EXPECT_EQ(itemReasons(items),
              (std::map<std::string, std::string>{
                  {home.path("Documents/a-twin.bin"), "Identical to ~/Documents/a.bin (kept)"},
                  {home.path("Documents/b-twin.bin"), "Identical to ~/Documents/b.bin (kept)"},
              }));
    // The hook hears the offsets 1 MiB and 2 MiB; the split into {a, a-twin} and {b, b-twin}, with
    // c dropped, happens only in the last 100-byte chunk.
    EXPECT_EQ(chunks, (std::vector<std::int64_t>{1024 * KiB, 2048 * KiB}));
}

// x.bin's three copies and y.bin's two are all 1536 KiB long, so they form one size group of five,
// above the cap of three. That group is told apart by digests, without the chunk hook; only the
// 2560 KiB p pair is read side by side, at 1 MiB and 2 MiB.
TEST(DuplicateScanner, AGroupLargerThanTheDescriptorCapIsToldApartByDigests) {
    test::TestHome home;
    const std::string x = content(1536 * KiB, 31);
    const std::string y = flipped(x, 1200 * KiB); // differs in the second chunk
    const std::string p = content(2560 * KiB, 32);
    for (const char* name : {"x.bin", "xx1.bin", "xx2.bin"}) {
        home.fileWithText(std::string("Documents/") + name, x);
    }
    home.fileWithText("Documents/y.bin", y);
    home.fileWithText("Documents/yy1.bin", y);
    home.fileWithText("Documents/p.bin", p);
    home.fileWithText("Documents/pp1.bin", p);

    std::mutex lock;
    std::vector<std::int64_t> chunks;
    const ComparisonSeams seams(
        [&](std::int64_t offset) {
            std::lock_guard guard(lock);
            chunks.push_back(offset);
        },
        3);
    const auto items = DuplicateScanner().scan(contextFor(home));

    EXPECT_EQ(itemReasons(items),
              (std::map<std::string, std::string>{
                  {home.path("Documents/xx1.bin"), "Identical to ~/Documents/x.bin (kept)"},
                  {home.path("Documents/xx2.bin"), "Identical to ~/Documents/x.bin (kept)"},
                  {home.path("Documents/yy1.bin"), "Identical to ~/Documents/y.bin (kept)"},
                  {home.path("Documents/pp1.bin"), "Identical to ~/Documents/p.bin (kept)"},
              }));
    // Only the pair, within the cap, was read side by side; the five were digested.
    EXPECT_EQ(chunks, (std::vector<std::int64_t>{1024 * KiB, 2048 * KiB}));
}

TEST(DuplicateScanner, AMemberThatChangesDuringTheComparisonLeavesTheGroup) {
    struct Case {
        std::string name;
        std::function<void(const std::string& path)> change;
    };
    // Each case changes ccc.bin once, in a different way: it shrinks, grows, disappears, is
    // swapped for a new file with the same bytes, or is rewritten in place at offset 0.
    const Case cases[] = {
        {"shrinks",
         [](const std::string& path) {
             ASSERT_EQ(::truncate(path.c_str(), 1536 * KiB), 0);
         }},
        {"grows",
         [](const std::string& path) {
             std::ofstream(path, std::ios::app) << "more";
         }},
        {"vanishes",
         [](const std::string& path) {
             ASSERT_EQ(::unlink(path.c_str()), 0);
         }},
        {"is replaced",
         [](const std::string& path) {
             const std::string other = path + ".new";
             std::filesystem::copy_file(path, other);
             ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
         }},
        {"is rewritten in place",
         [](const std::string& path) {
             const int fd = ::open(path.c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             EXPECT_EQ(::pwrite(fd, "!", 1, 0), 1);
             ::close(fd);
         }},
    };
    for (const Case& c : cases) {
        test::TestHome home;
        const std::string bytes = content(2560 * KiB, 33);
        for (const char* name : {"a.bin", "bb.bin", "ccc.bin"}) {
            test::TestHome::setAge(home.fileWithText(std::string("Documents/") + name, bytes), 48h);
        }
        std::atomic<bool> changed{false};
        const ComparisonSeams seams([&](std::int64_t) {
            // exchange makes the change happen at the first chunk only, however many threads reach
            // the hook.
            if (!changed.exchange(true)) {
                c.change(home.path("Documents/ccc.bin"));
            }
        });
        const auto items = DuplicateScanner().scan(contextFor(home));

        EXPECT_TRUE(changed) << c.name;
        // In every case ccc.bin leaves the set and the remaining two still pair, with a.bin, the
        // shorter path, kept.
        EXPECT_EQ(itemReasons(items),
                  (std::map<std::string, std::string>{
                      {home.path("Documents/bb.bin"), "Identical to ~/Documents/a.bin (kept)"},
                  }))
            << c.name;
    }
}

TEST(DuplicateScanner, AFileReplacedBetweenWalkAndReadNeverJoinsASet) {
    // Whether a file is read in two goes (its beginning, then its whole) or once (no longer than the
    // beginning): one replaced as it is about to be read, or one written to once it has been read, never
    // joins a set.
    enum class Change { replaceCcc, writeFirstReadOnceThreeAreTold };
    struct Case {
        std::int64_t size;
        Change change;
    };
    const Case cases[] = {
        {600 * KiB, Change::replaceCcc},
        {20 * KiB, Change::replaceCcc},
        {600 * KiB, Change::writeFirstReadOnceThreeAreTold},
        {20 * KiB, Change::writeFirstReadOnceThreeAreTold},
    };
    for (const Case& c : cases) {
        test::TestHome home;
        const std::string bytes = content(c.size, 34);
        for (const char* name : {"a.bin", "bb.bin", "ccc.bin"}) {
            test::TestHome::setAge(home.fileWithText(std::string("Documents/") + name, bytes), 48h);
        }
        const std::string replaced = home.path("Documents/ccc.bin");
        std::mutex lock;
        std::vector<std::string> told;
        std::atomic<bool> done{false};
        DuplicateScanner::setHashObserverForTesting([&](const std::string& path, bool) {
            std::lock_guard guard(lock);
            told.push_back(path);
            // Swapping in a copy keeps the bytes but makes another file, so only a check of the
            // file's identity can notice it.
            if (c.change == Change::replaceCcc && path == replaced && !done.exchange(true)) {
                std::filesystem::copy_file(path, path + ".new");
                std::filesystem::rename(path + ".new", path); // the same bytes, another file
            } else if (c.change == Change::writeFirstReadOnceThreeAreTold && told.size() == 3 &&
                       !done.exchange(true)) {
                const int fd = ::open(told.front().c_str(), O_WRONLY);
                // ASSERT inside the lambda returns only from the lambda, not from the test.
                ASSERT_GE(fd, 0);
                EXPECT_EQ(::pwrite(fd, bytes.data(), 1, 0), 1); // the same byte, written again
                ::close(fd);
            }
        });
        const auto items = DuplicateScanner(std::nullopt, 1).scan(contextFor(home));
        DuplicateScanner::setHashObserverForTesting({});

        EXPECT_TRUE(done) << c.size;
        std::map<std::string, std::string> expected{
            {home.path("Documents/bb.bin"), "Identical to ~/Documents/a.bin (kept)"}};
        if (c.change == Change::writeFirstReadOnceThreeAreTold) {
            // The two others are a set, of which the shorter path stays.
            std::vector<std::string> others;
            for (const char* name : {"a.bin", "bb.bin", "ccc.bin"}) {
                if (home.path(std::string("Documents/") + name) != told.front()) {
                    others.push_back(name);
                }
            }
            expected = {
                {home.path("Documents/" + others[1]), "Identical to ~/Documents/" + others[0] + " (kept)"}};
        }
        EXPECT_EQ(itemReasons(items), expected) << c.size;
    }
}

// Skipped: node_modules, Library, .Trash, .git and every dot name, and packages whose extension
// matches in any case (.APP, .Framework). Library is matched by case, so the lowercase folder is
// entered. Neither a file link nor a folder link is followed, leaving just two candidates and one
// item.
TEST(DuplicateScanner, SkippedFoldersPackagesHiddenNamesAndLinksAreNeverLookedAt) {
    test::TestHome home;
    const std::string bytes = content(600 * KiB, 6);
    const std::string skipped[] = {
        "Documents/node_modules/x.bin", "Documents/Library/x.bin",         "Documents/.Trash/x.bin",
        "Documents/.git/x.bin",         "Documents/.hidden/x.bin",         "Documents/.x.bin",
        "Documents/Tool.APP/x.bin",     "Documents/A.photoslibrary/x.bin", "Documents/B.Framework/x.bin",
    };
    for (const std::string& relative : skipped) {
        home.fileWithText(relative, bytes);
    }
    const std::string kept = home.fileWithText("Documents/library/x.bin", bytes); // lower case: entered
    const std::string plain = home.fileWithText("Documents/keep.bin", bytes);
    home.symlink("Documents/link.bin", plain);
    home.symlink("Documents/linked-folder", home.path("Documents/node_modules"));

    std::vector<std::string> found;
    for (const auto& candidate : DuplicateScanner().files(contextFor(home))) {
        found.push_back(candidate.path);
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{plain, kept}));
    EXPECT_EQ(DuplicateScanner().scan(contextFor(home)).size(), 1u);
}

TEST(DuplicateScanner, RootsAreNormalisedOrTakenRelativeToHome) {
    test::TestHome home;
    const std::string bytes = content(600 * KiB, 7);
    home.fileWithText("Projects/a.bin", bytes);
    home.fileWithText("Projects/sub/b.bin", bytes);
    home.symlink("LinkToProjects", home.path("Projects"));
    struct Case {
        std::vector<std::string> roots;
        std::size_t candidates;
    };
    // Roots may use ~, be relative to home, hold ".." or a trailing slash, or be absolute. Missing
    // roots, roots that are links, and an empty list all give nothing.
    const Case cases[] = {
        {{"~/Projects"}, 2},
        {{"Projects"}, 2},
        {{"~/Documents/../Projects/"}, 2},
        {{home.path("Projects")}, 2},
        {{"Nope", "~/Nope"}, 0},
        {{"LinkToProjects", "~/LinkToProjects"}, 0},
        {{}, 0},
    };
    for (const Case& c : cases) {
        const DuplicateScanner scanner(c.roots);
        EXPECT_EQ(scanner.files(contextFor(home)).size(), c.candidates) << ::testing::PrintToString(c.roots);
        // Each pair of candidates is one set, so half as many items.
        EXPECT_EQ(scanner.scan(contextFor(home)).size(), c.candidates / 2)
            << ::testing::PrintToString(c.roots);
    }
}

TEST(DuplicateScanner, WalkTakesTheLastRootFirstAndFilesBeforeSubfolders) {
    test::TestHome home;
    home.file("A/a.bin", 1);
    home.file("B/b.bin", 1);
    home.file("B/sub/c.bin", 1);
    const DuplicateScanner scanner({{"A", "B"}}, 1);
    std::vector<std::string> order;
    for (const auto& candidate : scanner.files(contextFor(home))) {
        order.push_back(FS::lastComponent(candidate.path));
    }
    // B, the last root, comes first, and within B its file comes before the subfolder's.
    EXPECT_EQ(order, (std::vector<std::string>{"b.bin", "c.bin", "a.bin"}));
}

TEST(DuplicateScanner, HardLinksAndTheSameFileReachedTwiceGiveNoItem) {
    test::TestHome home;
    const std::string bytes = content(600 * KiB, 8);
    const std::string original = home.fileWithText("Documents/a.bin", bytes);
    ASSERT_EQ(::link(original.c_str(), home.path("Documents/a-link.bin").c_str()), 0);
    // Two hard-linked names are one file, so neither the pair nor the folder reached three ways
    // gives an item.
    EXPECT_TRUE(DuplicateScanner().scan(contextFor(home)).empty());
    EXPECT_TRUE(DuplicateScanner(std::vector<std::string>{"Documents", "~/Documents", home.path("Documents")})
                    .scan(contextFor(home))
                    .empty());

    // A real copy beside the two links is offered once, never the file that stays.
    const std::string copy = home.fileWithText("Downloads/a.bin", bytes);
    // The linked file in Documents stays, so only the Downloads copy is offered.
    const auto items = DuplicateScanner().scan(contextFor(home));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].path(), copy);
}

std::int64_t allocatedBytes(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    // st_blocks counts 512-byte units, so this is the space the file actually takes on disk.
    return static_cast<std::int64_t>(info.st_blocks) * 512;
}

// A file with two names (a hard link) beside a copy: the file goes only with both its names, whose items
// add up to the space it takes, so that a clean of what is offered frees what was said; a file with a name
// outside the folders searched is never offered, since removing the names found would free nothing. The
// copy that stays is chosen among all the names.
// A folder reached through two roots shows a name of a file twice: that is still one name found, so a file
// with another name outside the folders searched is not offered.
TEST(DuplicateScanner, ANameReachedTwiceIsOneNameFound) {
    // The default roots leave Library out, so the hard link there is a name outside the search,
    // and the file it names cannot be offered. The Documents name reached twice still counts once.
    test::TestHome home;
    const std::string bytes = content(600 * KiB, 22);
    const std::string file = home.fileWithText("Documents/movie.bin", bytes);
    home.folder("Library");
    ASSERT_EQ(::link(file.c_str(), home.path("Library/movie.bin").c_str()), 0);
    home.fileWithText("Pictures/movie.bin", bytes);
    EXPECT_TRUE(DuplicateScanner(std::vector<std::string>{"Documents", "~/Documents", "Pictures"})
                    .scan(contextFor(home))
                    .empty());
}

TEST(DuplicateScanner, AFileWithSeveralNamesGoesWithAllOfThemOrNotAtAll) {
    struct Case {
        const char* label;
        std::vector<std::string> names; // of one file, the first written, the others linked to it
        std::string copy;               // a copy of its content, a file of one name
        std::vector<std::string> offered;
        std::string kept;
    };
    // In the third case the file's Music name is preferred as keeper, so the separate copy in
    // Documents is the one offered.
    const Case cases[] = {
        {"both names found, the copy stays",
         {"Documents/movie.bin", "Downloads/movie.bin"},
         "Pictures/movie.bin",
         {"Documents/movie.bin", "Downloads/movie.bin"},
         "Pictures/movie.bin"},
        {"one name outside the folders searched",
         {"Documents/movie.bin", "Library/movie.bin"},
         "Pictures/movie.bin",
         {},
         ""},
        {"a name of the linked file stays",
         {"Music/movie.bin", "Downloads/movie.bin"},
         "Documents/movie.bin",
         {"Documents/movie.bin"},
         "Music/movie.bin"},
    };
    for (const Case& c : cases) {
        test::TestHome home;
        const std::string bytes = content(600 * KiB, 21);
        const std::string file = home.fileWithText(c.names[0], bytes);
        for (std::size_t n = 1; n < c.names.size(); ++n) {
            // Only the first name was written through fileWithText; each further name's folder is
            // made here before link().
            home.folder(FS::parentPath(c.names[n]));
            ASSERT_EQ(::link(file.c_str(), home.path(c.names[n]).c_str()), 0) << c.label;
        }
        home.fileWithText(c.copy, bytes);
        // Both names share one allocation, so the space of the first offered name is what the
        // items must add up to.
        const std::int64_t space = allocatedBytes(home.path(c.offered.empty() ? c.copy : c.offered[0]));

        const auto items = DuplicateScanner().scan(contextFor(home));
        std::vector<std::string> offered;
        std::int64_t said = 0;
        for (const ScanItem& item : items) {
            offered.push_back(item.path()->substr(home.home().size() + 1));
            said += item.size;
            EXPECT_EQ(item.keptCopy, home.path(c.kept)) << c.label;
            EXPECT_EQ(item.reason, "Identical to ~/" + c.kept + " (kept)") << c.label;
        }
        std::sort(offered.begin(), offered.end());
        EXPECT_EQ(offered, c.offered) << c.label;
        if (items.empty()) {
            continue;
        }
        EXPECT_EQ(said, space) << c.label;
        // Deleting what was offered must free exactly what the items said, leave the kept file in
        // place, and leave nothing to offer on a second scan.
        const CleanReport report = Cleaner(home.paths(), AppConfig{})
                                       .clean(items, TriggerSource::manual(), false, Disposal::deleteNow);
        EXPECT_TRUE(report.failures.empty()) << c.label;
        EXPECT_EQ(report.freedBytes, said) << c.label;
        for (const std::string& name : c.offered) {
            EXPECT_FALSE(FS::exists(home.path(name))) << c.label << ": " << name;
        }
        EXPECT_TRUE(FS::isRegularFile(home.path(c.kept))) << c.label;
        EXPECT_TRUE(DuplicateScanner().scan(contextFor(home)).empty()) << c.label;
    }
}

// A sparse copy holds less than its length: its item counts the space its removal frees.
TEST(DuplicateScanner, ASparseCopyCountsItsAllocationNotItsLength) {
    test::TestHome home;
    const std::string beginning = content(64 * KiB, 22);
    for (const char* name : {"Documents/disk.img", "Downloads/disk.img"}) {
        const std::string path = home.fileWithText(name, beginning);
        // Truncating to 4 MiB after 64 KiB of writes leaves a hole, so the file's length far
        // exceeds the blocks it takes.
        ASSERT_EQ(::truncate(path.c_str(), 4 * 1024 * KiB), 0);
    }
    const auto items = DuplicateScanner().scan(contextFor(home));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].path(), home.path("Downloads/disk.img"));
    EXPECT_EQ(items[0].size, allocatedBytes(home.path("Downloads/disk.img")));
    EXPECT_LT(items[0].size, 4 * 1024 * KiB);
}

TEST(DuplicateScanner, FilesThatCannotBeReadNeverJoinASet) {
    test::TestHome home;
    home.folder("Documents");
    ASSERT_EQ(::mkfifo(home.path("Documents/p1").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo(home.path("Documents/p2").c_str(), 0644), 0);
    home.fileWithText("Documents/e1", "");
    home.fileWithText("Documents/e2", "");
    // A floor of 0 lets the two empty files form a set; the pipes are never read.
    const auto items = DuplicateScanner(std::nullopt, 0).scan(contextFor(home));
    ASSERT_EQ(items.size(), 1u); // the two empty files; the pipes are not read
    EXPECT_EQ(FS::lastComponent(*items[0].path()).front(), 'e');
}

TEST(DuplicateScanner, ItemsComeLargestFirst) {
    test::TestHome home;
    const std::int64_t sizes[] = {520 * KiB, 900 * KiB, 700 * KiB};
    int seed = 10;
    for (std::int64_t size : sizes) {
        const std::string bytes = content(size, seed++);
        home.fileWithText("Documents/k" + std::to_string(size) + ".bin", bytes);
        home.fileWithText("Downloads/k" + std::to_string(size) + ".bin", bytes);
    }
    const auto items = DuplicateScanner().scan(contextFor(home));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].size, 900 * KiB);
    EXPECT_EQ(items[1].size, 700 * KiB);
    EXPECT_EQ(items[2].size, 520 * KiB);
}

TEST(DuplicateScanner, CancellationDuringTheWalkGivesNothingAndBetweenGroupsWhatIsDone) {
    test::TestHome home;
    // One folder, two size groups: the walk asks once, then once before each group.
    home.fileWithText("Documents/a1.bin", content(600 * KiB, 20));
    home.fileWithText("Documents/a2.bin", content(600 * KiB, 20));
    home.fileWithText("Documents/b1.bin", content(800 * KiB, 21));
    home.fileWithText("Documents/b2.bin", content(800 * KiB, 21));
    struct Case {
        int cancelFromCall; // isCancelled answers true from this call on (1-based)
        std::size_t items;
    };
    // The first call comes during the walk and the next two before each group: cancelling at call
    // 1 or 2 gives nothing, at 3 the first group's item, and at 4 both items.
    const Case cases[] = {{1, 0}, {2, 0}, {3, 1}, {4, 2}};
    for (const Case& c : cases) {
        std::atomic<int> calls{0};
        // The counter is atomic because the predicate may be called from several threads.
        const auto items = DuplicateScanner(std::vector<std::string>{"Documents"}).scan(contextFor(home, [&] {
            return ++calls >= c.cancelFromCall;
        }));
        EXPECT_EQ(items.size(), c.items) << "cancelled from call " << c.cancelFromCall;
    }
}

TEST(DuplicateScanner, ReportsEveryFolderItEnters) {
    test::TestHome home;
    home.folder("Documents/sub");
    std::mutex lock;
    std::vector<std::string> reported;
    ScanContext context = contextFor(home);
    context.report = [&](CleanCategory category, const std::string& path) {
        std::lock_guard guard(lock);
        EXPECT_EQ(category, CleanCategory::duplicates);
        reported.push_back(path);
    };
    // Report is called once for each folder entered, the root first, always with the duplicates
    // category.
    DuplicateScanner(std::vector<std::string>{"Documents"}).scan(context);
    EXPECT_EQ(reported, (std::vector<std::string>{home.path("Documents"), home.path("Documents/sub")}));
}

} // namespace
} // namespace vz
