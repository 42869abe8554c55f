#pragma once

#include <QCheckBox>
#include <QColor>

namespace kelvara {

// An on/off switch: a capsule whose knob slides right, the track filling with its tint, when on. Clicking
// anywhere on it toggles. `labelled` draws its text before the capsule in the desktop's accent (the
// protection screens); `bare` shows the capsule alone, its name only accessible, because the row or card
// beside it says what it switches, and tints it green unless told otherwise.
class Switch : public QCheckBox {
    Q_OBJECT
public:
    enum class Look { labelled, bare };
    Switch(const QString& name, Look look, QWidget* parent = nullptr, QColor tint = QColor());

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // Shows `on` without announcing it: the model's value, not a user's change.
    void showState(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;

private:
    QRectF track() const;

    Look look_;
    QColor tint_;
};

} // namespace kelvara
