#pragma once

#include "VoradezEdad/Automation/SpaceForecast.hpp"
#include "VoradezEdad/Core/VolumeSpace.hpp"

#include <QColor>
#include <QWidget>

#include <optional>

namespace kelvara {

class AppModel;

// The startup disk's free space and the fill forecast, in a mint chalk panel; nothing at all without a
// space reading.
class DiskGauge : public QWidget {
    Q_OBJECT
public:
    explicit DiskGauge(AppModel& model, QWidget* parent = nullptr);

    struct Reading {
        double usedFraction = 0;
        QColor color;
        QString freeText;
    };
    static Reading reading(const vz::FS::VolumeSpace& space);
    // The name the gauge gives the volume it reads.
    static QString volumeName();

    struct ForecastLine {
        QString text;
        QColor color;
        bool operator==(const ForecastLine&) const = default;
    };
    static std::optional<ForecastLine> forecastLine(const std::optional<vz::SpaceForecast>& forecast);

    // Paints the gauge for these readings into `bounds`; nothing at all without a space reading.
    static void paint(QPainter& painter, const QRectF& bounds,
                      const std::optional<vz::FS::VolumeSpace>& space,
                      const std::optional<vz::SpaceForecast>& forecast);
    static int heightFor(const std::optional<vz::SpaceForecast>& forecast);

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    AppModel& model_;
};

} // namespace kelvara
