/*
 * Gathers one SystemState by running pmset, ioreg and osascript through Shell::run and parsing
 * their text, reading free space on the home volume, and asking SpaceHistory for a forecast. The
 * three parsers are plain functions over captured output, so they can be called on any saved text.
 * current() runs each command on its own, so a failed command or an unreadable line leaves only
 * its own fields absent.
 */
#include "VoradezEdad/Automation/SystemProbe.hpp"

#include "VoradezEdad/Automation/SpaceHistory.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/Shell.hpp"

#include <chrono>
#include <string_view>
#include <vector>

namespace vz::SystemProbe {

namespace {

// Gives an empty view when every character is in `characters`; otherwise both ends are cut, e.g. "
// \tcom.x\n" with " \t\r\n" gives "com.x".
std::string_view trimmed(std::string_view text, std::string_view characters) {
    const auto first = text.find_first_not_of(characters);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(characters);
    return text.substr(first, last - first + 1);
}

} // namespace

std::pair<std::optional<bool>, std::optional<std::int64_t>> parsePmset(const std::string& output) {
    std::optional<bool> onAC;
    if (Text::contains(output, "'AC Power'")) {
        onAC = true;
    } else if (Text::contains(output, "'Battery Power'")) {
        onAC = false;
    }
    // The first one to three digits followed by "%", leftmost match first, longest at that place.
    std::optional<std::int64_t> charge;
    // The outer loop stops at the first start that matches. For "; 87%; charging", length 3 at '8'
    // takes in the '%' and fails; length 2 then reads "87" before '%' and gives 87.
    for (std::size_t start = 0; start < output.size() && !charge; ++start) {
        for (std::size_t length = 3; length >= 1; --length) {
            // The '%' must lie inside the text at start + length, hence the bound. At most three
            // digits reach stoll, so it cannot overflow.
            if (start + length >= output.size()) {
                continue;
            }
            bool digits = true;
            for (std::size_t k = start; k < start + length; ++k) {
                digits = digits && Text::isDigit(output[k]);
            }
            if (digits && output[start + length] == '%') {
                charge = std::stoll(output.substr(start, length));
                break;
            }
        }
    }
    return {onAC, charge};
}

std::optional<double> parseIdle(const std::string& output) {
    for (const auto& line : Text::split(output, '\n')) {
        // Only the first line naming HIDIdleTime counts: if its value does not read, the result is
        // absent even when a later line would read.
        if (line.find("HIDIdleTime") == std::string_view::npos) {
            continue;
        }
        const auto parts = Text::split(line, '=');
        if (parts.empty()) {
            return std::nullopt;
        }
        const auto nanoseconds = Text::decimalNumber(trimmed(parts.back(), " \t"));
        if (!nanoseconds) {
            return std::nullopt;
        }
        // The counter is in nanoseconds: 2500000000 gives 2.5 seconds.
        return *nanoseconds / 1'000'000'000.0;
    }
    return std::nullopt;
}

std::set<std::string> runningApps() {
    const auto result = Shell::run(
        "osascript",
        {"-e", "tell application \"System Events\" to get bundle identifier of every application process"},
        10);
    if (!result.ok()) {
        return {};
    }
    std::set<std::string> ids;
    // The answer is one comma-separated list. The set keeps each identifier once, however many
    // processes report it.
    for (const auto& piece : Text::split(result.out, ',')) {
        const auto id = trimmed(piece, " \t\r\n");
        if (!id.empty() && id != "missing value") { // processes without a bundle identifier
            ids.emplace(id);
        }
    }
    return ids;
}

SystemState current(const Paths& paths) {
    SystemState state;
    state.space = FS::volumeSpace(paths.home);

    if (const auto power = Shell::run("pmset", {"-g", "batt"}, 5); power.ok()) {
        // std::tie assigns both parts of the pair, so each one stays absent when pmset's text
        // lacks it.
        std::tie(state.onACPower, state.batteryPercent) = parsePmset(power.out);
    }
    if (const auto hid = Shell::run("ioreg", {"-c", "IOHIDSystem", "-d", "4"}, 5); hid.ok()) {
        state.idleSeconds = parseIdle(hid.out);
    }
    state.runningBundleIDs = runningApps();

    // A SpaceHistory is built for this call only. Just daysUntilFull is copied, and an absent
    // forecast leaves the field absent.
    if (const auto forecast = SpaceHistory(paths).forecast(std::chrono::system_clock::now())) {
        state.forecastDaysUntilFull = forecast->daysUntilFull;
    }
    return state;
}

} // namespace vz::SystemProbe
