/*
 * Checks MeasuredTrees, which measures a folder tree's allocated size once per instance and keeps
 * the large files it met on that walk. Both measure() and largeFiles() look a tree up by the lstat
 * that lookAt supplies. The tests cover reuse of a finished measurement, the large-file list
 * matching the walk's order and the threshold, a cancelled walk that is neither kept nor shared, a
 * largeFiles() call from another thread that blocks until a running walk ends, and large files on
 * a second mounted volume inside the tree being left out.
 */
#include "Support/TestHome.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Scanning/Scanners/MeasuredTrees.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace vz {
namespace {

using namespace std::chrono_literals;

// The large-file threshold (1 MiB). A file counts when its logical size is at least this, so a
// file of exactly `large` bytes is kept and one of `large - 1` is not.
constexpr std::int64_t large = 1'048'576;

// lstat rather than stat, so a link is described as itself. A failed call is reported and a zeroed
// stat is returned.
struct stat lookAt(const std::string& path) {
    struct stat own {};
    EXPECT_EQ(::lstat(path.c_str(), &own), 0) << path;
    return own;
}

// `count` empty files in `folder`: entries for the walk to count, quickly made.
void manyEntries(const std::string& folder, int count) {
    // O_EXCL makes creation fail if a name e0, e1, … already exists, so the folder must not hold
    // those names yet.
    for (int i = 0; i < count; ++i) {
        const int fd = ::open((folder + "/e" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
}

// Copies each kept file's relative path in list order, so that order can be compared.
std::vector<std::string> relativePaths(const std::shared_ptr<const MeasuredTrees::LargeFiles>& files) {
    std::vector<std::string> paths;
    for (const auto& file : *files) {
        paths.push_back(file.relativePath);
    }
    return paths;
}

TEST(MeasuredTrees, ATreeIsWalkedOnceForTheWholeScan) {
    test::TestHome home;
    home.file("tree/a.bin", 8192);
    const std::string tree = home.path("tree");
    MeasuredTrees trees(large);
    const std::int64_t first = trees.measure(tree, lookAt(tree), {});
    // The first measurement agrees with an independent size of the same tree.
    EXPECT_EQ(first, FS::allocatedSize(tree));

    home.file("tree/sub/b.bin", 8192); // after the measurement: the scan keeps what it measured
    // This instance answers from its stored measurement, so the file added above is not counted.
    EXPECT_EQ(trees.measure(tree, lookAt(tree), {}), first);
    // A fresh instance walks again and sees the new 8 KiB file, so its total is larger.
    EXPECT_GT(MeasuredTrees(large).measure(tree, lookAt(tree), {}), first); // another scan walks again
}

TEST(MeasuredTrees, KeepsTheLargeFilesOfAWholeMeasurementInWalkOrder) {
    test::TestHome home;
    home.file("tree/small.bin", 4096);
    home.file("tree/edge.bin", large, true);
    home.file("tree/under.bin", large - 1, true);
    home.file("tree/deep/er/big.bin", 5 * large, true);
    // A link to a large file is not itself a regular file, so the walk must not keep it.
    home.symlink("tree/link.bin", home.path("tree/edge.bin"));
    home.file("elsewhere/big.bin", 5 * large, true);
    const std::string tree = home.path("tree");

    MeasuredTrees trees(large);
    EXPECT_EQ(trees.largeFiles(lookAt(tree)), nullptr); // not measured yet
    trees.measure(tree, lookAt(tree), {});
    const auto files = trees.largeFiles(lookAt(tree));
    ASSERT_NE(files, nullptr);
    std::vector<std::string> walked;
    // A reference walk that applies the same filter: regular files at or over the threshold, with
    // paths made relative to the tree.
    FS::folderSize(tree, {}, [&](const DirWalker::Entry& entry) {
        if (entry.isRegular() && entry.logicalBytes() >= large) {
            walked.push_back(entry.path.substr(tree.size() + 1));
        }
    });
    // Equal before sorting, so the kept list follows the walk's own order.
    EXPECT_EQ(relativePaths(files), walked);
    std::sort(walked.begin(), walked.end());
    // Only these two remain: small.bin and under.bin fall below the threshold, the link is not
    // regular, and elsewhere/big.bin lies outside the tree.
    EXPECT_EQ(walked, (std::vector<std::string>{"deep/er/big.bin", "edge.bin"}));
    for (const auto& file : *files) {
        const struct stat own = lookAt(tree + "/" + file.relativePath);
        EXPECT_EQ(file.size, own.st_size) << file.relativePath;
        // The allocated size is st_blocks counted in 512-byte units.
        EXPECT_EQ(file.allocated, static_cast<std::int64_t>(own.st_blocks) * 512) << file.relativePath;
        EXPECT_EQ(file.modified, dateFromEpoch(own.st_mtim.tv_sec, own.st_mtim.tv_nsec)) << file.relativePath;
    }
    // A subfolder that was walked as part of its parent has no entry of its own.
    EXPECT_EQ(trees.largeFiles(lookAt(home.path("tree/deep"))), nullptr); // a part was not measured itself
}

TEST(MeasuredTrees, AMeasurementCutShortIsNeitherKeptNorShared) {
    test::TestHome home;
    home.file("tree/big.bin", large);
    const std::string tree = home.path("tree");
    manyEntries(tree, 2100); // the walk asks about cancelling at its 2,000th entry
    MeasuredTrees trees(large);
    bool asked = false;
    // The assignment yields true, so the walk is told to stop the first time it asks.
    trees.measure(tree, lookAt(tree), [&] { return asked = true; });
    EXPECT_TRUE(asked);
    // The cut-short walk left nothing behind for later lookups.
    EXPECT_EQ(trees.largeFiles(lookAt(tree)), nullptr);
    // The next measure walks the whole tree again and this time keeps its result.
    EXPECT_EQ(trees.measure(tree, lookAt(tree), {}), FS::allocatedSize(tree));
    EXPECT_NE(trees.largeFiles(lookAt(tree)), nullptr);
}

TEST(MeasuredTrees, AQuestionDuringAMeasurementWaitsForIt) {
    test::TestHome home;
    home.file("tree/zz/big.bin", 2 * large, true);
    const std::string tree = home.path("tree");
    manyEntries(tree, 2100);
    MeasuredTrees trees(large);
    std::future<std::shared_ptr<const MeasuredTrees::LargeFiles>> asked;
    bool answeredDuringTheWalk = true;
    trees.measure(tree, lookAt(tree), [&] {
        // Asked at the 2,000th entry: another scanner asks now, and must still be waiting a while later.
        asked = std::async(std::launch::async, [&] { return trees.largeFiles(lookAt(tree)); });
        // The walk cannot finish while this callback waits, so a ready answer within 200 ms would
        // mean the question did not wait for the walk.
        answeredDuringTheWalk = asked.wait_for(200ms) == std::future_status::ready;
        // Returning false lets the walk go on to its end, which then releases the waiting
        // question.
        return false;
    });
    EXPECT_FALSE(answeredDuringTheWalk);
    // Read only after measure() has returned; the answer is the finished list, holding the one
    // large file.
    const auto files = asked.get();
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(relativePaths(files), (std::vector<std::string>{"zz/big.bin"}));
}

TEST(MeasuredTrees, ALargeFileOnAnotherVolumeInsideTheTreeIsNotKept) {
    // Mounting needs root, so the test is skipped for any other user.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting needs root";
    }
    test::TestHome home;
    home.file("tree/here.bin", 2 * large, true);
    home.folder("tree/mounted");
    const std::string mounted = home.path("tree/mounted");
    // A small tmpfs mounted inside the tree; the test is skipped where this mount fails.
    if (::mount("tmpfs", mounted.c_str(), "tmpfs", 0, "size=16m") != 0) {
        GTEST_SKIP() << "no tmpfs here";
    }
    home.file("tree/mounted/there.bin", 2 * large, true);
    const std::string tree = home.path("tree");
    MeasuredTrees trees(large);
    trees.measure(tree, lookAt(tree), {});
    const auto files = trees.largeFiles(lookAt(tree));
    ::umount2(mounted.c_str(), MNT_DETACH);
    ASSERT_NE(files, nullptr);
    // Only the file on the tree's own volume is kept, even though there.bin is just as large.
    EXPECT_EQ(relativePaths(files), (std::vector<std::string>{"here.bin"}));
}

} // namespace
} // namespace vz
