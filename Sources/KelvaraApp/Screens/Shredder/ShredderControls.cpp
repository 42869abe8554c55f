/*
 * Builds the small controls the Shredder's cards are made of: elided card lines, type badges that
 * share one width, skip-list chips that report which entry to remove, and a column of rows that
 * holds the chips. FlowRow empties its column through clearLayout before laying out new items, so
 * the old widgets leave the screen at once and are deleted only after the current event is done.
 */
#include "KelvaraApp/Screens/Shredder/ShredderControls.hpp"

#include "KelvaraApp/Model/ShownName.hpp"
#include "KelvaraApp/Screens/Shredder/ShredderTexts.hpp"

#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/Widgets/ChalkLabel.hpp"
#include "KelvaraApp/Style/Widgets/PlainText.hpp"
#include "KelvaraApp/Style/Widgets/SymbolButton.hpp"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>

namespace kelvara {

void clearLayout(QLayout* layout) {
    // takeAt(0) hands back null once the layout is empty, which ends the loop; taking from the
    // front each time keeps the index valid as items go.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Hidden now so it leaves the screen at once, though its deletion waits.
            widget->hide();
            widget->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            clearLayout(inner);
        }
        // For a nested layout the item is the layout itself, already emptied above, so this
        // deletes it too.
        delete item;
    }
}

// ---- Card lines -----------------------------------------------------------------------------------------

ElidedLabel* cardLine(const QString& text, Qt::TextElideMode mode, const QFont& font, const QColor& color,
                      QWidget* parent) {
    auto* line = new ElidedLabel(text, mode, parent);
    line->setFont(font);
    setTextColor(line, color);
    line->setMinimumWidth(0);
    // The ignored width and zero minimum let the card set the width, so a long text is elided
    // rather than widening the card.
    line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    return line;
}

// ---- Badges and chips ----------------------------------------------------------------------------------

namespace {
QFont badgeFont() {
    return Fonts::rounded(9.5, QFont::Bold);
}
} // namespace

int typeBadgeWidth() {
    const QFontMetricsF metrics(badgeFont());
    // Rounded up so a fractional advance never leaves the widest type a pixel short; this one
    // width is passed to every badge.
    return int(std::ceil(metrics.horizontalAdvance(QStringLiteral(".sketch")) + 12));
}

CapsuleBadge* typeBadge(const QString& text, const QColor& color, QWidget* parent) {
    auto* badge =
        new CapsuleBadge(text, {color, badgeFont(), 0.16, 0, QMargins(8, 2, 8, 3), typeBadgeWidth()}, parent);
    setPlainToolTip(badge, text); // a file's own extension
    return badge;
}

// The chip shows the stored entry by the visible-name rule and hands back the entry as stored.
ExtensionChip::ExtensionChip(const QString& extension, QWidget* parent)
    : CapsuleBadge({}, {Chalk::sky(), Fonts::rounded(10.5, QFont::Medium), 0.12, 0.4}, parent),
      extension_(extension),
      remove_(new SymbolButton("xmark", Chalk::dust(),
                               "Stop leaving ." + shownName(extension) + " files alone", 11, 2, this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 3, 8, 4);
    row->setSpacing(5);
    const QString shown = "." + shownName(extension);
    row->addWidget(chalkLabel(shown, Fonts::rounded(10.5, QFont::Medium), Chalk::ink(), this));
    row->addWidget(remove_);
    setAccessibleName(shown);
    // Emits the extension as it was given, not its shown form, so the receiver gets back the same
    // string the chip was made with.
    connect(remove_, &QAbstractButton::clicked, this, [this] { Q_EMIT removeRequested(extension_); });
}

// ---- FlowRow --------------------------------------------------------------------------------------------

FlowRow::FlowRow(QWidget* parent) : QWidget(parent), column_(new QVBoxLayout(this)) {
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(5);
}

void FlowRow::setItems(std::vector<QWidget*> items) {
    clearLayout(column_);
    // Each run ShredderTexts::flowRows returns becomes one horizontal row ending in a stretch,
    // which keeps its widgets at the leading edge.
    const auto rows = ShredderTexts::flowRows(items);
    for (const auto& run : rows) {
        auto* row = new QHBoxLayout;
        row->setSpacing(5);
        for (QWidget* widget : run) {
            widget->setParent(this);
            row->addWidget(widget);
        }
        row->addStretch(1);
        column_->addLayout(row);
    }
    rows_ = int(rows.size());
    // With no items the row takes no space at all.
    setVisible(!rows.empty());
}

} // namespace kelvara
