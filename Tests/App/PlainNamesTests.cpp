// Names from outside (files, folders, apps, rules, a tool's output) as every screen shows them: as written
// in tooltips, labels, toasts and questions, however much they look like markup, and a long one cut in its
// middle with the whole name in its tooltip and accessible name.

#include "App/AppTestApps.hpp"
#include "App/Support/FakeProcesses.hpp"
#include "App/Support/GuiHarness.hpp"
#include "KelvaraApp/Model/AppsModel.hpp"
#include "KelvaraApp/Model/CleanupModel.hpp"
#include "KelvaraApp/Model/ProtectionModel.hpp"
#include "KelvaraApp/Model/ShownName.hpp"
#include "KelvaraApp/Model/SmartCareModel.hpp"
#include "KelvaraApp/Screens/Apps/AppListing.hpp"
#include "KelvaraApp/Screens/Apps/UninstallResultSheet.hpp"
#include "KelvaraApp/Screens/Apps/UninstallerScreen.hpp"
#include "KelvaraApp/Screens/Automation/RuleEditor.hpp"
#include "KelvaraApp/Screens/Automation/SchedulesScreen.hpp"
#include "KelvaraApp/Screens/Cleanup/CleanupScreen.hpp"
#include "KelvaraApp/Screens/Cleanup/SessionListModel.hpp"
#include "KelvaraApp/Screens/Cleanup/UndoHistoryScreen.hpp"
#include "KelvaraApp/Screens/Shared/AuditTableModel.hpp"
#include "KelvaraApp/Screens/Shared/ResultListDelegate.hpp"
#include "KelvaraApp/Screens/Shared/ResultListModel.hpp"
#include "KelvaraApp/Screens/SmartCare/ResultCard.hpp"
#include "KelvaraApp/Shell/Toast.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Widgets/ChalkConfirmation.hpp"
#include "KelvaraApp/Style/Widgets/ElidedLabel.hpp"
#include "KelvaraApp/Style/Widgets/PlainText.hpp"
#include "Support/TestBundles.hpp"
#include "VoradezEdad/Automation/ScheduleRule.hpp"
#include "VoradezEdad/Removal/AuditLog.hpp"
#include "VoradezEdad/Removal/Quarantine.hpp"
#include "VoradezEdad/Scanning/PersistenceInspector.hpp"

#include <QAccessible>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QListView>
#include <QTableView>
#include <QTableWidget>
#include <QTextDocument>
#include <QToolTip>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace kelvara::test {
namespace {

using C = vz::CleanCategory;
using namespace std::chrono_literals;

// `what` names the case in test traces; `name` is the text used as a file, app, rule or process
// name.
struct HostileName {
    const char* what;
    std::string name;
};

// Names a user may meet, each shaped to be read as markup by a guess.
const std::vector<HostileName>& hostileNames() {
    // Built once on first use and shared by every test. The last name is "<b>" followed by 297
    // letters, 300 characters in all.
    static const std::vector<HostileName> names = {
        {"a bold tag", "<b>x"},
        {"a broken image", "<img src=x>cache"},
        {"a big red font", "<font color=red size=7>BIG"},
        {"an italic name", "<i>italic.txt"},
        {"an escaped tag", "&lt;b&gt;amp"},
        {"a line break", "two\n<b>lines"},
        {"a direction override", "photo\u202E<u>gpj.exe"},
        {"300 characters", "<b>" + std::string(297, 'n')},
    };
    return names;
}

// A file or folder of that name: a file name holds at most 255 bytes, so the long one is cut to 250.
std::string fileName(const std::string& name) {
    // Of the names above, only the 300-character one goes past 250 and is cut. The cut counts
    // bytes, not characters.
    return name.size() > 250 ? name.substr(0, 250) : name;
}

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// What a label or a tooltip in `format` shows for `text`: Qt reads an AutoText as HTML when it looks so.
QString asShown(const QString& text, Qt::TextFormat format = Qt::AutoText) {
    // Mirrors how Qt shows the text. Rich text, or auto text that Qt's guess takes for rich text,
    // is parsed as HTML and reduced to plain text; anything else is shown unchanged.
    if (format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text))) {
        QTextDocument document;
        document.setHtml(text);
        // A zero-width space is a place to break a long line, not part of what is shown.
        return document.toPlainText().remove(QChar(0x200B));
    }
    return text;
}

// The tooltip that a pointer resting at `at` on `widget` brings up, in the words it shows (empty when none
// comes up).
QString hoverTip(QWidget* widget, QPoint at) {
    // Tooltip windows are recognised by their Qt class name. Hiding any open one first means the
    // visibility check below reflects only this hover.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->inherits("QTipLabel")) {
            top->hide(); // the last tip, so that one not coming up is seen
        }
    }
    // A ToolTip help event is sent straight to the widget with both its local and global position,
    // just as a resting pointer would produce.
    QHelpEvent event(QEvent::ToolTip, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &event);
    return QToolTip::isVisible() ? asShown(QToolTip::text()) : QString();
}

QString hoverTip(QAbstractItemView* view, const QModelIndex& index, QPoint at = {}) {
    // Scrolling first keeps the item's visual rectangle on screen. A null point (0, 0) means the
    // centre of the item's rectangle.
    view->scrollTo(index);
    return hoverTip(view->viewport(), at.isNull() ? view->visualRect(index).center() : at);
}

QString accessibleName(QWidget* widget) {
    // Returns an empty string when the widget has no accessible interface.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face != nullptr ? face->text(QAccessible::Name) : QString();
}

// The visible label under `root` that holds `text`.
QLabel* labelWith(QWidget* root, const QString& text) {
    // Needs an exact match on the label's raw text. The first visible label that matches is
    // returned; nullptr when none does.
    for (QLabel* label : visibleWidgets<QLabel>(root)) {
        if (label->text() == text) {
            return label;
        }
    }
    return nullptr;
}

// A label showing a name: the name as written, whole to a screen reader, and, where `cut` says its lines
// are too narrow, cut in the middle with the whole name in its tooltip.
void expectNameShown(QLabel* label, const QString& name, bool cut) {
    ASSERT_NE(label, nullptr) << "no label shows " << name.toStdString();
    // The label's text is read in its own text format, so HTML that would display as something
    // other than the name fails here.
    EXPECT_EQ(asShown(label->text(), label->textFormat()), name);
    EXPECT_EQ(accessibleName(label), name);
    auto* elided = qobject_cast<ElidedLabel*>(label);
    if (cut) {
        ASSERT_NE(elided, nullptr) << "a name wider than its line is cut off";
        ASSERT_TRUE(elided->isElided());
        const QString shown = elided->shownText();
        // U+2026 is the ellipsis. Its position must be neither first nor last: in "abc…xyz" it
        // sits at 3 of 7 characters, so the cut is in the middle.
        const qsizetype dots = shown.indexOf(QChar(0x2026));
        EXPECT_GT(dots, 0) << "cut in the middle: " << shown.toStdString();
        EXPECT_LT(dots, shown.size() - 1) << "cut in the middle: " << shown.toStdString();
        EXPECT_EQ(hoverTip(label, label->rect().center()), name);
    }
}

// The same for a label of one line, cut where the name is wider than it.
void expectNameLabel(QLabel* label, const QString& name) {
    ASSERT_NE(label, nullptr) << "no label shows " << name.toStdString();
    // The name is cut exactly when its width in the label's font exceeds the label's contents
    // width.
    expectNameShown(label, name,
                    QFontMetrics(label->font()).horizontalAdvance(name) > label->contentsRect().width());
}

// Every visible label under `root` lies within it from side to side (a tooltip is a window of its own).
void expectLabelsWithin(QWidget* root) {
    for (QLabel* label : visibleWidgets<QLabel>(root)) {
        // Windows are skipped because a tooltip is a top-level window and does not lie inside
        // `root`.
        if (label->isWindow()) {
            continue;
        }
        // The label's left edge is mapped into root's coordinates, so nesting depth does not
        // matter. Both edges must fall between 0 and root's width.
        const int left = label->mapTo(root, QPoint(0, 0)).x();
        EXPECT_GE(left, 0) << label->text().left(40).toStdString();
        EXPECT_LE(left + label->width(), root->width()) << label->text().left(40).toStdString();
    }
}

class PlainNames : public GuiTest {
protected:
    PlainNames() {
        // These tools are registered with empty output, so screens that run them get nothing back.
        tools.add("launchctl", "");
        tools.add("osascript", "");
        tools.add("pkgutil", "");
    }
    // One test points the persistence inspector at a folder in the test home; the destructor puts
    // the default back for the next test.
    ~PlainNames() override { vz::PersistenceInspector::setSystemLibraryForTesting(std::nullopt); }

    template <class Screen>
    Screen* open(SidebarItem section) {
        // Makes sure the window exists, then opens the section and waits for the model to go idle
        // before asking for the screen. The cast gives nullptr if another screen is shown.
        window();
        EXPECT_TRUE(await(model().open(section)));
        EXPECT_TRUE(waitUntilIdle(model()));
        drainEvents();
        return qobject_cast<Screen*>(window().screen());
    }
};

TEST_F(PlainNames, TheActivityLogsItemAndSourceTooltipsShowNamesAsWritten) {
    std::vector<vz::AuditEntry> entries;
    for (const HostileName& n : hostileNames()) {
        // Each entry uses the hostile name twice: in the deleted path and as the schedule that
        // triggered it. Both the item and the source columns are checked.
        entries.push_back(vz::AuditEntry::make("delete", home.path("Documents/" + n.name), 5, C::oldDownloads,
                                               vz::TriggerSource::schedule(n.name), true));
    }
    vz::AuditLog(home.paths()).append(entries);
    auto* screen = open<UndoHistoryScreen>(SidebarItem::quarantine);
    ASSERT_NE(screen, nullptr);
    // Safety data is refreshed and awaited before switching tabs, so the log table has been
    // filled.
    ASSERT_TRUE(await(model().refreshSafety()));
    click(findByText(screen, "Activity log"));
    QTableView* log = screen->logTable();
    ASSERT_EQ(log->model()->rowCount(), static_cast<int>(entries.size()));
    QStringList items;
    QStringList sources;
    for (int row = 0; row < log->model()->rowCount(); ++row) {
        items << hoverTip(log, log->model()->index(row, AuditTableModel::item));
        sources << hoverTip(log, log->model()->index(row, AuditTableModel::source));
    }
    for (const HostileName& n : hostileNames()) {
        SCOPED_TRACE(n.what);
        // The expected tooltip is the path passed through shownName, the same step the screens
        // use.
        EXPECT_TRUE(items.contains(shownName(q(home.path("Documents/" + n.name)))))
            << items.join('|').toStdString();
        EXPECT_TRUE(sources.contains(shownName(q("Schedule: " + n.name)))) << sources.join('|').toStdString();
    }
    saveGrab(&window(), "plain-names-log");
}

TEST_F(PlainNames, ACleanupRowsTooltipShowsItsPathAsWritten) {
    for (const HostileName& n : hostileNames()) {
        const std::string folder = home.folder("Library/Caches/" + fileName(n.name));
        // Each cache folder gets a 100,000-byte file, and both file and folder are aged 48 hours.
        vz::test::TestHome::setAge(home.file("Library/Caches/" + fileName(n.name) + "/data.bin", 100'000),
                                   48h);
        vz::test::TestHome::setAge(folder, 48h);
    }
    window();
    // The section is shown before any scan, which is the state a user finds it in.
    model().setSection(SidebarItem::systemJunk); // shown before any scan, as a user comes to it
    drainEvents();
    auto* screen = qobject_cast<CleanupScreen*>(window().screen());
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(clickAndAwaitScan(findByText(screen, "Scan now"), model().cleanupModel(), model()));
    ASSERT_TRUE(processUntil([&] { return screen->list()->isVisibleTo(screen); }));
    drainEvents();
    const QModelIndex caches = screen->results()->categoryIndex(C::userCaches);
    ASSERT_TRUE(caches.isValid());
    screen->list()->expand(caches);
    drainEvents();
    QStringList tips;
    for (int row = 0; row < screen->results()->rowCount(caches); ++row) {
        const QModelIndex index = screen->results()->index(row, 0, caches);
        screen->list()->scrollTo(index);
        const ItemLayout layout = screen->delegate()->itemLayoutFor(screen->list()->visualRect(index), index);
        // Hovering at the centre of the row's title area, taken from the delegate's layout, brings
        // up that title's tooltip rather than the tooltip of another part of the row.
        tips << hoverTip(screen->list(), index, layout.title.center());
    }
    for (const HostileName& n : hostileNames()) {
        SCOPED_TRACE(n.what);
        EXPECT_TRUE(tips.contains(shownName(q(home.path("Library/Caches/" + fileName(n.name))))))
            << tips.join('|').toStdString();
    }
}

TEST_F(PlainNames, AQuarantinedFilesTooltipShowsItsPathAsWritten) {
    {
        vz::Quarantine store(home.paths());
        auto session = store.beginSession(vz::TriggerSource::manual(), 7, std::chrono::system_clock::now());
        for (const HostileName& n : hostileNames()) {
            store.add(home.fileWithText("Documents/" + fileName(n.name), "text"), 4, C::oldDownloads,
                      session);
        }
        store.dropIfEmpty(session);
    }
    auto* screen = open<UndoHistoryScreen>(SidebarItem::quarantine);
    ASSERT_NE(screen, nullptr);
    const QModelIndex session = screen->sessionModel()->index(0, 0);
    ASSERT_TRUE(session.isValid());
    screen->sessionsList()->expand(session);
    drainEvents();
    QStringList tips;
    for (int row = 0; row < screen->sessionModel()->rowCount(session); ++row) {
        tips << hoverTip(screen->sessionsList(), screen->sessionModel()->index(row, 0, session));
    }
    for (const HostileName& n : hostileNames()) {
        SCOPED_TRACE(n.what);
        // Quarantined paths are expected in shownPath form, relative to the test home.
        EXPECT_TRUE(tips.contains(shownPath(home.path("Documents/" + fileName(n.name)), home.paths().home)))
            << tips.join('|').toStdString();
    }
}

TEST_F(PlainNames, AnUninstallResultRowShowsItsPathAsWritten) {
    vz::UninstallReport report;
    report.appName = "Foo";
    // Every outcome is a failure, so each one appears as a titled row on the sheet.
    for (const HostileName& n : hostileNames()) {
        report.outcomes.push_back(
            {vz::ScanItem(std::nullopt, vz::ItemTarget::path(home.path("Library/" + n.name)), 1,
                          C::appLeftovers, vz::Risk::safe, "r"),
             vz::RemovalStatus::failed("no"), false});
    }
    window();
    UninstallResultSheet sheet(model().appsModel(), model(), &window());
    sheet.setReport(report);
    sheet.show();
    drainEvents();
    for (const auto& outcome : report.outcomes) {
        const QString title = q(outcomeTitle(outcome, home.paths().home));
        SCOPED_TRACE(title.toStdString());
        // The title is built with the same outcomeTitle the sheet uses, and a label must carry
        // exactly that text.
        expectNameLabel(labelWith(&sheet, title), title);
    }
    saveGrab(&sheet, "plain-names-uninstall-result");
}

// An app whose name would not fit the sheet: its title and its summary cut it in the middle, whole in their
// tooltips and accessible names, and nothing runs past the sheet's edge; a short name is shown whole.
TEST_F(PlainNames, TheUninstallSheetCutsALongAppsNameAndKeepsItWithinTheSheet) {
    struct Case {
        const char* what;
        std::string name;
        bool cut; // the summary's three lines are too short for it
    };
    // The long name is "Long " plus 3991 letters plus " App", exactly 4,000 characters.
    const Case cases[] = {{"a short name", "Foo", false},
                          {"4,000 characters", "Long " + std::string(3991, 'n') + " App", true}};
    window();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vz::UninstallReport report;
        report.appName = c.name;
        const vz::ScanItem support(std::nullopt, vz::ItemTarget::path(home.path("Library/Support")), 1,
                                   C::appLeftovers, vz::Risk::safe, "r");
        // Two outcomes, one failed and one quarantined, give the sheet a summary to show.
        report.outcomes = {{support, vz::RemovalStatus::failed("no"), false},
                           {support, vz::RemovalStatus::quarantined(), true}};
        UninstallResultSheet sheet(model().appsModel(), model(), &window());
        sheet.setReport(report);
        sheet.show();
        drainEvents();
        const QString title = q(resultTitle(report));
        expectNameLabel(labelWith(&sheet, title), title);
        const QString summary = shownName(q(report.summary()));
        expectNameShown(labelWith(&sheet, summary), summary, c.cut);
        // No label may run past the sheet's edges, whether the name was cut or not.
        expectLabelsWithin(&sheet);
        saveGrab(&sheet, QStringLiteral("plain-names-uninstall-long-%1").arg(c.name.size()));
    }
}

// A busy process with a 4,000-character name: the Speed card cuts it in the middle, whole in its tooltip and
// accessible name, and stays as wide as the other cards at either window size.
TEST_F(PlainNames, AHeavyProcesssLongNameIsCutOnItsCardWhichKeepsItsWidth) {
    vz::ProcessInfoRow heavy;
    // "Renderer-" plus 3983 letters plus "-end.bin" comes to exactly 4,000 characters. Two
    // gigabytes of memory makes this the one heavy process on the card.
    heavy.name = "Renderer-" + std::string(3983, 'x') + "-end.bin";
    heavy.memoryBytes = 2'000'000'000;
    SmartCareSummary summary;
    summary.heavyProcesses = {heavy};
    summary.finishedAt = std::chrono::system_clock::now();
    window();
    model().setSection(SidebarItem::smartCare);
    model().smartCareModel().setSmartCare(summary);
    drainEvents();
    const QString detail = QStringLiteral("Heavy: ") + shownName(q(heavy.name));
    for (const QSize size : {QSize(1280, 800), QSize(1040, 680)}) {
        SCOPED_TRACE(size.width());
        window().resize(size);
        ASSERT_TRUE(processUntil([&] { return window().size() == size; }));
        drainEvents();
        const auto cards = visibleWidgets<ResultCard>(window().screen());
        // At both window sizes all six cards must stay within one pixel of each other's width,
        // however long the name.
        ASSERT_EQ(cards.size(), 6);
        const auto [narrowest, widest] = std::minmax_element(
            cards.begin(), cards.end(), [](QWidget* a, QWidget* b) { return a->width() < b->width(); });
        EXPECT_LE((*widest)->width() - (*narrowest)->width(), 1)
            << (*widest)->accessibleName().toStdString() << " is wider than "
            << (*narrowest)->accessibleName().toStdString();
        expectLabelsWithin(window().screen());
        expectNameShown(labelWith(window().screen(), detail), detail, true);
        saveGrab(&window(), QStringLiteral("plain-names-smart-care-long-process-%1").arg(size.width()));
    }
}

TEST_F(PlainNames, PerformanceShowsAProcesssPathAsWritten) {
    std::vector<std::string> lines;
    std::vector<std::string> paths;
    for (const HostileName& n : hostileNames()) {
        // The name containing a newline is left out, which leaves seven paths.
        if (n.name.find('\n') != std::string::npos) {
            continue; // `ps` gives each process one line
        }
        paths.push_back("/opt/" + n.name);
        // Process IDs start at 300000 and grow by one for each line, so every fake process is
        // distinct.
        lines.push_back(psLine(300'000 + static_cast<int>(lines.size()), 1000, login(), paths.back()));
    }
    fakePs(tools, home, lines);
    open<QWidget>(SidebarItem::performance);
    auto* table = window().screen()->findChild<QTableWidget*>(QStringLiteral("processTable"));
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->rowCount(), static_cast<int>(paths.size()));
    QStringList tips;
    for (int row = 0; row < table->rowCount(); ++row) {
        table->scrollToItem(table->item(row, 0));
        drainEvents();
        // Every elided label in the row's cell is hovered, so a path tooltip on any of them
        // counts.
        for (ElidedLabel* path : table->cellWidget(row, 0)->findChildren<ElidedLabel*>()) {
            tips << hoverTip(path, path->rect().center());
        }
    }
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(tips.contains(shownName(q(path)))) << tips.join('|').toStdString();
    }
}

TEST_F(PlainNames, PerformanceCutsALongProcessNameInItsMiddleAndKeepsItWhole) {
    const std::string name = "Renderer-" + std::string(3983, 'x') + "-end.bin";
    fakePs(tools, home, {psLine(300'000, 1000, login(), "/opt/" + name)});
    open<QWidget>(SidebarItem::performance);
    auto* table = window().screen()->findChild<QTableWidget*>(QStringLiteral("processTable"));
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->rowCount(), 1);
    // Checked both at full size and at the window's smallest allowed size, where the cut must
    // still fall in the middle.
    for (const QSize size : {QSize(1280, 800), window().minimumSize()}) {
        SCOPED_TRACE(size.width());
        window().resize(size);
        ASSERT_TRUE(processUntil([&] { return window().size() == size; }));
        drainEvents();
        expectNameShown(labelWith(table->cellWidget(0, 0), QString::fromStdString(name)),
                        QString::fromStdString(name), true);
        expectLabelsWithin(table->cellWidget(0, 0));
        saveGrab(&window(), QStringLiteral("plain-names-performance-long-process-%1").arg(size.width()));
    }
}

TEST_F(PlainNames, ARulesNameIsShownAsWrittenAndWholeWhereItIsCut) {
    std::vector<vz::ScheduleRule> rules;
    for (const HostileName& n : hostileNames()) {
        // Every rule gets the same weekly trigger and category; only the names differ.
        rules.emplace_back(n.name, vz::ScheduleTrigger::weekly(1, 3, 0), std::vector<C>{C::userCaches});
    }
    vz::RuleStore(home.paths()).save(rules);
    auto* screen = open<SchedulesScreen>(SidebarItem::schedules);
    ASSERT_NE(screen, nullptr);
    // Screen rows are checked by position against the saved list, so the screen must list rules in
    // the order they were saved.
    ASSERT_EQ(screen->rows().size(), rules.size());
    for (std::size_t i = 0; i < rules.size(); ++i) {
        SCOPED_TRACE(hostileNames()[i].what);
        const QString name = shownName(q(rules[i].name));
        expectNameLabel(labelWith(screen->rows()[i], name), name);
    }
    saveGrab(&window(), "plain-names-schedules");
}

TEST_F(PlainNames, AProtectionFindingsNameIsShownAsWrittenAndWholeWhereItIsCut) {
    // Pointing the system library at an empty folder in the home leaves only the agents written
    // below to be found. The fake codesign fails as for unsigned code.
    vz::PersistenceInspector::setSystemLibraryForTesting(home.folder("system-library"));
    tools.add("codesign", "", 1, "code object is not signed at all");
    const std::string program = home.fileWithText("bin/agent", "#!/bin/sh\n");
    int made = 0;
    for (const HostileName& n : hostileNames()) {
        // Each agent file gets a numbered name and carries the hostile name as its label, with the
        // same program.
        vz::test::writePlist(home.path("Library/LaunchAgents/agent" + std::to_string(made++) + ".plist"),
                             {{"Label", n.name}, {"Program", program}}, vz::test::PlistFormat::xml);
    }
    open<QWidget>(SidebarItem::security);
    ASSERT_TRUE(processUntil(
        [&] { return model().protectionModel().persistence().size() >= hostileNames().size(); }));
    drainEvents();
    for (const HostileName& n : hostileNames()) {
        SCOPED_TRACE(n.what);
        const QString name = shownName(q(n.name));
        expectNameLabel(labelWith(window().screen(), name), name);
    }
}

TEST_F(PlainNames, TheUninstallersHeaderShowsAnAppsNameAsWrittenAndWholeWhereItIsCut) {
    int made = 0;
    // Each bundle gets a numbered path and identifier, and carries the hostile name as its display
    // name.
    for (const HostileName& n : hostileNames()) {
        vz::test::makeBundle(
            home.path("Applications/App" + std::to_string(made) + ".app"),
            {{"CFBundleIdentifier", "com.example.app" + std::to_string(made)}, {"CFBundleName", n.name}});
        ++made;
    }
    auto* screen = open<UninstallerScreen>(SidebarItem::uninstaller);
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(processUntil([&] { return !model().appsModel().appsLoading(); }));
    drainEvents();
    for (const HostileName& n : hostileNames()) {
        SCOPED_TRACE(n.what);
        const QString name = shownName(q(n.name));
        const QModelIndex row = findRow(screen->appList(), name);
        ASSERT_TRUE(row.isValid());
        // Selecting each app loads its plan. The header is checked only once loading is finished.
        clickRow(screen->appList(), row);
        ASSERT_TRUE(processUntil([&] { return !screen->loadingPlan(); }));
        drainEvents();
        expectNameLabel(labelWith(screen, name), name);
    }
}

TEST_F(PlainNames, TheToastShowsANameAsWrittenAndWholeWithinTheWindow) {
    window();
    // The smaller window size gives the toast the least room, so any overflow would show here.
    window().resize(1040, 680);
    ASSERT_TRUE(processUntil([&] { return window().size() == QSize(1040, 680); }));
    for (const HostileName& n : hostileNames()) {
        SCOPED_TRACE(n.what);
        const QString text = QStringLiteral("Ran ") + shownName(q(n.name));
        model().flash(text.toStdString());
        drainEvents();
        Toast* toast = window().toast();
        ASSERT_TRUE(toast->isVisible());
        EXPECT_EQ(toast->text(), text);
        EXPECT_EQ(accessibleName(toast), text);
        // Wrapped to lines that fit, never running past the column at either end.
        QWidget* column = toast->parentWidget();
        EXPECT_GE(toast->x(), 0);
        // The toast must stay inside its parent column on both sides.
        EXPECT_LE(toast->x() + toast->width(), column->width());
    }
    saveGrab(&window(), "plain-names-toast");
}

TEST_F(PlainNames, AQuestionShowsTheNameItAsksAboutAsWritten) {
    window();
    for (const HostileName& n : hostileNames()) {
        SCOPED_TRACE(n.what);
        const QString name = shownName(q(n.name));
        const QString title = QStringLiteral("Remove %1?").arg(name);
        const QString message = QStringLiteral("%1 goes to the quarantine.").arg(name);
        // The confirmation is parented to the window, which owns it.
        auto* box = new ChalkConfirmation("trash", Chalk::pink(), title, message, &window());
        box->setAction(QStringLiteral("Remove"), true, true);
        box->open();
        drainEvents();
        // These are the object names Qt gives to the main and informative labels of a message box.
        const std::pair<const char*, QString> labels[] = {{"qt_msgbox_label", title},
                                                          {"qt_msgbox_informativelabel", message}};
        for (const auto& [label, said] : labels) {
            auto* shown = box->findChild<QLabel*>(QLatin1String(label));
            ASSERT_NE(shown, nullptr) << label;
            EXPECT_EQ(asShown(shown->text(), shown->textFormat()), said) << label;
        }
        // Restating with the message first and the title second leaves the title in the
        // informative label, and it must still show as written.
        box->restate(message, title);
        auto* restated = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        EXPECT_EQ(asShown(restated->text(), restated->textFormat()), title);
        box->close();
        drainEvents();
    }
}

TEST(PlainToolTip, ShowsTextAsWrittenKeepingItsLinesAndLeavesPlainTextAlone) {
    struct Case {
        QString text;
        bool unchanged; // Qt shows it as written anyway
    };
    // `unchanged` expects plainToolTip to return the input as is. Every case, changed or not, must
    // display as the original text once Qt renders it.
    const Case cases[] = {
        {"<b>x", false},
        {"<font color=red size=7>BIG", false},
        {"&lt;b&gt;", false},
        {"Skipped <i>a.txt</i>\nand  two spaces", false},
        {"a & b", true},
        {"Permission denied", true},
        {"", true},
        {QString(61, QLatin1Char('a')), false},
        {QString(60, QLatin1Char('a')) + "\n" + QString(60, QLatin1Char('b')), true},
        {QStringLiteral("/Users/someone/Library/Application Support/com.example.editor/").repeated(9), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QString tip = plainToolTip(c.text);
        EXPECT_EQ(asShown(tip), c.text);
        EXPECT_EQ(tip == c.text, c.unchanged);
    }
}

// A tooltip holding a long name or reason comes up within the screen, wrapped, with every word of it.
TEST(PlainToolTip, ALongTextWrapsWithinTheScreen) {
    const QString name =
        QStringLiteral("Renderer-") + QString(3983, QLatin1Char('x')) + QStringLiteral("-end.bin");
    QStringList words;
    for (int i = 0; i < 600; ++i) {
        words << QStringLiteral("word%1").arg(i);
    }
    // The owner widget is small, so the wrapping comes from the tooltip's own handling of the
    // text, not from the owner's width.
    QWidget owner;
    owner.resize(200, 100);
    owner.show();
    for (const QString& text :
         {name, words.join(' '), "<b>" + name, "Couldn't remove “" + name + "”: Operation not permitted"}) {
        SCOPED_TRACE(text.left(20).toStdString());
        setPlainToolTip(&owner, text);
        EXPECT_EQ(hoverTip(&owner, QPoint(10, 10)), text);
        QWidget* tip = nullptr;
        // The visible tooltip window is found by its Qt class name, to measure its size against
        // the screen.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->inherits("QTipLabel") && top->isVisible()) {
                tip = top;
            }
        }
        ASSERT_NE(tip, nullptr);
        const QRect screen = tip->screen()->availableGeometry();
        EXPECT_LE(tip->width(), screen.width());
        // A height of more than three lines of its font shows the text was wrapped rather than
        // laid out as one wide line.
        EXPECT_GT(tip->height(), 3 * tip->fontMetrics().height()) << "wrapped onto several lines";
        if (text.startsWith("Couldn't")) {
            saveGrab(tip, "tooltip-long-reason");
        }
    }
    // The places to break fall between whole characters: never inside a surrogate pair or before an accent.
    const QString accents = QString(QStringLiteral("e\u0301")).repeated(70) +
                            QString::fromUtf8("\U0001D400").repeated(70); // a letter beyond 16 bits
    const QString tip = plainToolTip(accents);
    EXPECT_EQ(asShown(tip), accents);
    EXPECT_GT(tip.count(QChar(0x200B)), 1);
    // U+200B marks each place where a line may break. The character after every mark must be
    // neither the second half of a surrogate pair nor a combining mark.
    for (qsizetype at = tip.indexOf(QChar(0x200B)); at >= 0; at = tip.indexOf(QChar(0x200B), at + 1)) {
        EXPECT_FALSE(tip[at + 1].isLowSurrogate() || tip[at + 1].isMark()) << at;
    }
}

} // namespace
} // namespace kelvara::test
