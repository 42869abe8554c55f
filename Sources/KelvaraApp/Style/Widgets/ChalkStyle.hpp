#pragma once

#include <QPalette>

class QAction;
#include <QProxyStyle>

namespace kelvara {

// The application's look beneath every widget: the dark chalk palette, so stock message boxes, menus,
// combo box popups and tooltips sit on the board without a style sheet each; one thin chalk scroll bar
// (a dust thumb on no trough); the destructive button of a dialog in red; any stock button that is
// disabled drawn at the chalk button's 0.45 opacity; the stepper's sentence with its small − and +
// buttons after it; headers of tables as a line of dust; and no panel behind tool bars.
class ChalkStyle : public QProxyStyle {
    Q_OBJECT
public:
    ChalkStyle();

    static constexpr int scrollBarWidth = 10;
    static constexpr double disabledOpacity = 0.45;

    // The board's colours for every role; disabled text at reduced contrast.
    static QPalette palette();
    // Installs the style, the palette, the rounded face, the keys of lists (`ListFocus`) and the scrolling
    // to what takes the focus (`keepFocusInSight`) on the whole application. Called once, before the first
    // window, by the program and by every tool or test that shows the app's windows.
    static void apply();
    // Whether `button` is drawn faded because it is disabled.
    static bool fadesWhenDisabled(const QWidget* button);

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                           const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;

    // The button a dialog offers for its destructive role ("Remove", "Exterminate — no undo").
    static bool isDestructive(const QWidget* button);
    // A menu entry that destroys ("Delete"): drawn in the destructive red.
    static void markDestructive(QAction* entry);
    static bool isDestructive(const QAction* entry);
};

} // namespace kelvara
