#pragma once

#include <QElapsedTimer>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

namespace kelvara {

// The bobbing chevron in a strip under the sidebar list, fading into the disk gauge. The sidebar shows it
// only while more rows lie below. It bobs only while shown, in whole device pixels: its timer wakes only
// when the chevron is due to move by one (8 times in a 2.2 s bob on a standard screen, 16 on a Retina
// one, rather than at the display's rate), and each step repaints just the chevron's own strip, so an
// idle window costs next to nothing.
class MoreBelowHint : public QWidget {
    Q_OBJECT
public:
    explicit MoreBelowHint(QWidget* parent);
    // The strip is at least this tall; the sidebar makes it taller so the list above ends on a row.
    static constexpr int minimumStrip = 34;
    // One bob, down and back up.
    static constexpr int period = 2200;

    // The chevron's drop in pixels `ms` into a bob, in steps of 1/`stepsPerPixel` pixel; and how long after
    // `ms` the next step is due (at least 1 ms).
    static double dropAt(qint64 ms, int stepsPerPixel);
    static int untilNextStep(qint64 ms, int stepsPerPixel);
    // Whether the bob's timer runs (only while shown and motion is on).
    bool bobbing() const { return bob_.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QRect chevronArea() const;
    // Device pixels per logical pixel, at least 1.
    int stepsPerPixel() const;
    void step();

    double drop_ = 0;
    QPixmap chevron_; // drawn once per device pixel ratio
    QTimer bob_;
    QElapsedTimer since_; // the start of the bob shown
};

} // namespace kelvara
