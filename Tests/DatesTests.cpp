#include "VoradezEdad/Base/Dates.hpp"

#include <gtest/gtest.h>

using namespace vz;
using std::chrono::seconds;

TEST(Dates, FormatsUtcWholeSeconds) {
    struct Case {
        std::int64_t epoch;
        const char* text;
    };
    const Case cases[] = {
        {0, "1970-01-01T00:00:00Z"},          {1714552200, "2024-05-01T08:30:00Z"},
        {951782400, "2000-02-29T00:00:00Z"},  {-1, "1969-12-31T23:59:59Z"},
        {4102444799, "2099-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Iso8601::format(Date{seconds{c.epoch}}), c.text);
        EXPECT_EQ(Iso8601::parse(c.text), Date{seconds{c.epoch}});
    }
    // Fractions of a second are dropped, also before 1970.
    EXPECT_EQ(Iso8601::format(Date{seconds{1714552200}} + std::chrono::milliseconds{999}),
              "2024-05-01T08:30:00Z");
    EXPECT_EQ(Iso8601::format(Date{std::chrono::milliseconds{-500}}), "1969-12-31T23:59:59Z");
}

TEST(Dates, ParsesOffsetsAndRejectsEverythingElse) {
    const Date expected{seconds{1714552200}};
    EXPECT_EQ(Iso8601::parse("2024-05-01T10:30:00+02:00"), expected);
    EXPECT_EQ(Iso8601::parse("2024-05-01T03:00:00-05:30"), expected);
    EXPECT_EQ(Iso8601::parse("2024-05-01T08:30:00+00:00"), expected);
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
    EXPECT_EQ(wholeSeconds(Date{std::chrono::milliseconds{-1500}}), Date{seconds{-2}});
    EXPECT_EQ(wholeSeconds(Date{seconds{7}}), Date{seconds{7}});
}

TEST(Dates, DescriptionReadsAsTheDefaultUtcText) {
    EXPECT_EQ(dateDescription(Date{seconds{1714533300}}), "2024-05-01 03:15:00 +0000");
    EXPECT_EQ(dateDescription(Date{seconds{-1}} + std::chrono::milliseconds{500}),
              "1969-12-31 23:59:59 +0000");
}
