#pragma once

// The small painted controls of the Shredder's rules and review cards: a tinted switch, a stepper row, a
// link-style button, a skip-list chip and the four-to-a-row layout of the chips.

#include "KelvaraApp/Screens/Shredder/ShredderTexts.hpp"
#include "KelvaraApp/Style/ChalkPaint.hpp"
#include "KelvaraApp/Style/Widgets/HoverButton.hpp"

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QLayout;
class QVBoxLayout;

namespace kelvara {

// The cards' shared frame: `host` holds one chalk panel of this style, whose column (returned) has the
// given inner margin and spacing.
QVBoxLayout* chalkCard(QWidget* host, const ChalkPaint::Panel& style, int margin, int spacing);
// A thin rule across the card in dust at `opacity`.
QWidget* hairline(double opacity, QWidget* parent);
// Empties a layout, its nested layouts too. The widgets go later: the button whose click started the
// change may still be inside its click.
void clearLayout(QLayout* layout);

// One line of text that shortens itself with an ellipsis (in the middle or at the end) to the width it gets.
class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    ElidedLabel(QString text, Qt::TextElideMode mode, QFont font, QColor color, QWidget* parent = nullptr);
    QString text() const { return text_; }
    QString shownText() const; // the text as drawn at the current width
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    Qt::TextElideMode mode_;
    QFont font_;
    QColor color_;
};

// The review row's file-type badge: bold text in a faint capsule of its colour.
class TypeBadge : public QWidget {
    Q_OBJECT
public:
    TypeBadge(QString text, QColor color, QWidget* parent = nullptr);
    QString text() const { return text_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor color_;
};

// A borderless button that shows only a symbol, with a tooltip naming what it does.
class SymbolButton : public QAbstractButton {
    Q_OBJECT
public:
    SymbolButton(std::string symbol, QColor color, const QString& help, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {20, 20}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    QColor color_;
};

// A small round "−" or "+" button of a stepper.
class StepButton : public QAbstractButton {
    Q_OBJECT
public:
    StepButton(int direction, const QString& accessibleName, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {22, 20}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int direction_;
};

// A label that shows the value, with − and + buttons after it. Each click asks for exactly one step
// (`stepped`); the owner stores the value and hands it back through setValue.
class StepperRow : public QWidget {
    Q_OBJECT
public:
    using Label = std::function<QString(std::int64_t)>;
    StepperRow(Label label, ShredderTexts::StepRange range, double points, QWidget* parent = nullptr);

    void setValue(std::int64_t value);
    std::int64_t value() const { return value_; }
    QString text() const;
    StepButton* minusButton() const { return minus_; }
    StepButton* plusButton() const { return plus_; }

Q_SIGNALS:
    void stepped(std::int64_t value);

private:
    void click(int direction);

    Label label_;
    ShredderTexts::StepRange range_;
    std::int64_t value_ = 0;
    QLabel* text_;
    StepButton* minus_;
    StepButton* plus_;
};

// A button drawn as a link: coloured text, underlined while the pointer is over it.
class LinkButton : public HoverButton {
    Q_OBJECT
public:
    LinkButton(const QString& title, double points, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double points_;
};

// One skip-list entry: ".ext" in a sky capsule with a small remove button.
class ExtensionChip : public QWidget {
    Q_OBJECT
public:
    explicit ExtensionChip(const QString& extension, QWidget* parent = nullptr);
    QString extension() const { return extension_; }
    QAbstractButton* removeButton() const { return remove_; }

Q_SIGNALS:
    void removeRequested(const QString& extension);

protected:
    void paintEvent(QPaintEvent* event) override;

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
