/*
 * Checks the whole-second UTC text of Date both ways, the strict grammar the parser accepts,
 * flooring of fractions towards the past, the "YYYY-MM-DD hh:mm:ss +0000" description, and how
 * conversions behave past the ends of what Date can hold. Dates out of range saturate at
 * Date::min() or Date::max() rather than wrapping. The formatted maximum, 2262-04-11T23:47:16Z, is
 * where a signed 64-bit count of nanoseconds since 1970 ends, so Date's range is as narrow as
 * that.
 */
#include "VoradezEdad/Base/Dates.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace vz;
using std::chrono::seconds;

TEST(Dates, FormatsUtcWholeSeconds) {
    struct Case {
        std::int64_t epoch;
        const char* text;
    };
    // The cases cover the epoch itself, a leap day (2000-02-29), one second before the epoch, and
    // the last second of 2099.
    const Case cases[] = {
        {0, "1970-01-01T00:00:00Z"},          {1714552200, "2024-05-01T08:30:00Z"},
        {951782400, "2000-02-29T00:00:00Z"},  {-1, "1969-12-31T23:59:59Z"},
        {4102444799, "2099-12-31T23:59:59Z"},
    };
    // Each case is checked in both directions, format then parse, so the two functions must agree.
    for (const auto& c : cases) {
        EXPECT_EQ(Iso8601::format(Date{seconds{c.epoch}}), c.text);
        EXPECT_EQ(Iso8601::parse(c.text), Date{seconds{c.epoch}});
    }
    // Fractions of a second are dropped, also before 1970.
    EXPECT_EQ(Iso8601::format(Date{seconds{1714552200}} + std::chrono::milliseconds{999}),
              "2024-05-01T08:30:00Z");
    // Minus half a second floors to 23:59:59 of the day before; truncating towards zero would have
    // given 1970-01-01T00:00:00Z instead.
    EXPECT_EQ(Iso8601::format(Date{std::chrono::milliseconds{-500}}), "1969-12-31T23:59:59Z");
}

// Offsets are subtracted to reach UTC: 10:30+02:00 and 03:00-05:30 both land on 08:30Z.
TEST(Dates, ParsesOffsetsAndRejectsEverythingElse) {
    const Date expected{seconds{1714552200}};
    EXPECT_EQ(Iso8601::parse("2024-05-01T10:30:00+02:00"), expected);
    EXPECT_EQ(Iso8601::parse("2024-05-01T03:00:00-05:30"), expected);
    EXPECT_EQ(Iso8601::parse("2024-05-01T08:30:00+00:00"), expected);
    // Rejected are a lowercase z, a space for T, fractional seconds, month 13, day 0, 29 February
    // in a non-leap year, hour 24, minute or second 60, an offset without a colon or of 24:00, a
    // signed year, and trailing text.
    for (const char* bad : {"", "2024-05-01", "2024-05-01T08:30:00", "2024-05-01T08:30:00z",
                            "2024-05-01 08:30:00Z", "2024-05-01T08:30:00.000Z", "2024-13-01T08:30:00Z",
                            "2023-02-29T08:30:00Z", "2024-05-01T24:00:00Z", "2024-05-01T08:60:00Z",
                            "2024-05-01T08:30:60Z", "2024-05-01T08:30:00+0200", "2024-05-01T08:30:00+24:00",
                            "+024-05-01T08:30:00Z", "2024-05-01T08:30:00Z ", "2024-05-00T08:30:00Z"}) {
        EXPECT_EQ(Iso8601::parse(bad), std::nullopt) << bad;
    }
}

TEST(Dates, WholeSecondsRoundsTowardsThePast) {
    EXPECT_EQ(wholeSeconds(Date{std::chrono::milliseconds{1500}}), Date{seconds{1}});
    // Flooring, not truncation: -1.5 s becomes -2 s, while +1.5 s becomes 1 s.
    EXPECT_EQ(wholeSeconds(Date{std::chrono::milliseconds{-1500}}), Date{seconds{-2}});
    EXPECT_EQ(wholeSeconds(Date{seconds{7}}), Date{seconds{7}});
}

TEST(Dates, DescriptionReadsAsTheDefaultUtcText) {
    // This count is 18,900 s (5 h 15 min) before 2024-05-01T08:30:00Z, so 03:15:00.
    EXPECT_EQ(dateDescription(Date{seconds{1714533300}}), "2024-05-01 03:15:00 +0000");
    // -1 s + 500 ms is -0.5 s, which floors into the last second of 1969.
    EXPECT_EQ(dateDescription(Date{seconds{-1}} + std::chrono::milliseconds{500}),
              "1969-12-31 23:59:59 +0000");
}

// Dates beyond what the clock holds stop at its ends instead of wrapping to the other side of 1970.
TEST(Dates, ConversionsHoldAtTheClockEnds) {
    const Date latest = Date::max();
    const Date earliest = Date::min();
    struct Case {
        const char* label;
        Date got;
        Date expected;
    };
    // 2300 and 9999 lie past the 2262 end and year 1000 lies before the start, so each saturates
    // at that end. The epoch-second and addingSeconds cases reach the same ends from second
    // counts, including the largest and smallest 64-bit values.
    const Case cases[] = {
        {"2300 parsed", *Iso8601::parse("2300-01-01T00:00:00Z"), latest},
        {"9999-12-31 parsed", *Iso8601::parse("9999-12-31T23:59:59Z"), latest},
        {"year 1000 parsed", *Iso8601::parse("1000-01-01T00:00:00Z"), earliest},
        {"2400 from the epoch", dateFromEpoch(13'569'465'600), latest},
        {"1500 from the epoch", dateFromEpoch(-14'831'769'600), earliest},
        {"far future plus a fraction", dateFromEpoch(std::numeric_limits<std::int64_t>::max(), 999), latest},
        {"moved far forward", addingSeconds(Date{seconds{0}}, std::numeric_limits<std::int64_t>::max()), latest},
        {"moved far back", addingSeconds(Date{seconds{0}}, std::numeric_limits<std::int64_t>::min()), earliest},
        {"ordinary", dateFromEpoch(1714552200, 5), Date{seconds{1714552200}} + std::chrono::nanoseconds{5}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got, c.expected) << c.label;
    }
    // The saturated value formats as the clock's own last second, not as the year asked for.
    EXPECT_EQ(Iso8601::format(*Iso8601::parse("2300-01-01T00:00:00Z")), "2262-04-11T23:47:16Z");
    EXPECT_EQ(dateDescription(*Iso8601::parse("9999-12-31T23:59:59Z")), "2262-04-11 23:47:16 +0000");
    // The span between the ends does not fit in Date's duration, so timeBetween saturates in each
    // direction instead of overflowing.
    EXPECT_EQ(timeBetween(earliest, latest), Date::duration::max());
    EXPECT_EQ(timeBetween(latest, earliest), Date::duration::min());
    // 9.3e9 s is more nanoseconds than a signed 64-bit count holds (about 9.22e9 s worth), so the
    // result saturates at the maximum.
    EXPECT_EQ(clockSeconds(9'300'000'000), Date::duration::max());
    // The same span in whole seconds, about 1.8e10, fits easily and stays positive.
    EXPECT_GT(secondsBetween(earliest, latest), 0);
}
