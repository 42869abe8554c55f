#pragma once

#include <QColor>
#include <QPushButton>

namespace kelvara {

// The bordered button of the screens that are not drawn in chalk (setup, protection, performance, the
// banners) and of the Smart Care cards: a rounded face in one tint. `outlined` is a faint fill of the tint
// under an edge of it, its label in the tint (ink for the plain button); `prominent` is the tint solid, its
// label in the board's deep colour. It paints itself, as the chalk buttons do (no style sheet); disabled,
// the chalk style fades it as it fades every stock button.
class TintedButton : public QPushButton {
    Q_OBJECT
public:
    enum class Fill { outlined, prominent };
    explicit TintedButton(const QString& text, QColor tint = QColor(), Fill fill = Fill::outlined,
                          QWidget* parent = nullptr);

    QColor tint() const { return tint_; }
    Fill fill() const { return fill_; }
    void setTint(QColor tint);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The fill's opacity for an outlined button, at rest and under the pointer or pressed.
    static double outlinedFill(bool lit);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor tint_;
    Fill fill_;
};

} // namespace kelvara
