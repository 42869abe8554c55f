/*
 * Builds the tray panel and its action rows. MenuBarAction is a self-painted button with an icon,
 * two elided text lines and a trailing chevron, which a timer-driven spinner replaces while busy.
 * MenuBarView stacks the header, disk gauge, memory card, three actions and footer at a fixed
 * width. It then keeps the memory card and the rows' busy states in step with the model's signals.
 * Opening the panel asks the model for fresh readings. The system-junk action chains a scan and a
 * clean of safe items on futures owned by the model, and reports back only while the panel still
 * exists.
 */
#include "KelvaraApp/Shell/MenuBarView.hpp"

#include "KelvaraApp/Model/AppLifecycle.hpp"
#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/CleanupModel.hpp"
#include "KelvaraApp/Model/ProtectionModel.hpp"
#include "KelvaraApp/Model/SmartCareModel.hpp"
#include "KelvaraApp/Shell/DiskGauge.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/Symbols.hpp"
#include "KelvaraApp/Style/Widgets/Card.hpp"
#include "KelvaraApp/Style/Widgets/ChalkBar.hpp"
#include "KelvaraApp/Style/Widgets/ChalkIcon.hpp"
#include "KelvaraApp/Style/Widgets/ChalkLabel.hpp"
#include "KelvaraApp/Style/Widgets/Hairline.hpp"
#include "KelvaraApp/Style/Widgets/LinkButton.hpp"
#include "KelvaraApp/Style/Widgets/Spinner.hpp"
#include "VoradezEdad/Core/Paths.hpp"

#include <QApplication>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace kelvara {
namespace {

// This same list drives both the scan and the item lookup after it, so the clean considers exactly
// what was scanned.
const std::vector<vz::CleanCategory> kSystemJunk{
    vz::CleanCategory::userCaches, vz::CleanCategory::logs,          vz::CleanCategory::crashReports,
    vz::CleanCategory::trash,      vz::CleanCategory::savedAppState, vz::CleanCategory::mailDownloads};

QPushButton* link(const QString& title) {
    // It is created without a parent; adding it to the footer layout gives it the panel as owner.
    return new LinkButton(title, 11.5, LinkButton::Look::flush);
}

// Runs `then` on the main thread once `future` finished, while `owner` exists.
template <class T>
void whenDone(QObject* owner, QFuture<T> future, std::function<void(const QFuture<T>&)> then) {
    // Parented to the owner, so the watcher and its pending callback go away if the owner is
    // destroyed first.
    auto* watcher = new QFutureWatcher<T>(owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, owner, [watcher, then] {
        // deleteLater() keeps the watcher valid until control returns to the event loop, so
        // reading its future next is still sound.
        watcher->deleteLater();
        then(watcher->future());
    });
    // Connecting before setFuture means an already-finished future still delivers its finished
    // signal to the handler.
    watcher->setFuture(future);
}

} // namespace

MenuBarAction::MenuBarAction(QString title, QString subtitle, std::string icon, QColor color, QWidget* parent)
    : QAbstractButton(parent), subtitle_(std::move(subtitle)), icon_(std::move(icon)), color_(color),
      spin_(new QTimer(this)) {
    setText(title);
    setAccessibleName(title);
    setAccessibleDescription(subtitle_);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Twelve steps at 80 ms make one turn of the spinner every 960 ms.
    spin_->setInterval(80);
    connect(spin_, &QTimer::timeout, this, [this] {
        spinStep_ = (spinStep_ + 1) % 12;
        update();
    });
}

void MenuBarAction::setBusy(bool busy) {
    busy_ = busy;
    busy_ ? spin_->start() : spin_->stop();
    // Disabling the row while busy blocks repeated clicks and clicks forwarded from the tray menu.
    setEnabled(!busy_);
    update();
}

QSize MenuBarAction::sizeHint() const {
    const QFontMetricsF title(Fonts::rounded(12, QFont::DemiBold));
    const QFontMetricsF subtitle(Fonts::rounded(10));
    // The height is the two text lines, a 1-point gap and 8 points of padding above and below.
    return QSize(280, static_cast<int>(std::ceil(title.height() + 1 + subtitle.height() + 16)));
}

void MenuBarAction::enterEvent(QEnterEvent*) {
    hovering_ = true;
    update();
}

void MenuBarAction::leaveEvent(QEvent*) {
    hovering_ = false;
    update();
}

void MenuBarAction::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(bounds, 10, 10);
    painter.fillPath(shape, Chalk::withOpacity(color_, hovering_ ? 0.16 : 0.07));
    painter.setPen(QPen(Chalk::withOpacity(color_, hovering_ ? 0.5 : 0.22), 1));
    painter.drawPath(shape);

    const double left = 10, right = bounds.right() - 10;
    Symbols::paint(painter, QRectF(left, bounds.center().y() - 9, 18, 18), icon_, color_);
    const QFont titleFont = Fonts::rounded(12, QFont::DemiBold);
    const QFont subtitleFont = Fonts::rounded(10);
    const QFontMetricsF titleMetrics(titleFont), subtitleMetrics(subtitleFont);
    // Text starts after the 10-point inset, the 18-point icon and a 10-point gap, at x = 38.
    const double textLeft = left + 18 + 10;
    // Text width stops 10 points short of the 14 points reserved at the right for the chevron or
    // spinner, so long titles elide before reaching it.
    const double textWidth = right - 14 - 10 - textLeft;
    // The title, the 1-point gap and the subtitle are centred as a single block.
    const double top = bounds.center().y() - (titleMetrics.height() + 1 + subtitleMetrics.height()) / 2;
    painter.setFont(titleFont);
    painter.setPen(Chalk::ink());
    painter.drawText(QPointF(textLeft, top + titleMetrics.ascent()),
                     titleMetrics.elidedText(text(), Qt::ElideRight, textWidth));
    painter.setFont(subtitleFont);
    painter.setPen(Chalk::dust());
    painter.drawText(QPointF(textLeft, top + titleMetrics.height() + 1 + subtitleMetrics.ascent()),
                     subtitleMetrics.elidedText(subtitle_, Qt::ElideRight, textWidth));
    const QRectF trailing(right - 12, bounds.center().y() - 6, 12, 12);
    if (busy_) {
        Spinner::paint(painter, trailing, spinStep_, Chalk::dust());
    } else {
        Symbols::paint(painter, trailing.adjusted(2, 2, -2, -2), "chevron.right",
                       Chalk::withOpacity(Chalk::dust(), hovering_ ? 1.0 : 0.4));
    }
}

MenuBarView::MenuBarView(AppModel& model, std::function<void()> showMainWindow, QWidget* parent)
    : ChalkBoard(parent), model_(model), showMainWindow_(std::move(showMainWindow)) {
    setObjectName(QStringLiteral("menuBarView"));
    // Each child below is fixed at panelWidth - 28, which is the width minus the 14-point margins
    // on both sides.
    setFixedWidth(panelWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(12);
    // The panel's size follows its content, so hiding the memory card shrinks it.
    // MenuBarExtra::showPanel relies on this when it calls adjustSize().
    column->setSizeConstraint(QLayout::SetFixedSize);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new ChalkIcon("sparkles", Chalk::pink(), 26, "mb"));
    header->addWidget(
        chalkLabel(QString::fromUtf8(vz::AppInfo::name), Fonts::rounded(14, QFont::Bold), Chalk::ink()));
    header->addStretch(1);
    spinner_ = new Spinner(12);
    spinner_->setObjectName(QStringLiteral("menuBarSpinner"));
    header->addWidget(spinner_);
    column->addLayout(header);

    auto* gauge = new DiskGauge(model_);
    gauge->setFixedWidth(panelWidth - 28);
    column->addWidget(gauge);
    column->addWidget(makeMemoryCard());
    column->addLayout(makeActions());
    QWidget* divider = hairline(Chalk::withOpacity(Chalk::dust(), 0.25));
    divider->setFixedWidth(panelWidth - 28);
    column->addWidget(divider);
    column->addLayout(makeFooter());

    // The constructor hooks up the signals and then follows once, so the panel is right before the
    // first signal arrives.
    connect(&model_.protectionModel(), &ProtectionModel::memoryChanged, this, &MenuBarView::followMemory);
    connect(&model_, &AppModel::opsChanged, this, &MenuBarView::followBusy);
    followMemory();
    followBusy();
}

QWidget* MenuBarView::makeMemoryCard() {
    auto* card = new Card({Chalk::sky(), "mem", 12, true, false, 1.1});
    card->setObjectName(QStringLiteral("memoryCard"));
    card->setFixedWidth(panelWidth - 28);
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(10, 10, 10, 10);
    cardColumn->setSpacing(6);
    auto* cardHeader = new QHBoxLayout;
    cardHeader->addWidget(
        chalkLabel(QStringLiteral("Memory"), Fonts::rounded(11, QFont::Bold), Chalk::ink()));
    cardHeader->addStretch(1);
    memoryFigures_ = chalkLabel(QString(), Fonts::rounded(10.5), Chalk::dust());
    cardHeader->addWidget(memoryFigures_);
    cardColumn->addLayout(cardHeader);
    memoryBar_ = new ChalkBar(0, Chalk::sky(), 7);
    cardColumn->addWidget(memoryBar_);
    // Kept so followMemory() can hide the whole card while there is no memory reading.
    memoryCard_ = card;
    return card;
}

QVBoxLayout* MenuBarView::makeActions() {
    auto* actions = new QVBoxLayout;
    actions->setSpacing(6);
    boost_ =
        new MenuBarAction(QStringLiteral("Quick Boost"),
                          QStringLiteral("Junk, memory and caches in one pass"), "bolt.fill", Chalk::lemon());
    connect(boost_, &QAbstractButton::clicked, this, [this] { model_.smartCareModel().runBoost(); });
    freeMemory_ = new MenuBarAction(QStringLiteral("Free memory now"), QStringLiteral("Purge inactive RAM"),
                                    "memorychip", Chalk::mint());
    connect(freeMemory_, &QAbstractButton::clicked, this,
            [this] { model_.smartCareModel().freeMemoryNow(); });
    junk_ = new MenuBarAction(QStringLiteral("Clean system junk"), QStringLiteral("Safe items only"), "trash",
                              Chalk::sky());
    connect(junk_, &QAbstractButton::clicked, this, &MenuBarView::cleanSystemJunk);
    for (MenuBarAction* row : {boost_, freeMemory_, junk_}) {
        row->setFixedWidth(panelWidth - 28);
        actions->addWidget(row);
    }
    return actions;
}

QHBoxLayout* MenuBarView::makeFooter() {
    auto* footer = new QHBoxLayout;
    QPushButton* open = link(QStringLiteral("Open ") + QString::fromUtf8(vz::AppInfo::name));
    connect(open, &QPushButton::clicked, this, [this] {
        // The panel can be built without a callback, and calling an empty std::function would
        // throw.
        if (showMainWindow_) {
            showMainWindow_();
        }
    });
    footer->addWidget(open);
    footer->addStretch(1);
    QPushButton* quit = link(QStringLiteral("Quit"));
    connect(quit, &QPushButton::clicked, this, [] { quitProgram(); });
    footer->addWidget(quit);
    return footer;
}

QColor MenuBarView::memoryColor(std::optional<int> pressurePercent) {
    // Pressure at 61% or more turns the bar coral, while 60% stays sky. No pressure reading also
    // gives sky.
    return pressurePercent && *pressurePercent >= 61 ? Chalk::coral() : Chalk::sky();
}

void MenuBarView::showEvent(QShowEvent* event) {
    ChalkBoard::showEvent(event);
    // Every opening of the panel asks for fresh figures, and the signals they raise update the
    // gauge and card.
    model_.refreshBasics();
    model_.protectionModel().loadPerformance();
}

void MenuBarView::followMemory() {
    const auto& memory = model_.protectionModel().memory();
    memoryCard_->setVisible(memory.has_value());
    if (!memory) {
        return;
    }
    memoryFigures_->setText(QString::fromStdString(vz::ByteFormat::string(memory->used) + " / " +
                                                   vz::ByteFormat::string(memory->total)));
    const double fraction =
        static_cast<double>(memory->used) / static_cast<double>(std::max<std::int64_t>(memory->total, 1));
    memoryBar_->setFraction(fraction);
    memoryBar_->setColor(memoryColor(memory->pressurePercent));
}

void MenuBarView::followBusy() {
    spinner_->setVisible(!model_.busyLabels().empty());
    boost_->setBusy(model_.running(OperationKey::boost()));
    freeMemory_->setBusy(model_.running(OperationKey::freeMemory()));
    // The junk row stays busy from this panel's own chain through the clean, and also during any
    // clean started elsewhere.
    junk_->setBusy(cleaningJunk_ || model_.runningAny(Operation::clean));
}

void MenuBarView::cleanSystemJunk() {
    // A second click while the chain runs is ignored, so only one scan-and-clean is ever in flight
    // from here.
    if (cleaningJunk_) {
        return;
    }
    cleaningJunk_ = true;
    followBusy();
    // The chain belongs to the model, so it finishes when the panel closes; the panel hears of it if it is
    // still there.
    QPointer<MenuBarView> self(this);
    // The model and cleanup model are captured by reference because both callbacks may run after
    // the panel is gone. Only the panel is reached through the QPointer.
    AppModel& model = model_;
    CleanupModel& cleanup = model_.cleanupModel();
    auto finish = [self] {
        if (self) {
            self->cleaningJunk_ = false;
            self->followBusy();
        }
    };
    // The watchers are owned by the model rather than the panel. The chain therefore continues
    // after the panel hides or is destroyed, and finish() checks whether the panel still exists.
    whenDone<void>(&model, cleanup.scan(kSystemJunk, true), [&model, &cleanup, finish](const QFuture<void>&) {
        // Only the safe items of these six, whatever else the user ticked elsewhere.
        std::vector<vz::ScanItem> safe;
        for (const auto& item : cleanup.items(kSystemJunk)) {
            // Only items marked safe are cleaned, and a scan that finds none passes an empty list
            // to clean.
            if (item.risk == vz::Risk::safe) {
                safe.push_back(item);
            }
        }
        // The report is not read. The panel only needs to know the chain ended so it can clear the
        // busy state.
        whenDone<vz::CleanReport>(&model, cleanup.clean(safe, vz::TriggerSource::manual()),
                                  [finish](const QFuture<vz::CleanReport>&) { finish(); });
    });
}

} // namespace kelvara
