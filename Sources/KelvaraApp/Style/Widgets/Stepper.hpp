#pragma once

#include <QSpinBox>

#include <cstdint>
#include <functional>

namespace kelvara {

// A whole number shown as a sentence ("Hour 3", "Minute 05", "Installers after 14 days") with − and +
// after it. It is a QSpinBox: `value()`, `setValue()` and `valueChanged` are the spin box's, `textFromValue`
// makes the sentence its field shows, `stepBy` moves within [lower, upper] by `step`, and the arrow keys and
// Page Up/Down step it as they step any spin box. The chalk style draws its field and its two buttons. The
// sentence is not typed over: the field is read-only. A value from elsewhere outside the range (a
// hand-edited file) is kept and shown as it is; the first step towards the range brings it to the range's
// nearer end.
class Stepper : public QSpinBox {
    Q_OBJECT
public:
    using Text = std::function<QString(int value)>;
    struct Range {
        int lower;
        int upper;
        int step;
    };

    Stepper(Text text, Range range, QWidget* parent = nullptr);

    // The value one step in `direction` (+1 or −1) moves to; the value itself where that way is closed.
    static std::int64_t stepped(std::int64_t value, int direction, Range range);

    QString text() const { return textFromValue(value()); }
    // Shows the owner's value without announcing it as a change (saturated into int's range).
    void showValue(std::int64_t value);
    // Whether a step in `direction` would move the value, and where its button is (for a click).
    bool canStep(int direction) const;
    QRect stepButton(int direction) const;

    void stepBy(int steps) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    QString textFromValue(int value) const override;
    int valueFromText(const QString& text) const override;
    QValidator::State validate(QString& input, int& position) const override;
    StepEnabled stepEnabled() const override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void follow();

    Text text_;
    Range range_;
};

} // namespace kelvara
