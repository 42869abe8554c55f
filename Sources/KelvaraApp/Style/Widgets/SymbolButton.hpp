#pragma once

#include <QAbstractButton>
#include <QColor>

#include <string>

namespace kelvara {

// A borderless button that shows only a symbol, `side` points square with `inset` points around the
// drawing, its tooltip and accessible name saying what it does. It brightens to `bright` (ink unless set)
// under the pointer, while focused, or while its owner marks it lit (a card's chevron while the card is
// hovered).
class SymbolButton : public QAbstractButton {
    Q_OBJECT
public:
    SymbolButton(std::string symbol, QColor color, const QString& help, int side = 20, double inset = 2,
                 QWidget* parent = nullptr);

    void setBrightColor(QColor color);
    void setLit(bool lit);
    bool isLit() const { return lit_; }
    QSize sizeHint() const override { return {side_, side_}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    QColor color_;
    QColor bright_;
    int side_;
    double inset_;
    bool lit_ = false;
};

} // namespace kelvara
