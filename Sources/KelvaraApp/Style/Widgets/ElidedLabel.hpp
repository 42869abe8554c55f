#pragma once

#include <QLabel>

namespace kelvara {

// One line of text that shortens itself with an ellipsis where `mode` says (in the middle keeps both ends
// of a path) when its width is too small. `text()` keeps the whole text, so tests, screen readers and the
// tooltip of a cut line see all of it; `isElided()` says whether the line is cut at its current width.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text = {}, Qt::TextElideMode mode = Qt::ElideRight,
                         QWidget* parent = nullptr);

    // The text as drawn at the current width.
    QString shownText() const;
    bool isElided() const { return shownText() != text(); }
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::TextElideMode mode_;
};

} // namespace kelvara
