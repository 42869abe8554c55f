#pragma once

#include <QWidget>

#include <functional>
#include <string>

namespace kelvara {

// One tile of what the app covers, shown before the first Smart Care run: symbol, title and a short text
// in a dashed chalk outline of the title's colour; a click opens the section it describes.
class Pillar : public QWidget {
    Q_OBJECT
public:
    Pillar(bool tight, std::string icon, QString title, QString text, std::function<void()> open,
           QWidget* parent = nullptr);
    bool isHovering() const { return hovering_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString title_;
    std::function<void()> open_;
    bool hovering_ = false;
};

} // namespace kelvara
