#include "KelvaraApp/Screens/Protection/PerformanceScreen.hpp"

#include "KelvaraApp/Model/ProtectionModel.hpp"
#include "KelvaraApp/Model/ShownName.hpp"
#include "KelvaraApp/Screens/Shared/ReadingFailures.hpp"
#include "KelvaraApp/Screens/Shared/WidgetRows.hpp"
#include "KelvaraApp/Shell/ScreenRegistry.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/Symbols.hpp"
#include "KelvaraApp/Style/SystemColors.hpp"
#include "KelvaraApp/Style/Widgets/Card.hpp"
#include "KelvaraApp/Style/Widgets/ChalkScrollArea.hpp"
#include "KelvaraApp/Style/Widgets/ElidedLabel.hpp"
#include "KelvaraApp/Style/Widgets/HeaderButton.hpp"
#include "KelvaraApp/Style/Widgets/PageHeader.hpp"
#include "KelvaraApp/Style/Widgets/PlainText.hpp"
#include "KelvaraApp/Style/Widgets/StandardControls.hpp"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace kelvara {

namespace {

using Style = Standard::TextStyle;

constexpr std::int64_t swapWarning = 2'000'000'000; // decimal bytes, not 2 GiB
constexpr int pressureWarning = 60;
constexpr std::chrono::milliseconds refreshInterval{4000};

QString bytes(std::int64_t count) {
    return QString::fromStdString(vz::ByteFormat::string(count));
}

// One statistic: a caption and a value in a faint rounded tile; the value turns orange to warn.
// One figure of the memory tiles, on a plain card.
class Stat : public Card {
public:
    Stat(const QString& title, QLabel*& value, QWidget* parent) : Card(12, SystemColors::fill(0.5), parent) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(12, 12, 12, 12);
        column->setSpacing(4);
        column->addWidget(chalkLabel(title, Standard::font(Style::caption), SystemColors::secondary(), this,
                                     Standard::labelLook));
        value = new QLabel(this);
        value->setFont(Fonts::digits(15, QFont::Bold));
        // The value speaks for itself, after the caption above it.
        value->setObjectName(title);
        column->addWidget(value);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
};

void setValue(QLabel* label, const QString& text, bool warn) {
    label->setText(text);
    setTextColor(label, warn ? SystemColors::orange() : Chalk::ink());
    label->setProperty("warns", warn);
}

} // namespace

PerformanceScreen::PerformanceScreen(const ScreenContext&, ProtectionModel& protection, QTimer* timer,
                                     QWidget* parent)
    : QWidget(parent), model_(protection), login_(model_.login()) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* refresh = new HeaderButton(QStringLiteral("Refresh"), "arrow.clockwise");
    column->addWidget(
        new PageHeader(QStringLiteral("Performance"),
                       QStringLiteral("What's using your memory and CPU right now. Quit anything "
                                      "that's running away."),
                       "speedometer", refresh));

    tiles_ = new QWidget(this);
    auto* tiles = new QHBoxLayout(tiles_);
    tiles->setContentsMargins(24, 0, 24, 12);
    tiles->setSpacing(16);
    const QString titles[] = {QStringLiteral("Memory used"), QStringLiteral("Compressed"),
                              QStringLiteral("Swap"), QStringLiteral("Pressure")};
    for (int index = 0; index < 4; ++index) {
        tiles->addWidget(new Stat(titles[index], values_[index], tiles_));
    }
    column->addWidget(tiles_);

    table_ = new QTableWidget(0, 5, this);
    table_->setObjectName(QStringLiteral("processTable"));
    table_->setAccessibleName(QStringLiteral("Processes"));
    // A reader meets each process's name and its Quit and Force buttons, as the keys do.
    readRowWidgets(table_);
    table_->setHorizontalHeaderLabels({QStringLiteral("App / Process"), QStringLiteral("Memory"),
                                       QStringLiteral("CPU"), QStringLiteral("User"),
                                       QStringLiteral("Action")});
    table_->setSortingEnabled(false);
    table_->horizontalHeader()->setSectionsClickable(false);
    table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    const int widths[] = {0, 90, 70, 90, 150};
    for (int index = 1; index < 5; ++index) {
        table_->horizontalHeader()->setSectionResizeMode(index, QHeaderView::Fixed);
        table_->setColumnWidth(index, widths[index]);
    }
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(40);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setFocusPolicy(Qt::NoFocus);
    // The buttons in the rows are the stops (those of one row for Tab, the arrows lead to the others'); the
    // cells show no focus and act on nothing.
    table_->setShowGrid(false);
    table_->setFrameShape(QFrame::NoFrame);
    // The board shows through the rows and the header, whose titles the style draws in the secondary colour
    // over a faint line.
    showBoardThrough(table_);
    showBoardThrough(table_->horizontalHeader());
    QPalette header = table_->horizontalHeader()->palette();
    header.setColor(QPalette::ButtonText, SystemColors::secondary());
    table_->horizontalHeader()->setPalette(header);
    table_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    tableBox_ = new QVBoxLayout;
    tableBox_->setContentsMargins(16, 0, 16, 16);
    tableBox_->addWidget(table_);
    column->addLayout(tableBox_, 1);

    connect(refresh, &QPushButton::clicked, this, [this] { model_.loadPerformance(); });
    connect(&model_, &ProtectionModel::memoryChanged, this, &PerformanceScreen::followMemory);
    connect(&model_, &ProtectionModel::processesChanged, this, &PerformanceScreen::followProcesses);
    // A tick while its last load still runs starts none: a slow tool is not asked again and again.
    timer->setParent(this);
    timer->setObjectName(QStringLiteral("refreshTimer"));
    timer->setInterval(refreshInterval);
    connect(timer, &QTimer::timeout, this, [this] {
        if (ticked_.isValid() && !ticked_.isFinished()) {
            return;
        }
        ticked_ = model_.loadPerformance();
    });
    timer->start();
    followMemory();
    followProcesses();
}

bool PerformanceScreen::isOwn(const std::string& user, const std::string& login) {
    vz::ProcessInfoRow row;
    row.user = user;
    return row.belongsTo(login);
}

QString PerformanceScreen::forceHelp(const std::string& user, bool own) {
    return own ? QStringLiteral("Kill it immediately")
               : QStringLiteral("Runs as %1 — macOS will ask for your password")
                     .arg(QString::fromStdString(user));
}

void PerformanceScreen::followMemory() {
    const auto& memory = model_.memory();
    tiles_->setVisible(memory.has_value());
    if (!memory) {
        return;
    }
    setValue(values_[0], bytes(memory->used) + QStringLiteral(" / ") + bytes(memory->total), false);
    setValue(values_[1], bytes(memory->compressed), false);
    setValue(values_[2], bytes(memory->swapUsed), memory->swapUsed > swapWarning);
    setValue(values_[3],
             memory->pressurePercent ? QStringLiteral("%1%").arg(*memory->pressurePercent)
                                     : QStringLiteral("–"),
             memory->pressurePercent && *memory->pressurePercent > pressureWarning);
}

void PerformanceScreen::followFailure() {
    const auto& failure = model_.processesFailure();
    // A list that could not be read is not an empty one: the reason stands where the rows would.
    table_->setVisible(!failure);
    const QString text =
        failure ? QStringLiteral("Couldn't read the process list: ") + QString::fromStdString(*failure)
                : QString();
    // Each refresh repeats the same failure: the words stay, so a reader is not told them anew.
    if (failure_ != nullptr && failure_->property("says").toString() == text) {
        return;
    }
    if (failure_ != nullptr) {
        tableBox_->removeWidget(failure_);
        failure_->hide();
        failure_->deleteLater();
        failure_ = nullptr;
    }
    if (failure) {
        failure_ = readingFailures({text}, this);
        failure_->setProperty("says", text);
        failure_->setContentsMargins(8, 8, 8, 0);
        tableBox_->insertWidget(0, failure_, 0, Qt::AlignTop);
    }
}

namespace {

// Whether two readings show one process as it was: the same pid under the same name, program and owner.
// Only its figures may differ.
bool sameProcess(const vz::ProcessInfoRow& a, const vz::ProcessInfoRow& b) {
    return a.pid == b.pid && a.name == b.name && a.path == b.path && a.user == b.user;
}

QString cpuText(double cpu) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", cpu);
    return QString::fromLatin1(text);
}

// The row's figures, for a listener: the cells beside the name are not widgets of their own.
QString figures(const vz::ProcessInfoRow& process) {
    return QStringLiteral("%1, CPU %2, %3")
        .arg(bytes(process.memoryBytes), cpuText(process.cpu), QString::fromStdString(process.user));
}

} // namespace

void PerformanceScreen::followProcesses() {
    followFailure();
    const auto& processes = model_.processes();
    // A row whose process is still there in its place keeps its widgets and has its figures changed: the
    // button with the focus keeps it, and a reader is not told of it anew at every refresh. The other rows
    // are made anew, and a Quit or Force button that had the focus there hands it to the same process's.
    const RowFocus focus(table_);
    table_->setRowCount(static_cast<int>(processes.size()));
    for (int index = 0; index < static_cast<int>(processes.size()); ++index) {
        const vz::ProcessInfoRow& process = processes[static_cast<std::size_t>(index)];
        const auto place = static_cast<std::size_t>(index);
        if (place < shown_.size() && sameProcess(shown_[place], process) &&
            table_->cellWidget(index, 0) != nullptr) {
            showFigures(index, process);
        } else {
            makeRow(index, process);
        }
    }
    shown_ = processes;
    focus.restore();
}

void PerformanceScreen::showFigures(int index, const vz::ProcessInfoRow& process) {
    table_->item(index, 1)->setText(bytes(process.memoryBytes));
    table_->item(index, 2)->setText(cpuText(process.cpu));
    QWidget* name = table_->cellWidget(index, 0);
    if (const QString said = figures(process); name->accessibleDescription() != said) {
        name->setAccessibleDescription(said);
    }
}

void PerformanceScreen::makeRow(int index, const vz::ProcessInfoRow& process) {
    const bool own = isOwn(process.user, login_);
    const QString key = QString::number(process.pid);
    auto* name = new QWidget;
    setRowKey(name, key);
    name->setAccessibleName(shownName(process.name));
    name->setAccessibleDescription(figures(process));
    auto* nameColumn = new QVBoxLayout(name);
    nameColumn->setContentsMargins(6, 2, 6, 2);
    nameColumn->setSpacing(0);
    // A name of any length keeps both its ends on the line, whole in its tooltip and for a reader.
    nameColumn->addWidget(chalkLabel(shownName(process.name), Standard::font(Style::body), Chalk::ink(), name,
                                     Standard::nameLook));
    auto* path = new ElidedLabel(shownName(process.path), Qt::ElideMiddle, name);
    path->setFont(Standard::font(Style::caption2));
    setTextColor(path, SystemColors::secondary());
    setPlainToolTip(path, shownName(process.path));
    nameColumn->addWidget(path);
    table_->setCellWidget(index, 0, name);
    auto* nameItem = new QTableWidgetItem;
    nameItem->setData(Qt::AccessibleTextRole, shownName(process.name));
    table_->setItem(index, 0, nameItem);

    auto* memory = new QTableWidgetItem(bytes(process.memoryBytes));
    memory->setForeground(Chalk::ink());
    table_->setItem(index, 1, memory);
    auto* cpuItem = new QTableWidgetItem(cpuText(process.cpu));
    cpuItem->setFont(Fonts::digits(12));
    cpuItem->setForeground(Chalk::ink());
    table_->setItem(index, 2, cpuItem);
    auto* user = new QTableWidgetItem(QString::fromStdString(process.user));
    user->setForeground(SystemColors::secondary());
    table_->setItem(index, 3, user);

    auto* actions = new QWidget;
    setRowKey(actions, key);
    actions->setAccessibleName(QStringLiteral("Actions for ") + shownName(process.name));
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(2, 0, 2, 0);
    row->setSpacing(6);
    auto* quit = Standard::button(QStringLiteral("Quit"), actions);
    quit->setToolTip(QStringLiteral("Ask the app to quit"));
    quit->setAccessibleName(QStringLiteral("Quit ") + shownName(process.name));
    quit->setObjectName(QStringLiteral("quit"));
    auto* force = Standard::button(QStringLiteral("Force"), actions);
    setPlainToolTip(force, forceHelp(process.user, own)); // the user is read from `ps`
    force->setAccessibleName(QStringLiteral("Force quit ") + shownName(process.name));
    force->setObjectName(QStringLiteral("force"));
    row->addWidget(quit);
    row->addWidget(force);
    if (!own) {
        row->addWidget(
            Standard::symbol("lock", 11, Chalk::dust(), actions,
                             QStringLiteral("Runs as %1").arg(QString::fromStdString(process.user))));
    }
    row->addStretch(1);
    table_->setCellWidget(index, 4, actions);
    // The row outlives refreshes that change only the figures, which a quit does not go by: the process as
    // first read is the one to quit.
    connect(quit, &QPushButton::clicked, this, [this, process] { model_.quit(process, false); });
    connect(force, &QPushButton::clicked, this, [this, process] { model_.quit(process, true); });
}

KELVARA_SCREEN(SidebarItem::performance, ProtectionModel,
               [](const ScreenContext& c, ProtectionModel& protection) {
                   return new PerformanceScreen(c, protection, new QTimer);
               });

} // namespace kelvara
