#pragma once

#include <QAbstractButton>
#include <QKeySequence>

namespace kelvara {

class AppModel;

// The toolbar's mint "Shredder" chip: opens the Shredder, also by Ctrl+Shift+K from anywhere in the window.
class ShredderShortcut : public QAbstractButton {
    Q_OBJECT
public:
    explicit ShredderShortcut(AppModel& model, QWidget* parent = nullptr);
    static QKeySequence keys();
    // "The Shredder — erase a file for good (Ctrl+Shift+K)", the keys as this desktop writes them.
    static QString helpText();
    bool isHovering() const { return hovering_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool hovering_ = false;
};

} // namespace kelvara
