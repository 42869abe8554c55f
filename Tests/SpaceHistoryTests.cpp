/*
 * Tests the free-space history in three parts: recording samples to a JSON file in the support
 * folder, reading that file back when single samples or the whole file fail, and forecasting when
 * free space runs out. record takes total then free and returns error text only when the write
 * fails. read reports the samples, an unread count and a damaged flag, and the next record sets
 * aside a file that did not read cleanly. forecast is tested as a pure function over sample lists
 * built by line and through the stored file.
 */
#include "VoradezEdad/Automation/SpaceHistory.hpp"

#include "Support/FullDisk.hpp"
#include "Support/StoreFiles.hpp"
#include "Support/TestHome.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using std::chrono::hours;
using std::chrono::seconds;
using vz::Date;
using vz::SpaceHistory;
using vz::SpaceSample;
using vz::test::fixedNow;
using vz::test::TestHome;

namespace {

// One terabyte of total space, shared by every built sample.
constexpr std::int64_t total = 1'000'000'000'000;
const seconds day{86400};

// Samples ending at `now`, `gap` apart, losing `perStep` bytes each step from `firstFree`.
std::vector<SpaceSample> line(int count, seconds gap, std::int64_t firstFree, std::int64_t perStep,
                              Date last = fixedNow()) {
    std::vector<SpaceSample> out;
    for (int i = 0; i < count; ++i) {
        // Sample i is dated count - 1 - i gaps before last, so the final one falls on last; count
        // 3, firstFree 10, perStep 2 gives free 10, 8, 6.
        out.push_back({last - gap * (count - 1 - i), firstFree - perStep * i, total});
    }
    return out;
}

} // namespace

TEST(SpaceHistory, RecordsAtMostOneSampleAnHour) {
    TestHome home;
    const SpaceHistory history(home.paths());
    EXPECT_EQ(history.url(), home.paths().supportDir() + "/space-history.json");
    EXPECT_TRUE(history.samples().empty());

    const Date start = fixedNow();
    // record takes total before free, while a stored sample lists date, free, total; a sample 3599
    // seconds after the last is dropped and one 3600 seconds after is kept.
    history.record({total, 500}, start);
    history.record({total, 499}, start + seconds(3599));
    history.record({total, 498}, start + seconds(3600));

    const std::vector<SpaceSample> expected{{start, 500, total}, {start + seconds(3600), 498, total}};
    EXPECT_EQ(history.samples(), expected);

    // The file is a JSON array whose entries carry an ISO 8601 UTC date and whole byte counts,
    // keyed date, free, total.
    const auto file = nlohmann::json::parse(std::ifstream(history.url()));
    EXPECT_EQ(file[0].dump(), R"({"date":"2026-06-01T12:00:00Z","free":500,"total":1000000000000})");
}

TEST(SpaceHistory, KeepsTheNewest2900Samples) {
    TestHome home;
    const SpaceHistory history(home.paths());
    nlohmann::json file = nlohmann::json::array();
    // 2900 hourly samples with free equal to their index go straight into the file; one more
    // record pushes out the oldest (free 0), leaving free 1 first and the new 7 last.
    for (int i = 0; i < 2900; ++i) {
        file.push_back({{"date", vz::Iso8601::format(fixedNow() + hours(i))}, {"free", i}, {"total", total}});
    }
    std::filesystem::create_directories(home.paths().supportDir());
    std::ofstream(history.url()) << file.dump();

    history.record({total, 7}, fixedNow() + hours(2900));
    const auto samples = history.samples();
    ASSERT_EQ(samples.size(), 2900u);
    EXPECT_EQ(samples.front().free, 1);
    EXPECT_EQ(samples.back().free, 7);
}

TEST(SpaceHistory, UnreadableFileReadsEmptyAndIsReplaced) {
    // Text that is not JSON, an object, a sample without total, and a fractional free each read as
    // no samples and no forecast; a record afterwards starts the file over with one sample.
    const std::string texts[] = {"not json", "{}", R"([{"date":"2026-06-01T12:00:00Z","free":1}])",
                                 R"([{"date":"2026-06-01T12:00:00Z","free":1.5,"total":2}])"};
    for (const auto& text : texts) {
        TestHome home;
        const SpaceHistory history(home.paths());
        std::filesystem::create_directories(home.paths().supportDir());
        std::ofstream(history.url()) << text;
        EXPECT_TRUE(history.samples().empty()) << text;
        EXPECT_FALSE(history.forecast(fixedNow())) << text;
        history.record({total, 9}, fixedNow());
        EXPECT_EQ(history.samples().size(), 1u) << text;
    }
}

TEST(SpaceHistory, ABadSampleCostsOnlyItselfAndAFileThatDidNotReadIsKeptAside) {
    const std::string good = R"([{"date":"2026-05-01T12:00:00Z","free":5,"total":9},)"
                             R"({"date":"2026-05-03T12:00:00Z","free":4,"total":9}])";
    struct Case {
        std::string label;
        std::string text;
        bool link; // a link to a file holding `text` stands in the history's place
        std::size_t read;
        std::size_t unread;
        bool damaged;
    };
    // Cases give the samples read, those skipped as unreadable, and whether the whole file failed:
    // one fractional sample costs only itself, while text that is not an array of samples, or a
    // symbolic link in the history's place, marks the file damaged.
    const Case cases[] = {
        {"all good", good, false, 2, 0, false},
        {"a sample with a fraction",
         R"([{"date":"2026-05-01T12:00:00Z","free":5,"total":9},{"date":"2026-05-02T12:00:00Z","free":1.5,)"
         R"("total":9},{"date":"2026-05-03T12:00:00Z","free":4,"total":9}])",
         false, 2, 1, false},
        {"not json", "not json", false, 0, 0, true},
        {"an object", "{}", false, 0, 0, true},
        {"a link to a good history", good, true, 0, 0, true},
    };
    for (const auto& c : cases) {
        TestHome home;
        const SpaceHistory history(home.paths());
        std::filesystem::create_directories(home.paths().supportDir());
        std::string target;
        if (c.link) {
            target = home.fileWithText("elsewhere.json", c.text);
            std::filesystem::create_symlink(target, history.url());
        } else {
            std::ofstream(history.url()) << c.text;
        }
        const vz::SampleLoad loaded = history.read();
        ASSERT_EQ(loaded.samples.size(), c.read) << c.label;
        EXPECT_EQ(loaded.unread, c.unread) << c.label;
        EXPECT_EQ(loaded.damaged, c.damaged) << c.label;
        if (c.read == 2) {
            EXPECT_EQ(loaded.samples[0].free, 5);
            EXPECT_EQ(loaded.samples[1].free, 4);
        }
        // record returns no error, and afterwards the history holds what was read plus the new
        // sample.
        EXPECT_FALSE(history.record({total, 9}, fixedNow())) << c.label;
        EXPECT_EQ(history.samples().size(), c.read + 1) << c.label;
        // A file with any unread sample or damage is set aside once, holding its text unchanged;
        // for the link, the file it pointed to still holds its text, so the write did not go
        // through the link.
        const auto aside = vz::test::keptAside(history.url());
        const bool kept = c.unread > 0 || c.damaged;
        ASSERT_EQ(aside.size(), kept ? 1u : 0u) << c.label;
        if (kept) {
            const std::string read = c.link ? target : aside[0];
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(std::ifstream(read).rdbuf()), {}), c.text)
                << c.label;
        }
    }
    // notice gives the count of unread samples when some were skipped, and the whole-file failure
    // when damaged.
    EXPECT_EQ((vz::SampleLoad{{}, 2, false}).notice(),
              "2 free-space samples couldn\u2019t be read and are left out. The file will be kept aside when "
              "the next sample is saved.");
    EXPECT_EQ((vz::SampleLoad{{}, 0, true}).notice(),
              "The free-space history couldn\u2019t be read. It will be kept aside when the next sample is "
              "saved.");
}

// A sample that cannot be stored says why, and the history stays as it was.
TEST(SpaceHistory, AFailedWriteIsSaid) {
    TestHome home;
    const SpaceHistory history(home.paths());
    vz::test::FullDisk disk(home.home()); // the whole home: the stores stay on the home's volume
    REQUIRE_FULL_DISK(disk);
    EXPECT_FALSE(history.record({total, 500}, fixedNow()));
    disk.fill();
    // This record is two hours after the first, so the hourly limit cannot be why it fails; the
    // error carries the system's no-space message and the stored sample stays.
    const auto failure = history.record({total, 400}, fixedNow() + hours(2));
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("No space left on device"), std::string::npos) << *failure;
    ASSERT_EQ(history.samples().size(), 1u);
    EXPECT_EQ(history.samples()[0].free, 500);
}

TEST(SpaceHistory, ForecastBoundaries) {
    const Date now = fixedNow();
    struct Case {
        std::string label;
        std::vector<SpaceSample> samples;
        bool present;
        std::optional<double> bytesPerDay;
        bool dated;
    };
    const std::int64_t f = 500'000'000'000;
    // A forecast needs at least six samples spanning at least 48 hours; it dates the full disk
    // only when the fitted loss exceeds 50,000,000 bytes a day, never for flat or growing space.
    // At 48 hours the samples are 9.6 hours apart, so 100,000,000 a step is 250,000,000 a day.
    const Case cases[] = {
        {"no samples", {}, false, std::nullopt, false},
        {"one sample", line(1, day, f, 0), false, std::nullopt, false},
        {"five samples", line(5, day, f, 100'000'000), false, std::nullopt, false},
        {"50,000,000 a day: no date", line(6, day, f, 50'000'000), true, 50'000'000, false},
        {"50,000,001 a day: a date", line(6, day, f, 50'000'001), true, 50'000'001, true},
        {"growing space", line(6, day, f, -1'000'000), true, -1'000'000, false},
        {"47 hours", line(6, seconds(47 * 3600 / 5), f, 100'000'000), false, std::nullopt, false},
        {"48 hours", line(6, seconds(48 * 3600 / 5), f, 100'000'000), true, 250'000'000, true},
        {"flat", line(6, day, f, 0), true, 0, false},
    };
    for (const auto& c : cases) {
        const auto forecast = SpaceHistory::forecast(c.samples, now);
        ASSERT_EQ(forecast.has_value(), c.present) << c.label;
        if (!forecast) {
            continue;
        }
        EXPECT_NEAR(forecast->bytesPerDay, *c.bytesPerDay, 1e-3) << c.label;
        EXPECT_EQ(forecast->daysUntilFull.has_value(), c.dated) << c.label;
        EXPECT_EQ(forecast->predictedFullDate.has_value(), c.dated) << c.label;
    }
}

TEST(SpaceHistory, ForecastDatesTheFullDisk) {
    const Date now = fixedNow();
    // 100 GB left at the last sample, 10 GB lost a day: full in 10 days.
    const auto forecast = SpaceHistory::forecast(line(6, day, 150'000'000'000, 10'000'000'000), now);
    ASSERT_TRUE(forecast && forecast->daysUntilFull);
    EXPECT_DOUBLE_EQ(*forecast->daysUntilFull, 10.0);
    EXPECT_EQ(*forecast->predictedFullDate, now + 10 * day);
    // basedOnDays is the span from the first fitted sample to the last: five one-day gaps.
    EXPECT_DOUBLE_EQ(forecast->basedOnDays, 5.0);

    // Free reaches 5,000,000,000 - 5 * 1,000,000,000 = 0 at the last sample, so the disk is dated
    // full now with zero days left.
    const auto empty = SpaceHistory::forecast(line(6, day, 5'000'000'000, 1'000'000'000), now);
    ASSERT_TRUE(empty && empty->daysUntilFull);
    EXPECT_EQ(*empty->daysUntilFull, 0.0);
    EXPECT_EQ(*empty->predictedFullDate, now);
}

TEST(SpaceHistory, ForecastFitsOnlyTheLast45Days) {
    const Date now = fixedNow();
    // Six daily samples ending 40 days ago put the first exactly 45 days back, the window's oldest
    // edge, which still counts.
    auto samples = line(6, day, 500'000'000'000, 100'000'000, now - 40 * day);
    EXPECT_TRUE(SpaceHistory::forecast(samples, now)); // the first is exactly 45 days old
    samples.front().date -= seconds(1);
    // One second older leaves only five samples in the window, too few for a forecast.
    EXPECT_FALSE(SpaceHistory::forecast(samples, now));
    // A sample dated after now (a clock that ran ahead) is no part of the window.
    samples.push_back({now + day, 499'000'000'000, total});
    EXPECT_FALSE(SpaceHistory::forecast(samples, now));
}

TEST(SpaceHistory, ForecastStartsAfterTheLastLargeRise) {
    const Date now = fixedNow();
    // Four days falling fast, then a clean-up, then six days falling slowly.
    const auto withRise = [&](std::int64_t rise) {
        // The fast fall runs from day -9 to day -6, the rise comes between day -6 and day -5, and
        // the slow fall runs from day -5 to now. A rise of exactly 1,000,000,000 is not large, so
        // the fit spans nine days; one byte more starts it after the rise.
        auto samples = line(4, day, 300'000'000'000, 20'000'000'000, now - 6 * day);
        const std::int64_t base = samples.back().free + rise;
        for (int i = 0; i < 6; ++i) {
            samples.push_back({now - day * (5 - i), base - 100'000'000 * i, total});
        }
        return samples;
    };
    const auto exact = SpaceHistory::forecast(withRise(1'000'000'000), now);
    ASSERT_TRUE(exact);
    EXPECT_DOUBLE_EQ(exact->basedOnDays, 9.0); // no large rise: the whole window

    const auto above = SpaceHistory::forecast(withRise(1'000'000'001), now);
    ASSERT_TRUE(above);
    EXPECT_DOUBLE_EQ(above->basedOnDays, 5.0);
    EXPECT_DOUBLE_EQ(above->bytesPerDay, 100'000'000);
}

TEST(SpaceHistory, ShortTailAfterARiseFallsBackToTheWholeWindow) {
    const Date now = fixedNow();
    const auto build = [&](int tailCount, seconds tailGap) {
        // Four samples from day -13 to day -10 end near 297,000,000,000; the tail starts at
        // 400,000,000,000, a large rise, and falls 100,000,000 a step until now.
        auto samples = line(4, day, 300'000'000'000, 1'000'000'000, now - 10 * day);
        const Date tailStart = now - tailGap * (tailCount - 1);
        for (int i = 0; i < tailCount; ++i) {
            samples.push_back({tailStart + tailGap * i, 400'000'000'000 - 100'000'000 * i, total});
        }
        return samples;
    };
    // Five samples over three days: too few, so the fit spans the rise as well.
    const auto five = SpaceHistory::forecast(build(5, seconds(3 * 86400 / 4)), now);
    ASSERT_TRUE(five);
    EXPECT_DOUBLE_EQ(five->basedOnDays, 13.0);
    EXPECT_LT(five->bytesPerDay, 0); // the rise reads as free space growing
    // Six samples spanning exactly two days: the tail alone.
    const auto six = SpaceHistory::forecast(build(6, seconds(2 * 86400 / 5)), now);
    ASSERT_TRUE(six);
    EXPECT_DOUBLE_EQ(six->basedOnDays, 2.0);
    // Samples 0.4 days apart losing 100,000,000 each give 250,000,000 a day.
    EXPECT_NEAR(six->bytesPerDay, 250'000'000, 1e-3);
}

TEST(SpaceHistory, ForecastReadsTheFile) {
    TestHome home;
    const SpaceHistory history(home.paths());
    // Samples a day apart clear the hourly limit, so all six reach the file and the stored
    // forecast matches the built one: 100,000,000,000 left at 10,000,000,000 a day.
    for (const auto& sample : line(6, day, 150'000'000'000, 10'000'000'000)) {
        history.record({sample.total, sample.free}, sample.date);
    }
    const auto forecast = history.forecast(fixedNow());
    ASSERT_TRUE(forecast && forecast->daysUntilFull);
    EXPECT_DOUBLE_EQ(*forecast->daysUntilFull, 10.0);
}

// Ten days of a disk losing 8 GB a day, then one sample from a clock that once ran ahead to 2099: the
// future sample is no part of the trend, and the next pass records its own sample and drops it.
TEST(SpaceHistory, ASampleFromTheFutureNeitherBendsTheTrendNorStopsRecording) {
    TestHome home;
    const SpaceHistory history(home.paths());
    const Date now = fixedNow();
    // The ten daily samples run from day -10 to day -1, so the fit spans nine days, and the 2099
    // sample lies past now and is left out.
    std::vector<SpaceSample> samples = line(10, day, 200'000'000'000, 8'000'000'000, now - day);
    const SpaceSample ahead{vz::Iso8601::parse("2099-01-01T00:00:00Z").value(), 120'000'000'000, total};
    samples.push_back(ahead);

    const auto trend = SpaceHistory::forecast(samples, now);
    ASSERT_TRUE(trend);
    EXPECT_NEAR(trend->bytesPerDay, 8'000'000'000, 1);
    EXPECT_NEAR(trend->basedOnDays, 9, 1e-9);
    ASSERT_TRUE(trend->daysUntilFull);

    // The samples, the future one included, are written through nlohmann's JSON conversion for
    // SpaceSample.
    nlohmann::json file = samples;
    std::filesystem::create_directories(home.paths().supportDir());
    std::ofstream(history.url()) << file.dump();
    // Recording at now succeeds, and the new sample takes the future one's place at the end.
    EXPECT_EQ(history.record({total, 100'000'000'000}, now), std::nullopt);
    samples.back() = SpaceSample{now, 100'000'000'000, total};
    EXPECT_EQ(history.samples(), samples);

    // A clock set back a few hours drops what it recorded ahead, and records again at once.
    history.record({total, 99'000'000'000}, now - hours(5));
    samples.pop_back();
    samples.push_back({now - hours(5), 99'000'000'000, total});
    EXPECT_EQ(history.samples(), samples);
}
