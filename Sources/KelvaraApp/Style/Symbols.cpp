#include "KelvaraApp/Style/Symbols.hpp"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <cmath>

static void initSymbolResources() {
    Q_INIT_RESOURCE(symbols);
}

namespace kelvara::Symbols {

namespace {

QString resourcePath(const std::string& name) {
    return QStringLiteral(":/symbols/") + QString::fromStdString(name) + QStringLiteral(".svg");
}

void ensureResources() {
    static const bool done = (initSymbolResources(), true);
    (void)done;
}

void paintFallback(QPainter& painter, const QRectF& bounds, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(color, std::max(1.0, bounds.width() / 14), Qt::DashLine);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const double inset = bounds.width() * 0.1;
    painter.drawRoundedRect(bounds.adjusted(inset, inset, -inset, -inset), 2, 2);
    QFont font = painter.font();
    font.setPixelSize(std::max(6, static_cast<int>(bounds.height() * 0.6)));
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(bounds, Qt::AlignCenter, QStringLiteral("?"));
    painter.restore();
}

} // namespace

bool has(const std::string& name) {
    ensureResources();
    return !name.empty() && QFile::exists(resourcePath(name));
}

std::vector<std::string> names() {
    ensureResources();
    std::vector<std::string> out;
    for (const QString& file : QDir(QStringLiteral(":/symbols")).entryList(QDir::Files, QDir::Name)) {
        out.push_back(file.chopped(4).toStdString());
    }
    return out;
}

void paint(QPainter& painter, const QRectF& bounds, const std::string& name, const QColor& color) {
    if (bounds.isEmpty()) {
        return;
    }
    if (!has(name)) {
        paintFallback(painter, bounds, color);
        return;
    }
    QSvgRenderer renderer(resourcePath(name));
    // The drawings are black lines; tinting keeps their alpha and takes the colour.
    const double scale = std::max(1.0, painter.device() ? painter.device()->devicePixelRatioF() : 1.0);
    const QSize pixels(static_cast<int>(std::ceil(bounds.width() * scale)),
                       static_cast<int>(std::ceil(bounds.height() * scale)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, true);
        renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(pixels)));
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(image.rect(), color);
    }
    image.setDevicePixelRatio(scale);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(bounds, image);
    painter.restore();
}

QPixmap pixmap(const std::string& name, int side, const QColor& color, double devicePixelRatio) {
    const int pixels = static_cast<int>(std::ceil(side * devicePixelRatio));
    QPixmap out(pixels, pixels);
    out.fill(Qt::transparent);
    out.setDevicePixelRatio(devicePixelRatio);
    QPainter painter(&out);
    paint(painter, QRectF(0, 0, side, side), name, color);
    return out;
}

} // namespace kelvara::Symbols
