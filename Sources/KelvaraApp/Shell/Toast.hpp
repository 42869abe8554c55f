#pragma once

#include <QWidget>

#include <functional>

class QAccessibleEvent;
class QVariantAnimation;

namespace kelvara {

class AppModel;

// The model's toast: a pink chalk capsule floating 20 points above the bottom of the detail column,
// centred. It follows `toast`; the model clears it after 3.5 s. A screen reader meets it as an alert
// named by its whole text, told as it comes into sight each time a text appears (the start's once the
// window shows, as any later one); without a text it is neither shown nor announced.
class Toast : public QWidget {
    Q_OBJECT
public:
    explicit Toast(AppModel& model, QWidget* parent);
    QString text() const { return text_; }
    QSize sizeHint() const override;
    // Where it sits in its parent: centred, 20 points above the bottom.
    void place();
    // The room it takes at the foot of its parent while it shows: its height, the 20 points below it and
    // a little air above; 0 while it is gone, and in between while it fades. The main window keeps the
    // screen out of this lane, so the toast never lies over a control.
    int footprint() const;

#ifdef KELVARA_TEST_SEAMS
    // Also hears each event the toasts send to assistive technology, where the platform delivers them to
    // none (offscreen, and no screen reader running); empty to stop.
    static void setAnnouncementListenerForTesting(std::function<void(QAccessibleEvent*)> listener);
#endif

Q_SIGNALS:
    void footprintChanged(int footprint);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    // Tells assistive technology the toast now says `text_`, so the outcome is heard as it is seen;
    // `replacing`: it was in sight already, with another text.
    void announce(bool replacing);

    void fadeTo(double target);
    // The size its text takes, wrapped to fit `room` points of width (and never wider than a reading line).
    QSizeF textSize(double room) const;

    AppModel& model_;
    QString text_;
    int footprint_ = 0;
    double shown_ = 0; // 0 gone ... 1 in place: opacity, and how far it has risen from the bottom edge
    // A text that came while the window was not in sight yet (the toast of the start, raised before the
    // window shows): the toast shows and is announced once the window is in sight, not before, when no one
    // would hear that it shows.
    bool unheard_ = false;
    QVariantAnimation* fade_;
};

} // namespace kelvara
