#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace kelvara {

// A bold rounded headline with a chalk underline that draws itself once, left to right, when first shown.
class ChalkTitle : public QWidget {
    Q_OBJECT
public:
    ChalkTitle(QString text, QColor color, double size, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    QString text() const { return text_; }
    // The drawn share of the underline, 0...1.
    double drawn() const { return drawn_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    double underlineWidth(double available) const;
    // The part of the widget the underline may paint in.
    QRect underlineArea() const;

    QString text_;
    QColor color_;
    double size_;
    double drawn_ = 0;
    bool started_ = false;
    QVariantAnimation* draw_;
};

} // namespace kelvara
