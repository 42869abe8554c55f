/*
 * Checks the permission vocabulary (kinds, states, titles, settings links), the full disk access
 * check against a privacy database placed in a temporary home, the reading of the automation
 * request's `osascript` answers, and notification posting through `osascript` with `notify-send`
 * as a fallback. Fake tools answer for `osascript` and `notify-send`; a tool never added answers
 * as missing, with status 127.
 */
#include "VoradezEdad/Core/Notifier.hpp"
#include "VoradezEdad/Core/Permissions.hpp"

#include "Support/FakeTools.hpp"
#include "Support/TestHome.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace vz;

TEST(Permissions, KindsAndStatesVocabulary) {
    // Five kinds, and exactly one of them, full disk access, is required; each kind round-trips
    // through its raw value.
    ASSERT_EQ(allPermissionKinds.size(), 5u);
    int requiredCount = 0;
    for (auto kind : allPermissionKinds) {
        requiredCount += required(kind) ? 1 : 0;
        EXPECT_EQ(permissionKindFromRaw(rawValue(kind)), kind);
    }
    EXPECT_EQ(requiredCount, 1);
    EXPECT_TRUE(required(PermissionKind::fullDisk));
    EXPECT_EQ(title(PermissionKind::automation), "Control other apps");
    EXPECT_EQ(detail(PermissionKind::adminBatch),
              "Some leftovers live in system folders. ztv Kelvara collects them and asks for your password once, "
              "not file by file.");
    EXPECT_EQ(label(PermissionState::unknown), "Not checked");
    EXPECT_EQ(permissionStateFromRaw("off"), PermissionState::off);
    // Raw state names are matched case-sensitively, so "Off" is rejected.
    EXPECT_EQ(permissionStateFromRaw("Off"), std::nullopt);
    // The agent and admin-batch kinds share one settings page.
    EXPECT_EQ(SystemPermissions::settingsURL(PermissionKind::agent),
              SystemPermissions::settingsURL(PermissionKind::adminBatch));
    EXPECT_EQ(SystemPermissions::settingsURL(PermissionKind::fullDisk),
              "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles");
}

TEST(Permissions, FullDiskAccessFollowsThePrivacyDatabase) {
    test::TestHome home;
    // With no database at the path the state is unknown, not denied.
    EXPECT_EQ(SystemPermissions::fullDiskAccess(home.paths()), PermissionState::unknown);
    // Something that cannot be read as a file stands for a database the system keeps from us
    // (tests run as root, where file modes do not refuse reads).
    home.folder("Library/Application Support/com.apple.TCC/TCC.db");
    EXPECT_EQ(SystemPermissions::fullDiskAccess(home.paths()), PermissionState::denied);
    std::filesystem::remove(home.path("Library/Application Support/com.apple.TCC/TCC.db"));
    home.fileWithText("Library/Application Support/com.apple.TCC/TCC.db", "SQLite format 3");
    // A readable file at the same path gives granted.
    EXPECT_EQ(SystemPermissions::fullDiskAccess(home.paths()), PermissionState::granted);
}

TEST(Permissions, AutomationRequestReadsTheToolsAnswer) {
    test::TestHome home;
    test::FakeTools tools(home.root() + "/tools");
    struct Case {
        int status;
        const char* out;
        const char* err;
        PermissionState expected;
    };
    // Status 0 is granted. A denial is recognised in standard error or standard output and
    // regardless of letter case ("NOT ALLOWED"). Any other failure stays unknown.
    const Case cases[] = {
        {0, "42\n", "", PermissionState::granted},
        {1, "", "execution error: Not authorised to send Apple events to System Events. (-1743)",
         PermissionState::denied},
        {1, "", "System Events got an error: NOT ALLOWED assistive access.", PermissionState::denied},
        {1, "not allowed", "", PermissionState::denied},
        {1, "", "some other failure", PermissionState::unknown},
    };
    for (const auto& c : cases) {
        tools.add("osascript", c.out, c.status, c.err);
        EXPECT_EQ(SystemPermissions::requestAutomation(), c.expected) << c.err << c.out;
    }
    const auto calls = tools.calls("osascript");
    ASSERT_FALSE(calls.empty());
    // The request asks System Events to count processes, which triggers the system's automation
    // prompt.
    EXPECT_EQ(calls.back(), "-e tell application \"System Events\" to count processes");
}

TEST(Permissions, AutomationRequestWithoutTheToolIsUnknown) {
    test::TestHome home;
    test::FakeTools tools(home.root() + "/tools"); // no osascript at all: status 127
    EXPECT_EQ(SystemPermissions::requestAutomation(), PermissionState::unknown);
}

TEST(Notifier, StatementQuotesBackslashesThenQuotes) {
    EXPECT_EQ(Notifier::statement("Ti\"tle", "a \\ b \"c\""),
              "display notification \"a \\\\ b \\\"c\\\"\" with title \"Ti\\\"tle\"");
}

TEST(Notifier, PostsThroughOsascriptOrFallsBackToNotifySend) {
    test::TestHome home;
    test::FakeTools tools(home.root() + "/tools");
    tools.add("notify-send", "");
    // With no `osascript`, the message goes to `notify-send`: "--" first, then title, then body.
    SystemPermissions::sendTestNotification(); // no osascript: the fallback
    ASSERT_EQ(tools.calls("notify-send").size(), 1u);
    EXPECT_EQ(tools.calls("notify-send")[0],
              "-- ztv Kelvara is set up This is what a cleanup summary will look like.");

    Notifier::post("A & B", "1 < 2 & 3");
    // Only the body gets markup escapes (< → &lt;, & → &amp;); the title is passed as written.
    EXPECT_EQ(tools.calls("notify-send")[1], "-- A & B 1 &lt; 2 &amp; 3");

    tools.add("osascript", "");
    Notifier::post("T", "B");
    ASSERT_EQ(tools.calls("osascript").size(), 1u);
    EXPECT_EQ(tools.calls("osascript")[0], "-e display notification \"B\" with title \"T\"");
    // Once `osascript` exists it is used, and `notify-send` gets no third call.
    EXPECT_EQ(tools.calls("notify-send").size(), 2u);
}
