#pragma once

#include "KelvaraApp/Style/SystemColors.hpp"

#include <QAbstractButton>
#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QString>

#include <functional>

class QLabel;
class QScrollArea;
class QToolButton;

namespace kelvara {

// A plain text in the screen's font scaled by `scale`, bold or not, in `color`.
QLabel* textLabel(const QString& text, double scale, bool bold, const QColor& color, QWidget* parent);

// A frameless scroll area over `content` that lets the board show through.
QScrollArea* boardScrollArea(QWidget* content, QWidget* parent);

// An on/off switch without a visible label (the rows and cards say what it switches); its accessible
// name says it for tests and screen readers. The track takes `tint` while on (green by default).
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(const QString& accessibleName, QWidget* parent = nullptr, QColor tint = QColor());
    QSize sizeHint() const override;
    // Shows `on` without announcing it: the model's value, not a user's change.
    void showState(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor tint_;
};

// A number with a label that shows it ("Hour 3") and two buttons that step it within a range. A value
// outside the range (carried over from elsewhere) is kept and shown as it is until a button moves it.
class Stepper : public QWidget {
    Q_OBJECT
public:
    using Text = std::function<QString(double value)>;
    Stepper(Text text, double minimum, double maximum, double step, QWidget* parent = nullptr);

    double value() const { return value_; }
    void setValue(double value);
    QString text() const;
    void stepUp();
    void stepDown();
    QToolButton* upButton() const { return up_; }
    QToolButton* downButton() const { return down_; }

Q_SIGNALS:
    // Follows every change, also one made by setValue.
    void valueChanged(double value);

private:
    void refresh();

    Text text_;
    double minimum_, maximum_, step_;
    double value_;
    QLabel* label_;
    QToolButton* down_;
    QToolButton* up_;
};

// A one-line text cut where `mode` says when it does not fit; `text()` keeps the whole text.
class CutLabel : public QLabel {
    Q_OBJECT
public:
    CutLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::TextElideMode mode_;
};

// A card of the automation screens: a rounded rectangle with a faint fill behind its layout.
class Card : public QFrame {
    Q_OBJECT
public:
    Card(double radius, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double radius_;
};

} // namespace kelvara
