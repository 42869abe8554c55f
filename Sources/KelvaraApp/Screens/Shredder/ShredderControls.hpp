#pragma once

// The small pieces of the Shredder's cards: a card line cut to fit, the file-type badge, a skip-list chip
// and the four-to-a-row layout of the chips, made of the shared controls of Style/Widgets (elided labels,
// capsule badges, symbol buttons), as the cards' switches, steppers, links and frames are.

#include "KelvaraApp/Style/Widgets/CapsuleBadge.hpp"
#include "KelvaraApp/Style/Widgets/ElidedLabel.hpp"

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

#include <string>
#include <vector>

class QLabel;
class QLayout;
class QVBoxLayout;

namespace kelvara {

// Empties a layout, its nested layouts too. The widgets go later: the button whose click started the
// change may still be inside its click.
void clearLayout(QLayout* layout);

// One line of a history or review row in `font` and `color`, shortened with an ellipsis where `mode` says.
ElidedLabel* cardLine(const QString& text, Qt::TextElideMode mode, const QFont& font, const QColor& color,
                      QWidget* parent);

// The review row's file-type badge: bold text in a faint capsule of its colour. Every badge has one width,
// so the names beside them start on one line; a longer type is cut with an ellipsis.
CapsuleBadge* typeBadge(const QString& text, const QColor& color, QWidget* parent = nullptr);
// The width of every type badge: room for a type as long as ".sketch".
int typeBadgeWidth();

// One skip-list entry: ".ext" in a sky capsule with a small remove button.
class ExtensionChip : public CapsuleBadge {
    Q_OBJECT
public:
    explicit ExtensionChip(const QString& extension, QWidget* parent = nullptr);
    QString extension() const { return extension_; }
    QAbstractButton* removeButton() const { return remove_; }

Q_SIGNALS:
    void removeRequested(const QString& extension);

private:
    QString extension_;
    QAbstractButton* remove_;
};

// Lays widgets out a fixed four to a row, leading-aligned; the rows are not measured against the width.
class FlowRow : public QWidget {
    Q_OBJECT
public:
    explicit FlowRow(QWidget* parent = nullptr);
    // Replaces the items; the old widgets are deleted.
    void setItems(std::vector<QWidget*> items);
    int rowCount() const { return rows_; }

private:
    QVBoxLayout* column_;
    int rows_ = 0;
};

} // namespace kelvara
