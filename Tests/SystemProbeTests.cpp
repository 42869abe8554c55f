/*
 * Checks the probe that gathers power source, battery charge, idle time, running apps, free space
 * and a disk-full forecast. The pure parsers get captured tool output directly. runningApps and
 * current instead run scripted tools registered with FakeTools under a TestHome, whose recorded
 * arguments pin down how each tool is invoked. A failing or absent tool must leave only its own
 * readings empty, while the home volume is still measured.
 */
#include "VoradezEdad/Automation/SystemProbe.hpp"

#include "VoradezEdad/Automation/SpaceHistory.hpp"

#include "Support/FakeTools.hpp"
#include "Support/TestHome.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>

using vz::test::FakeTools;
using vz::test::TestHome;
namespace SystemProbe = vz::SystemProbe;

namespace {

// On battery, 'Battery Power' in quotes with 42% must give onAC false and charge 42, as the first
// case below expects.
const std::string pmsetOnBattery =
    "Now drawing from 'Battery Power'\n"
    " -InternalBattery-0 (id=4653155)\t42%; discharging; 3:12 remaining present: true\n";
const std::string pmsetOnMains =
    "Now drawing from 'AC Power'\n"
    " -InternalBattery-0 (id=4653155)\t100%; charged; 0:00 remaining present: true\n";
// The idle value is in nanoseconds: 1500000000 divided by 1e9 gives the 1.5 seconds the cases
// expect.
const std::string ioregOutput = "+-o IOHIDSystem  <class IOHIDSystem, id 0x100000470>\n"
                                "    {\n"
                                "      \"HIDKeyboardModifierMappingPairs\" = ()\n"
                                "      \"HIDIdleTime\" = 1500000000\n"
                                "    }\n";

} // namespace

TEST(SystemProbe, ParsesPmset) {
    struct Case {
        std::string output;
        std::optional<bool> onAC;
        std::optional<std::int64_t> charge;
    };
    // The cases fix the parser's rules. The source counts only as a quoted 'AC Power' or 'Battery
    // Power', so bare AC Power and UPS give no answer. The charge comes from the first percent
    // sign: 1234% yields 234, the last three digits before the sign, and "5% then 77%" yields 5. A
    // lone sign or empty text gives neither reading.
    const Case cases[] = {
        {pmsetOnBattery, false, 42},
        {pmsetOnMains, true, 100},
        {"Now drawing from 'AC Power'\n", true, std::nullopt},
        {"Now drawing from 'UPS Power'\n -UPS 57%; charging\n", std::nullopt, 57},
        {"AC Power 80%", std::nullopt, 80},
        {"'Battery Power' 1234%", false, 234},
        {"5% then 77%", std::nullopt, 5},
        {"%", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // parsePmset returns the two optional readings together, unpacked here by structured
        // binding.
        const auto [onAC, charge] = SystemProbe::parsePmset(c.output);
        EXPECT_EQ(onAC, c.onAC) << c.output;
        EXPECT_EQ(charge, c.charge) << c.output;
    }
}

TEST(SystemProbe, ParsesIdleTime) {
    struct Case {
        std::string output;
        std::optional<double> seconds;
    };
    // The value follows the first "HIDIdleTime" key and its equals sign, with any spaces, tabs or
    // newlines around it. Exponent form is accepted (2.5e9 gives 2.5), and a later duplicate key
    // is ignored. A non-number, a missing value or a missing key give no reading.
    const Case cases[] = {
        {ioregOutput, 1.5},
        {"\"HIDIdleTime\"=1500000000", 1.5},
        {"\n\n  \"HIDIdleTime\" =\t 600000000000 \t\n", 600.0},
        {"\"HIDIdleTime\" = 2.5e9", 2.5},
        {"\"HIDIdleTime\" = 1500000000\n\"HIDIdleTime\" = 9", 1.5},
        {"\"HIDIdleTime\" = <unknown>", std::nullopt},
        {"\"HIDIdleTime\" =", std::nullopt},
        {"nothing here", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SystemProbe::parseIdle(c.output), c.seconds) << c.output;
    }
}

TEST(SystemProbe, RunningAppsDropsMissingValues) {
    TestHome home;
    FakeTools tools(home.root() + "/tools");
    // Bundle IDs come back comma-separated. The "missing value" entries and the spaces and tabs
    // around names must be dropped, leaving two IDs.
    tools.add("osascript", "com.apple.Safari, missing value, com.apple.dt.Xcode,\tmissing value\n");
    EXPECT_EQ(SystemProbe::runningApps(), (std::set<std::string>{"com.apple.Safari", "com.apple.dt.Xcode"}));
    // The exact AppleScript passed to osascript is pinned, so any change to the query shows up
    // here.
    EXPECT_EQ(
        tools.calls("osascript"),
        std::vector<std::string>{
            "-e tell application \"System Events\" to get bundle identifier of every application process"});

    // Re-registered with exit status 1, the tool's error text must not be read as an app list; the
    // result is empty.
    tools.add("osascript", "execution error: Not authorized (-1743)\n", 1);
    EXPECT_TRUE(SystemProbe::runningApps().empty());
}

TEST(SystemProbe, CurrentReadsEveryTool) {
    TestHome home;
    FakeTools tools(home.root() + "/tools");
    tools.add("pmset", pmsetOnBattery);
    tools.add("ioreg", ioregOutput);
    tools.add("osascript", "com.apple.Safari\n");
    // Six days of history losing 10 GB a day, 100 GB left now.
    const vz::SpaceHistory history(home.paths());
    const auto now = std::chrono::system_clock::now();
    // Records run oldest first. i = 0 is five days ago with 150,000,000,000 bytes free of
    // 1,000,000,000,000, and i = 5 is now with 100,000,000,000. The expected forecast is that
    // remaining space over the 10,000,000,000-byte daily loss: 100 / 10 = 10 days.
    for (int i = 0; i < 6; ++i) {
        history.record({1'000'000'000'000, 150'000'000'000 - 10'000'000'000LL * i},
                       now - std::chrono::hours(24 * (5 - i)));
    }

    // current runs every tool once and reads the space history from the same home paths.
    const auto state = SystemProbe::current(home.paths());
    EXPECT_EQ(state.onACPower, false);
    EXPECT_EQ(state.batteryPercent, 42);
    EXPECT_EQ(state.idleSeconds, 1.5);
    EXPECT_TRUE(state.space);
    EXPECT_EQ(state.runningBundleIDs, std::set<std::string>{"com.apple.Safari"});
    ASSERT_TRUE(state.forecastDaysUntilFull);
    // Compared with a tolerance, since the forecast is derived from timestamps through
    // floating-point arithmetic.
    EXPECT_NEAR(*state.forecastDaysUntilFull, 10.0, 1e-6);
    // The arguments each tool received are checked, not only the parsed results.
    EXPECT_EQ(tools.calls("pmset"), std::vector<std::string>{"-g batt"});
    EXPECT_EQ(tools.calls("ioreg"), std::vector<std::string>{"-c IOHIDSystem -d 4"});
}

TEST(SystemProbe, FailingOrMissingToolsLeaveTheirReadingsAbsent) {
    TestHome home;
    FakeTools tools(home.root() + "/tools");
    // pmset exits 1 yet prints parsable output. The exit status must win, so both power readings
    // stay absent.
    tools.add("pmset", pmsetOnMains, 1);
    // No ioreg and no osascript: status 127.
    const auto state = SystemProbe::current(home.paths());
    EXPECT_FALSE(state.onACPower);
    EXPECT_FALSE(state.batteryPercent);
    EXPECT_FALSE(state.idleSeconds);
    EXPECT_TRUE(state.runningBundleIDs.empty());
    // No space history was recorded in this home, so there is nothing to forecast from.
    EXPECT_FALSE(state.forecastDaysUntilFull);
    EXPECT_TRUE(state.space); // the home volume is still measured
}
