#include "VoradezEdad/Platform/DateFormat.hpp"

#include <gtest/gtest.h>

using namespace vz;
using namespace std::chrono_literals;

namespace {

class DateFormatTest : public testing::Test {
protected:
    void SetUp() override { DateFormat::setLocaleForTesting("en_US", "UTC"); }
    void TearDown() override { DateFormat::setLocaleForTesting(std::nullopt, std::nullopt); }
};

Date at(const char* text) {
    return *Iso8601::parse(text);
}

} // namespace

TEST_F(DateFormatTest, RelativePhraseUsesTheLargestWholeUnitInShortUnits) {
    struct Case {
        const char* date;
        const char* expected;
    };
    const Date now = at("2026-06-10T12:00:00Z");
    const Case cases[] = {
        {"2026-06-07T12:00:00Z", "3 days ago"},  {"2026-06-16T12:00:00Z", "in 6 days"},
        {"2026-06-10T10:00:00Z", "2 hr. ago"},   {"2026-06-10T09:59:00Z", "2 hr. ago"},
        {"2026-06-10T11:15:00Z", "45 min. ago"}, {"2026-06-10T12:00:30Z", "in 30 sec."},
        {"2026-06-20T12:00:00Z", "in 1 wk."},    {"2026-03-01T12:00:00Z", "3 mo. ago"},
        {"2024-06-10T12:00:00Z", "2 yr. ago"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DateFormat::relative(at(c.date), now), c.expected) << c.date;
    }
}

TEST_F(DateFormatTest, AbbreviatedDateWithShortTime) {
    const std::string text = DateFormat::abbreviatedDateTime(at("2026-06-01T15:04:00Z"));
    EXPECT_NE(text.find("Jun 1, 2026"), std::string::npos) << text;
    EXPECT_NE(text.find("3:04"), std::string::npos) << text;
    EXPECT_NE(text.find("PM"), std::string::npos) << text;
}
