/*
 * Shows the state of a scan: a live status line while a scan runs, a spinner page while a list
 * loads, empty-state pages, and a page switch that carries the keyboard focus along. `ScanTicker`
 * follows the status signals of `ScanResults`. In `follow` it shortens the new status, keeps the
 * old one for the slide-out, and starts or stops the pulse; `paintEvent` then draws only from that
 * stored state. The placeholders are fixed, centred layouts. `turnToPage` switches a stacked
 * widget, first moving the focus onto the new page when the old page held it.
 */
#include "KelvaraApp/Screens/Shared/ScanStates.hpp"

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/ScanResults.hpp"
#include "KelvaraApp/Shell/ScreenFocus.hpp"
#include "KelvaraApp/Shell/SectionStyle.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/Motion.hpp"
#include "KelvaraApp/Style/Symbols.hpp"
#include "KelvaraApp/Style/Widgets/ChalkButton.hpp"
#include "KelvaraApp/Style/Widgets/ChalkIcon.hpp"
#include "KelvaraApp/Style/Widgets/ChalkLabel.hpp"
#include "KelvaraApp/Style/Widgets/ListFocus.hpp"
#include "KelvaraApp/Style/Widgets/Spinner.hpp"
#include "VoradezEdad/Platform/PathText.hpp"

#include <QAbstractItemView>
#include <QFontMetricsF>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace kelvara {

// ---- ScanTicker ----------------------------------------------------------------------------------------

ScanTicker::ScanTicker(AppModel& model, ScanResults& scans, bool compact, QWidget* parent)
    : QWidget(parent), model_(model), scans_(scans), compact_(compact),
      exchange_(new QVariantAnimation(this)), pulsing_(new QVariantAnimation(this)) {
    // The exchange runs `arrival_` from 0 to 1 in 140 ms. Each step repaints, sliding the new
    // status in over the old one.
    exchange_->setStartValue(0.0);
    exchange_->setEndValue(1.0);
    exchange_->setDuration(140);
    exchange_->setEasingCurve(QEasingCurve::OutCubic);
    connect(exchange_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        arrival_ = value.toDouble();
        update();
    });
    setFixedHeight(18);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The glyph's opacity dips from 1 to 0.35 and back every 1.4 s. A loop count of -1 repeats it
    // until `follow` stops it.
    pulsing_->setKeyValueAt(0, 1.0);
    pulsing_->setKeyValueAt(0.5, 0.35);
    pulsing_->setKeyValueAt(1, 1.0);
    pulsing_->setDuration(1400);
    pulsing_->setLoopCount(-1);
    connect(pulsing_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        pulse_ = value.toDouble();
        update();
    });
    connect(&scans_, &ScanResults::scanStatusChanged, this, &ScanTicker::follow);
    connect(&scans_, &ScanResults::scanStatusCategoryChanged, this, &ScanTicker::follow);
    // Called once here so that a ticker made while a scan is already running shows its status at
    // once.
    follow();
}

QSize ScanTicker::sizeHint() const {
    return {compact_ ? 560 : 520, height()};
}

QSize ScanTicker::minimumSizeHint() const {
    return {240, height()};
}

// For example, "~/a/b/c/d" splits into 5 pieces ("~", "a", "b", "c", "d") and becomes "~/…/b/c/d".
// "~/a/b/c" has only 4 pieces and stays whole.
QString ScanTicker::shortened(const std::string& status, const std::string& home) {
    // Words may precede the path ("Reading /Users/ann/..."): only whole home paths become "~".
    const QString text = QString::fromStdString(vz::PathText::abbreviatingHomeInText(status, home));
    const QStringList pieces = text.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (pieces.size() < 5) {
        return text;
    }
    // Any text not starting with "~" gets "/…/", including a status whose first word comes before
    // the path. That word is then dropped with the other leading pieces.
    const QString prefix = text.startsWith(QLatin1Char('~')) ? QStringLiteral("~/…/") : QStringLiteral("/…/");
    return prefix + pieces.mid(pieces.size() - 3).join(QLatin1Char('/'));
}

void ScanTicker::follow() {
    const QString next = shortened(scans_.scanStatus(), model_.paths().home);
    // Only a changed text starts an exchange, so a repeated status neither slides nor restarts the
    // animation.
    if (next != text_) {
        leaving_ = text_;
        text_ = next;
        exchange_->stop();
        // Without motion, `arrival_` is set straight to 1. The paint code then skips the leaving
        // text and draws the new one in place.
        arrival_ = Motion::enabled() ? 0 : 1;
        if (Motion::enabled()) {
            exchange_->start();
        }
    }
    category_ = scans_.scanStatusCategory();
    setAccessibleName(text_);
    const bool active = !scans_.scanStatus().empty();
    // The running check keeps repeated status updates from restarting the pulse mid-phase. When
    // idle, `pulse_` goes back to 1 so the next scan starts fully opaque.
    if (active && Motion::enabled() && pulsing_->state() != QAbstractAnimation::Running) {
        pulsing_->start();
    } else if (!active) {
        pulsing_->stop();
        pulse_ = 1;
    }
    update();
}

void ScanTicker::paintEvent(QPaintEvent*) {
    if (scans_.scanStatus().empty()) {
        return; // invisible, but it keeps its height
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    double x = 0;
    constexpr double glyph = 12;
    painter.save();
    // The opacity is set between save and restore, so the pulse dims only the glyph and not the
    // category or the path.
    painter.setOpacity(pulse_);
    Symbols::paint(painter, QRectF(x, (height() - glyph) / 2, glyph, glyph), "magnifyingglass",
                   Chalk::pink());
    painter.restore();
    x += glyph + 8;
    if (category_) {
        // The category has a fixed-width box, right-aligned and cut from its beginning. The path
        // column therefore starts at the same x for every category.
        const double box = compact_ ? 150 : 190;
        painter.setFont(Fonts::tracked(Fonts::rounded(9, QFont::Bold), 0.8));
        painter.setPen(Chalk::color(*category_));
        const QString name = QString::fromStdString(vz::displayName(*category_)).toUpper();
        painter.drawText(QRectF(x, 0, box, height()), Qt::AlignRight | Qt::AlignVCenter,
                         QFontMetricsF(painter.font()).elidedText(name, Qt::ElideLeft, box));
        x += box + 8;
    }
    // The path line is 15 high, centred in the widget, and clipped. Text sliding up or in from
    // below is cut at the line's edges.
    const QRectF line(x, (height() - 15) / 2.0, width() - x, 15);
    painter.setClipRect(line);
    painter.setFont(Fonts::mono(11));
    painter.setPen(Chalk::dust());
    const QFontMetricsF metrics(painter.font());
    // Each new status rises in from the bottom edge while the one before leaves at the top.
    if (arrival_ < 1 && !leaving_.isEmpty()) {
        // At `arrival_` 0.4, the old text is drawn 6 pixels up at opacity 0.6, and the new text 9
        // pixels down at opacity 0.4.
        painter.setOpacity(1 - arrival_);
        painter.drawText(line.translated(0, -line.height() * arrival_), Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(leaving_, Qt::ElideLeft, line.width()));
    }
    painter.setOpacity(arrival_);
    painter.drawText(line.translated(0, line.height() * (1 - arrival_)), Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(text_, Qt::ElideLeft, line.width()));
}

// ---- Placeholders and empty states ----------------------------------------------------------------------

ScanningPlaceholder::ScanningPlaceholder(const QString& text, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setSpacing(16);
    // The stretch above and below centres the spinner and caption vertically, however tall the
    // page is.
    column->addStretch(1);
    column->addWidget(new Spinner(32), 0, Qt::AlignHCenter);
    column->addWidget(chalkLabel(text, Fonts::rounded(12.5), Chalk::dust()), 0, Qt::AlignHCenter);
    column->addStretch(1);
    setAccessibleName(text);
}

ContentUnavailable::ContentUnavailable(const std::string& icon, const QString& title, const QString& message,
                                       QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(40, 40, 40, 40);
    column->setSpacing(10);
    column->addStretch(1);
    column->addWidget(new ChalkIcon(icon, Chalk::mint(), 54, title.toStdString()), 0, Qt::AlignHCenter);
    column->addWidget(chalkLabel(title, Fonts::rounded(17, QFont::Bold), Chalk::ink()), 0, Qt::AlignHCenter);
    message_ = chalkLabel(message, Fonts::rounded(12), Chalk::dust());
    message_->setAlignment(Qt::AlignHCenter);
    message_->setWordWrap(true);
    // The full width, centred by its own alignment: a wrapping label placed by the layout's centring gets
    // a guessed width and loses its last words.
    column->addWidget(message_);
    column->addStretch(1);
    setAccessibleName(title);
    setAccessibleDescription(message);
}

void ContentUnavailable::setMessage(const QString& message) {
    // The description is updated along with the label, so a reader hears the same sentence that is
    // shown.
    message_->setText(message);
    setAccessibleDescription(message);
}

EmptyScanState::EmptyScanState(SidebarItem section, std::function<void()> action, QWidget* parent)
    : QWidget(parent) {
    const QColor color = Chalk::color(section);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(18);
    column->addStretch(1);
    column->addWidget(new ChalkIcon(icon(section), color, 76, rawValue(section)), 0, Qt::AlignHCenter);
    column->addWidget(chalkLabel(QStringLiteral("Ready to scan ") + QString::fromStdString(title(section)),
                                 Fonts::rounded(17, QFont::Bold), Chalk::ink()),
                      0, Qt::AlignHCenter);
    auto* scan = new ChalkButton(QStringLiteral("Scan now"), "magnifyingglass", color, true);
    // The action is moved into the slot. An empty action makes the button do nothing instead of
    // calling an empty function.
    connect(scan, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action) {
            action();
        }
    });
    column->addWidget(scan, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

// ---- Turning pages ----------------------------------------------------------------------------------------

namespace {

// The first control of `page` that Tab stops at, in the window's order; the page itself when it has none.
QWidget* firstStopIn(QWidget* page) {
    // Walks the window's focus chain from the page until it comes back to the page or the chain
    // ends. The first descendant that takes Tab, is enabled, is visible relative to the page and
    // has no focus proxy wins. `isVisibleTo(page)` lets this work before the page itself is shown.
    for (QWidget* at = page->nextInFocusChain(); at != nullptr && at != page; at = at->nextInFocusChain()) {
        if (page->isAncestorOf(at) && (at->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && at->isEnabled() &&
            at->isVisibleTo(page) && at->focusProxy() == nullptr) {
            return at;
        }
    }
    return page;
}

} // namespace

void turnToPage(QStackedWidget* states, QWidget* page) {
    QWidget* leaving = states->currentWidget();
    // Turning to the page already shown changes nothing, including the focus.
    if (leaving == page) {
        return;
    }
    QWidget* focused = states->window()->focusWidget();
    // A control of the same screen that keeps the focus dimmed (Rescan, while the scan it started runs)
    // waits for this page: it shows what that control started.
    const QWidget* screen = ScreenFocus::screenOf(states);
    // A disabled, visible control on the same screen still holding the focus is the control that
    // started what this page now shows.
    const bool waiting = focused != nullptr && screen != nullptr && !focused->isEnabled() &&
                         focused->isVisible() && ScreenFocus::screenOf(focused) == screen;
    // When the focus is elsewhere (another screen, or none at all), only the page switches and the
    // focus stays where it is.
    if (focused != nullptr && leaving != nullptr &&
        (focused == leaving || leaving->isAncestorOf(focused) || waiting)) {
        // The new page comes into sight under the old one first: a control takes the focus only in sight.
        page->show();
        QWidget* first = firstStopIn(page);
        // A list takes the focus at a row, told as one with it: where it has no current row yet, its first
        // row becomes current unheard, so a reader hears the list once rather than a row, then the list.
        if (auto* list = qobject_cast<QAbstractItemView*>(first);
            list != nullptr && !list->currentIndex().isValid() && list->model() != nullptr &&
            list->model()->rowCount() > 0) {
            // The row is made current without touching the selection, so the list takes the focus
            // already standing on its first row.
            ListFocus::moveCurrentRow(list, list->model()->index(0, 0), QItemSelectionModel::NoUpdate, false);
        }
        first->setFocus(Qt::OtherFocusReason);
    }
    // The switch comes last: by then the focus is on the new page, so hiding the old page has no
    // focus to pass on.
    states->setCurrentWidget(page);
}

} // namespace kelvara
