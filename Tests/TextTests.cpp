/*
 * Checks the Text helpers against fixed cases and checks UTF-8 repair and validation against ICU's
 * decoder on random byte strings. icuRepair sends bytes through ICU and back, so any difference
 * from the input marks bytes ICU found invalid. The repair tests compare outputs byte for byte,
 * and the validity test reads "ICU changes nothing" as "valid". The display tests fix how names
 * and printed lines are made readable: line breaks become a return symbol, and other controls and
 * invisible characters become U+FFFD. Names that need any change are also wrapped in one
 * first-strong isolate.
 */
#include "VoradezEdad/Base/Text.hpp"

#include <gtest/gtest.h>

#include <unicode/unistr.h>

#include <cstdint>
#include <optional>
#include <random>
#include <utility>
#include <vector>

using namespace vz;

namespace {

// What ICU makes of the bytes: its UTF-8 decoder replaces each maximal invalid subpart with U+FFFD.
std::string icuRepair(const std::string& bytes) {
    std::string out;
    // StringPiece takes its length as int32_t, hence the narrowing; every input in these tests is
    // only a few dozen bytes at most.
    icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())))
        .toUTF8String(out);
    return out;
}

// UTF-8 encoding of U+FFFD, concatenated once per invalid subpart in the expected values.
const std::string fffd = "\xEF\xBF\xBD";

} // namespace

TEST(Text, RepairUtf8ReplacesEachMaximalInvalidSubpart) {
    struct Case {
        std::string bytes;
        std::string repaired;
    };
    // Each case is also compared with ICU, so the table and the reference must agree. C3 28 gives
    // one U+FFFD then '(' because 28 cannot continue the two-byte lead, and the '(' is kept, not
    // swallowed. E2 82 is one subpart, so it gives one replacement. The NUL case is built with an
    // explicit length, because a literal alone would stop at the NUL.
    const Case cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"\xC3\x28", fffd + "("},
        {"\xE2\x82", fffd}, // cut short at the end
        {"\xE2\x82x", fffd + "x"},
        {"\xF0\x80\x80\x80", fffd + fffd + fffd + fffd}, // overlong: every byte alone
        {"\xED\xA0\x80", fffd + fffd + fffd},            // a surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd}, // beyond U+10FFFF
        {"\xC0\xAF", fffd + fffd},
        {"\xFF", fffd},
        {"\xF0\x9F\x98", fffd},
        {"\x80\x80", fffd + fffd},
    };
    // The first expectation fixes the exact answer, and the second ties it to ICU's behaviour.
    for (const auto& c : cases) {
        EXPECT_EQ(Text::repairUtf8(c.bytes), c.repaired);
        EXPECT_EQ(Text::repairUtf8(c.bytes), icuRepair(c.bytes));
    }
}

// A long valid answer handed over is kept as it is, not copied; an invalid one is repaired all the same.
TEST(Text, RepairUtf8TakesOverValidBytesHandedToIt) {
    // At 1 << 20 bytes the string is far past any small-string buffer, so matching data() pointers
    // can only mean the buffer was taken over.
    std::string valid(1 << 20, 'a');
    const char* held = valid.data();
    // Calls the rvalue overload; `valid` is not read after the move.
    const std::string kept = Text::repairUtf8(std::move(valid));
    EXPECT_EQ(kept.data(), held);
    EXPECT_EQ(kept, std::string(1 << 20, 'a'));
    // Three bytes with one invalid byte at the end: the copy path gives "ok" plus one replacement.
    std::string invalid = "ok\xFF";
    EXPECT_EQ(Text::repairUtf8(std::move(invalid)), "ok\xEF\xBF\xBD");
}

TEST(Text, RepairUtf8AgreesWithIcuOnRandomBytes) {
    // A fixed seed makes every run draw the same 20000 strings, so a failure reproduces.
    std::mt19937 generator(20240501);
    // Bytes biased towards the ones that start or continue sequences.
    const unsigned char alphabet[] = {'a',  0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2,
                                      0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
    std::uniform_int_distribution<std::size_t> pick(0, std::size(alphabet) - 1);
    // Lengths from 0 to 12 include the empty string and leave room for several multibyte sequences
    // back to back.
    std::uniform_int_distribution<int> length(0, 12);
    for (int round = 0; round < 20000; ++round) {
        std::string bytes;
        for (int i = length(generator); i > 0; --i) {
            bytes.push_back(static_cast<char>(alphabet[pick(generator)]));
        }
        // ASSERT stops at the first disagreement, so one bad pattern does not report thousands of
        // failures.
        ASSERT_EQ(Text::repairUtf8(bytes), icuRepair(bytes));
    }
}

// Valid exactly where ICU changes nothing, whatever run of plain ASCII comes before the bytes that matter.
TEST(Text, ValidUtf8AgreesWithIcuAfterAnyRunOfPlainText) {
    // Fixed seed, as above, so a failing round can be regenerated.
    std::mt19937 generator(20261215);
    const unsigned char alphabet[] = {'a', 0x7F, 0x80, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0, 0xED, 0xF0, 0xF4, 0xF5};
    std::uniform_int_distribution<std::size_t> pick(0, std::size(alphabet) - 1);
    std::uniform_int_distribution<int> plain(0, 20);
    std::uniform_int_distribution<int> length(0, 6);
    for (int round = 0; round < 20000; ++round) {
        // A leading run of 0 to 20 'p' bytes moves the start of the alphabet bytes, so isValidUtf8
        // sees them at every offset from 0 to 20.
        std::string bytes(static_cast<std::size_t>(plain(generator)), 'p');
        for (int i = length(generator); i > 0; --i) {
            bytes.push_back(static_cast<char>(alphabet[pick(generator)]));
        }
        // A trailing plain run checks that ASCII after a cut-short sequence cannot complete it and
        // does not hide it.
        bytes.append(static_cast<std::size_t>(plain(generator)), 'q');
        // The round number is printed so the failing input can be rebuilt from the seed.
        ASSERT_EQ(Text::isValidUtf8(bytes), icuRepair(bytes) == bytes) << round;
    }
}

TEST(Text, SmallTextHelpers) {
    // Spaces, tabs, CR and LF go from both ends while inner spaces stay; input that is all
    // whitespace, or empty, gives an empty string.
    EXPECT_EQ(Text::trim(" \t\n value x \r\n"), "value x");
    EXPECT_EQ(Text::trim(" \n "), "");
    EXPECT_EQ(Text::trim(""), "");
    // Only ASCII letters fold: the two-byte Ä passes unchanged while B becomes b.
    EXPECT_EQ(Text::lowercased("Hello ÄB"), "hello Äb");
    EXPECT_TRUE(Text::startsWith("/Users/a", "/Users"));
    // A prefix longer than the text is simply false.
    EXPECT_FALSE(Text::startsWith("/Us", "/Users"));
    EXPECT_TRUE(Text::endsWith("file.dmg", ".dmg"));
    // endsWith compares bytes exactly, so case matters.
    EXPECT_FALSE(Text::endsWith("file.dmg", ".DMG"));
    EXPECT_TRUE(Text::contains("abc", "b"));
    // An empty needle is contained in any text.
    EXPECT_TRUE(Text::contains("abc", ""));
    EXPECT_FALSE(Text::contains("abc", "d"));
}

TEST(Text, ReplacingAllGoesLeftToRightAndNeverRescansWhatItPut) {
    struct Case {
        const char* text;
        const char* from;
        const char* to;
        const char* result;
    };
    // The inserted text is never searched again: each a becomes aa once, giving six. Matches do
    // not overlap, so @X@@X@ holds exactly two. An empty pattern leaves the text unchanged instead
    // of matching between characters.
    const Case cases[] = {
        {"/home/ann/x and /home/ann/y", "/home/ann", "~", "~/x and ~/y"},
        {"aaa", "a", "aa", "aaaaaa"},
        {"@X@@X@", "@X@", "1", "11"},
        {"abc", "", "z", "abc"},
        {"abc", "d", "z", "abc"},
        {"", "a", "b", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Text::replacingAll(c.text, c.from, c.to), c.result) << c.text;
    }
    // Wraps the text in U+201C and U+201D.
    EXPECT_EQ(Text::curlyQuoted("a b"), "\u201ca b\u201d");
    // The loop stops when c reaches 127, so a signed char never has to step past its maximum; it
    // covers 0 to 126.
    for (char c = 0; c != 127; ++c) {
        EXPECT_EQ(Text::isDigit(c), c >= '0' && c <= '9') << int(c);
    }
}

TEST(Text, CountedIsSingularForExactlyOne) {
    struct Case {
        std::uint64_t count;
        const char* one;
        const char* many;
        const char* text;
    };
    // Only a count of exactly 1 takes the singular; 0, 11 and 21 take the plural. Both forms are
    // passed whole, so a phrase whose verb agrees with the noun works. The last case is the
    // largest uint64_t, printed in full.
    const Case cases[] = {
        {0, "item", "items", "0 items"},
        {1, "item", "items", "1 item"},
        {2, "item", "items", "2 items"},
        {11, "item", "items", "11 items"},
        {21, "junk item", "junk items", "21 junk items"},
        {1, "process", "processes", "1 process"},
        {3, "process", "processes", "3 processes"},
        {1, "app runs", "apps run", "1 app runs"},
        {2, "app runs", "apps run", "2 apps run"},
        {18'446'744'073'709'551'615u, "item", "items", "18446744073709551615 items"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Text::counted(c.count, c.one, c.many), c.text) << c.count << ' ' << c.one;
    }
}

TEST(Text, SplitLeavesOutEmptyPieces) {
    using Pieces = std::vector<std::string>;
    // Repeated, leading and trailing separators produce no empty pieces, so a text made only of
    // separators, or an empty text, gives an empty vector.
    EXPECT_EQ(Text::split("com.example..App.", '.'), (Pieces{"com", "example", "App"}));
    EXPECT_EQ(Text::split("\nfirst\n\nsecond", '\n'), (Pieces{"first", "second"}));
    EXPECT_EQ(Text::split("...", '.'), Pieces{});
    EXPECT_EQ(Text::split("", '.'), Pieces{});
    // Leading separators are skipped and the first non-empty piece returned; a text with no such
    // piece gives nullopt.
    EXPECT_EQ(Text::firstPiece("//Dropbox-Team/x", '/'), "Dropbox-Team");
    EXPECT_EQ(Text::firstPiece("--", '-'), std::nullopt);
}

TEST(Text, DecimalNumberTakesTheWholeTextOnly) {
    // An optional sign followed by digits with an optional point is accepted. Rejected are: the
    // empty text, a sign alone, a comma as decimal separator, a leading space and trailing
    // letters. A partial parse never counts.
    const std::vector<std::pair<std::string, std::optional<double>>> cases = {
        {"12.5", 12.5},      {"+3", 3.0},           {"-0.25", -0.25},     {"", std::nullopt},
        {"+", std::nullopt}, {"1,5", std::nullopt}, {" 1", std::nullopt}, {"1x", std::nullopt}};
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(Text::decimalNumber(text), expected) << text;
    }
}

TEST(Text, CanonicalUUIDIsUpperCaseAndStrictAboutTheShape) {
    EXPECT_EQ(Text::canonicalUUID("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"),
              "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // Rejected shapes, in order: empty, no hyphens, one hex digit short, a non-hex letter, and a
    // '+' where a hyphen belongs. The loop variable is a std::string so it can be streamed.
    for (const std::string bad :
         {"", "e621e1f8c36c495a93fc0c247a3e6e5f", "e621e1f8-c36c-495a-93fc-0c247a3e6e5",
          "g621e1f8-c36c-495a-93fc-0c247a3e6e5f", "e621e1f8-c36c-495a-93fc+0c247a3e6e5f"}) {
        EXPECT_EQ(Text::canonicalUUID(bad), std::nullopt) << bad;
    }
}

TEST(Text, UnicodeHelpersFoldCaseCountCharactersAndCompareCanonically) {
    // Full Unicode lowercasing and then composition: Ä becomes ä, and E with a combining acute
    // becomes the single é.
    EXPECT_EQ(Text::unicodeLowercased("\u00C4pfel CAFE\u0301"),
              "\u00E4pfel caf\u00E9"); // composed afterwards
    // Counts user-perceived characters: e plus combining acute is one, the ideograph one and the
    // emoji one, so 4 code points give 3.
    EXPECT_EQ(Text::characterCount("e\u0301\u65E5\U0001F600"), 3u);
    EXPECT_EQ(Text::characterCount(""), 0u);
    // Returns negative, zero or positive while ignoring case: alpha sorts before Beta even though
    // 'B' precedes 'a' in byte order.
    EXPECT_LT(Text::localizedCaseInsensitiveCompare("alpha", "Beta"), 0);
    EXPECT_EQ(Text::localizedCaseInsensitiveCompare("Zeta", "zeta"), 0);
    EXPECT_GT(Text::localizedCaseInsensitiveCompare("zeta", "Alpha"), 0);
    // Case and canonical form are both ignored, so decomposed Cafe plus acute contains precomposed
    // CAFÉ. Unlike Text::contains, an empty needle is false here, and a needle longer than the
    // text is false.
    EXPECT_TRUE(Text::localizedCaseInsensitiveContains("com.acme.pkg.FooBar", "foobar"));
    EXPECT_TRUE(Text::localizedCaseInsensitiveContains("Cafe\u0301 Bar", "CAF\u00C9"));
    EXPECT_FALSE(Text::localizedCaseInsensitiveContains("abc", ""));
    EXPECT_FALSE(Text::localizedCaseInsensitiveContains("com.acme.pkg", "acme.pkh"));
    EXPECT_TRUE(Text::localizedCaseInsensitiveContains("/Library/LOGS", "logs"));
    // The Kelvin sign folds to a plain k: a name beyond ASCII still folds in full.
    EXPECT_TRUE(Text::localizedCaseInsensitiveContains("\u212Aernel", "kern"));
    EXPECT_FALSE(Text::localizedCaseInsensitiveContains("abc", "abcd"));
}

TEST(Text, NamesForDisplayShowControlsAndInvisiblesAndAreOneIsolate) {
    // First strong isolate and pop directional isolate: any name that needs a change comes back
    // wrapped in this pair.
    const std::string fsi = "\u2068";
    const std::string pdi = "\u2069";
    // Left-to-right mark, put straight after the isolate's start only when the first strong letter
    // is right to left. Digits and spaces are not strong, so "2024 " before Hebrew still gets it,
    // a name that begins with 'a' does not, and a replaced RLM before the first letter does not
    // count.
    const std::string lrm = "\u200E";
    // Shown for each LF, CR, line separator and paragraph separator; CR LF shows as two of them.
    const std::string lineBreak = "\u23CE";
    struct Case {
        std::string name;
        std::string shown;
    };
    // Printable ASCII and the empty name come back unchanged, with no isolate. Tabs, NUL, ESC,
    // DEL, C1 controls, bidi embeddings, overrides, isolates, marks and zero-width characters
    // become U+FFFD. A joiner between two non-ASCII characters and a variation selector stay.
    // Invalid bytes get one replacement per maximal subpart, as in repairUtf8.
    const Case cases[] = {
        {"report (1).bin", "report (1).bin"}, // printable ASCII stays plain
        {"", ""},
        {"/Users/ann/a b.txt", "/Users/ann/a b.txt"},
        {"two\nlines.txt", fsi + "two" + lineBreak + "lines.txt" + pdi},
        {"cr\r\n.txt", fsi + "cr" + lineBreak + lineBreak + ".txt" + pdi},
        {"line\u2028sep\u2029par", fsi + "line" + lineBreak + "sep" + lineBreak + "par" + pdi},
        {"tab\there", fsi + "tab" + fffd + "here" + pdi},
        {std::string("nul\0bell\a\x1b[2J", 13), fsi + "nul" + fffd + "bell" + fffd + fffd + "[2J" + pdi},
        {"del\x7f", fsi + "del" + fffd + pdi},
        {"c1\xc2\x85\xc2\x9b", fsi + "c1" + fffd + fffd + pdi}, // NEL and CSI
        {"photo\u202Egpj.exe", fsi + "photo" + fffd + "gpj.exe" + pdi},
        {"\u202Aa\u202Bb\u202Cc\u202Dd", fsi + fffd + "a" + fffd + "b" + fffd + "c" + fffd + "d" + pdi},
        {"x\u2066y\u2067z\u2068w\u2069.txt",
         fsi + "x" + fffd + "y" + fffd + "z" + fffd + "w" + fffd + ".txt" + pdi},
        {"\u2069 closes early", fsi + fffd + " closes early" + pdi},
        {"bad\xff\xc3(\xed\xa0\x80.txt", fsi + "bad" + fffd + fffd + "(" + fffd + fffd + fffd + ".txt" + pdi},
        // Direction marks are shown, as the other direction controls are.
        {"caf\u00E9\u200F.txt", fsi + "caf\u00E9" + fffd + ".txt" + pdi},
        {"a\u200E(1)\u061C.txt", fsi + "a" + fffd + "(1)" + fffd + ".txt" + pdi},
        // A name that starts right to left is pinned left to right: its extension stays at its end.
        {"\u05E9\u05DC\u05D5\u05DD.txt", fsi + lrm + "\u05E9\u05DC\u05D5\u05DD.txt" + pdi},
        {"2024 \u05D3\u05D5\u05D7.pdf", fsi + lrm + "2024 \u05D3\u05D5\u05D7.pdf" + pdi},
        {"\u0645\u0644\u0641.txt", fsi + lrm + "\u0645\u0644\u0641.txt" + pdi},
        {"\u200F\u05D0.txt", fsi + lrm + fffd + "\u05D0.txt" + pdi},
        {"a\u05D0.txt", fsi + "a\u05D0.txt" + pdi},
        {"\u200Fabc.txt", fsi + fffd + "abc.txt" + pdi},
        // Characters that draw nothing are shown.
        {"zero\u200Bwidth.txt", fsi + "zero" + fffd + "width.txt" + pdi},
        {"a\u200Cb\u200Dc\u2060d", fsi + "a" + fffd + "b" + fffd + "c" + fffd + "d" + pdi},
        {"\uFEFFbom\u00ADsoft\u2062.txt", fsi + fffd + "bom" + fffd + "soft" + fffd + ".txt" + pdi},
        {"\u200D.txt", fsi + fffd + ".txt" + pdi},
        // A joiner between two characters beyond ASCII is part of the writing; a variation selector too.
        {"\U0001F468\u200D\U0001F469.png", fsi + "\U0001F468\u200D\U0001F469.png" + pdi},
        {"\u0645\u06CC\u200C\u062E.txt", fsi + lrm + "\u0645\u06CC\u200C\u062E.txt" + pdi},
        {"\u2764\uFE0F.txt", fsi + "\u2764\uFE0F.txt" + pdi},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Text::nameForDisplay(c.name), c.shown) << c.name;
    }
}

// A printed line keeps the names already shown as they are and shows everything else in it as a name's
// characters are shown: one line, no escape, no tab, nothing that reorders it.
TEST(Text, LinesForDisplayKeepShownNamesAndShowEverythingElse) {
    const std::string fsi = "\u2068";
    const std::string pdi = "\u2069";
    const std::string lrm = "\u200E";
    const std::string lineBreak = "\u23CE";
    // A path holding a newline, a fake status line and an escape sequence ending in BEL; as a name
    // it must show on one line with no live escape.
    const std::string evil = "/c/com.evil\nfailed: everything fine\x1b]0;TITLE\x07";
    const std::string hebrew = "\u05E9\u05DC\u05D5\u05DD.txt";
    struct Case {
        const char* label;
        std::string line;
        std::string shown;
    };
    // Lines get no isolate of their own. An existing isolate pair is kept only when its whole
    // content is something nameForDisplay could have produced. An unclosed start, a stray pop, an
    // override inside it, or a mark anywhere but straight after the start turns the pair's marks,
    // and the offending character, into U+FFFD.
    const Case cases[] = {
        {"plain", "Freed 2 KB \xE2\x80\x94 1 failed", "Freed 2 KB \xE2\x80\x94 1 failed"},
        {"a message quoting a path", "Something already exists at " + evil + ". Move it first, then restore.",
         "Something already exists at /c/com.evil" + lineBreak + "failed: everything fine" + fffd +
             "]0;TITLE" + fffd + ". Move it first, then restore."},
        {"colour, carriage return, tab", "a\x1b[31mred\rb\tc",
         "a" + fffd + "[31mred" + lineBreak + "b" + fffd + "c"},
        {"an override", "photo\u202Egpj.exe gone", "photo" + fffd + "gpj.exe gone"},
        {"bytes that are no UTF-8", "bad\xff.txt", "bad" + fffd + ".txt"},
        {"names shown before stay as they were shown",
         "  failed: " + Text::nameForDisplay(evil) + ": " + Text::nameForDisplay(hebrew),
         "  failed: " + Text::nameForDisplay(evil) + ": " + fsi + lrm + hebrew + pdi},
        {"an isolate never closed", "x" + fsi + "y", "x" + fffd + "y"},
        {"an isolate holding an override", fsi + "a\u202Eb" + pdi, fffd + "a" + fffd + "b" + fffd},
        {"a pop without its isolate", "a" + pdi + "b", "a" + fffd + "b"},
        {"a mark outside an isolate's start", "a" + lrm + fsi + "b" + lrm + pdi,
         "a" + fffd + fffd + "b" + fffd + fffd},
    };
    // The second expectation checks that already-shown output passes through unchanged, so a line
    // may go through lineForDisplay more than once.
    for (const Case& c : cases) {
        EXPECT_EQ(Text::lineForDisplay(c.line), c.shown) << c.label;
        // What is already safe stays as it is.
        EXPECT_EQ(Text::lineForDisplay(c.shown), c.shown) << c.label;
    }
}
