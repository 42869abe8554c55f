#pragma once

#include <QPushButton>

#include <string>

namespace kelvara {

// The button a screen's header offers beside its title, and the one like it at the head or foot of a
// list ("Rescan", "Check", "Refresh", "New rule", "Take snapshot now"): a hand-drawn chalk face with the
// symbol before the label, deeper under the pointer and while pressed, and the chalk focus ring while the
// keyboard is on it. A push button, so Space presses it, tests find it by its text and a screen reader
// announces it as one; disabled, the chalk style fades it as it fades every stock button.
class HeaderButton : public QPushButton {
    Q_OBJECT
public:
    explicit HeaderButton(const QString& text, std::string symbol = {}, QWidget* parent = nullptr);

    const std::string& symbol() const { return symbol_; }
    void setSymbol(std::string symbol);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The face's fill opacity at rest, under the pointer and while pressed.
    static double fillOpacity(bool lit, bool down);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
};

} // namespace kelvara
