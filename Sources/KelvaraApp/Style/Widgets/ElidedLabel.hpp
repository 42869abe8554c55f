#pragma once

#include <QLabel>

namespace kelvara {

// A text on one line (or up to `maximumLines`) that shortens itself with an ellipsis where `mode` says (in
// the middle keeps both ends of a path or a name) when its width is too small. `text()` keeps the whole
// text, so tests, screen readers and the tooltip of a cut text see all of it; `isElided()` says whether the
// text is cut at its current width.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text = {}, Qt::TextElideMode mode = Qt::ElideRight,
                         QWidget* parent = nullptr);

    // Lets the text wrap over up to `lines` lines (between words, or anywhere in a word longer than a
    // line), cut only where it needs more; one line when not set.
    void setMaximumLines(int lines);
    int maximumLines() const { return lines_; }

    // The text as drawn at the current width.
    QString shownText() const;
    bool isElided() const { return shownText() != text(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return lines_ > 1 || QLabel::hasHeightForWidth(); }
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // How many lines `text` takes at `width`, wrapped as it is drawn.
    int linesFor(const QString& text, int width) const;
    QString shownOnLines(int width) const;

    Qt::TextElideMode mode_;
    int lines_ = 1;
    // The last text cut over several lines, and the width and font it was cut for.
    mutable QString cutFrom_;
    mutable QString cut_;
    mutable int cutWidth_ = -1;
    mutable QFont cutFont_;
};

} // namespace kelvara
