#pragma once

#include <QPixmap>
#include <QWidget>

class QVariantAnimation;

namespace kelvara {

// The bobbing chevron in a strip under the sidebar list, fading into the disk gauge. The sidebar shows it
// only while more rows lie below. It bobs only while shown, and each step repaints just the
// chevron's own strip, at whole half-pixel steps, so an idle window costs next to nothing.
class MoreBelowHint : public QWidget {
    Q_OBJECT
public:
    explicit MoreBelowHint(QWidget* parent);
    // The strip is at least this tall; the sidebar makes it taller so the list above ends on a row.
    static constexpr int minimumStrip = 34;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QRect chevronArea() const;

    double drop_ = 0;
    QPixmap chevron_; // drawn once per device pixel ratio
    QVariantAnimation* bob_;
};

} // namespace kelvara
