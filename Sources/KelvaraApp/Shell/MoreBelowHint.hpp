#pragma once

#include <QWidget>

class QVariantAnimation;

namespace kelvara {

// The bobbing chevron over the foot of the sidebar list; clicks pass through to the list.
class MoreBelowHint : public QWidget {
    Q_OBJECT
public:
    explicit MoreBelowHint(QWidget* parent);
    static constexpr int height = 34;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    double drop_ = 0;
    QVariantAnimation* bob_;
};

} // namespace kelvara
