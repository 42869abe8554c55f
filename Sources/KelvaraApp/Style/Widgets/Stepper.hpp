#pragma once

#include <QSpinBox>

#include <cstdint>
#include <functional>

class QAbstractButton;
class QLabel;

namespace kelvara {

// A whole number shown as a sentence ("Hour 3", "Minute 05", "Installers after 14 days") with − and +
// buttons after it. It is a QSpinBox: `value()`, `setValue()` and `valueChanged` are the spin box's,
// `textFromValue` makes the sentence and `stepBy` moves within [lower, upper] by `step`. A value from
// elsewhere outside that range (a hand-edited file) is kept and shown as it is; the first step towards the
// range brings it to the range's nearer end.
class Stepper : public QSpinBox {
    Q_OBJECT
public:
    using Text = std::function<QString(int value)>;
    struct Range {
        int lower;
        int upper;
        int step;
    };
    // The desktop's tool buttons, or the chalk cards' small painted ones.
    enum class Look { standard, chalk };

    Stepper(Text text, Range range, Look look = Look::standard, QWidget* parent = nullptr);

    // The value one step in `direction` (+1 or −1) moves to; the value itself where that way is closed.
    static std::int64_t stepped(std::int64_t value, int direction, Range range);

    QString text() const { return textFromValue(value()); }
    QLabel* label() const { return label_; }
    QAbstractButton* downButton() const { return down_; }
    QAbstractButton* upButton() const { return up_; }
    // The accessible names of the buttons (“Decrement” and “Increment” unless set).
    void setButtonNames(const QString& down, const QString& up);
    // Shows the owner's value without announcing it as a change (saturated into int's range).
    void showValue(std::int64_t value);

    void stepBy(int steps) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    QString textFromValue(int value) const override;
    StepEnabled stepEnabled() const override;
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void refresh();

    Text text_;
    Range range_;
    QLabel* label_;
    QAbstractButton* down_;
    QAbstractButton* up_;
};

} // namespace kelvara
