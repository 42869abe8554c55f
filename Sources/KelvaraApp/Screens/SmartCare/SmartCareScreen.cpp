/*
 * Builds the Smart Care screen: a centred, scrolling column holding a hero and, beneath it, a part
 * that changes with the state. The hero holds the badge, the title and either a ticker or a
 * tagline, above three buttons. The part beneath shows a boost report, then the six pillars at
 * rest or the result cards after a run. `makeFrame` builds the scroll area, the column and the
 * buttons once, and it must run before `rebuild`, which fills `frame_`, `column_` and `hero_` and
 * relabels `scan_`. Model signals reach `rebuildSoon`, which queues one rebuild per turn.
 * `followCards` rebuilds only when the cards would differ from `shownCards_`, and `followBusy` and
 * `followStep` update the buttons and the title where they stand.
 */
#include "KelvaraApp/Screens/SmartCare/SmartCareScreen.hpp"

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/ShownName.hpp"
#include "KelvaraApp/Model/SmartCareModel.hpp"
#include "KelvaraApp/Screens/Shared/ScanStates.hpp"
#include "KelvaraApp/Screens/SmartCare/BoostPanel.hpp"
#include "KelvaraApp/Screens/SmartCare/ResultCard.hpp"
#include "KelvaraApp/Screens/SmartCare/SmartCarePillar.hpp"
#include "KelvaraApp/Shell/ScreenRegistry.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/ChalkPaint.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/Motion.hpp"
#include "KelvaraApp/Style/SystemColors.hpp"
#include "KelvaraApp/Style/Widgets/ChalkButton.hpp"
#include "KelvaraApp/Style/Widgets/ChalkLabel.hpp"
#include "KelvaraApp/Style/Widgets/ChalkScrollArea.hpp"
#include "KelvaraApp/Style/Widgets/ShrinkingLabel.hpp"
#include "KelvaraApp/Style/Widgets/TintedButton.hpp"
#include "VoradezEdad/Base/Saturating.hpp"
#include "VoradezEdad/Platform/DateFormat.hpp"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadialGradient>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace kelvara {
namespace {

// The column never grows past 980 points, and a card grid uses that width before it has been laid
// out. Columns need 280 points each plus 16 between them: 872 points hold three columns (3·280 +
// 2·16), while 871 hold two.
constexpr int kMaxColumnWidth = 980;
constexpr int kMinCardWidth = 280;
constexpr int kCardSpacing = 16;

QString text(const std::string& s) {
    return QString::fromStdString(s);
}

QString size(std::int64_t bytes) {
    return text(vz::ByteFormat::string(bytes));
}

// The cast makes `std::size_t` use `QString::number`'s unsigned 64-bit overload on every platform.
QString count(std::size_t n) {
    return QString::number(static_cast<qulonglong>(n));
}

// The brand mark in its soft pink halo; it pulses while Smart Care runs and lifts under the pointer.
class HeroBadge : public QWidget {
public:
    // The side is rounded to a fixed square. The pulse eases the mark's scale from 1.0 down to
    // 0.92 over 1100 ms.
    HeroBadge(double side, double mark, QWidget* parent = nullptr)
        : QWidget(parent), mark_(mark), pulse_(new QVariantAnimation(this)) {
        setObjectName(QStringLiteral("heroBadge"));
        setAccessibleName(QString::fromUtf8(vz::AppInfo::name));
        const int s = static_cast<int>(std::lround(side));
        setFixedSize(s, s);
        pulse_->setStartValue(1.0);
        pulse_->setEndValue(0.92);
        pulse_->setDuration(1100);
        pulse_->setEasingCurve(QEasingCurve::InOutSine);
        // Each step of the animation stores the scale and repaints, so `paintEvent` draws the mark
        // at the current size.
        connect(pulse_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            markScale_ = value.toDouble();
            update();
        });
        // Forever, back and forth.
        connect(pulse_, &QVariantAnimation::finished, this, [this] {
            // Reversing the direction at each end and starting again makes the pulse breathe in
            // and out until `setPulsing(false)` stops it.
            pulse_->setDirection(pulse_->direction() == QAbstractAnimation::Forward
                                     ? QAbstractAnimation::Backward
                                     : QAbstractAnimation::Forward);
            pulse_->start();
        });
    }
    void setPulsing(bool pulsing) {
        // With motion turned off the badge stays still even while a run goes on. Stopping puts the
        // scale back to 1, so the mark is never left shrunk halfway through a pulse.
        if (pulsing && Motion::enabled()) {
            pulse_->start();
        } else {
            pulse_->stop();
            markScale_ = 1;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPointF centre = QRectF(rect()).center();
        if (hovering_) {
            // Translating to the centre first makes the hover tilt of -1.1° and the 3.5% growth
            // pivot on the middle of the badge instead of its top-left corner.
            painter.translate(centre);
            painter.rotate(-1.1);
            painter.scale(1.035, 1.035);
            painter.translate(-centre);
        }
        // The halo fills 82% of the width, with a gradient of fixed radius 86 whose first stop
        // sits 4 points out. On a 206-point badge the disc's radius is about 84.5, so nearly the
        // whole fade shows. On a 116-point badge it is about 47.6, so only the inner part of the
        // fade is drawn.
        const double diameter = width() * 0.82;
        QRadialGradient halo(centre, 86, centre);
        halo.setColorAt(4.0 / 86, Chalk::withOpacity(Chalk::pink(), hovering_ ? 0.24 : 0.16));
        halo.setColorAt(1, Chalk::withOpacity(Chalk::pink(), 0.02));
        painter.setPen(Qt::NoPen);
        painter.setBrush(halo);
        painter.drawEllipse(centre, diameter / 2, diameter / 2);
        // The mark is centred at its full size times the pulse, e.g. 104 × 0.92 ≈ 95.7 at the
        // pulse's low point.
        const double side = mark_ * markScale_;
        ChalkPaint::brandMark(painter, QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side));
    }
    void enterEvent(QEnterEvent*) override {
        hovering_ = true;
        update();
    }
    void leaveEvent(QEvent*) override {
        hovering_ = false;
        update();
    }

private:
    double mark_;
    double markScale_ = 1;
    bool hovering_ = false;
    QVariantAnimation* pulse_;
};

// Cards in as many columns of at least 280 points as the width allows, recounted on every resize.
class CardGrid : public QWidget {
public:
    explicit CardGrid(QWidget* parent = nullptr) : QWidget(parent), grid_(new QGridLayout(this)) {
        grid_->setContentsMargins(0, 0, 0, 0);
        grid_->setSpacing(kCardSpacing);
    }
    void add(QWidget* card) {
        cards_.push_back(card);
        // Before the grid has a width (0), cards are placed as if the column were at its 980-point
        // maximum, which gives three columns.
        place(columnsFor(width() > 0 ? width() : kMaxColumnWidth));
    }
    static int columnsFor(int width) {
        // Adding one spacing lets the last column go without a gap after it. The result is at
        // least one column, so a very narrow window still stacks the cards.
        return std::max(1, (width + kCardSpacing) / (kMinCardWidth + kCardSpacing));
    }
    int columns() const { return columns_; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // Cards are moved only when the column count changes, not on every pixel of a resize.
        const int wanted = columnsFor(event->size().width());
        if (wanted != columns_) {
            place(wanted);
        }
    }

private:
    void place(int columns) {
        for (QWidget* card : cards_) {
            // Every card is taken out first, and the old columns' stretch is cleared. Without
            // this, going from three columns to two would keep a stretched, empty third column.
            grid_->removeWidget(card);
        }
        for (int c = 0; c < columns_; ++c) {
            grid_->setColumnStretch(c, 0);
        }
        columns_ = columns;
        for (std::size_t i = 0; i < cards_.size(); ++i) {
            // Cards fill row by row: with 6 cards and 3 columns, card 4 sits at row 1, column 1.
            // The stretch is set on each used column so they share the width equally.
            grid_->addWidget(cards_[i], static_cast<int>(i) / columns, static_cast<int>(i) % columns);
        }
        for (int c = 0; c < columns; ++c) {
            grid_->setColumnStretch(c, 1);
        }
    }

    QGridLayout* grid_;
    std::vector<QWidget*> cards_;
    int columns_ = 0;
};

// A card's trailing button: bordered in the card's tint, or filled when prominent.
TintedButton* cardButton(const QString& title, const QColor& tint, bool prominent) {
    auto* button = new TintedButton(title, tint,
                                    prominent ? TintedButton::Fill::prominent : TintedButton::Fill::outlined);
    button->setFont(Fonts::rounded(12, QFont::DemiBold));
    return button;
}

struct PillarContent {
    std::string icon;
    QString title;
    QString text;
    SidebarItem opens;
};

// Six pillars are laid out in three columns by `buildPillars`, which makes two rows. The Undo text
// carries the configured retention, e.g. 30 gives "30 days to change your mind".
std::vector<PillarContent> pillars(int retentionDays) {
    return {
        {"trash", "Cleanup", "System and developer junk, with a reason shown for every item.",
         SidebarItem::systemJunk},
        {"shield.lefthalf.filled", "Protection",
         "Background items, adware patterns, unsigned launch agents, risky browser extensions.",
         SidebarItem::security},
        {"speedometer", "Speed", "Memory pressure, apps using too much, maintenance scripts.",
         SidebarItem::performance},
        {"arrow.triangle.2.circlepath", "Updates",
         "Sparkle apps, Homebrew, App Store and macOS updates in one place.", SidebarItem::updater},
        {"chart.line.uptrend.xyaxis", "Forecast",
         "Predicts when your disk fills up and cleans before it does.", SidebarItem::insights},
        // The window follows the setting: a fixed figure would promise an undo the quarantine may not keep.
        {"arrow.uturn.backward", "Undo",
         QStringLiteral("Anything that isn't a cache goes to quarantine first. %1 days to change your mind.")
             .arg(retentionDays),
         SidebarItem::quarantine},
    };
}

ResultCardContent forecastCard(const std::optional<vz::SpaceForecast>& forecast) {
    const std::string icon = "chart.line.uptrend.xyaxis";
    // With no forecast the card points to Schedules, because the agent there is what collects the
    // samples.
    if (!forecast) {
        return {icon,
                SystemColors::teal(),
                "Forecast",
                "Collecting",
                "Turn on the background agent to predict when your disk fills up",
                "Open Schedules",
                SidebarItem::schedules,
                "Turn on"};
    }
    // A day count that is not a finite number cannot be dated: shown as stable.
    const bool dated = forecast->daysUntilFull && std::isfinite(*forecast->daysUntilFull);
    // A day count that is absent or not finite leaves `dated` false, giving "Stable" in teal. A
    // dated forecast under 30 days turns red: 25 days is red, 45 is teal.
    const double days = dated ? *forecast->daysUntilFull : 0.0;
    // A rate that is not finite counts as 0, and a shrinking use (a negative rate) is shown as 0
    // per day.
    const double rate = std::isfinite(forecast->bytesPerDay) ? std::max(forecast->bytesPerDay, 0.0) : 0.0;
    return {icon,
            dated && days < 30 ? SystemColors::red() : SystemColors::teal(),
            "Forecast",
            dated ? QStringLiteral("Full in %1 days").arg(vz::saturatingTruncate(days))
                  : QStringLiteral("Stable"),
            QStringLiteral("Using %1/day").arg(size(vz::saturatingTruncate(rate))),
            "Open Space Insights",
            SidebarItem::insights,
            "See trend"};
}

ResultCardContent protectionCard(const SmartCareSummary& s, std::size_t backgroundItemsChecked) {
    const QString unread = s.loginItemsUnread ? QString::fromStdString(*s.loginItemsUnread) : QString();
    // Issues come first: unread login items then only add a second line and never hide the count.
    // The order of the three returns sets the priority red, then orange, then green.
    if (!s.securityIssues.empty()) {
        return {"shield.lefthalf.filled",
                SystemColors::red(),
                "Protection",
                count(s.securityIssues.size()) + " to review",
                shownName(s.securityIssues.front().label) +
                    (s.loginItemsUnread ? QStringLiteral("\nCouldn't read the login items") : QString()),
                "Open Protection",
                SidebarItem::security,
                "Review"};
    }
    if (s.loginItemsUnread) {
        // Login items that were never read may hold a threat: never "No threats".
        return {"shield.lefthalf.filled",
                SystemColors::orange(),
                "Protection",
                QStringLiteral("Partly checked"),
                "Couldn't read the login items: " + unread,
                "Open Protection",
                SidebarItem::security,
                "Review"};
    }
    return {"shield.lefthalf.filled",
            SystemColors::green(),
            "Protection",
            QStringLiteral("No threats"),
            count(backgroundItemsChecked) + " background items checked",
            "Open Protection",
            SidebarItem::security,
            "Review"};
}

ResultCardContent speedCard(const SmartCareSummary& s) {
    // Pressure counts only when it was sampled and is at least 61%. Either that or an unread
    // process list turns the card orange.
    const bool pressed = s.memory && s.memory->pressurePercent && *s.memory->pressurePercent >= 61;
    QStringList heavy;
    for (const auto& process : s.heavyProcesses) {
        heavy << shownName(process.name);
    }
    QString detail = heavy.isEmpty() ? QStringLiteral("No runaway apps") : "Heavy: " + heavy.join(", ");
    // An unread list replaces the "Heavy:" or "No runaway apps" line, whatever the heavy list
    // holds.
    if (s.processesUnread) {
        // A list that was never read shows no runaway app, which is not "none".
        detail = "Couldn't read the process list: " + QString::fromStdString(*s.processesUnread);
    }
    // With no memory sample the figure is an en dash, not "0 used".
    return {"memorychip",
            pressed || s.processesUnread ? SystemColors::orange() : SystemColors::green(),
            "Speed",
            s.memory ? size(s.memory->used) + " used" : QStringLiteral("\u2013"),
            detail,
            "Open Performance",
            SidebarItem::performance,
            "Open"};
}

ResultCardContent updatesCard(const SmartCareSummary& s) {
    // Starts as a green "Up to date" card, and each branch below overwrites only the fields it
    // changes.
    ResultCardContent card{"arrow.triangle.2.circlepath",
                           SystemColors::green(),
                           "Updates",
                           QStringLiteral("Up to date"),
                           QString(),
                           "Open Updater",
                           SidebarItem::updater,
                           QStringLiteral("Check again")};
    QStringList unchecked;
    QStringList why;
    // Each source that did not answer gives its name to `unchecked` and a "name: reason" line to
    // `why`.
    for (const auto& [source, reason] : s.updatesUnchecked) {
        unchecked << QString::fromStdString(vz::rawValue(source));
        why << unchecked.back() + ": " + QString::fromStdString(reason);
    }
    // A tool that is not installed is said as such: no failed check, and no cause to check again.
    QStringList missing;
    for (const auto& [source, tool] : s.updatesNotInstalled) {
        missing << QString::fromStdString(vz::UpdateChecker::notInstalledLine(source, tool));
    }
    // Available updates take precedence over sources that did not answer. The not-installed lines
    // appear only in the "Couldn't check" and "Up to date" cases.
    if (!s.updates.empty()) {
        QStringList first;
        // At most three names are listed: 5 updates give "5 available" and the first three names.
        for (std::size_t i = 0; i < s.updates.size() && i < 3; ++i) {
            first << shownName(s.updates[i].name);
        }
        card.tint = SystemColors::blue();
        card.value = count(s.updates.size()) + " available";
        card.detail =
            first.join(", ") + (unchecked.isEmpty() ? QString() : "\nCouldn't check " + unchecked.join(", "));
        card.action = QStringLiteral("See updates");
    } else if (!unchecked.isEmpty()) {
        // A source that did not answer may have updates: never "Up to date".
        card.tint = SystemColors::orange();
        card.value = QStringLiteral("Couldn't check");
        card.detail = (why + missing).join('\n');
    } else if (!s.updateToolsFound) {
        // Nothing here could say whether anything is out of date: not "Up to date".
        card.tint = SystemColors::secondary();
        card.value = QStringLiteral("None here");
        card.detail = QStringLiteral("No update sources on this system");
    } else {
        card.detail = missing.join('\n');
    }
    return card;
}

} // namespace

SmartCareMetrics smartCareMetrics(double height) {
    // The band is chosen by height: below 680, below 820, below 960, or above. For example, 700
    // falls in the second band. The constructor asks for height 0 and so starts in the smallest
    // band until the first resize.
    if (height < 680) {
        return {116, 58, 20, 10, 14, 0, 10, true};
    }
    if (height < 820) {
        return {150, 76, 24, 14, 18, 4, 12, true};
    }
    if (height < 960) {
        return {182, 92, 27, 18, 22, 10, 14, false};
    }
    return {206, 104, 30, 24, 28, 20, 16, false};
}

// The order is fixed and shown in that order. `buildResults` ties index 0 (Cleanup) to the
// prominent button that cleans, so moving that card would attach the clean action to another one.
std::vector<ResultCardContent> resultCards(const SmartCareSummary& s,
                                           const std::optional<vz::SpaceForecast>& forecast,
                                           std::size_t backgroundItemsChecked) {
    std::vector<ResultCardContent> cards;
    cards.push_back({"trash", SystemColors::blue(), "Cleanup", size(s.junkBytes),
                     count(s.junkItems.size()) + " safe items ready to remove", "Open System Junk",
                     SidebarItem::systemJunk, "Clean now"});

    cards.push_back(protectionCard(s, backgroundItemsChecked));
    cards.push_back(speedCard(s));
    cards.push_back(updatesCard(s));

    cards.push_back({"externaldrive", SystemColors::purple(), "Clutter", size(s.clutterBytes),
                     "Large forgotten files and leftover installers", "Open Large & Personal",
                     SidebarItem::personal, "Review"});
    cards.push_back(forecastCard(forecast));
    return cards;
}

SmartCareScreen::SmartCareScreen(AppModel& model, SmartCareModel& smartCare, QWidget* parent)
    : QWidget(parent), model_(model), smartCare_(smartCare), metrics_(smartCareMetrics(0)) {
    setObjectName(QStringLiteral("smartCareScreen"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    // A run's start and end and a boost's report change what the column holds: it is made anew once for all
    // the changes of a turn (a run's end publishes its summary, then its end).
    for (auto signal : {&SmartCareModel::smartCareRunningChanged, &SmartCareModel::boostReportChanged}) {
        connect(&smartCare_, signal, this, &SmartCareScreen::rebuildSoon);
    }
    connect(&model_, &AppModel::configChanged, this, &SmartCareScreen::rebuildSoon);
    // The summary, the forecast and the background items show only on the summary's cards.
    connect(&smartCare_, &SmartCareModel::smartCareChanged, this, &SmartCareScreen::followCards);
    connect(&model_, &AppModel::forecastChanged, this, &SmartCareScreen::followCards);
    connect(&smartCare_, &SmartCareModel::backgroundItemsChanged, this, &SmartCareScreen::followCards);
    connect(&model_, &AppModel::opsChanged, this, &SmartCareScreen::followBusy);
    connect(&smartCare_, &SmartCareModel::boostStepChanged, this, &SmartCareScreen::followBusy);
    connect(&smartCare_, &SmartCareModel::smartCareStepChanged, this, &SmartCareScreen::followStep);
    // The frame must exist before the first rebuild, which fills it.
    makeFrame();
    rebuild();
}

void SmartCareScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Measured down to the foot of the column: the toast's lane, which the window keeps free there only
    // while a toast shows, does not rebuild the screen at other measures for those seconds.
    const int room = parentWidget() != nullptr
                         ? std::max(event->size().height(), parentWidget()->height() - y())
                         : event->size().height();
    const SmartCareMetrics wanted = smartCareMetrics(room);
    // Nothing is rebuilt within a band: growing from 700 to 750 points keeps the second set.
    if (!(wanted == metrics_)) {
        metrics_ = wanted;
        rebuild();
    }
}

void SmartCareScreen::followCards() {
    // A running check and the resting pillars stay as they are (the forecast and the background items arrive
    // just after start-up), and so do cards that would show the same: a card's button under the keyboard is
    // not made anew, and told again, for nothing.
    if (smartCare_.smartCareRunning()) {
        return;
    }
    const auto& summary = smartCare_.smartCare();
    // With no summary the expected cards are an empty list. This equals `shownCards_` while the
    // pillars show (`buildBelow` clears it), so late forecasts at start-up do not rebuild the
    // pillars.
    if ((summary ? resultCards(*summary, model_.forecast(), smartCare_.backgroundItemCount())
                 : std::vector<ResultCardContent>{}) != shownCards_) {
        rebuildSoon();
    }
}

void SmartCareScreen::rebuildSoon() {
    // The flag coalesces calls: only the first in a turn queues the rebuild.
    if (rebuildAsked_) {
        return;
    }
    rebuildAsked_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // `rebuild` clears the flag itself, so if a resize rebuilt directly in the meantime,
            // the queued call finds the flag down and does nothing.
            if (rebuildAsked_) {
                rebuild();
            }
        },
        Qt::QueuedConnection);
}

void SmartCareScreen::rebuild() {
    rebuildAsked_ = false;
    // Resting means no run, no summary and no boost report, which is the only case in which the
    // pillars show without anything above them.
    resting_ = !smartCare_.smartCareRunning() && !smartCare_.smartCare() && !smartCare_.boostReport();
    // At rest the column sits in the middle of the area; otherwise it starts at the top and scrolls.
    frame_->setStretch(0, resting_ ? 1 : 0);
    const int inset = static_cast<int>(metrics_.outerInset);
    column_->setContentsMargins(inset, inset, inset, inset);
    column_->setSpacing(static_cast<int>(metrics_.sectionSpacing));
    hero_->setContentsMargins(0, static_cast<int>(metrics_.heroTopInset), 0, 0);
    hero_->setSpacing(heroSpacing());
    const QString scan = smartCare_.smartCare() ? QStringLiteral("Scan again") : QStringLiteral("Scan");
    // The label is set only when the words change, so an unchanged button is neither relaid out
    // nor announced again.
    if (scan_->text() != scan) {
        scan_->setText(scan);
        scan_->setAccessibleName(scan);
        scan_->updateGeometry();
    }
    // The parts around the hero's buttons are made anew; an old one may hold the button whose click led
    // here: it goes once that handler returned.
    for (QWidget* old : {heroTop_.data(), below_.data()}) {
        if (old != nullptr) {
            // The old parts are hidden at once but deleted later, because the button whose click
            // led here may live in one of them.
            old->hide();
            old->deleteLater();
        }
    }
    heroTop_ = buildHeroTop();
    // Index 0 puts the new top above the buttons' row, which `makeFrame` added to `hero_` and
    // which stays in place.
    hero_->insertWidget(0, heroTop_);
    heroTop_->show();
    below_ = buildBelow();
    column_->addWidget(below_);
    // Nothing below the hero while a run goes on: no room is kept for it.
    below_->setVisible(below_->layout()->count() > 0);
    // Run last so that a newly made clean button starts with the right enabled state.
    followBusy();
}

void SmartCareScreen::makeFrame() {
    // Made once: the hero's buttons never leave their place in it, so the one under the keyboard keeps the
    // focus whatever is made anew around it ("Scan" turns "Scan again" where it stands), and a reader is told
    // nothing of it. Qt takes the focus from a control it moves to another parent.
    auto* inner = new QWidget;
    inner->setAutoFillBackground(false);
    frame_ = new QVBoxLayout(inner);
    frame_->setContentsMargins(0, 0, 0, 0);
    frame_->setSpacing(0);
    frame_->addStretch(0);
    auto* centred = new QWidget;
    auto* row = new QHBoxLayout(centred);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* column = new QWidget;
    column->setMaximumWidth(kMaxColumnWidth);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    column_ = new QVBoxLayout(column);
    // The column takes the width up to its limit; what is left goes to both sides alike.
    row->addStretch(1);
    // Against a stretch of 1 on each side, the weight of 1000 gives the column almost all the
    // width. Past 980 points the rest is split evenly, which centres it.
    row->addWidget(column, 1000);
    row->addStretch(1);
    frame_->addWidget(centred);
    frame_->addStretch(1);

    auto* hero = new QWidget;
    hero_ = new QVBoxLayout(hero);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    scan_ = new ChalkButton(QStringLiteral("Scan"), "magnifyingglass", Chalk::sky(), true);
    connect(scan_, &QAbstractButton::clicked, this, [this] { smartCare_.runSmartCare(); });
    boost_ = new ChalkButton(QStringLiteral("Quick Boost"), "bolt.fill", Chalk::lemon(), false);
    connect(boost_, &QAbstractButton::clicked, this, [this] { smartCare_.runBoost(); });
    freeRAM_ = new ChalkButton(QStringLiteral("Free RAM"), "memorychip", Chalk::mint(), false);
    connect(freeRAM_, &QAbstractButton::clicked, this, [this] { smartCare_.freeMemoryNow(); });
    // Named by what they do, not by their words ("Scan" turns "Scan again", "Quick Boost" its step).
    scan_->setObjectName(QStringLiteral("smartCareScan"));
    boost_->setObjectName(QStringLiteral("smartCareBoost"));
    freeRAM_->setObjectName(QStringLiteral("smartCareFreeRAM"));
    for (ChalkButton* button : {scan_.data(), boost_.data(), freeRAM_.data()}) {
        buttons->addWidget(button, 0, Qt::AlignVCenter);
    }
    buttons->addStretch(1);
    hero_->addLayout(buttons);
    column_->addWidget(hero);

    auto* scroll = chalkScrollArea(inner);
    scroll->setObjectName(QStringLiteral("smartCareScroll"));
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout()->addWidget(scroll);
}

int SmartCareScreen::heroSpacing() const {
    // Three quarters of the section spacing, rounded half away from zero: a spacing of 18 gives
    // 13.5, which rounds to 14.
    return static_cast<int>(std::lround(metrics_.sectionSpacing * 0.75));
}

QWidget* SmartCareScreen::buildHeroTop() {
    const bool running = smartCare_.smartCareRunning();
    const bool summarised = smartCare_.smartCare().has_value();
    auto* top = new QWidget;
    auto* stack = new QVBoxLayout(top);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(heroSpacing());

    auto* badge = new HeroBadge(metrics_.badgeSize, metrics_.markSize);
    badge->setPulsing(running);
    // The badge is kept as a member, and each rebuild replaces it along with the rest of the top.
    badge_ = badge;
    stack->addWidget(badge, 0, Qt::AlignHCenter);

    // The step's text shows while running, the summary heading once a run has finished, and the
    // invitation at rest.
    const QString heading = running      ? text(smartCare_.smartCareStep())
                            : summarised ? QStringLiteral("Here's what we found")
                                         : QStringLiteral("One scan. Five checks.");
    // Kept in `title_` so that `followStep` can change the words in place between rebuilds.
    title_ =
        new ShrinkingLabel(heading, Fonts::rounded(metrics_.titleSize, QFont::Bold), Chalk::ink(), 0.8, 1);
    title_->setAlignment(Qt::AlignHCenter);
    stack->addWidget(title_);

    if (running) {
        // While running, the ticker of the ongoing scans takes the tagline's place, capped at 560
        // points wide.
        auto* ticker = new ScanTicker(model_, smartCare_.scans(), true);
        ticker->setMaximumWidth(560);
        stack->addSpacing(2);
        stack->addWidget(ticker, 0, Qt::AlignHCenter);
    } else {
        auto* line = new ShrinkingLabel(
            QStringLiteral(
                "Junk \u00B7 Threats \u00B7 Speed \u00B7 Updates \u00B7 Clutter. Nothing is removed "
                "until you say so."),
            Fonts::rounded(metrics_.tight ? 11.5 : 13), Chalk::dust(), 0.75, 1);
        line->setAlignment(Qt::AlignHCenter);
        stack->addWidget(line);
    }
    return top;
}

QWidget* SmartCareScreen::buildBelow() {
    auto* below = new QWidget;
    auto* stack = new QVBoxLayout(below);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(static_cast<int>(metrics_.sectionSpacing));
    // Emptied here and refilled only by `buildResults`, so `shownCards_` always matches what is on
    // screen.
    shownCards_.clear();
    // A boost report shows above everything else below the hero, even during a run.
    if (const auto& report = smartCare_.boostReport()) {
        stack->addWidget(new BoostPanel(*report));
    }
    if (!smartCare_.smartCareRunning()) {
        if (const auto& summary = smartCare_.smartCare()) {
            stack->addWidget(buildResults(*summary));
        } else {
            stack->addWidget(buildPillars());
        }
    }
    return below;
}

QWidget* SmartCareScreen::buildPillars() {
    auto* box = new QWidget;
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    // Fixed at three columns with equal stretch, so the six pillars make two rows.
    grid->setSpacing(static_cast<int>(metrics_.pillarSpacing));
    const auto all = pillars(model_.config().quarantineRetentionDays);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const PillarContent& p = all[i];
        const SidebarItem target = p.opens;
        auto* pillar =
            new Pillar(metrics_.tight, p.icon, p.title, p.text, [this, target] { openSection(target); });
        // A 10-point minimum lets the grid shrink below the pillars' own hints, and their
        // sentences wrap to fit.
        pillar->setMinimumWidth(10);
        grid->addWidget(pillar, static_cast<int>(i) / 3, static_cast<int>(i) % 3);
    }
    for (int c = 0; c < 3; ++c) {
        grid->setColumnStretch(c, 1);
    }
    return box;
}

QWidget* SmartCareScreen::buildResults(const SmartCareSummary& summary) {
    auto* box = new QWidget;
    auto* stack = new QVBoxLayout(box);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    auto* grid = new CardGrid;
    const auto cards = resultCards(summary, model_.forecast(), smartCare_.backgroundItemCount());
    // Recorded before the widgets are made, for `followCards` to compare with.
    shownCards_ = cards;
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const ResultCardContent& c = cards[i];
        const SidebarItem target = c.opens;
        // Only the first card's button is filled, and each button's accessible name adds the
        // card's title, e.g. "Review: Protection".
        TintedButton* action = cardButton(c.action, c.tint, i == 0);
        // Two cards may offer the same word ("Review"): each button names its card.
        action->setAccessibleName(c.action + QStringLiteral(": ") + c.title);
        if (i == 0) {
            // The summary's junk as it is at the click (the cards are rebuilt whenever it changes).
            connect(action, &QPushButton::clicked, this, [this] {
                if (const auto& current = smartCare_.smartCare()) {
                    cleanNow(current->junkItems);
                }
            });
            // Kept so that `followBusy` can disable it while there is no junk or a clean runs.
            cleanNow_ = action;
        } else {
            connect(action, &QPushButton::clicked, this, [this, target] { openSection(target); });
        }
        // A click anywhere else on the card opens the same section as the non-clean buttons.
        grid->add(new ResultCard(
            c.icon, c.tint, c.title, c.value, c.detail, c.hint, [this, target] { openSection(target); },
            action));
    }
    stack->addWidget(grid);
    QString when = text(vz::DateFormat::relative(summary.finishedAt, std::chrono::system_clock::now()));
    // A time ending in an abbreviation ("in 5 min.", with the clock set back) already ends the sentence.
    if (when.endsWith(QLatin1Char('.'))) {
        when.chop(1);
    }
    QLabel* finished = chalkLabel(QStringLiteral("Finished %1. Click any card to open it.").arg(when),
                                  Fonts::rounded(10.5), Chalk::dust());
    stack->addWidget(finished, 0, Qt::AlignHCenter);
    return box;
}

void SmartCareScreen::followBusy() {
    // Each pointer is checked first: `cleanNow_` exists only once result cards have been built.
    if (scan_) {
        scan_->setBusy(smartCare_.smartCareRunning());
    }
    if (boost_) {
        const bool boosting = model_.running(OperationKey::boost());
        QString label = QStringLiteral("Quick Boost");
        if (boosting) {
            // While a boost runs, the button shows its current step, or "Boosting…" before the
            // first step arrives. The words are reset only when they change.
            label = smartCare_.boostStep().empty() ? QStringLiteral("Boosting\u2026")
                                                   : text(smartCare_.boostStep());
        }
        if (boost_->text() != label) {
            boost_->setText(label);
            boost_->setAccessibleName(label);
            boost_->updateGeometry();
        }
        boost_->setBusy(boosting);
    }
    if (freeRAM_) {
        freeRAM_->setBusy(model_.running(OperationKey::freeMemory()));
    }
    if (cleanNow_) {
        const auto& summary = smartCare_.smartCare();
        // Enabled only with a summary that has junk and no clean operation running.
        cleanNow_->setEnabled(summary && !summary->junkItems.empty() && !model_.runningAny(Operation::clean));
    }
}

void SmartCareScreen::followStep() {
    // Ignored outside a run, because the title then holds a fixed heading that only a rebuild
    // changes.
    if (title_ && smartCare_.smartCareRunning()) {
        title_->setText(text(smartCare_.smartCareStep()));
    }
}

void SmartCareScreen::openSection(SidebarItem item) {
    model_.setSection(item);
    model_.open(item);
}

void SmartCareScreen::cleanNow(const std::vector<vz::ScanItem>& items) {
    smartCare_.cleanJunk(items);
    // Refreshes the buttons' busy and enabled states right after the request, without waiting for
    // the next signal.
    followBusy();
}

// The factory given to `KELVARA_SCREEN` builds this screen from the context's model and the
// `SmartCareModel`.
KELVARA_SCREEN(SidebarItem::smartCare, SmartCareModel, [](const ScreenContext& c, SmartCareModel& smartCare) {
    return new SmartCareScreen(c.model, smartCare);
});

} // namespace kelvara
