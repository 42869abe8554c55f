/*
 * Exercises the platform layer, using a throwaway home from test::TestHome for every test that
 * touches files: moving, removing and trashing items, giving heap memory back, rewriting and
 * comparing path text, looking up items in a remembered folder, running loops across threads, and
 * clamping arithmetic. The file tests check the disk after each call, so they cover both what a
 * call returns and what it leaves behind. The two heap tests read glibc's own counters and the
 * process's resident pages, so they skip on other allocators and under address or thread
 * sanitizers.
 */
#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Base/ParallelFor.hpp"
#include "VoradezEdad/Base/Saturating.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Platform/FileOps.hpp"
#include "VoradezEdad/Platform/Heap.hpp"
#include "VoradezEdad/Platform/PathText.hpp"
#include "VoradezEdad/Platform/Trash.hpp"
#include "VoradezEdad/Platform/VerifiedFolder.hpp"

#include "Support/TestHome.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vz;

TEST(FileOps, MoveNeverReplacesWhatIsThere) {
    test::TestHome home;
    const std::string a = home.fileWithText("a.txt", "A");
    const std::string b = home.fileWithText("b.txt", "B");
    // b.txt is already there, so the move throws and a.txt stays where it was.
    EXPECT_THROW(FileOps::moveItem(a, b), Error);
    EXPECT_TRUE(FS::exists(a));
    const std::string emptyFolder = home.folder("empty");
    // An empty folder at the destination still counts as occupied, so moving "other" onto it
    // throws too.
    EXPECT_THROW(FileOps::moveItem(home.folder("other"), emptyFolder), Error);
    FileOps::moveItem(a, home.path("c.txt"));
    EXPECT_FALSE(FS::exists(a));
    EXPECT_TRUE(FS::exists(home.path("c.txt")));
}

TEST(FileOps, RemoveTakesLinksNotTheirTargets) {
    test::TestHome home;
    // The 100-byte file sits in "keep", which "junk/link" points at, so removing "junk" must not
    // reach it.
    const std::string target = home.file("keep/big.bin", 100);
    const std::string link = home.symlink("junk/link", home.path("keep"));
    home.file("junk/inner/x", 10);
    FileOps::removeItem(home.path("junk"));
    EXPECT_FALSE(FS::exists(link));
    EXPECT_TRUE(FS::exists(target));
    // Removing a path that is no longer there throws rather than passing quietly.
    EXPECT_THROW(FileOps::removeItem(home.path("junk")), Error);
}

TEST(FileOps, ALinkNamedWithATrailingSlashIsTheLinkItself) {
    test::TestHome home;
    const std::string target = home.file("keep/big.bin", 100);
    const std::string link = home.symlink("junk/link", home.path("keep"));
    // Plain path resolution would follow a name with trailing slashes into the folder it points
    // at; removeItem still takes the link entry itself.
    FileOps::removeItem(link + "//");
    EXPECT_FALSE(FS::exists(link));
    EXPECT_TRUE(FS::exists(target));
}

TEST(Trash, MovesIntoTheHomeTrashWithUniqueNames) {
    test::TestHome home;
    // Each file of the same name lands in home/.Trash; a clash gets " 2", then " 3", put before
    // the extension, and a name with no extension keeps its bare form.
    const std::string first = Trash::moveToTrash(home.fileWithText("Downloads/report.pdf", "1"), home.home());
    const std::string second =
        Trash::moveToTrash(home.fileWithText("Downloads/report.pdf", "2"), home.home());
    const std::string third = Trash::moveToTrash(home.fileWithText("Downloads/report.pdf", "3"), home.home());
    const std::string noExtension =
        Trash::moveToTrash(home.fileWithText("Downloads/README", "r"), home.home());
    EXPECT_EQ(first, home.path(".Trash/report.pdf"));
    EXPECT_EQ(second, home.path(".Trash/report 2.pdf"));
    EXPECT_EQ(third, home.path(".Trash/report 3.pdf"));
    EXPECT_EQ(noExtension, home.path(".Trash/README"));
    EXPECT_FALSE(FS::exists(home.path("Downloads/report.pdf")));
    // A source that does not exist makes moveToTrash throw.
    EXPECT_THROW(Trash::moveToTrash(home.path("Downloads/missing"), home.home()), Error);
}

namespace {

// Unused where the test below is skipped (sanitizer builds).
[[maybe_unused]] long residentPages() {
    // The file's first two fields are the total size and the resident size, both in pages; if it
    // cannot be read, both stay 0.
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident;
}

} // namespace

// Many small blocks freed below one still in use stay with the allocator until they are handed back.
TEST(Heap, GivesFreedPagesBackToTheSystem) {
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "only glibc's own allocator keeps freed pages";
#else
    constexpr std::size_t blockSize = 4000;
    // 16,000 blocks of 4000 bytes each come to 64,000,000 bytes.
    constexpr std::size_t blocks = 16'000; // 64 MB, each block small enough to come from the heap
    std::vector<std::unique_ptr<char[]>> held;
    held.reserve(blocks);
    for (std::size_t k = 0; k < blocks; ++k) {
        held.emplace_back(new char[blockSize]);
        // Writing to every block makes its pages resident, so freeing them later can show up in
        // the resident count.
        std::fill_n(held.back().get(), blockSize, static_cast<char>(k));
    }
    // The newest block, nearest the heap's top, stays: the others are freed below it, where the allocator
    // keeps them.
    const std::unique_ptr<char[]> pin = std::move(held.back());
    // Every block but the pinned one is freed here, and the freed memory is still counted as
    // resident until it is handed back.
    held.clear();
    const long before = residentPages();
    Heap::returnFreed();
    const long after = residentPages();
    const long page = ::sysconf(_SC_PAGESIZE);
    // returnFreed must cut resident memory by more than 32 MiB, half of the roughly 64 MB freed;
    // the counts are in pages, so they are multiplied by the page size.
    EXPECT_GT((before - after) * page, 32L * 1024 * 1024) << before << " pages before, " << after << " after";
    // The pinned block still holds its fill value, (blocks - 1) cast to char, so trimming left
    // memory still in use untouched.
    EXPECT_EQ(pin[0], static_cast<char>(blocks - 1));
#endif
}

// Once a large block is freed, glibc would serve the next few megabytes from its heap, and keep them there.
TEST(Heap, LargeBlocksComeFromTheSystemAfterALargeFree) {
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "only glibc's own allocator moves its limits";
#else
    // After this call, a large request must be mapped on its own, even right after a large block
    // was freed.
    Heap::giveLargeBlocksBackAtOnce();
    // More than all the free memory the heap holds, so that no free chunk left by the tests run before
    // this one can serve it: only the heap's limit decides where it comes from.
    const std::size_t size = std::max<std::size_t>(4 * 1024 * 1024, mallinfo2().fordblks + 1024 * 1024);
    // A block 12 MiB larger than size is made, touched and freed within this one statement, since
    // the temporary unique_ptr dies at its end.
    std::fill_n(std::make_unique<char[]>(size + 12 * 1024 * 1024).get(), 1024, 'x');
    const std::size_t before = mallinfo2().hblkhd;
    const auto next = std::make_unique<char[]>(size);
    // hblkhd counts the bytes in separately mapped blocks, so growth of at least size shows that
    // next did not come from the heap.
    EXPECT_GE(mallinfo2().hblkhd, before + size);
    // make_unique<char[]> value-initialises the array, so its first byte reads 0.
    EXPECT_EQ(next[0], 0);
#endif
}

TEST(PathText, StandardizeAndResolve) {
    // A ".." above the root stays at the root, while a relative path keeps a leading "..".
    EXPECT_EQ(PathText::standardize("/a/../../b/"), "/b");
    EXPECT_EQ(PathText::standardize("a/../../b"), "../b");
    // A path that does not exist resolves to nullopt, not to its own text.
    EXPECT_EQ(PathText::resolveLinks("/definitely/not/here"), std::nullopt);
    test::TestHome home;
    home.folder("real");
    home.symlink("alias", home.path("real"));
    EXPECT_EQ(PathText::resolveLinks(home.path("alias")), home.path("real"));
}

// A path already in standard form comes back as it is; one with an empty, "." or ".." component or a
// trailing "/" anywhere is rewritten, however close it comes to a standard one.
TEST(PathText, StandardizeRewritesEveryNonStandardComponent) {
    struct Case {
        const char* path;
        const char* standard;
    };
    // Names such as "..x" and "x.." are plain components, not ways up, and stay unchanged.
    const Case cases[] = {
        {"/", "/"},         {"/a/b", "/a/b"}, {"a/b", "a/b"},    {"/.hidden/..x/x..", "/.hidden/..x/x.."},
        {"/a/./b", "/a/b"}, {"/a/.", "/a"},   {"./a", "a"},      {".", "."},
        {"..", ".."},       {"/..", "/"},     {"/a/b/..", "/a"}, {"/a/../b", "/b"},
        {"../a", "../a"},   {"//a", "/a"},    {"/a//b", "/a/b"}, {"/a/b/", "/a/b"},
        {"a/", "a"},        {"///", "/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PathText::standardize(c.path), c.standard) << c.path;
    }
}

TEST(PathText, InsideIsByWholeComponentsAndNothingIsInsideItself) {
    struct Case {
        const char* path;
        const char* folder;
        bool inside;
        bool equalOrInside;
    };
    // Containment goes by whole components: "/ab" is not in "/a", a folder is not inside itself
    // but passes equalOrInside, and an empty folder holds any absolute path.
    const Case cases[] = {
        {"/a/b", "/a", true, true},       {"/a/b", "/a/", true, true}, {"/a/b/c", "/a", true, true},
        {"/ab", "/a", false, false},      {"/a", "/a", false, true},   {"/a/", "/a/", false, true},
        {"/a", "/a/b", false, false},     {"/x", "/", true, true},     {"/", "/", false, true},
        {"relative", "/a", false, false}, {"/a/b", "", true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PathText::isInside(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
        EXPECT_EQ(PathText::equalOrInside(c.path, c.folder), c.equalOrInside) << c.path << " in " << c.folder;
    }
}

TEST(PathText, TrailingSlashesGoButTheRootStays) {
    // The root keeps its single slash, "//" collapses to it, and an empty path stays empty.
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b/", "/a/b"}, {"/a//", "/a"}, {"/", "/"}, {"//", "/"}, {"a/", "a"}, {"", ""}, {"/a", "/a"},
    };
    for (const auto& [path, trimmed] : cases) {
        EXPECT_EQ(PathText::withoutTrailingSlashes(path), trimmed) << path;
    }
}

// A place spells its folder and path as join puts its parts together, and knows its folder by that
// spelling alone.
TEST(PathText, APlaceSpellsItsPathAsJoinDoes) {
    const char* roots[] = {"/", "/a", "/a/", "/Users/ann", ""};
    const char* ways[] = {"", "b", "b/c", "/b"};
    const char* names[] = {"x", "", "file name.txt"};
    // 5 roots, 4 ways and 3 names give 60 places, each checked against join.
    for (const char* root : roots) {
        for (const char* way : ways) {
            for (const char* name : names) {
                ItemPlace place;
                place.root = root;
                place.way = way;
                place.name = name;
                const std::string folder = PathText::join(root, way);
                const std::string where = std::string(root) + " + " + way + " + " + name;
                EXPECT_EQ(place.folder(), folder) << where;
                EXPECT_EQ(place.path(), PathText::join(folder, name)) << where;
                EXPECT_TRUE(place.isIn(folder)) << where;
                for (const std::string& other :
                     {folder + "/", folder + "x", "/" + folder, std::string("/b")}) {
                    // Every candidate is a different spelling of the folder, so isIn must refuse
                    // it; a candidate that happens to spell the folder exactly is skipped.
                    if (other != folder) {
                        EXPECT_FALSE(place.isIn(other)) << where << " in " << other;
                    }
                }
            }
        }
    }
}

// Items looked at in a batch are looked at in the folder looked at for them, even once another folder has
// taken its name: an item and the folder said to hold it are never from two different folders.
TEST(FolderLooks, AnItemIsLookedAtInTheVeryFolderLookedAtForIt) {
    test::TestHome home;
    const std::string a = home.fileWithText("Downloads/a.txt", "a");
    const std::string folder = home.path("Downloads");
    // stat fails the test if the path is missing; otherwise the ID is built from the stat result.
    const auto idOf = [](const std::string& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return FileID::of(info);
    };
    FolderLooks looks;
    struct stat item {};
    // lookIn returns the ID of the folder it looked in and fills item with the stat of the named
    // entry.
    ASSERT_EQ(looks.lookIn(folder, a, "a.txt", item), idOf(folder));
    EXPECT_EQ(FileID::of(item), idOf(a));

    // Another folder takes the name, with an item of its own.
    std::filesystem::rename(folder, home.path("Downloads.old"));
    const std::string b = home.fileWithText("Downloads/b.txt", "b");
    // The same FolderLooks still uses the first "Downloads" it saw, which holds no b.txt, so the
    // lookup comes back empty.
    EXPECT_FALSE(looks.lookIn(folder, b, "b.txt", item));
    // a.txt is found in "Downloads.old", the folder first looked at under that name.
    ASSERT_EQ(looks.lookIn(folder, a, "a.txt", item), idOf(home.path("Downloads.old")));
    EXPECT_EQ(FileID::of(item), idOf(home.path("Downloads.old/a.txt")));

    // The next batch looks at the folder that has the name now; a link to a folder is followed.
    looks.forget();
    ASSERT_EQ(looks.lookIn(folder, b, "b.txt", item), idOf(folder));
    EXPECT_EQ(FileID::of(item), idOf(b));
    home.symlink("Linked", folder);
    const std::string linked = home.path("Linked");
    // Through the "Linked" link, the folder reported is the real Downloads.
    ASSERT_EQ(looks.lookIn(linked, linked + "/b.txt", "b.txt", item), idOf(folder));
    EXPECT_EQ(FileID::of(item), idOf(b));
    // A folder that does not exist gives an empty result.
    EXPECT_FALSE(looks.lookIn(home.path("Missing"), home.path("Missing/b.txt"), "b.txt", item));
}

TEST(PathText, HomeShortensOnlyAsAWholeLeadingPath) {
    struct Case {
        const char* text;
        const char* path;
        const char* inText;
    };
    const std::string home = "/Users/ann";
    // abbreviatingHome shortens only a path that starts with the whole home path; the text form
    // also replaces the home path where it starts a path inside a sentence, as many times as it
    // appears.
    const Case cases[] = {
        {"/Users/ann/x", "~/x", "~/x"},
        {"/Users/ann", "~", "~"},
        {"/Users/anna/x", "/Users/anna/x", "/Users/anna/x"},
        {"/srv/Users/ann/x", "/srv/Users/ann/x", "/srv/Users/ann/x"},
        {"/Users/ann/Library/Caches/com.example.app/Cache.db", "~/Library/Caches/com.example.app/Cache.db",
         "~/Library/Caches/com.example.app/Cache.db"},
        {"Reading /Users/ann/Library/Mail", "Reading /Users/ann/Library/Mail", "Reading ~/Library/Mail"},
        {"Reading /Users/anna/Mail", "Reading /Users/anna/Mail", "Reading /Users/anna/Mail"},
        {"Comparing /Users/ann/a with /Users/ann/b", "Comparing /Users/ann/a with /Users/ann/b",
         "Comparing ~/a with ~/b"},
        {"/private/var/folders/xy", "/private/var/folders/xy", "/private/var/folders/xy"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PathText::abbreviatingHome(c.text, home), c.path) << c.text;
        EXPECT_EQ(PathText::abbreviatingHomeInText(c.text, home), c.inText) << c.text;
    }
    // With an empty home, nothing is shortened.
    EXPECT_EQ(PathText::abbreviatingHome("/Users/ann/x", ""), "/Users/ann/x");
}

TEST(ParallelFor, RunsEveryIterationOnceAcrossThreads) {
    constexpr std::size_t count = 1000;
    // Each index has its own atomic counter, so increments from different threads are not lost;
    // every counter must end at exactly 1.
    std::vector<std::atomic<int>> hits(count);
    parallelFor(count, [&](std::size_t i) { hits[i]++; });
    for (const auto& h : hits) {
        EXPECT_EQ(h.load(), 1);
    }
    // A count of zero must never call the body.
    parallelFor(0, [](std::size_t) { FAIL(); });
    // An Error thrown by any iteration comes back out of parallelFor.
    EXPECT_THROW(parallelFor(4,
                             [](std::size_t i) {
                                 if (i == 2) {
                                     throw Error("boom");
                                 }
                             }),
                 Error);
}

TEST(Saturating, ProductsAndSumsStopAtTheLimits) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    // 500 × 1,048,576 = 524,288,000, well within range, so it is returned exactly.
    EXPECT_EQ(saturatingMul(500, 1048576), 524288000);
    // (max/2) × 3 passes max, so the result stops at max; a single negative factor sends it to min
    // instead.
    EXPECT_EQ(saturatingMul(max / 2, 3), max);
    EXPECT_EQ(saturatingMul(max / 2, -3), min);
    EXPECT_EQ(saturatingMul(-(max / 2), -3), max);
    EXPECT_EQ(saturatingAdd(max, 1), max);
    EXPECT_EQ(saturatingAdd(min, -1), min);
}

TEST(Saturating, TruncationDropsTheFractionAndStopsAtTheLimits) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    // The fraction is dropped toward zero, so -9.99 gives -9, not -10.
    EXPECT_EQ(saturatingTruncate(9.99), 9);
    EXPECT_EQ(saturatingTruncate(-9.99), -9);
    EXPECT_EQ(saturatingTruncate(1e30), max);
    EXPECT_EQ(saturatingTruncate(-1e30), min);
    // NaN has no integer value and gives 0; infinity clamps like any value that is too large.
    EXPECT_EQ(saturatingTruncate(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(saturatingTruncate(std::numeric_limits<double>::infinity()), max);
}
