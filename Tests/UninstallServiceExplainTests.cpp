/*
 * Fixes how UninstallService::explain turns a failed command result into the one-line reason shown
 * for an item. Known error texts in either stderr or stdout map to fixed sentences, and the first
 * matching rule wins. An unmatched stderr is passed on as its first line, with the home written as
 * ~ and cut to 160 characters. With nothing usable, the reason is "Still present after removal"
 * with the path. Results are built as {status, stdout, stderr}, with status 1 throughout.
 */
#include "VoradezEdad/Removal/UninstallService.hpp"

#include <gtest/gtest.h>

namespace vz {
namespace {

// Only shows up in the fallback reason.
const std::string kPath = "/Library/Caches/com.example";

TEST(UninstallServiceExplain, ReasonTable) {
    struct Case {
        std::string err;
        std::string out;
        std::string reason;
    };
    // Matching ignores case and looks at both streams; the code -128 alone means a cancelled
    // prompt. Unmatched stdout is not passed on, so "something else" falls back to the path
    // sentence.
    const Case cases[] = {
        {"execution error: User canceled. (-128)", "", "You cancelled the password prompt"},
        {"", "USER CANCELLED", "You cancelled the password prompt"},
        {"error -128", "", "You cancelled the password prompt"},
        {"rm: x: Operation not permitted", "",
         "macOS blocks this path (System Integrity Protection or Full Disk Access missing)"},
        {"rm: x: Resource busy", "", "File is in use \u2014 quit the app and retry"},
        {"", "the file is in use", "File is in use \u2014 quit the app and retry"},
        {"", "rm: x: Read-only file system", "Read-only volume"},
        // Earlier rules win when several hold.
        {"Operation not permitted on a read-only volume", "",
         "macOS blocks this path (System Integrity Protection or Full Disk Access missing)"},
        {"", "", "Still present after removal (" + kPath + ")"},
        {"", "something else", "Still present after removal (" + kPath + ")"},
        {"Outside the folders administrator rights may change: /System/x", "",
         "Outside the folders administrator rights may change: /System/x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UninstallService::explain({1, c.out, c.err}, kPath), c.reason) << c.err << " | " << c.out;
    }
}

TEST(UninstallServiceExplain, AReasonIsOneLineWithTheHomeWrittenAsTilde) {
    const std::string home = "/Users/ann";
    struct Case {
        std::string err;
        std::string path;
        std::string reason;
    };
    // Only the first line of a multi-line stderr is kept. The home is replaced only when followed
    // by '/', so a sibling folder whose name merely begins with the home's name keeps its full
    // path.
    const Case cases[] = {
        {"rm: /Users/ann/Library/x: Directory not empty\nrm: /Users/ann/Library: Directory not empty\n",
         "/Users/ann/Library/x", "rm: ~/Library/x: Directory not empty"},
        {"", "/Users/ann/Library/x", "Still present after removal (~/Library/x)"},
        {"", "/Users/anna/x", "Still present after removal (/Users/anna/x)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UninstallService::explain({1, "", c.err}, c.path, home), c.reason) << c.err;
    }
}

TEST(UninstallServiceExplain, LongErrorIsCutAt160Characters) {
    const std::string ascii(300, 'x');
    // The cut counts characters, not bytes: 160 é are 320 bytes and all of them stay.
    EXPECT_EQ(UninstallService::explain({1, "", ascii}, kPath), std::string(160, 'x'));

    std::string accents;
    for (int i = 0; i < 200; ++i) {
        accents += "\u00e9";
    }
    std::string expected;
    for (int i = 0; i < 160; ++i) {
        expected += "\u00e9";
    }
    EXPECT_EQ(UninstallService::explain({1, "", accents}, kPath), expected);

    // A letter with a combining mark is one character and is never split.
    const std::string combined = std::string(159, 'a') + "e\u0301" + std::string(10, 'b');
    // 159 a's plus e with its combining acute make 160 characters, so the cut falls after the
    // whole letter and drops the b's.
    EXPECT_EQ(UninstallService::explain({1, "", combined}, kPath), std::string(159, 'a') + "e\u0301");

    const std::string shortText = "rm: cannot remove: Directory not empty";
    EXPECT_EQ(UninstallService::explain({1, "", shortText}, kPath), shortText);
}

} // namespace
} // namespace vz
