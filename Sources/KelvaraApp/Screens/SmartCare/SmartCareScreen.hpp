#pragma once

#include "KelvaraApp/Model/SidebarItem.hpp"
#include "KelvaraApp/Model/SmartCareSummary.hpp"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace vz {
struct SpaceForecast;
}

namespace kelvara {

class AppModel;
class SmartCareModel;
class ChalkButton;
class ShrinkingLabel;

// The screen's proportions, picked by the height of its area.
struct SmartCareMetrics {
    double badgeSize;
    double markSize;
    double titleSize;
    double sectionSpacing; // between the column's children; the hero's are 0.75 of it apart
    double outerInset;
    double heroTopInset;
    double pillarSpacing;
    bool tight;
    bool operator==(const SmartCareMetrics&) const = default;
};
// A height on a band's limit belongs to the band above it.
SmartCareMetrics smartCareMetrics(double height);

// What one result card shows and where it leads.
struct ResultCardContent {
    std::string icon;
    QColor tint;
    QString title;
    QString value;
    QString detail;
    QString hint;
    SidebarItem opens;
    QString action;

    bool operator==(const ResultCardContent&) const = default;
};
// The six cards of a summary, in order; the last reads the current forecast, the Protection card's
// "checked" count the current background-item list.
std::vector<ResultCardContent> resultCards(const SmartCareSummary& summary,
                                           const std::optional<vz::SpaceForecast>& forecast,
                                           std::size_t backgroundItemsChecked);

// The Smart Care screen: the hero with its three buttons, the last Quick Boost report, and either the six
// pillars (before the first run) or the six result cards. At rest (first use, no boost report) the column
// sits in the middle of the area; otherwise it scrolls.
class SmartCareScreen : public QWidget {
    Q_OBJECT
public:
    SmartCareScreen(AppModel& model, SmartCareModel& smartCare, QWidget* parent = nullptr);

    const SmartCareMetrics& metrics() const { return metrics_; }
    bool isResting() const { return resting_; }
    QWidget* badge() const { return badge_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    // Made anew once the model's changes of this turn are in.
    void rebuildSoon();
    // Made anew where the summary's cards would show otherwise.
    void followCards();
    void makeFrame();
    int heroSpacing() const;
    QWidget* buildHeroTop();
    QWidget* buildBelow();
    QWidget* buildPillars();
    QWidget* buildResults(const SmartCareSummary& summary);
    void followBusy();
    void followStep();
    void openSection(SidebarItem item);
    void cleanNow(const std::vector<vz::ScanItem>& items);

    AppModel& model_;
    SmartCareModel& smartCare_;
    SmartCareMetrics metrics_;
    bool resting_ = true;
    bool rebuildAsked_ = false;
    // The frame made once: the space above the column, the column, and the hero in it over its buttons.
    QVBoxLayout* frame_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QVBoxLayout* hero_ = nullptr;
    // Made anew: the hero's badge, title and line above its buttons, and all below the hero.
    QPointer<QWidget> heroTop_;
    QPointer<QWidget> below_;
    QPointer<QWidget> badge_;
    QPointer<ShrinkingLabel> title_;
    QPointer<ChalkButton> scan_;
    QPointer<ChalkButton> boost_;
    QPointer<ChalkButton> freeRAM_;
    QPointer<QWidget> cleanNow_;
    // The cards the summary shows now; none while it shows none.
    std::vector<ResultCardContent> shownCards_;
};

} // namespace kelvara
