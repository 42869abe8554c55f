#pragma once

// The desktop's standard controls and text styles, as the setup, protection, performance and maintenance
// screens use them on the board (they are not drawn in chalk): one mapping of the platform's text styles to
// fonts, link-style and bordered buttons, and the small symbol pictures those screens show.

#include <QCheckBox>
#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>

#include <string>

class QLabel;
class QPushButton;
class QWidget;

namespace kelvara::Standard {

enum class TextStyle { title, title2, title3, headline, body, callout, caption, caption2 };
QFont font(TextStyle style, QFont::Weight weight = QFont::Normal);

// A label in a text style and colour; word-wrapped when `wraps`.
QLabel* label(const QString& text, TextStyle style, const QColor& color, QWidget* parent = nullptr,
              bool wraps = false);
// A symbol drawn at `side` points in `color`, as a label (accessible by the symbol's name).
QLabel* symbol(const std::string& name, int side, const QColor& color, QWidget* parent = nullptr);

// A button drawn as a link.
QPushButton* linkButton(const QString& text, double points, QWidget* parent = nullptr);
// A bordered button; `prominent` fills it with `tint`.
QPushButton* button(const QString& text, QWidget* parent = nullptr, bool prominent = false,
                    const QColor& tint = QColor());
QString buttonStyle(bool prominent, const QColor& tint);

// A switch-style toggle: its label, then a capsule whose knob slides right (and the track fills with the
// accent colour) when on. Clicking anywhere on it toggles.
class Switch : public QCheckBox {
    Q_OBJECT
public:
    explicit Switch(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;
};

// A round badge of `side` points filled with `fill`, the symbol centred at `symbolPoints` in `tint`.
QPixmap badge(const std::string& symbolName, const QColor& tint, const QColor& fill, int side,
              int symbolPoints, double devicePixelRatio);

} // namespace kelvara::Standard
