#pragma once

#include <QWidget>

class QVariantAnimation;

namespace kelvara {

class AppModel;

// The model's toast: a pink chalk capsule floating 20 points above the bottom of the detail column,
// centred. It follows `toast`; the model clears it after 3.5 s.
class Toast : public QWidget {
    Q_OBJECT
public:
    explicit Toast(AppModel& model, QWidget* parent);
    QString text() const { return text_; }
    QSize sizeHint() const override;
    // Where it sits in its parent: centred, 20 points above the bottom.
    void place();
    // The strip at the foot of the detail column that a one-line toast takes, with a little air above
    // it: a screen that must never lie under the toast keeps out of it.
    static int laneHeight();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();

    void fadeTo(double target);
    // The size its text takes, wrapped to fit `room` points of width (and never wider than a reading line).
    QSizeF textSize(double room) const;

    AppModel& model_;
    QString text_;
    double shown_ = 0; // 0 gone ... 1 in place: opacity, and how far it has risen from the bottom edge
    QVariantAnimation* fade_;
};

} // namespace kelvara
