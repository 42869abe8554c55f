/*
 * Builds the Space Insights screen from two cards: a disk-full forecast with a chart of recorded
 * free space, and a list of paths that grew or shrank between two snapshots. Each card's fixed
 * frame is made once by forecastCard or growthCard, which also store the labels, layouts and
 * buttons that later updates fill. showForecast follows the forecast and the free-space samples,
 * and showGrowth follows the growth report and whether a snapshot runs. Each time, the changing
 * part is thrown away whole and made again inside the kept layout, so both card builders must run
 * before the first show call. Every growth row carries a GrowthBar scaled against the largest
 * change in the same report.
 */
#include "KelvaraApp/Screens/Automation/InsightsScreen.hpp"

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/AutomationModel.hpp"
#include "KelvaraApp/Model/ShownName.hpp"
#include "KelvaraApp/Platform/Workspace.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Symbols.hpp"
#include "KelvaraApp/Style/SystemColors.hpp"
#include "KelvaraApp/Style/Widgets/Card.hpp"
#include "KelvaraApp/Style/Widgets/ChalkLabel.hpp"
#include "KelvaraApp/Style/Widgets/ChalkScrollArea.hpp"
#include "KelvaraApp/Style/Widgets/ElidedLabel.hpp"
#include "KelvaraApp/Style/Widgets/HeaderButton.hpp"
#include "KelvaraApp/Style/Widgets/PageHeader.hpp"
#include "KelvaraApp/Style/Widgets/Spinner.hpp"
#include "VoradezEdad/Base/Saturating.hpp"
#include "VoradezEdad/Core/Models.hpp"
#include "VoradezEdad/Platform/DateFormat.hpp"

#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvara {

namespace {

const QString collectingText = QStringLiteral(
    "Collecting data. Turn on the background agent in Schedules and check back in a couple of days.");
const QString captionText = QStringLiteral(
    "Rules can trigger on this forecast: \u201cclean when the disk will be full within N days\u201d.");
const QString twoSnapshotsText = QStringLiteral(
    "Needs two snapshots to compare. The agent takes one a day while your Mac is idle, or take one now.");

// An absolute value that cannot overflow: negating the lowest int64 is undefined, so that one
// value maps to the highest instead. For example, -5 gives 5.
std::int64_t magnitudeOf(std::int64_t delta) {
    if (delta == std::numeric_limits<std::int64_t>::min()) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return delta < 0 ? -delta : delta;
}

// The accent of the chart's area and line.
QColor accent() {
    return Chalk::sky();
}

// Only a rise is orange; a drop and a zero change are both green.
QColor growthColor(std::int64_t delta) {
    return delta > 0 ? SystemColors::orange() : SystemColors::green();
}

// Needs at least one sample, since the description reads the first and last; the only caller
// passes two or more. The points go into two series: one is the top edge of the filled area, and
// the other draws the visible line.
QChartView* makeChart(const std::vector<vz::SpaceSample>& samples, QWidget* parent) {
    auto* upper = new QLineSeries;
    auto* line = new QLineSeries;
    // Start at the extremes so that the first sample sets both bounds.
    double low = std::numeric_limits<double>::max();
    double high = std::numeric_limits<double>::lowest();
    for (const auto& sample : samples) {
        // Milliseconds since the epoch, the unit a QDateTimeAxis reads x values in.
        const double x = static_cast<double>(
            std::chrono::duration_cast<std::chrono::milliseconds>(sample.date.time_since_epoch()).count());
        const double gb = static_cast<double>(sample.free) / 1'000'000'000.0;
        upper->append(x, gb);
        line->append(x, gb);
        low = std::min(low, gb);
        high = std::max(high, gb);
    }
    auto* area = new QAreaSeries(upper);
    // In bounding-box mode, 0 to 1 spans the area's own height, so the fill fades from the accent
    // at the top to clear at the bottom, whatever the value range.
    QLinearGradient fill(0, 0, 0, 1);
    fill.setCoordinateMode(QGradient::ObjectBoundingMode);
    fill.setColorAt(0, Chalk::withOpacity(accent(), 0.35));
    fill.setColorAt(1, Qt::transparent);
    area->setBrush(fill);
    area->setPen(Qt::NoPen);
    area->setName(QStringLiteral("Free GB"));
    line->setPen(QPen(accent(), 2));
    line->setName(QStringLiteral("Free GB"));

    auto* chart = new QChart;
    chart->addSeries(area);
    upper->setParent(chart); // the area series draws down from its upper line but does not own it
    chart->addSeries(line);
    chart->legend()->hide();
    chart->setBackgroundVisible(false);
    chart->setPlotAreaBackgroundVisible(false);
    chart->setMargins(QMargins(0, 0, 0, 0));
    chart->setAnimationOptions(QChart::NoAnimation);

    auto* x = new QDateTimeAxis;
    x->setFormat(QStringLiteral("MMM d"));
    x->setTickCount(6);
    auto* y = new QValueAxis;
    y->setTitleText(QStringLiteral("Free space (GB)"));
    // Pads by a tenth of the spread but at least 1 GB, and never below zero. For example, low 100
    // and high 104 give a spread of 4 and a pad of max(0.4, 1) = 1, so the range is 99 to 105. A
    // low of 0.5 starts the axis at 0. applyNiceNumbers then widens the range to round ticks.
    const double pad = std::max((high - low) * 0.1, 1.0);
    y->setRange(std::max(0.0, low - pad), high + pad);
    y->applyNiceNumbers();
    for (QAbstractAxis* axis : {static_cast<QAbstractAxis*>(x), static_cast<QAbstractAxis*>(y)}) {
        axis->setLabelsColor(Chalk::dust());
        axis->setTitleBrush(Chalk::dust());
        axis->setLinePen(QPen(Chalk::withOpacity(Chalk::ink(), 0.25), 1));
        axis->setGridLinePen(QPen(Chalk::withOpacity(Chalk::ink(), 0.08), 1));
    }
    // The axes join the chart before the series attach to them, and each series uses both.
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    for (QAbstractSeries* series :
         {static_cast<QAbstractSeries*>(area), static_cast<QAbstractSeries*>(line)}) {
        series->attachAxis(x);
        series->attachAxis(y);
    }

    auto* view = new QChartView(chart, parent);
    view->setObjectName(QStringLiteral("forecastChart"));
    // A picture, not a control: Tab passes it by, and a reader that comes upon it hears what it shows and
    // between which figures the line runs (the card's status above says where it is heading).
    view->setFocusPolicy(Qt::NoFocus);
    view->viewport()->setFocusPolicy(Qt::NoFocus); // a click passes it by too
    view->setAccessibleName(QStringLiteral("Free space over time"));
    // The description names the first and last sample, each as an amount free on a date.
    const auto point = [](const vz::SpaceSample& sample) {
        return QString::fromStdString(vz::ByteFormat::string(sample.free) + " free on " +
                                      vz::DateFormat::mediumDate(sample.date));
    };
    view->setAccessibleDescription(
        QStringLiteral("From %1 to %2").arg(point(samples.front()), point(samples.back())));
    view->setRenderHint(QPainter::Antialiasing);
    view->setFixedHeight(220);
    view->setBackgroundBrush(Qt::NoBrush);
    showBoardThrough(view);
    return view;
}

} // namespace

// No forecast gives an empty text in the default color. A forecast without both a day count and a
// date is not filling, and shows its daily rate. Otherwise it shows the date and the whole-day
// count from saturatingTruncate. For example, 12.7 days is red because 12.7 < 30, and 45 days
// stays dust.
InsightsScreen::Status InsightsScreen::forecastStatus(const std::optional<vz::SpaceForecast>& forecast) {
    if (!forecast) {
        return {};
    }
    if (!forecast->daysUntilFull || !forecast->predictedFullDate) {
        const std::string rate = vz::ByteFormat::string(vz::saturatingTruncate(forecast->bytesPerDay));
        return {QString::fromStdString("Not filling up (" + rate + "/day)"), Chalk::dust()};
    }
    const double days = *forecast->daysUntilFull;
    const std::string text = "Full around " + vz::DateFormat::mediumDate(*forecast->predictedFullDate) +
                             " (" + std::to_string(vz::saturatingTruncate(days)) + " days)";
    return {QString::fromStdString(text), days < 30 ? SystemColors::red() : Chalk::dust()};
}

// Only a delta of 1 or more gets "+". Zero and every drop get the minus sign U+2212, followed by
// the formatted magnitude, so -2048 reads as a minus and the size of 2048 bytes.
QString InsightsScreen::changeText(std::int64_t delta) {
    const std::int64_t magnitude = magnitudeOf(delta);
    return (delta >= 1 ? QStringLiteral("+") : QStringLiteral("\u2212")) +
           QString::fromStdString(vz::ByteFormat::string(magnitude));
}

// The cards live in a scroll area. The four connections keep the cards in step with both models,
// and the two show calls fill them before any signal arrives.
InsightsScreen::InsightsScreen(const ScreenContext& context, AutomationModel& automation, QWidget* parent)
    : QWidget(parent), model_(context.model), automation_(automation), workspace_(context.workspace) {
    setObjectName(QStringLiteral("insightsScreen"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 24);
    column->setSpacing(20);
    column->addWidget(new PageHeader(
        QStringLiteral("Space Insights"),
        QStringLiteral(
            "Where your disk is heading and what's eating it. The background agent records this over time."),
        "chart.line.uptrend.xyaxis"));
    auto* cards = new QVBoxLayout;
    cards->setContentsMargins(24, 0, 24, 0);
    cards->setSpacing(20);
    cards->addWidget(forecastCard());
    cards->addWidget(growthCard());
    column->addLayout(cards);
    column->addStretch(1);

    auto* scroll = chalkScrollArea(content, this);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    connect(&model_, &AppModel::forecastChanged, this, &InsightsScreen::showForecast);
    connect(&model_, &AppModel::spaceSamplesChanged, this, &InsightsScreen::showForecast);
    connect(&automation_, &AutomationModel::growthChanged, this, &InsightsScreen::showGrowth);
    connect(&automation_, &AutomationModel::growthRunningChanged, this, &InsightsScreen::showGrowth);
    showForecast();
    showGrowth();
}

// status_ and chartBox_ are stored for showForecast; chartBox_ starts empty and holds either the
// chart or the collecting text.
QWidget* InsightsScreen::forecastCard() {
    auto* card = new Card(16, this);
    card->setObjectName(QStringLiteral("forecastCard"));
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(18, 18, 18, 18);
    rows->setSpacing(12);
    auto* head = new QHBoxLayout;
    head->addWidget(
        chalkLabel(QStringLiteral("Disk-full forecast"), scaledFont(card, 1.1, true), Chalk::ink(), card));
    head->addStretch(1);
    status_ = chalkLabel(QString(), scaledFont(card, 1.0), Chalk::dust(), card);
    status_->setObjectName(QStringLiteral("forecastStatus"));
    head->addWidget(status_);
    rows->addLayout(head);
    chartBox_ = new QVBoxLayout;
    rows->addLayout(chartBox_);
    rows->addWidget(chalkLabel(captionText, scaledFont(card, 0.9), Chalk::dust(), card));
    return card;
}

// The status color goes into the palette's WindowText, which a label draws its text with.
void InsightsScreen::showForecast() {
    const Status status = forecastStatus(model_.forecast());
    status_->setText(status.text);
    QPalette palette = status_->palette();
    palette.setColor(QPalette::WindowText, status.color);
    status_->setPalette(palette);

    // Hidden before deleteLater so the old widget vanishes now rather than at the next event-loop
    // turn. Both pointers are then cleared, so a rebuild with fewer samples leaves no dangling
    // chart_.
    for (QWidget* old : {static_cast<QWidget*>(chart_), collecting_}) {
        if (old != nullptr) {
            old->hide();
            old->deleteLater();
        }
    }
    chart_ = nullptr;
    collecting_ = nullptr;
    const auto& samples = model_.spaceSamples();
    // A line needs two points; with fewer, the collecting text takes the chart's place.
    if (samples.size() >= 2) {
        chart_ = makeChart(samples, this);
        chartBox_->addWidget(chart_);
        chart_->show();
    } else {
        auto* text = chalkLabel(collectingText, scaledFont(this, 1.0), Chalk::dust(), this);
        text->setAlignment(Qt::AlignCenter);
        text->setWordWrap(true);
        text->setMinimumHeight(160);
        collecting_ = text;
        chartBox_->addWidget(collecting_);
        collecting_->show();
    }
}

// spinner_, snapshot_ and growthRows_ are stored for showGrowth, which refills growthRows_ on
// every change.
QWidget* InsightsScreen::growthCard() {
    auto* card = new Card(16, this);
    card->setObjectName(QStringLiteral("growthCard"));
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(18, 18, 18, 18);
    rows->setSpacing(12);
    auto* head = new QHBoxLayout;
    head->addWidget(
        chalkLabel(QStringLiteral("What grew this week"), scaledFont(card, 1.1, true), Chalk::ink(), card));
    head->addStretch(1);
    spinner_ = new Spinner(14, card);
    head->addWidget(spinner_);
    snapshot_ = new HeaderButton(QStringLiteral("Take snapshot now"), {}, card);
    connect(snapshot_, &QPushButton::clicked, this, [this] { automation_.takeGrowthSnapshot(); });
    head->addWidget(snapshot_);
    rows->addLayout(head);
    growthRows_ = new QVBoxLayout;
    growthRows_->setSpacing(8);
    rows->addLayout(growthRows_);
    return card;
}

// While a snapshot runs, the spinner shows and the button is off, so no second snapshot can be
// started from here.
void InsightsScreen::showGrowth() {
    const bool running = automation_.growthRunning();
    spinner_->setVisible(running);
    snapshot_->setEnabled(!running);

    // The old content goes as a whole; growthContent_ is pointed at the new widget at once.
    if (growthContent_ != nullptr) {
        growthContent_->hide();
        growthContent_->deleteLater();
    }
    growthContent_ = new QWidget(this);
    auto* rows = new QVBoxLayout(growthContent_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    growthRows_->addWidget(growthContent_);
    growthContent_->show(); // at once: a later publication may replace it before a queued show

    const auto& report = automation_.growth();
    // A missing report and a report with no entries both get the two-snapshots text.
    if (!report || report->entries.empty()) {
        rows->addWidget(
            chalkLabel(twoSnapshotsText, scaledFont(growthContent_, 1.0), Chalk::dust(), growthContent_));
        return;
    }
    const QString range =
        QString::fromStdString(vz::DateFormat::abbreviatedDateTime(report->from) + " \u2192 " +
                               vz::DateFormat::abbreviatedDateTime(report->to));
    rows->addWidget(chalkLabel(range, scaledFont(growthContent_, 0.9), Chalk::dust(), growthContent_));
    // Starts at 1, so barWidth never divides by zero when every delta is zero. For example,
    // entries of +3 GB and -1 GB make largest 3 GB.
    std::int64_t largest = 1;
    for (const auto& entry : report->entries) {
        largest = std::max(largest, magnitudeOf(entry.delta()));
    }
    const QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    for (const auto& entry : report->entries) {
        const std::int64_t delta = entry.delta();
        auto* row = new QWidget(growthContent_);
        row->setObjectName(QStringLiteral("growthRow"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(10);
        // Middle elision keeps both the start of the path and its final name in sight.
        auto* path = new ElidedLabel(QString(), Qt::ElideMiddle, row);
        path->setText(shownPath(entry.path, model_.paths().home));
        path->setFixedWidth(340);
        // Its own width, which the row keeps clear: an ignored width left the bar drawn over the path.
        path->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        auto* bar = new GrowthBar(delta, largest, row);
        auto* change = chalkLabel(changeText(delta), scaledFont(row, 1.0), growthColor(delta), row);
        change->setFont(digits);
        change->setFixedWidth(90);
        change->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* reveal = new QToolButton(row);
        reveal->setAutoRaise(true);
        reveal->setIcon(
            QIcon(Symbols::pixmap("magnifyingglass.circle", 18, Chalk::dust(), devicePixelRatioF())));
        reveal->setAccessibleName(QStringLiteral("Show ") + path->text());
        reveal->setToolTip(QStringLiteral("Show in the file manager"));
        const QString target = QString::fromStdString(entry.path);
        // Each button captures its own path by value, so it still reveals the right entry after
        // the loop moves on.
        connect(reveal, &QToolButton::clicked, this, [this, target] { workspace_.reveal({target}); });
        line->addWidget(path);
        line->addWidget(bar, 1);
        line->addWidget(change);
        line->addWidget(reveal);
        rows->addWidget(row);
    }
}

// A fixed 10 px strip that takes whatever width its row leaves after the path, change and reveal
// button.
GrowthBar::GrowthBar(std::int64_t delta, std::int64_t largest, QWidget* parent)
    : QWidget(parent), delta_(delta), largest_(largest) {
    setObjectName(QStringLiteral("growthBar"));
    setFixedHeight(10);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The bar takes the share of the width that this change is of the largest, with at least 2 px so a
// tiny or zero change still shows. For example, an area of 300, a delta of -1 GB and a largest of
// 3 GB give 100 px. A largest below 1 is treated as 1.
double GrowthBar::barWidth(double areaWidth, std::int64_t delta, std::int64_t largest) {
    const double magnitude = std::abs(static_cast<double>(delta));
    const double scale = static_cast<double>(std::max<std::int64_t>(largest, 1));
    return std::max(areaWidth * magnitude / scale, 2.0);
}

QColor GrowthBar::color() const {
    return growthColor(delta_);
}

// Drawn from the left edge with 3 px corners, in the same color as the row's change text.
void GrowthBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color());
    p.drawRoundedRect(QRectF(0, 0, barWidth(width(), delta_, largest_), height()), 3, 3);
}

// Registers this screen for the insights sidebar item, built with the AutomationModel it follows.
KELVARA_SCREEN(SidebarItem::insights, AutomationModel,
               [](const ScreenContext& c, AutomationModel& automation) {
                   return new InsightsScreen(c, automation);
               });

} // namespace kelvara
