#pragma once

#include <QWidget>

#include <cstdint>
#include <string>

class QLabel;

namespace kelvara {

// The header that opens every screen: icon tile and underlined title in the title's chalk colour, a
// subtitle of at most three lines, and the screen's own controls at the right.
class PageHeader : public QWidget {
    Q_OBJECT
public:
    PageHeader(const QString& title, const QString& subtitle, const std::string& icon,
               QWidget* trailing = nullptr, QWidget* parent = nullptr);
};

// Text of at most `lines` lines, cut with an ellipsis at the end of the last one.
class ClampedText : public QWidget {
    Q_OBJECT
public:
    ClampedText(QString text, int lines, QWidget* parent = nullptr);
    QString text() const { return text_; }
    void setText(QString text);
    // Whether its width cuts the text short of its end.
    bool isCut() const;
    void setColor(QColor color);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    int lines_;
    QColor color_;
};

// A byte count as every list and footer shows it.
QLabel* makeSizeText(std::int64_t bytes, QWidget* parent = nullptr);

} // namespace kelvara
