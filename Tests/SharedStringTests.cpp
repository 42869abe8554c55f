/*
 * Tests SharedString, whose copies and moves point at the original's characters rather than
 * holding their own. An equal string built separately compares equal but shares nothing, and
 * assigning new text to one copy leaves the original unchanged. The second test checks that
 * equality, ordering, size, emptiness and concatenation match std::string for the same text.
 */
#include "VoradezEdad/Base/SharedString.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace vz;

TEST(SharedString, CopiesHoldTheVeryCharactersOfTheOriginal) {
    const SharedString original(std::string("/Users/a/Library/Caches/com.example.app"));
    const SharedString copy = original; // NOLINT(performance-unnecessary-copy-initialization)
    SharedString moved = SharedString(copy);
    EXPECT_TRUE(copy.sharesWith(original));
    EXPECT_TRUE(moved.sharesWith(original));
    // The same address for str() shows the copy holds no characters of its own.
    EXPECT_EQ(&copy.str(), &original.str());

    const SharedString equal(std::string("/Users/a/Library/Caches/com.example.app"));
    EXPECT_FALSE(equal.sharesWith(original));
    EXPECT_EQ(equal, original);

    moved = SharedString("other");
    EXPECT_EQ(moved, "other");
    EXPECT_EQ(original, "/Users/a/Library/Caches/com.example.app");
}

TEST(SharedString, ComparesAndOrdersAsTheTextItHolds) {
    struct Case {
        const char* a;
        const char* b;
    };
    // Covers empty strings, a prefix, equal paths, and "Z" before "a", since uppercase letters
    // come first in byte order.
    const Case cases[] = {{"", ""}, {"", "a"}, {"a", "b"}, {"ab", "a"}, {"/x/y", "/x/y"}, {"Z", "a"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        const std::string a = c.a;
        const std::string b = c.b;
        const SharedString sa(a);
        const SharedString sb(b);
        EXPECT_EQ(sa == sb, a == b);
        EXPECT_EQ(sa == b, a == b);
        EXPECT_EQ(sa < sb, a < b);
        EXPECT_EQ(sa > sb, a > b);
        EXPECT_EQ(sa.str(), a);
        EXPECT_EQ(sa.size(), a.size());
        EXPECT_EQ(sa.empty(), a.empty());
        EXPECT_EQ(sa + b, a + b);
        EXPECT_EQ(b + sa, b + a);
    }
    EXPECT_EQ(SharedString(), "");
    EXPECT_STREQ(SharedString().c_str(), "");
}
