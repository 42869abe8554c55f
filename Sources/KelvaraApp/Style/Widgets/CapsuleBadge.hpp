#pragma once

#include <QColor>
#include <QFont>
#include <QMargins>
#include <QWidget>

namespace kelvara {

// A capsule in a faint fill of its tint, with its text in the tint: an item's risk, a file's type, a
// required step. Without text it is the ground of whatever its layout holds (a skip-list chip).
class CapsuleBadge : public QWidget {
    Q_OBJECT
public:
    struct Look {
        QColor tint;
        QFont font;
        double fill = 0.16;
        double outline = 0; // the edge's opacity; none at 0
        QMargins padding{7, 2, 7, 3};
        int width = 0; // a fixed width (a column of badges); a longer text is cut with an ellipsis
    };

    CapsuleBadge(QString text, Look look, QWidget* parent = nullptr);

    QString text() const { return text_; }
    const Look& look() const { return look_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The size a badge of `text` takes, and the badge painted into `bounds`: one routine for the widget
    // and for delegates that draw badges in their rows.
    static QSizeF size(const QString& text, const Look& look);
    static void paint(QPainter& painter, const QRectF& bounds, const QString& text, const Look& look);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    Look look_;
};

} // namespace kelvara
