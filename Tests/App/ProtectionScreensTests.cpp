// The Protection, Performance and Maintenance screens as a user meets them, on a fixture home with fake
// tools.

#include "App/Support/FakeProcesses.hpp"
#include "App/Support/GuiHarness.hpp"
#include "App/Support/ToolFaultLimits.hpp"
#include "KelvaraApp/Model/ProtectionModel.hpp"
#include "KelvaraApp/Screens/Protection/PerformanceScreen.hpp"
#include "KelvaraApp/Screens/Protection/ProtectionScreen.hpp"
#include "KelvaraApp/Style/SystemColors.hpp"
#include "KelvaraApp/Style/Widgets/ChalkStyle.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Removal/Quarantine.hpp"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

using namespace kelvara;
using namespace kelvara::test;
using namespace std::chrono_literals;

namespace {

// Orange pixels in a grab: the warning tint, not the ink of a plain value.
int orangePixels(const QImage& image) {
    // Counts pixels close to the warning orange. Closeness is the sum of the absolute red, green
    // and blue differences, and alpha is ignored. For example, differences of 20, 20 and 19 add up
    // to 59 and the pixel counts; 20, 20 and 20 add up to 60 and it does not. Every pixel of the
    // image is visited, so the cost grows with the label's size.
    const QColor orange = SystemColors::orange();
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            // The bound is strict, so only a channel-difference sum of 59 or less counts as
            // orange.
            if (std::abs(qRed(pixel) - orange.red()) + std::abs(qGreen(pixel) - orange.green()) +
                    std::abs(qBlue(pixel) - orange.blue()) <
                60) {
                ++count;
            }
        }
    }
    return count;
}

// Polls the screen's children until the dialog named "removalConfirmation" exists and is visible,
// then returns it. The poll's own result is ignored, so on a timeout the caller gets either null
// or a dialog that was found but never shown. The callers' non-null assertion only catches the
// first of these.
QMessageBox* openConfirmation(QWidget* screen) {
    QMessageBox* dialog = nullptr;
    processUntil([&] {
        dialog = screen->findChild<QMessageBox*>(QStringLiteral("removalConfirmation"));
        return dialog != nullptr && dialog->isVisible();
    });
    return dialog;
}

class ProtectionScreens : public GuiTest {
protected:
    // Points the persistence inspector's system library at a folder inside the fixture home, so
    // each scan reads fixture files.
    ProtectionScreens() {
        vz::PersistenceInspector::setSystemLibraryForTesting(home.folder("system-library"));
    }
    // Resets every testing override, including the shell and the timeout that single tests set, so
    // none of them carries into the next test.
    ~ProtectionScreens() override {
        vz::PersistenceInspector::setSystemLibraryForTesting(std::nullopt);
        vz::MaintenanceTask::setShellForTesting(std::nullopt);
        vz::MaintenanceTask::setTimeoutForTesting(std::nullopt);
    }

    // A user launch agent whose program exists (in the fixture's temporary folder unless given).
    std::string agent(const std::string& label, std::string program = {}) {
        // With no program given, a trivial shell script under bin/<label> in the fixture home
        // serves as the program, so the agent's program exists. The returned path is the agent's
        // plist, which the removal test below checks on disk and in launchctl's arguments.
        if (program.empty()) {
            program = home.fileWithText("bin/" + label, "#!/bin/sh\n");
        }
        return userLaunchAgent(home, label, program);
    }
    void fakePs(const std::vector<std::string>& lines) { test::fakePs(tools, home, lines); }
    // Builds the window first, then waits for the section to open and for the model to go idle,
    // and drains events so the new screen is laid out. The returned widget is only the current
    // screen: the tests fetch window().screen() again after later loads, because the screen can be
    // rebuilt.
    QWidget* openSection(SidebarItem section) {
        window();
        QFuture<void> opened = model().open(section);
        EXPECT_TRUE(await(opened));
        EXPECT_TRUE(waitUntilIdle(model()));
        drainEvents();
        return window().screen();
    }
};

} // namespace

// ---- Protection ----------------------------------------------------------------------------------------

TEST_F(ProtectionScreens, AnUnsignedAgentIsListedAndRemovedAfterTheConfirmation) {
    // codesign exits with 1 and the unsigned message, so the agent's program reads as unsigned and
    // becomes a finding. launchctl answers with nothing.
    const std::string plist = agent("com.example.updater");
    tools.add("codesign", "", 1, "code object is not signed at all");
    tools.add("launchctl", "");
    QWidget* screen = openSection(SidebarItem::security);
    // The list fills in after the section opens, so the code waits for it and then fetches the
    // rebuilt screen again.
    ASSERT_TRUE(processUntil([&] { return !model().protectionModel().persistence().empty(); }));
    drainEvents();
    screen = window().screen();
    EXPECT_NE(findByText(screen, "com.example.updater"), nullptr);
    EXPECT_NE(findByText(screen, "• Program is not code-signed"), nullptr);
    EXPECT_NE(findByText(screen, "Launch Agent (you)"), nullptr);
    saveGrab(&window(), "protection-list");
    // Reveal goes through the fake workspace, which records "reveal <plist path>".
    click(findByText(screen, "Reveal com.example.updater"));
    EXPECT_TRUE(workspace.calls.contains(QString::fromStdString("reveal " + plist)));

    click(findByText<QPushButton>(screen, "Remove"));
    QMessageBox* dialog = openConfirmation(screen);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->text(), "Remove com.example.updater?");
    EXPECT_EQ(dialog->informativeText(),
              "The job is stopped and its file goes to quarantine (system-level items "
              "need your password and are deleted).");
    QAbstractButton* remove = nullptr;
    // Takes the button with the destructive role, since the test should not rely on the buttons'
    // order. If several had that role, the last one would win.
    for (QAbstractButton* button : dialog->buttons()) {
        if (dialog->buttonRole(button) == QMessageBox::DestructiveRole) {
            remove = button;
        }
    }
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->text(), "Remove");
    click(remove);
    // Removal runs in the background: the code waits for the plist to leave disk, for the model to
    // go idle and for the rescan to end before it checks the results.
    ASSERT_TRUE(processUntil([&] { return !vz::FS::exists(plist); }));
    ASSERT_TRUE(waitUntilIdle(model()));
    ASSERT_TRUE(processUntil([&] { return !model().protectionModel().persistenceLoading(); }));
    // launchctl is called exactly once, to boot the job out of the user's GUI domain. For uid 501,
    // for instance, the expected line is "bootout gui/501 <plist path>".
    EXPECT_EQ(tools.calls("launchctl"),
              (std::vector<std::string>{"bootout gui/" + std::to_string(::getuid()) + " " + plist}));
    // The default disposal is quarantine, so exactly one quarantine session holds the file.
    const auto sessions = vz::Quarantine(home.paths()).sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(model().protectionModel().persistence().empty());
}

TEST_F(ProtectionScreens, TheConfirmationStatesWhereTheFileReallyGoes) {
    struct Case {
        vz::Disposal disposal;
        QString message;
    };
    const Case cases[] = {
        {vz::Disposal::quarantine,
         "The job is stopped and its file goes to quarantine (system-level items need "
         "your password and are deleted)."},
        {vz::Disposal::trash,
         "The job is stopped and its file goes to the Trash (system-level items need your "
         "password and are deleted)."},
        {vz::Disposal::deleteNow,
         "The job is stopped and its file is deleted (system-level items need your password)."},
    };
    // The message comes from a static function of the disposal alone; the screen shows the same
    // text, as the second half checks.
    for (const Case& c : cases) {
        EXPECT_EQ(ProtectionScreen::removalMessage(c.disposal), c.message);
    }

    agent("com.example.updater");
    tools.add("codesign", "", 1, "code object is not signed at all");
    auto config = model().config();
    // An override for the "securityThreats" category is set to delete at once; the dialog must
    // then show the deleteNow wording, which is cases[2].
    config.disposalOverrides["securityThreats"] = vz::Disposal::deleteNow;
    model().setConfig(config);
    openSection(SidebarItem::security);
    ASSERT_TRUE(processUntil([&] { return !model().protectionModel().persistence().empty(); }));
    drainEvents();
    QWidget* screen = window().screen();
    click(findByText<QPushButton>(screen, "Remove"));
    QMessageBox* dialog = openConfirmation(screen);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->informativeText(), cases[2].message);
    // The dialog is rejected rather than the button clicked, as a cancel would do.
    dialog->reject(); // cancelling removes nothing and leaves the item listed
    drainEvents();
    EXPECT_EQ(model().protectionModel().persistence().size(), 1u);
}

TEST_F(ProtectionScreens, InfoItemsHideBehindShowAllWhileTheCountCountsThemAll) {
    // Signed programs outside temporary folders: nothing to report.
    for (const char* label : {"com.example.one", "com.example.two", "com.example.three"}) {
        // /bin/sleep is a program outside the temporary folders. With a developer signature from
        // codesign, no agent has anything to report.
        agent(label, "/bin/sleep");
    }
    tools.add("codesign", "", 0,
              "Authority=Developer ID Application: Example (TEAM123)\nTeamIdentifier=TEAM123\n");
    openSection(SidebarItem::security);
    // All three agents must be listed before the text is checked, or the count in the summary
    // could still be lower.
    ASSERT_TRUE(processUntil([&] { return model().protectionModel().persistence().size() == 3; }));
    drainEvents();
    QWidget* screen = window().screen();
    // The summary counts all three hidden info items, while none of their rows is shown.
    EXPECT_NE(findByText(screen, "3 background items checked. Turn on “Show all” to see them."), nullptr);
    EXPECT_EQ(findByText(screen, "com.example.two"), nullptr);
    saveGrab(&window(), "protection-nothing-suspicious");

    // Show all reveals the info rows, including each one's signer and team, read from codesign's
    // answer.
    click(findByText(screen, "Show all"));
    drainEvents();
    EXPECT_NE(findByText(screen, "com.example.two"), nullptr);
    EXPECT_NE(findByText(screen, "Team TEAM123"), nullptr);
    EXPECT_NE(findByText(screen, "Developer ID Application: Example (TEAM123)"), nullptr);
}

// codesign's own answer here is a developer's signature; each way it gives no answer of its own leaves the
// signature "not checked" with why: no finding, no raised severity, no invented signer.
TEST_F(ProtectionScreens, ASignatureThatCouldNotBeCheckedIsSaidWithWhyAndIsNoFinding) {
    // The limits object is held for the whole test, so every fault below runs under it.
    const ScreenToolLimits limits;
    agent("com.example.helper", "/bin/sleep");
    const std::string signedAnswer =
        "Authority=Developer ID Application: Example (TEAM123)\nTeamIdentifier=TEAM123\n";
    // The script writes the signed answer to standard error, where codesign puts these details.
    tools.addScript("codesign", "printf '%s' " + vz::Text::shellQuoted(signedAnswer) + " >&2\n");
    openSection(SidebarItem::security);
    ASSERT_TRUE(processUntil([&] { return model().protectionModel().persistence().size() == 1; }));
    ASSERT_TRUE(processUntil([&] { return !model().protectionModel().persistenceLoading(); }));
    drainEvents();
    // Show all is turned on before the loop, so the info-only item stays visible for each check.
    click(findByText(window().screen(), "Show all"));
    for (const auto& fault : vz::test::allToolFaults()) {
        SCOPED_TRACE(fault.name);
        // Each fault replaces codesign in turn. The last argument and the signed answer are passed
        // as the helper takes them; whatever the fault, the expected outcome is the same.
        vz::test::installFaultyTool(tools, "codesign", fault.fault, signedAnswer, true);
        // A new scan is needed for each fault, because the earlier result would otherwise still be
        // shown.
        click(findByText<QPushButton>(window().screen(), "Scan"));
        ASSERT_TRUE(processUntil([&] { return !model().protectionModel().persistenceLoading(); }));
        drainEvents();
        ASSERT_EQ(model().protectionModel().persistence().size(), 1u);
        const vz::PersistenceItem& item = model().protectionModel().persistence().front();
        // The reason is a string in an optional; the label below must show "Signature not checked:
        // " followed by that exact reason.
        ASSERT_TRUE(item.signatureNotChecked);
        EXPECT_EQ(item.severity, vz::Severity::info);
        QWidget* screen = window().screen();
        EXPECT_NE(findByText(screen, "com.example.helper"), nullptr);
        EXPECT_NE(
            findByText(screen, QString::fromStdString("Signature not checked: " + *item.signatureNotChecked)),
            nullptr);
        // No wording of either signed or unsigned may appear, so a failed check never invents a
        // signer or a finding.
        EXPECT_EQ(findByText(screen, "• Program is not code-signed"), nullptr);
        EXPECT_EQ(findByText(screen, "Signed by"), nullptr);
        EXPECT_EQ(findByText(screen, "signed"), nullptr);
        // Only one grab is saved, for the hanging fault, so the image is written once instead of
        // once per fault.
        if (fault.fault == vz::test::ToolFault::hanging) {
            saveGrab(&window(), "protection-signature-not-checked");
        }
    }
    // Switched off again: the item is information only, nothing to review.
    click(findByText(window().screen(), "Show all"));
    // Once Show all is off again, the item is counted in the summary but has no visible row.
    drainEvents();
    EXPECT_NE(findByText(window().screen(), "1 background items checked. Turn on “Show all” to see them."),
              nullptr);
}

// Login items that could not be read are not "none": the screen says so, and says nothing once they are.
TEST_F(ProtectionScreens, LoginItemsThatCouldNotBeReadAreSaidWithWhy) {
    // The limits object is held throughout, as in the signature test above.
    const ScreenToolLimits limits;
    agent("com.example.helper", "/bin/sleep");
    tools.add("codesign", "", 0, "Authority=Developer ID Application: Example (TEAM123)\n");
    // An empty answer from osascript means that reading succeeded and there are no login items.
    tools.add("osascript", ""); // System Events' own answer: no login items
    openSection(SidebarItem::security);
    // Each scan first waits for any load still running, so the click starts a fresh scan. It then
    // waits for that scan to end and drains events so the screen shows its result.
    const auto scan = [&] {
        EXPECT_TRUE(processUntil([&] { return !model().protectionModel().persistenceLoading(); }));
        click(findByText<QPushButton>(window().screen(), "Scan"));
        EXPECT_TRUE(processUntil([&] { return !model().protectionModel().persistenceLoading(); }));
        drainEvents();
    };
    for (const auto& fault : vz::test::allToolFaults()) {
        SCOPED_TRACE(fault.name);
        // Only osascript fails. The agent's scan still works, so the summary keeps counting it.
        vz::test::installFaultyTool(tools, "osascript", fault.fault, "");
        scan();
        const auto& failure = model().protectionModel().loginItemsFailure();
        ASSERT_TRUE(failure);
        EXPECT_NE(findByText(window().screen(),
                             QString::fromStdString("Couldn't read the login items: " + *failure)),
                  nullptr);
        EXPECT_NE(
            findByText(window().screen(), "1 background items checked. Turn on “Show all” to see them."),
            nullptr);
    }
    // A good answer again clears the failure, and no visible label may start with "Couldn't read".
    tools.add("osascript", "");
    scan();
    EXPECT_FALSE(model().protectionModel().loginItemsFailure());
    for (QLabel* label : visibleWidgets<QLabel>(window().screen())) {
        EXPECT_FALSE(label->text().startsWith("Couldn't read")) << label->text().toStdString();
    }
}

// ---- Performance ---------------------------------------------------------------------------------------

// ps's own answer here is one process; each way it gives no answer of its own puts why in the table's
// place instead of an empty table, and the next good reading brings the table back.
TEST_F(ProtectionScreens, ARefreshTickWhileAReadingRunsStartsNoOther) {
    // The first, quick answer lets the section open. Only the slow script installed afterwards is
    // counted.
    const std::string answer = psLine(4242, 90000, login(), "/bin/sleep") + "\n";
    tools.add("ps", answer);
    QWidget* screen = openSection(SidebarItem::performance);
    drainEvents();
    // From now on each ps run is counted and takes a while; the timer ticks far faster than that.
    const std::string runs = tools.folder() + "/ps-runs";
    // Each run of ps appends one line and then sleeps for 1 s, so the first reading lasts about a
    // second.
    tools.addScript("ps", "echo run >> '" + runs + "'\nsleep 1\nprintf '%s' '" + answer + "'\n");
    auto* timer = screen->findChild<QTimer*>(QStringLiteral("refreshTimer"));
    ASSERT_NE(timer, nullptr);
    // With a 10 ms interval, dozens of ticks fall within the 700 ms window while the first run is
    // still sleeping.
    timer->setInterval(10);
    const auto started = [&] {
        std::ifstream in(runs);
        // Counts the runs by counting newlines, one for each "run" line.
        return static_cast<int>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
    };
    // Many ticks pass within the first run; none of them starts a second one.
    processUntil([&] { return started() > 1; }, std::chrono::milliseconds(700));
    EXPECT_EQ(started(), 1);
    // The timer is stopped and the first reading is awaited, so no run is left going when the test
    // ends.
    timer->stop();
    processUntil([&] { return model().protectionModel().processes().size() == 1; });
}

// Refresh pressed again and again while a slow ps runs: never two readings side by side (each would hold a
// flooding answer of its own), and one more after the running one, so what shows was read after the press.
TEST_F(ProtectionScreens, RefreshesWhileAReadingRunsReadOnceMoreAfterItNeverBesideIt) {
    // Here the script logs both the start and the end of each run, which shows whether two runs
    // overlap.
    const std::string answer = psLine(4242, 90000, login(), "/bin/sleep") + "\n";
    tools.add("ps", answer);
    QWidget* screen = openSection(SidebarItem::performance);
    drainEvents();
    auto* timer = screen->findChild<QTimer*>(QStringLiteral("refreshTimer"));
    ASSERT_NE(timer, nullptr);
    // The timer is stopped, so only presses of Refresh start readings.
    timer->stop();
    const std::string runs = tools.folder() + "/ps-runs";
    tools.addScript("ps", "echo start >> '" + runs + "'\nsleep 0.5\necho end >> '" + runs +
                              "'\nprintf '%s' '" + answer + "'\n");
    const auto lines = [&] {
        std::ifstream in(runs);
        std::vector<std::string> read;
        for (std::string line; std::getline(in, line);) {
            read.push_back(line);
        }
        return read;
    };
    QPushButton* refresh = findByText<QPushButton>(screen, "Refresh");
    ASSERT_NE(refresh, nullptr);
    click(refresh);
    // The next presses must land while the first reading is inside its 0.5 s sleep.
    ASSERT_TRUE(processUntil([&] { return !lines().empty(); }));
    QFuture<void> last;
    for (int press = 0; press < 5; ++press) {
        click(refresh);
        // Each press also asks the model directly. The future of the last request finishes only
        // after the follow-up reading has run.
        last = model().protectionModel().loadPerformance();
    }
    ASSERT_TRUE(await(last));
    // Six requests make exactly two runs: the first one, then one follow-up that starts only after
    // the first has ended.
    EXPECT_EQ(lines(), (std::vector<std::string>{"start", "end", "start", "end"}));
}

TEST_F(ProtectionScreens, AProcessListThatCouldNotBeReadSaysWhyInsteadOfAnEmptyTable) {
    const ScreenToolLimits limits;
    const std::string answer = psLine(4242, 90000, login(), "/bin/sleep") + "\n";
    tools.add("ps", answer);
    QWidget* screen = openSection(SidebarItem::performance);
    auto* table = screen->findChild<QTableWidget*>(QStringLiteral("processTable"));
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->rowCount(), 1);
    const auto refresh = [&] {
        // The spy is created before the click, so a quick publication is not missed.
        QSignalSpy published(&model().protectionModel(), &ProtectionModel::processesChanged);
        click(findByText(screen, "Refresh"));
        EXPECT_TRUE(processUntil([&] { return published.count() > 0; }));
        drainEvents();
    };
    for (const auto& fault : vz::test::allToolFaults()) {
        SCOPED_TRACE(fault.name);
        vz::test::installFaultyTool(tools, "ps", fault.fault, answer);
        refresh();
        const auto& failure = model().protectionModel().processesFailure();
        ASSERT_TRUE(failure);
        // A failed reading leaves no rows. The reason takes the table's place, and the table is
        // hidden.
        EXPECT_TRUE(model().protectionModel().processes().empty());
        EXPECT_NE(findByText(screen, QString::fromStdString("Couldn't read the process list: " + *failure)),
                  nullptr);
        // isVisibleTo checks against the screen itself, so the result does not depend on whether
        // the top-level window is on screen.
        EXPECT_FALSE(table->isVisibleTo(screen));
        // Only one grab is saved, for the missing-tool case.
        if (fault.fault == vz::test::ToolFault::missing) {
            saveGrab(&window(), "performance-unread");
        }
    }
    // A working ps brings the single row back and removes every "Couldn't read" label.
    tools.add("ps", answer);
    refresh();
    EXPECT_FALSE(model().protectionModel().processesFailure());
    EXPECT_TRUE(table->isVisibleTo(screen));
    EXPECT_EQ(table->rowCount(), 1);
    for (QLabel* label : visibleWidgets<QLabel>(screen)) {
        EXPECT_FALSE(label->text().startsWith("Couldn't read")) << label->text().toStdString();
    }
}

TEST_F(ProtectionScreens, PerformanceListsSixtyOfSeventyFiveProcessesInTheModelsOrder) {
    std::vector<std::string> lines;
    for (int index = 0; index < 75; ++index) {
        // Even indices run as the user and odd ones as root. Index 74 is even, so the first row,
        // tool74, belongs to the user.
        lines.push_back(psLine(200'000 + index, 1000 + index, index % 2 ? "root" : login(),
                               "/bin/tool" + std::to_string(index)));
    }
    fakePs(lines);
    QWidget* screen = openSection(SidebarItem::performance);
    auto* table = screen->findChild<QTableWidget*>(QStringLiteral("processTable"));
    ASSERT_NE(table, nullptr);
    // Only 60 of the 75 processes get rows.
    ASSERT_EQ(table->rowCount(), 60);
    // Sorting is off, so the rows keep the order the model gives them.
    EXPECT_FALSE(table->isSortingEnabled());
    EXPECT_EQ(table->item(0, 2)->text(), "0.5%");
    EXPECT_EQ(table->item(0, 3)->text(), QString::fromStdString(login())); // tool74: the largest
    // The help text depends on the owner and on the force flag: root's quit needs the password,
    // while the user's force kills at once.
    EXPECT_EQ(PerformanceScreen::forceHelp("root", false), "Runs as root — macOS will ask for your password");
    EXPECT_EQ(PerformanceScreen::forceHelp(login(), true), "Kill it immediately");
    // An empty owner counts as the user's own, and so does "adm" for the user "admin"; "root" does
    // not.
    EXPECT_TRUE(PerformanceScreen::isOwn("", "admin"));
    EXPECT_TRUE(PerformanceScreen::isOwn("adm", "admin"));
    EXPECT_FALSE(PerformanceScreen::isOwn("root", "admin"));
    // No memory sample (vm_stat is missing): no tiles.
    EXPECT_EQ(findByText(screen, "Memory used"), nullptr);
    // The screen's own refresh: every 4 s while it is shown, gone with it.
    auto* timer = screen->findChild<QTimer*>(QStringLiteral("refreshTimer"));
    ASSERT_NE(timer, nullptr);
    // The screen refreshes itself every 4000 ms while it is shown.
    EXPECT_EQ(timer->interval(), 4000);
    EXPECT_TRUE(timer->isActive());
}

TEST_F(ProtectionScreens, SwapAboveTwoBillionBytesAndPressureAboveSixtyWarnInOrange) {
    struct Case {
        const char* swap; // megabytes as sysctl prints them
        int freePercent;
        bool warns;
    };
    const Case cases[] = {
        {"1907.34863376617431640625", 39, true}, // 2,000,000,001 bytes, pressure 61
        {"1907.3486328125", 40, false},          // 2,000,000,000 bytes, pressure 60
    };
    // A vm_stat answer makes a memory sample exist, so the swap and pressure tiles are built.
    tools.add("vm_stat", "Mach Virtual Memory Statistics: (page size of 16384 bytes)\nPages active: 10.\n");
    window();
    for (const Case& c : cases) {
        // The swap figure changes for each case; total and free stay fixed.
        tools.add("sysctl", std::string("total = 4096.00M  used = ") + c.swap + "M  free = 1.00M\n");
        tools.add("memory_pressure",
                  "System-wide memory free percentage: " + std::to_string(c.freePercent) + "%\n");
        QWidget* screen = openSection(SidebarItem::performance);
        // A missing memory sample would mean the tiles were never built, so the assertion stops
        // the case here.
        ASSERT_TRUE(model().protectionModel().memory());
        auto* swap = screen->findChild<QLabel*>(QStringLiteral("Swap"));
        auto* pressure = screen->findChild<QLabel*>(QStringLiteral("Pressure"));
        ASSERT_NE(swap, nullptr);
        ASSERT_NE(pressure, nullptr);
        // The pressure is shown as 100 minus the free percentage: 39 free gives "61%".
        EXPECT_EQ(pressure->text(), QStringLiteral("%1%").arg(100 - c.freePercent));
        // A warning is judged by more than 10 near-orange pixels in the label's own grab.
        EXPECT_EQ(orangePixels(swap->grab().toImage()) > 10, c.warns) << c.swap;
        EXPECT_EQ(orangePixels(pressure->grab().toImage()) > 10, c.warns) << c.freePercent;
        if (c.warns) {
            saveGrab(&window(), "performance");
        }
    }
    // An answer with no percentage leaves the pressure unknown: it is shown as a dash and has no
    // orange at all.
    tools.add("memory_pressure", "no figure\n");
    QWidget* screen = openSection(SidebarItem::performance);
    auto* pressure = screen->findChild<QLabel*>(QStringLiteral("Pressure"));
    ASSERT_NE(pressure, nullptr);
    EXPECT_EQ(pressure->text(), "–");
    EXPECT_EQ(orangePixels(pressure->grab().toImage()), 0);
}

TEST_F(ProtectionScreens, QuitOnASpawnedSleepEndsItAndSaysSo) {
    // A real child process, so the Quit button has a real pid to end.
    Sleeper sleeper;
    const pid_t pid = sleeper.pid();
    // The fake ps lists the sleeper's actual pid, so the row acts on it.
    fakePs({psLine(pid, 90000, login(), "/bin/sleep")});
    QWidget* screen = openSection(SidebarItem::performance);
    auto* table = screen->findChild<QTableWidget*>(QStringLiteral("processTable"));
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->rowCount(), 1);
    // Each row's buttons say which process they act on, for a listener who cannot see the row.
    EXPECT_EQ(findByText<QPushButton>(table->cellWidget(0, 4), "Quit")->accessibleName(), "Quit sleep");
    EXPECT_EQ(findByText<QPushButton>(table->cellWidget(0, 4), "Force")->accessibleName(),
              "Force quit sleep");
    click(findByText<QPushButton>(table->cellWidget(0, 4), "Quit"));
    ASSERT_TRUE(processUntil([&] { return sleeper.ended(); }));
    // After the process ends, the screen waits on the test clock. Advancing that clock by 800 ms
    // lets the model finish and post its toast.
    ASSERT_TRUE(processUntil([&] { return timers.pending() > 0; }));
    timers.advance(800ms);
    ASSERT_TRUE(waitUntilIdle(model()));
    EXPECT_EQ(model().toast(), "sleep quit");
}

// ---- Maintenance ---------------------------------------------------------------------------------------

TEST_F(ProtectionScreens, SnapshotsShowTheirSectionUntilTheThinningTaskEmptiesIt) {
    const std::string list =
        home.fileWithText("snapshots.txt", "com.apple.TimeMachine.2026-12-01-101010.local\n"
                                           "com.apple.TimeMachine.2026-12-02-101010.local\n");
    // tmutil prints the file's current contents, so emptying the file empties the snapshot list.
    tools.addScript("tmutil", "/bin/cat " + vz::Text::shellQuoted(list) + "\n");
    // The administrator prompt runs the thinning, which here empties the list.
    tools.addScript("osascript", "case \"$*\" in *thinlocalsnapshots*) : > " + vz::Text::shellQuoted(list) +
                                     ";; esac\nexit 0\n");
    QWidget* screen = openSection(SidebarItem::maintenance);
    EXPECT_NE(findByText(screen, "Local Time Machine snapshots (count toward “System Data”)"), nullptr);
    EXPECT_NE(findByText(screen, "com.apple.TimeMachine.2026-12-02-101010.local"), nullptr);
    saveGrab(&window(), "maintenance");

    click(findByText(screen, "Run Thin local Time Machine snapshots"));
    // The toast comes before the rescan. The code waits for both, then for the section's header to
    // go.
    ASSERT_TRUE(processUntil([&] { return model().toast() == "Thin local Time Machine snapshots: done"; }));
    ASSERT_TRUE(processUntil([&] { return model().protectionModel().snapshots().empty(); }));
    drainEvents();
    screen = window().screen();
    EXPECT_EQ(findByText(screen, "Local Time Machine snapshots (count toward “System Data”)"), nullptr);
    EXPECT_NE(findByText(screen, "Done"), nullptr);
}

// A task's check mark tells of its last run: after a success, a run whose tool fails, hangs or is missing
// takes the mark away and says why; a tool that ends well, whatever it printed, keeps it. Tasks without
// administrator rights run the shell, the others the password prompt.
TEST_F(ProtectionScreens, ATasksCheckMarkFollowsItsLastRun) {
    // A 1 s timeout lets the hanging case fail quickly, and the expected toast cites the same
    // "1s".
    vz::MaintenanceTask::setTimeoutForTesting(1);
    const std::string shellPath = home.path("task-shell");
    struct Case {
        const char* name;
        std::string task;
        bool administrator;
        // When the body is absent, install leaves the tool deleted, so the task finds it missing.
        std::optional<std::string> body; // the tool's script; absent: the tool is missing
        bool done;
        std::string toast;
    };
    const Case cases[] = {
        {"fails", "Rebuild Launch Services", false, "echo 'lsregister: database locked' >&2; exit 1\n", false,
         "Rebuild Launch Services failed: lsregister: database locked"},
        {"hangs", "Rebuild Launch Services", false, "exec sleep 30\n", false,
         "Rebuild Launch Services failed: ~/task-shell timed out after 1s"},
        {"missing", "Rebuild Launch Services", false, std::nullopt, false,
         "Rebuild Launch Services failed: task-shell is not on this system"},
        {"prompt fails", "Flush DNS cache", true,
         "echo 'execution error: An error of type -2700 has occurred. (-2700)' >&2; exit 1\n", false,
         "Flush DNS cache failed: execution error: An error of type -2700 has occurred. (-2700)"},
        {"prompt missing", "Thin local Time Machine snapshots", true, std::nullopt, false,
         "Thin local Time Machine snapshots failed: osascript is not on this system"},
        // Last: it keeps its mark, while every mark before it has been taken away.
        {"noise with status 0", "Rebuild Launch Services", false, "printf '\\001\\377\\376'\n", true,
         "Rebuild Launch Services: done"},
    };
    const auto install = [&](const Case& c, const std::optional<std::string>& body) {
        // Tasks that need administrator rights run through osascript; the others run through the
        // task shell at a fixed path.
        const std::string path = c.administrator ? tools.folder() + "/osascript" : shellPath;
        // The earlier tool is always deleted first, so a missing body really leaves nothing
        // behind.
        std::filesystem::remove(path);
        if (!body) {
            return;
        }
        if (c.administrator) {
            tools.addScript("osascript", *body);
        } else {
            home.fileWithText("task-shell", "#!/bin/sh\n" + *body);
            ::chmod(path.c_str(), 0755);
        }
    };
    vz::MaintenanceTask::setShellForTesting(shellPath);
    openSection(SidebarItem::maintenance);
    // Whether a check mark shows on the rows now built (the rows are built again after each run).
    const auto marked = [&] {
        for (QWidget* shown : visibleWidgets<QWidget>(window().screen())) {
            if (shown->accessibleName() == "Done") {
                return true;
            }
        }
        return false;
    };
    const auto run = [&](const Case& c, const std::optional<std::string>& body, const std::string& toast,
                         bool done) {
        install(c, body);
        // The toast is cleared first, so the next wait sees this run's toast and not the one left
        // by the previous run.
        model().setToast(std::nullopt);
        QPushButton* button = nullptr;
        // Rows are rebuilt after each run, and a Run button stays disabled while a task runs, so
        // the code waits for an enabled button named "Run <task>".
        EXPECT_TRUE(processUntil([&] {
            button = nullptr;
            for (QPushButton* shown : visibleWidgets<QPushButton>(window().screen())) {
                if (shown->accessibleName().toStdString() == "Run " + c.task && shown->isEnabled()) {
                    button = shown;
                }
            }
            return button != nullptr;
        })) << c.name;
        click(button);
        EXPECT_TRUE(processUntil([&] { return model().toast().has_value(); })) << c.name;
        EXPECT_EQ(model().toast().value_or(""), toast) << c.name;
        // Returns whether the mark reached the expected state, rather than asserting it, so each
        // caller can tag the failure with the case name.
        return processUntil([&] { return marked() == done; });
    };
    for (const Case& c : cases) {
        // Every case starts with a success, so the mark is present before the failing run can take
        // it away.
        ASSERT_TRUE(run(c, "exit 0\n", c.task + ": done", true)) << c.name;
        EXPECT_TRUE(run(c, c.body, c.toast, c.done)) << c.name;
    }
}

TEST_F(ProtectionScreens, EveryRunStaysDisabledWhileATaskRunsAlsoAfterComingBack) {
    const std::string release = home.path("release");
    // Rebuild Launch Services keeps running until the release file is created further down.
    vz::MaintenanceTask::setShellForTesting(waitingShell(home, release));
    QWidget* screen = openSection(SidebarItem::maintenance);
    click(findByText(screen, "Run Rebuild Launch Services"));
    ASSERT_TRUE(model().protectionModel().runningMaintenanceTask());

    // The user leaves for another section and comes back, so the maintenance rows are rebuilt
    // while the task still runs.
    openSection(SidebarItem::smartCare);
    screen = openSection(SidebarItem::maintenance);
    const auto runs = [&] {
        QList<QPushButton*> found;
        for (QPushButton* button : visibleWidgets<QPushButton>(window().screen())) {
            if (button->text() == "Run") {
                found << button;
            }
        }
        return found;
    };
    // Eight Run buttons are expected on the rebuilt screen, and every one of them must be disabled
    // and shown faded.
    ASSERT_EQ(runs().size(), 8);
    for (QPushButton* run : runs()) {
        EXPECT_FALSE(run->isEnabled()) << run->accessibleName().toStdString();
        EXPECT_TRUE(ChalkStyle::fadesWhenDisabled(run)) << run->accessibleName().toStdString();
    }
    // Creating the release file ends the waiting task; after that, every Run button is enabled and
    // no longer faded.
    home.file("release");
    ASSERT_TRUE(processUntil([&] { return !model().protectionModel().runningMaintenanceTask(); }));
    drainEvents();
    for (QPushButton* run : runs()) {
        EXPECT_TRUE(run->isEnabled()) << run->accessibleName().toStdString();
        EXPECT_FALSE(ChalkStyle::fadesWhenDisabled(run)) << run->accessibleName().toStdString();
    }
}
