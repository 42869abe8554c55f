#pragma once

#include "KelvaraApp/Shell/ScreenRegistry.hpp"
#include "VoradezEdad/Automation/GrowthReport.hpp"
#include "VoradezEdad/Automation/SpaceForecast.hpp"

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>
#include <string>

class QChartView;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kelvara {

class AppModel;
class AutomationModel;
class Workspace;

// The Space Insights section: the disk-full forecast over the recorded free space, and the folders that
// grew or shrank most this week with a button that takes a snapshot now. It shows what the model holds
// and loads nothing itself.
class InsightsScreen : public QWidget {
    Q_OBJECT
public:
    InsightsScreen(const ScreenContext& context, AutomationModel& automation, QWidget* parent = nullptr);

    // The forecast card's status and its colour; an empty text when there is no forecast.
    struct Status {
        QString text;
        QColor color;
    };
    static Status forecastStatus(const std::optional<vz::SpaceForecast>& forecast);
    // "+12 MB" or "−3 MB" (U+2212) and whether it counts as growth (orange) or not (green).
    static QString changeText(std::int64_t delta);

    QLabel* statusLabel() const { return status_; }
    QChartView* chart() const { return chart_; }
    QPushButton* snapshotButton() const { return snapshot_; }

private:
    QWidget* forecastCard();
    QWidget* growthCard();
    void showForecast();
    void showGrowth();

    AppModel& model_;
    AutomationModel& automation_;
    Workspace& workspace_;
    QLabel* status_ = nullptr;
    QVBoxLayout* chartBox_ = nullptr;
    QChartView* chart_ = nullptr;
    QWidget* collecting_ = nullptr;
    QPushButton* snapshot_ = nullptr;
    QWidget* spinner_ = nullptr;
    QVBoxLayout* growthRows_ = nullptr;
    QWidget* growthContent_ = nullptr;
};

// One growth row's bar: a rounded bar from the leading edge, |delta| / largest of the area's width, at
// least 2 points, orange for growth and green otherwise.
class GrowthBar : public QWidget {
    Q_OBJECT
public:
    GrowthBar(std::int64_t delta, std::int64_t largest, QWidget* parent = nullptr);
    // The bar's width in an area `areaWidth` wide.
    static double barWidth(double areaWidth, std::int64_t delta, std::int64_t largest);
    QColor color() const;
    QSize sizeHint() const override { return {120, 10}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::int64_t delta_;
    std::int64_t largest_;
};

} // namespace kelvara
