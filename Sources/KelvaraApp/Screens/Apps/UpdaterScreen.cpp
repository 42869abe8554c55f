#include "KelvaraApp/Screens/Apps/UpdaterScreen.hpp"

#include "KelvaraApp/Model/ShownName.hpp"
#include "KelvaraApp/Platform/Workspace.hpp"
#include "KelvaraApp/Screens/Apps/AppListing.hpp"
#include "KelvaraApp/Screens/Apps/AppsLists.hpp"
#include "KelvaraApp/Screens/Shared/ReadingFailures.hpp"
#include "KelvaraApp/Screens/Shared/ScanStates.hpp"
#include "KelvaraApp/Screens/Shared/WidgetRows.hpp"
#include "KelvaraApp/Shell/ScreenRegistry.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Symbols.hpp"
#include "KelvaraApp/Style/Widgets/HeaderButton.hpp"
#include "KelvaraApp/Style/Widgets/PageHeader.hpp"
#include "KelvaraApp/Style/Widgets/Spinner.hpp"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace kelvara {

namespace {

enum BodyPage { checkingPage, updatesPage, emptyPage, noSourcesPage, uncheckedPage };

const char* spinnerName = "updateSpinner";
const char* buttonName = "updateButton";
const char* lineName = "updateLine";
// On a row's item: what the row shows beyond its package.
constexpr int shownRole = Qt::UserRole + 1;

} // namespace

UpdaterScreen::UpdaterScreen(const ScreenContext& context, AppsModel& apps, QWidget* parent)
    : QWidget(parent), model_(apps), workspace_(context.workspace) {
    setObjectName(QStringLiteral("updater"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    check_ = new HeaderButton(QStringLiteral("Check"), "arrow.clockwise");
    column->addWidget(
        new PageHeader(QStringLiteral("Updater"),
                       QStringLiteral("Updates for apps that update themselves (Sparkle), Homebrew "
                                      "formulae and casks, the App Store (via mas) and macOS."),
                       "arrow.triangle.2.circlepath", check_));
    body_ = new QStackedWidget(this);
    body_->addWidget(new ScanningPlaceholder(QStringLiteral("Checking update feeds…")));
    list_ = new QListWidget;
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setAccessibleName(QStringLiteral("Updates"));
    // A reader meets each row's name and its Update or Open button, as Tab does.
    readRowWidgets(list_);
    body_->addWidget(list_);
    // Its sentence follows the last check (emptyMessage).
    upToDate_ = new ContentUnavailable("checkmark.circle", QStringLiteral("Everything is up to date"), {});
    body_->addWidget(upToDate_);
    // Where no package tool exists, an empty list proves nothing.
    body_->addWidget(new ContentUnavailable(
        "info.circle", QStringLiteral("No update sources on this system"),
        QStringLiteral("Homebrew, mas and softwareupdate are not installed here; only applications that "
                       "update themselves are checked.")));
    // Which sources and why stand above it, as above a list.
    body_->addWidget(new ContentUnavailable("exclamationmark.triangle",
                                            QStringLiteral("Not every source could be checked"),
                                            QStringLiteral("Press Check to try again.")));
    column->addWidget(body_, 1);

    connect(check_, &QPushButton::clicked, this, [this] { model_.loadUpdates(); });
    connect(&model_, &AppsModel::updatesChanged, this, &UpdaterScreen::rebuildRows);
    connect(&model_, &AppsModel::updatesLoadingChanged, this, &UpdaterScreen::showBody);
    connect(&model_, &AppsModel::updatesInProgressChanged, this, &UpdaterScreen::followBusy);
    rebuildRows();
}

void UpdaterScreen::showBody() {
    check_->setEnabled(!model_.updatesLoading());
    if (unchecked_ != nullptr) {
        unchecked_->setVisible(!model_.updatesLoading());
    }
    // The check that follows an update leaves the list in sight: the keyboard stays on the package's button,
    // and a reader is told nothing while the feeds are read again.
    const bool afterUpdate = !model_.updatesInProgress().empty() && list_->count() > 0;
    if (model_.updatesLoading() && !afterUpdate) {
        body_->setCurrentIndex(checkingPage);
    } else if (!model_.updates().empty()) {
        body_->setCurrentIndex(updatesPage);
    } else if (!model_.updatesUnchecked().empty()) {
        // Nothing found is not "up to date" while a source did not answer.
        body_->setCurrentIndex(uncheckedPage);
    } else {
        upToDate_->setMessage(emptyMessage());
        body_->setCurrentIndex(model_.updateToolsFound() ? emptyPage : noSourcesPage);
    }
}

QString UpdaterScreen::emptyMessage() const {
    if (!model_.updatesChecked()) {
        return QStringLiteral("Not checked yet: press Check.");
    }
    // The tip only where it adds a source: a Mac with mas already asked the App Store.
    if (model_.updatesNotInstalled().count(vz::UpdateInfo::Source::appStore) > 0) {
        return QStringLiteral("Tip: install mas with Homebrew to include App Store apps.");
    }
    return QStringLiteral("Every update source on this Mac answered.");
}

QString UpdaterScreen::uncheckedLine(vz::UpdateInfo::Source source, const std::string& reason) {
    return QStringLiteral("Couldn't check %1: %2")
        .arg(QString::fromStdString(vz::rawValue(source)), QString::fromStdString(reason));
}

void UpdaterScreen::rebuildUnchecked() {
    QStringList lines;
    for (const auto& [source, reason] : model_.updatesUnchecked()) {
        lines << uncheckedLine(source, reason);
    }
    // Without any package tool the page itself says so, once.
    QStringList missing;
    if (model_.updateToolsFound()) {
        for (const auto& [source, tool] : model_.updatesNotInstalled()) {
            missing << QString::fromStdString(vz::UpdateChecker::notInstalledLine(source, tool));
        }
    }
    auto* column = static_cast<QVBoxLayout*>(layout());
    if (unchecked_ != nullptr) {
        column->removeWidget(unchecked_);
        unchecked_->hide();
        unchecked_->deleteLater();
        unchecked_ = nullptr;
    }
    if (lines.isEmpty() && missing.isEmpty()) {
        return;
    }
    unchecked_ = new QWidget(this);
    auto* notes = new QVBoxLayout(unchecked_);
    notes->setContentsMargins(24, 0, 24, 10);
    notes->setSpacing(4);
    if (!lines.isEmpty()) {
        notes->addWidget(readingFailures(lines, unchecked_));
    }
    // A tool that is not installed is a plain fact beside the list, not a warning.
    for (const QString& line : missing) {
        notes->addWidget(secondaryLabel(line, 0.9, unchecked_));
    }
    column->insertWidget(column->indexOf(body_), unchecked_);
}

QWidget* UpdaterScreen::row(const std::string& id) const {
    for (int i = 0; i < list_->count(); ++i) {
        QListWidgetItem* item = list_->item(i);
        if (item->data(Qt::UserRole).toString().toStdString() == id) {
            return list_->itemWidget(item);
        }
    }
    return nullptr;
}

void UpdaterScreen::rebuildRows() {
    // A row stays with its package while the list changes around it: a button that has the focus keeps it,
    // and a reader is told nothing anew. A row that goes takes its package's button with it, which hands the
    // focus to the same control of the row now in its place.
    const RowFocus focus(list_);
    const auto& updates = model_.updates();
    QStringList keys;
    for (const auto& update : updates) {
        keys << QString::fromStdString(update.id());
    }
    arrangeWidgetRows(list_, keys, [&](int at) { insertRow(at, updates[static_cast<std::size_t>(at)]); });
    // A package shown otherwise now (a newer version found): its row changes where it stands.
    for (int at = 0; at < list_->count(); ++at) {
        const auto& update = updates[static_cast<std::size_t>(at)];
        if (list_->item(at)->data(shownRole) != rowShows(update)) {
            showUpdate(at, update);
        }
    }
    rebuildUnchecked();
    followBusy();
    showBody();
    focus.restore();
}

QString UpdaterScreen::shownLine(const vz::UpdateInfo& update) const {
    // A row its source could not refresh is the last state known, and says so.
    const bool stale = model_.updatesNotRefreshed().count(update.id()) > 0;
    return QString::fromStdString(updateLine(update) + (stale ? " \u00B7 not refreshed" : ""));
}

QString UpdaterScreen::rowShows(const vz::UpdateInfo& update) const {
    return shownLine(update) + QLatin1Char('\n') + QString::fromStdString(update.appPath.value_or("")) +
           QLatin1Char('\n') + (update.command ? QStringLiteral("Update") : QStringLiteral("Open"));
}

void UpdaterScreen::insertRow(int at, const vz::UpdateInfo& update) {
    auto* row = new QWidget;
    setRowKey(row, QString::fromStdString(update.id()));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(12, 6, 12, 6);
    line->setSpacing(10);
    auto* icon = new QLabel(row);
    icon->setFixedSize(28, 28);
    icon->setAlignment(Qt::AlignCenter);
    line->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = new QLabel(shownName(update.name), row);
    name->setTextFormat(Qt::PlainText);
    texts->addWidget(name);
    auto* shown = secondaryLabel({}, 0.85, row);
    shown->setObjectName(QString::fromUtf8(lineName));
    texts->addWidget(shown);
    line->addLayout(texts, 1);
    auto* spinner = new Spinner(16, row);
    spinner->setObjectName(QString::fromUtf8(spinnerName));
    line->addWidget(spinner);
    auto* button = new QPushButton(row);
    button->setObjectName(QString::fromUtf8(buttonName));
    line->addWidget(button);
    // The package as the last check found it: a row kept across checks acts on what it shows now.
    connect(button, &QPushButton::clicked, this, [this, id = update.id()] {
        const auto& updates = model_.updates();
        const auto found = std::find_if(updates.begin(), updates.end(),
                                        [&](const vz::UpdateInfo& listed) { return listed.id() == id; });
        if (found != updates.end()) {
            start(*found);
        }
    });

    auto* item = new QListWidgetItem;
    item->setFlags(Qt::ItemIsEnabled);
    item->setData(Qt::UserRole, QString::fromStdString(update.id()));
    item->setData(Qt::AccessibleTextRole, shownName(update.name));
    list_->insertItem(at, item);
    list_->setItemWidget(item, row);
    showUpdate(at, update);
    item->setSizeHint(QSize(100, std::max(48, row->sizeHint().height())));
}

void UpdaterScreen::showUpdate(int at, const vz::UpdateInfo& update) {
    QListWidgetItem* item = list_->item(at);
    QWidget* row = list_->itemWidget(item);
    row->setAccessibleName(shownName(update.name));
    row->setAccessibleDescription(QString::fromStdString(updateLine(update)));
    auto* icon = qobject_cast<QLabel*>(row->layout()->itemAt(0)->widget());
    if (update.appPath) {
        icon->setPixmap(appIcon(workspace_, QString::fromStdString(*update.appPath)).pixmap(28, 28));
        icon->setObjectName({});
    } else {
        const std::string symbol =
            update.source == vz::UpdateInfo::Source::macOS ? "apple.logo" : "shippingbox";
        icon->setPixmap(Symbols::pixmap(symbol, 24, Chalk::dust(), devicePixelRatioF()));
        // A drawing the name beside it already says: no name of its own for a reader.
        icon->setObjectName(QString::fromStdString(symbol));
    }
    row->findChild<QLabel*>(QString::fromUtf8(lineName))->setText(shownLine(update));
    auto* button = row->findChild<QPushButton*>(QString::fromUtf8(buttonName));
    button->setText(update.command ? QStringLiteral("Update") : QStringLiteral("Open"));
    button->setAccessibleName(button->text() + QLatin1Char(' ') + shownName(update.name));
    // A row that shows the same after a check is kept as it stands.
    item->setData(shownRole, rowShows(update));
}

void UpdaterScreen::followBusy() {
    const auto& running = model_.updatesInProgress();
    for (int i = 0; i < list_->count(); ++i) {
        QListWidgetItem* item = list_->item(i);
        QWidget* row = list_->itemWidget(item);
        const std::string id = item->data(Qt::UserRole).toString().toStdString();
        const bool commandRuns = running.count(id) > 0;
        if (auto* spinner = row->findChild<Spinner*>(QString::fromUtf8(spinnerName))) {
            spinner->setVisible(commandRuns || updating_.count(id) > 0);
        }
        // A second run of the same package manager beside the first would fight over its locks.
        if (auto* button = row->findChild<QPushButton*>(QString::fromUtf8(buttonName))) {
            button->setEnabled(!commandRuns);
        }
    }
}

void UpdaterScreen::start(const vz::UpdateInfo& update) {
    const std::string id = update.id();
    updating_.insert(id);
    followBusy();
    QPointer<UpdaterScreen> self(this);
    model_.performUpdate(update).then([self, id] {
        if (self) {
            self->updating_.erase(id);
            self->followBusy();
        }
    });
}

KELVARA_SCREEN(SidebarItem::updater, AppsModel,
               [](const ScreenContext& c, AppsModel& apps) { return new UpdaterScreen(c, apps); });

} // namespace kelvara
