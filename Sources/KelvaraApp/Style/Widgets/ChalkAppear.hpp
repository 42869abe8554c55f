#pragma once

#include <QGraphicsEffect>

class QVariantAnimation;

namespace kelvara {

// The staggered entrance of rows and cards: each fades in, rises 8 points and grows from 0.985 about its
// top-left corner, starting index × 45 ms after it is applied.
class ChalkAppear : public QGraphicsEffect {
    Q_OBJECT
public:
    // Starts the entrance on `widget`; the effect removes itself when done. Does nothing with motion off.
    static void apply(QWidget* widget, int index);
    static int delayMilliseconds(int index) { return index * 45; }

    explicit ChalkAppear(QObject* parent = nullptr);
    double progress() const { return progress_; }

protected:
    void draw(QPainter* painter) override;

private:
    double progress_ = 0;
};

} // namespace kelvara
