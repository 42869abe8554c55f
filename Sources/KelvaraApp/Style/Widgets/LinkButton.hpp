#pragma once

#include <QPushButton>

namespace kelvara {

// A button drawn as a link: sky-coloured text at `points`, underlined while the pointer is over it.
// `standard` is the desktop's flat button with a little padding; `flush` has none and turns ink on hover
// (the menu bar panel's footer); `chalk` is painted on the chalk cards, underlined also while focused.
class LinkButton : public QPushButton {
    Q_OBJECT
public:
    enum class Look { standard, flush, chalk };
    LinkButton(const QString& text, double points, Look look = Look::standard, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Look look_;
};

} // namespace kelvara
