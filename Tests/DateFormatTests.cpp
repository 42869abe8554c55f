/*
 * Checks the English phrases given for dates against fixed instants: relative phrases that name
 * the largest whole unit with short unit names, a "just now" window around the present, day counts
 * that treat a begun day as whole, and an abbreviated date with a short time. The fixture pins the
 * locale to en_US and the zone to UTC before each test and clears both after it, so the expected
 * strings and the 12-hour clock do not depend on the machine's settings. Every instant comes from
 * Iso8601::parse through the helper `at`.
 */
#include "VoradezEdad/Platform/DateFormat.hpp"

#include <gtest/gtest.h>

using namespace vz;
using namespace std::chrono_literals;

namespace {

class DateFormatTest : public testing::Test {
protected:
    // Pinning the zone to UTC is what lets the 15:04Z instant below read as 3:04 PM.
    void SetUp() override { DateFormat::setLocaleForTesting("en_US", "UTC"); }
    // Passing nullopt for both clears the override, so no later test inherits en_US or UTC.
    void TearDown() override { DateFormat::setLocaleForTesting(std::nullopt, std::nullopt); }
};

// Dereferences the parse result unchecked, so each text given must be a valid ISO 8601 instant.
Date at(const char* text) {
    return *Iso8601::parse(text);
}

} // namespace

TEST_F(DateFormatTest, RelativePhraseUsesTheLargestWholeUnitInShortUnits) {
    struct Case {
        const char* date;
        const char* expected;
    };
    // Noon UTC; every case is measured from this one instant.
    const Date now = at("2026-06-10T12:00:00Z");
    // Counts are truncated, not rounded: 09:59 lies 2 h 1 min before noon and still reads "2 hr.
    // ago", and June 20 is 10 days ahead, which holds one whole week, so "in 1 wk.". March 1 lies
    // 3 months and 9 days back, hence "3 mo. ago".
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

// A run that just ended is "just now", never "in 0 sec." nor a count of seconds ago.
TEST_F(DateFormatTest, TheLastMinuteAndThisMomentAreJustNow) {
    struct Case {
        std::chrono::milliseconds offset; // from now; negative is past
        const char* expected;
    };
    const Date now = at("2026-06-10T12:00:00Z");
    // The window is lopsided: up to 59 s in the past is "just now", while in the future only a
    // fraction of a second is; a whole second ahead already reads "in 1 sec.".
    const Case cases[] = {
        {0ms, "just now"},    {-400ms, "just now"}, {-1s, "just now"},
        {-59s, "just now"},   {400ms, "just now"},  {-60s, "1 min. ago"},
        {-61s, "1 min. ago"}, {1s, "in 1 sec."},    {30s, "in 30 sec."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DateFormat::relative(now + c.offset, now), c.expected) << c.offset.count() << " ms";
    }
}

// A term promised in days keeps its whole days until each is over: a fresh 7-day term is "in 7 days".
TEST_F(DateFormatTest, DaysLeftCountADayBegunWhole) {
    struct Case {
        std::chrono::seconds left;
        const char* expected;
    };
    const Date now = at("2026-06-10T12:00:00Z");
    // daysLeft rounds a begun day up: 6 days and 1 hour reads "in 7 days", and 1 day and 1 second
    // reads "in 2 days". Exactly 24 h is "in 1 day", and anything under a day falls back to hours.
    const Case cases[] = {
        {24h * 7, "in 7 days"},
        {24h * 7 - 1s, "in 7 days"},
        {24h * 6 + 1h, "in 7 days"},
        {24h * 6, "in 6 days"},
        {24h * 30 - 5s, "in 30 days"},
        {24h + 1s, "in 2 days"},
        {24h, "in 1 day"},
        {5h, "in 5 hr."},
        {0s, "just now"},
        {-24h * 2, "2 days ago"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DateFormat::daysLeft(now + c.left, now), c.expected) << c.left.count() << " s";
    }
}

TEST_F(DateFormatTest, AbbreviatedDateWithShortTime) {
    // Only substrings are checked, since the separator between the date and the time is not pinned
    // down here.
    const std::string text = DateFormat::abbreviatedDateTime(at("2026-06-01T15:04:00Z"));
    EXPECT_NE(text.find("Jun 1, 2026"), std::string::npos) << text;
    EXPECT_NE(text.find("3:04"), std::string::npos) << text;
    EXPECT_NE(text.find("PM"), std::string::npos) << text;
}
