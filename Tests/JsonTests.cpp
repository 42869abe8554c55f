/*
 * Tests three JSON helpers. parseBounded refuses input that nests deeper than a limit, 64 unless
 * given, and parses everything else. appendString must write a string byte for byte as
 * nlohmann::json::dump does, or refuse exactly what dump refuses. JSONStore::loadJson is fed a
 * file of nothing but opening brackets, and the call runs through test::runIsolated.
 */
#include "VoradezEdad/Base/Json.hpp"
#include "VoradezEdad/Core/JSONStore.hpp"

#include "Support/Isolated.hpp"
#include "Support/TestHome.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vz {
namespace {

// nested(2) is "[[]]": depth arrays nested one inside the next.
std::string nested(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
}

// Refusal shows as a discarded value. Under the default, 64 levels parse and 65 are refused; an
// explicit limit of 3 moves the edge to between 3 and 4.
TEST(Json, ParseBoundedRefusesOnlyWhatNestsTooDeep) {
    EXPECT_TRUE(Json::parseBounded(nested(64)).is_array());
    EXPECT_TRUE(Json::parseBounded(nested(65)).is_discarded());
    EXPECT_TRUE(Json::parseBounded(nested(3), 3).is_array());
    EXPECT_TRUE(Json::parseBounded(nested(4), 3).is_discarded());
    // Brackets inside texts are text, also after an escaped quote.
    const std::string text = R"({"a": "[[[[\"{{{{", "b": [1, {"c": 2}]})";
    // The real nesting here is three (object, array, object), exactly the limit, so parsing
    // succeeds only if the brackets inside the text of "a" are not counted.
    const auto value = Json::parseBounded(text, 3);
    ASSERT_TRUE(value.is_object());
    EXPECT_EQ(value.at("a"), "[[[[\"{{{{");
    EXPECT_TRUE(Json::parseBounded("not json").is_discarded());
}

// Records written by hand must read, byte for byte, as the library writes them; what it refuses is refused.
TEST(Json, AppendStringWritesWhatDumpWrites) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"empty", ""},
        {"plain path", "/Users/ann/Downloads/file 1.txt"},
        {"quote and backslash", "a\"b\\c"},
        {"short escapes", "\b\t\n\f\r"},
        {"other controls", "\x01\x1f\x0b"s},
        {"a NUL inside", "a\0b"s},
        {"delete is kept", "\x7f"},
        {"slash is kept", "a/b"},
        {"two-byte letters", "caf\u00e9 \u00fcber"},
        {"four-byte sign", "\U0001F600.png"},
        {"a lone continuation byte", "a\x80"
                                     "b"},
        {"an overlong slash", "\xC0\xAF"},
        {"a surrogate", "\xED\xA0\x80"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
        {"cut short", "caf\xC3"},
        // Escapes after runs of plain bytes, on and off an eight-byte boundary.
        {"a quote after eight", "12345678\"9"},
        {"a backslash at the end of a word", "1234567\\89abcdef"},
        {"a control after sixteen", "0123456789abcdef\x1fz"},
        {"a letter after a long run", "/Users/ann/Downloads/caf\u00e9 \"1\".txt"},
    };
    for (const auto& c : cases) {
        // dumped stays empty only when dump throws, which is how this test records a refusal.
        std::optional<std::string> dumped;
        try {
            dumped = nlohmann::json(c.text).dump();
        } catch (const nlohmann::json::exception&) {
            // Not UTF-8: refused.
        }
        // out already holds "{", so the test checks both that appendString appends and that a
        // refused string leaves the existing text untouched.
        std::string out = "{";
        EXPECT_EQ(Json::appendString(out, c.text), dumped.has_value()) << c.name;
        EXPECT_EQ(out, dumped ? "{" + *dumped : "{") << c.name;
    }
}

TEST(Json, StoreOfNothingButBracketsReadsAsAbsentWithinBudget) {
    test::TestHome home;
    // 4 << 20 is 4 × 1,048,576 = 4,194,304 opening brackets with no closing ones.
    const std::string path = home.fileWithText("store.json", std::string(4 << 20, '['));
    // The lambda returns true only when loadJson yields nothing, and outcome.passed() requires
    // that result from the isolated run.
    const auto outcome = test::runIsolated([&] { return !JSONStore::loadJson(path); });
    EXPECT_TRUE(outcome.passed()) << outcome;
}

} // namespace
} // namespace vz
