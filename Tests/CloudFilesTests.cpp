/*
 * Exercises the cloud-sync path helpers: deciding whether a path lies under one of the two sync
 * roots of a home directory, naming its provider, telling whether an item has any local content,
 * and removing items with retries. The removal tests swap the real remover for a failing one or
 * one that does nothing, through a test seam that an RAII guard installs and clears. A shared
 * atomic counter records every attempt, so the tests can check the retry count, the back-off
 * timing and which attempt's error escapes.
 */
#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Core/CloudFiles.hpp"
#include "VoradezEdad/Core/FS.hpp"

#include "Support/TestHome.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>

using namespace vz;

// The table fixes the edges: a sibling folder whose name only starts with a root's name is not
// synced, and a leading tilde is expanded against the given home. A CloudStorage entry is named by
// its text up to the next hyphen after any leading hyphens, so "-odd-" gives "odd". The bare
// CloudStorage root and unsynced paths fall back to the generic name.
TEST(CloudFiles, SyncedPathsAndProviders) {
    const std::string home = "/Users/u";
    struct Case {
        const char* path;
        bool synced;
        const char* provider;
    };
    const Case cases[] = {
        {"/Users/u/Library/Mobile Documents", true, "iCloud Drive"},
        {"/Users/u/Library/Mobile Documents/com~apple~CloudDocs/a.txt", true, "iCloud Drive"},
        {"~/Library/Mobile Documents/", true, "iCloud Drive"},
        {"/Users/u/Library/Mobile Documents Old/a.txt", false, "your cloud drive"},
        {"/Users/u/Library/CloudStorage", true, "your cloud drive"},
        {"/Users/u/Library/CloudStorage/GoogleDrive-someone/x", true, "GoogleDrive"},
        {"/Users/u/Library/CloudStorage/Dropbox/x", true, "Dropbox"},
        {"/Users/u/Library/CloudStorage/-odd-/x", true, "odd"},
        {"/Users/u/Documents/a.txt", false, "your cloud drive"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CloudFiles::isSynced(c.path, home), c.synced) << c.path;
        EXPECT_EQ(CloudFiles::providerName(c.path, home), c.provider) << c.path;
    }
    EXPECT_EQ(CloudFiles::syncRoots(home),
              (std::vector<std::string>{"/Users/u/Library/Mobile Documents", "/Users/u/Library/CloudStorage"}));
}

TEST(CloudFiles, AnItemIsDatalessOnlyWhenNothingIsThere) {
    test::TestHome home;
    // The check treats an absent target, including the target of a dangling link, the same as an
    // offloaded one: no local bytes.
    EXPECT_FALSE(CloudFiles::isDataless(home.file("Documents/a.txt", 10)));
    EXPECT_TRUE(CloudFiles::isDataless(home.path("Documents/missing.txt")));
    // A dangling link has no content here either.
    EXPECT_TRUE(CloudFiles::isDataless(home.symlink("Documents/dangling", home.path("nowhere"))));
}

TEST(CloudFiles, RemoveTakesTheItemOrItsPlaceholder) {
    test::TestHome home;
    const std::string dir = "Library/Mobile Documents/com~apple~CloudDocs/";
    const std::string file = home.file(dir + "a.txt", 10);
    const std::string placeholder = home.file(dir + ".a.txt.icloud", 1);
    CloudFiles::remove(file, 4);
    EXPECT_FALSE(FS::exists(file));
    // Once the item itself is gone the removal is done; a placeholder beside a local copy is the
    // sync service's to tidy.
    EXPECT_TRUE(FS::exists(placeholder));

    // Present only as its placeholder: the failed removal of the real path is forgotten.
    const std::string onlyPlaceholder = home.file(dir + ".b.txt.icloud", 1);
    // Only the placeholder exists here, so the placeholder is deleted and the failure to remove
    // the real name is not rethrown.
    EXPECT_NO_THROW(CloudFiles::remove(home.path(dir + "b.txt"), 4));
    EXPECT_FALSE(FS::exists(onlyPlaceholder));

    // Nothing at all: succeeds at once, without back-off.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NO_THROW(CloudFiles::remove(home.path(dir + "c.txt"), 4));
    // 200 ms is below the first 250 ms back-off wait, so this shows that no retry sleep happened.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));

    const std::string folder = home.file(dir + "Folder/inner/x.txt", 10);
    // A single attempt still removes a folder together with its nested content.
    CloudFiles::remove(home.path(dir + "Folder"), 1);
    EXPECT_FALSE(FS::exists(home.path(dir + "Folder")));
    (void)folder;
}

namespace {

// The seam's constructor resets this. The failing remover puts the running count into its message,
// so the test can tell which attempt's error was rethrown.
std::atomic<int> removeCalls{0};
void failingRemover(const std::string& path) {
    ++removeCalls;
    throw Error("refused " + FS::lastComponent(path) + " " + std::to_string(removeCalls.load()));
}
void pretendingRemover(const std::string&) { ++removeCalls; }

// The destructor puts the default remover back even when a FAIL or ASSERT ends the test early, so
// later tests never inherit a fake remover.
struct RemoverSeam {
    explicit RemoverSeam(CloudFiles::Remover r) {
        removeCalls = 0;
        CloudFiles::setRemoverForTesting(r);
    }
    ~RemoverSeam() { CloudFiles::setRemoverForTesting(nullptr); }
};

} // namespace

TEST(CloudFiles, RemoveBacksOffAndThrowsTheLastError) {
    test::TestHome home;
    const std::string path = home.file("Library/Mobile Documents/stay.txt", 1);
    RemoverSeam seam(&failingRemover);

    const auto start = std::chrono::steady_clock::now();
    try {
        // Three attempts with waits of 0.25 s and then 0.5 s between them. The error from the
        // third attempt escapes, not the first one.
        CloudFiles::remove(path, 3);
        FAIL() << "expected a failure";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "refused stay.txt 3");
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(removeCalls.load(), 3);
    EXPECT_GE(elapsed, std::chrono::milliseconds(750)); // 0.25 s + 0.5 s between the attempts
    EXPECT_LT(elapsed, std::chrono::milliseconds(1500));

    removeCalls = 0;
    // An attempt count of zero still makes exactly one call.
    EXPECT_THROW(CloudFiles::remove(path, 0), Error);
    EXPECT_EQ(removeCalls.load(), 1);
}

TEST(CloudFiles, RemoveThatNeverTakesEffectReportsTheMissingFile) {
    test::TestHome home;
    const std::string path = home.file("Library/Mobile Documents/stay.txt", 1);
    // The remover reports success but the file stays, so the removal fails with a message saying
    // the file doesn't exist.
    RemoverSeam seam(&pretendingRemover);
    try {
        CloudFiles::remove(path, 1);
        FAIL() << "expected a failure";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "The file \u201cstay.txt\u201d doesn\u2019t exist.");
    }
}
