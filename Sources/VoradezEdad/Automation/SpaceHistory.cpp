/*
 * Keeps a list of free-space samples for the home volume in space-history.json and fits a straight
 * line through the recent ones to forecast when the disk fills. `record` reads the list, drops
 * samples dated after now, appends one when the last in file order is old enough, trims the list
 * to `maximumSamples` and saves it. `forecast` takes the last 45 days of samples, restarts after
 * the latest large rise in free space when that tail is enough on its own, and fits free bytes
 * against days by least squares.
 */
#include "VoradezEdad/Automation/SpaceHistory.hpp"

#include "VoradezEdad/Base/Dates.hpp"
#include "VoradezEdad/Base/Saturating.hpp"
#include "VoradezEdad/Core/JSONStore.hpp"

#include <chrono>
#include <cmath>
#include <limits>

namespace vz {

using nlohmann::json;

namespace {

constexpr double windowSeconds = 45 * secondsPerDay;
constexpr std::int64_t largeRiseBytes = 1'000'000'000;
constexpr std::size_t minimumFitSamples = 6;
constexpr double minimumFitDays = 2.0;
constexpr double fillingBytesPerDay = 50'000'000;

// `date` moved by a number of seconds, held at the ends of the clock's range instead of overflowing.
Date adding(Date date, double seconds) {
    using Ticks = Date::duration;
    // Seconds become clock ticks through the duration's period ratio, in double so that a huge
    // span cannot overflow before it is clamped.
    const double ticks =
        seconds * static_cast<double>(Ticks::period::den) / static_cast<double>(Ticks::period::num);
    if (std::isnan(ticks)) {
        return date;
    }
    std::int64_t step = 0;
    // The literal rounds to 2^63 as a double, so `>=` catches every value that would not fit in
    // int64; converting such a value would be undefined behaviour.
    if (ticks >= 9223372036854775807.0) {
        step = std::numeric_limits<std::int64_t>::max();
    } else if (ticks <= -9223372036854775808.0) {
        step = std::numeric_limits<std::int64_t>::min();
    } else {
        step = static_cast<std::int64_t>(ticks);
    }
    return Date(Ticks(saturatingAdd(date.time_since_epoch().count(), step)));
}

} // namespace

void to_json(json& j, const SpaceSample& value) {
    j = json{{"date", Json::dateValue(value.date)}, {"free", value.free}, {"total", value.total}};
}

void from_json(const json& j, SpaceSample& value) {
    value = SpaceSample{Json::date(j, "date"), Json::int64(j, "free"), Json::int64(j, "total")};
}

SpaceHistory::SpaceHistory(const Paths& paths) : file_{paths, "space-history.json"}, url_(file_.path()) {}

std::string SampleLoad::notice() const {
    return JSONStore::unreadListNotice(damaged, unread, "The free-space history", "free-space sample",
                                       "free-space samples", "the next sample is saved");
}

SampleLoad SpaceHistory::read() const {
    auto list = JSONStore::readList<SpaceSample>(file_);
    return SampleLoad{std::move(list.items), list.unread, list.damaged};
}

std::vector<SpaceSample> SpaceHistory::samples() const {
    return read().samples;
}

std::optional<std::string> SpaceHistory::record(const FS::VolumeSpace& space, Date now) const {
    SampleLoad stored = read();
    auto& list = stored.samples;
    // A clock that once ran ahead left samples dated after now: they are no history, and kept they would
    // stop every later sample until their date came.
    const bool droppedFuture =
        std::erase_if(list, [&](const SpaceSample& sample) { return sample.date > now; }) > 0;
    // The last in file order, not the newest.
    const bool due = list.empty() || secondsBetween(list.back().date, now) >= minimumGapSeconds;
    // No sample is due and none was dropped, so the file is left as it is.
    if (!due && !droppedFuture) {
        return std::nullopt;
    }
    if (due) {
        list.push_back(SpaceSample{now, space.free, space.total});
    }
    // The oldest samples go first and the newest `maximumSamples` are kept.
    if (list.size() > maximumSamples) {
        list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(maximumSamples));
    }
    try {
        // A file holding samples that did not read is set aside before the list is written over
        // it.
        JSONStore::keepUnreadBeforeSave(file_, stored.damaged || stored.unread > 0);
        JSONStore::saveJson(json(list), file_);
    } catch (const std::exception& error) {
        return std::string(error.what()); // the previous history stays; the next pass tries again
    }
    return std::nullopt;
}

std::optional<SpaceForecast> SpaceHistory::forecast(Date now) const {
    return forecast(samples(), now);
}

std::optional<SpaceForecast> SpaceHistory::forecast(const std::vector<SpaceSample>& samples, Date now) {
    std::vector<SpaceSample> window;
    for (const auto& sample : samples) {
        // A sample dated after now (a clock that ran ahead) is no part of the trend.
        const double age = secondsBetween(sample.date, now);
        // Samples older than 45 days or dated after now are left out.
        if (age >= 0 && age <= windowSeconds) {
            window.push_back(sample);
        }
    }
    if (window.size() < 2) {
        return std::nullopt;
    }

    // A clean-up makes free space jump; fitting across it would read as the disk emptying.
    std::size_t riseIndex = 0;
    for (std::size_t i = 1; i < window.size(); ++i) {
        // The difference is taken in 128 bits, so two int64 values cannot overflow. `riseIndex`
        // ends at the last rise above 1 GB.
        const __int128 rise = static_cast<__int128>(window[i].free) - window[i - 1].free;
        if (rise > largeRiseBytes) {
            riseIndex = i;
        }
    }
    const std::vector<SpaceSample> tail(window.begin() + static_cast<std::ptrdiff_t>(riseIndex),
                                        window.end());
    // The tail is used only with at least 6 samples spanning 2 days; otherwise the whole window is
    // fitted, jump included.
    const bool tailIsEnough = tail.size() >= minimumFitSamples &&
                              secondsBetween(tail.front().date, tail.back().date) >= 2 * secondsPerDay;
    const std::vector<SpaceSample>& chosen = tailIsEnough ? tail : window;

    if (chosen.size() < minimumFitSamples) {
        return std::nullopt;
    }
    const double spanDays = secondsBetween(chosen.front().date, chosen.back().date) / secondsPerDay;
    if (spanDays < minimumFitDays) {
        return std::nullopt;
    }

    const double count = static_cast<double>(chosen.size());
    double sumX = 0;
    double sumY = 0;
    for (const auto& sample : chosen) {
        // The x axis is days since the first chosen sample.
        sumX += secondsBetween(chosen.front().date, sample.date) / secondsPerDay;
        sumY += static_cast<double>(sample.free);
    }
    const double meanX = sumX / count;
    const double meanY = sumY / count;
    double sxy = 0;
    double sxx = 0;
    for (const auto& sample : chosen) {
        const double dx = secondsBetween(chosen.front().date, sample.date) / secondsPerDay - meanX;
        const double dy = static_cast<double>(sample.free) - meanY;
        sxy += dx * dy;
        sxx += dx * dx;
    }
    // `sxx` is 0 when every sample has the same date; the negated test also rejects NaN.
    if (!(sxx > 0)) {
        return std::nullopt;
    }

    SpaceForecast result;
    // The slope is negated so that losing space is positive. For example, free space falling
    // evenly from 100 GB to 94 GB over 6 days gives 1e9 bytes per day, and 94e9 / 1e9 = 94 days
    // until full.
    result.bytesPerDay = -sxy / sxx;
    result.basedOnDays = spanDays;
    // No date is given unless space is being lost faster than 50 MB a day.
    if (result.bytesPerDay > fillingBytesPerDay) {
        const double days = static_cast<double>(chosen.back().free) / result.bytesPerDay;
        result.daysUntilFull = days;
        result.predictedFullDate = adding(now, days * secondsPerDay);
    }
    return result;
}

} // namespace vz
