#pragma once

#include <QWidget>

class QGraphicsOpacityEffect;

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

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();

    AppModel& model_;
    QString text_;
};

} // namespace kelvara
