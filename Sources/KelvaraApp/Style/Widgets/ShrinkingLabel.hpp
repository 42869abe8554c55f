#pragma once

#include <QLabel>

namespace kelvara {

// A text that shrinks to fit before it is cut: drawn at its font's size when it fits in `maxLines` lines of
// its width, else at the largest size down to `minScale` of it that fits, else at `minScale` and cut at
// the end. It stays a QLabel, so tests and screen readers find it by its text.
class ShrinkingLabel : public QLabel {
    Q_OBJECT
public:
    ShrinkingLabel(const QString& text, const QFont& font, const QColor& color, double minScale, int maxLines,
                   QWidget* parent = nullptr);

    // The scale the text is drawn at for a box of `size` (1 when it fits as it is).
    double scaleFor(const QSize& size) const;
    double shownScale() const { return scaleFor(contentsRect().size()); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool fits(const QFont& font, const QSize& size) const;
    QFont scaled(double scale) const;

    double minScale_;
    int maxLines_;
};

} // namespace kelvara
