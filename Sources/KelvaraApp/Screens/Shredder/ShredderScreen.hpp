#pragma once

// The Shredder's screen: the header with its on/off switch, then, in one scroll area, the review card, the
// consent card or the statistics and rules, and the history.

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace kelvara {

class AppModel;

class Workspace;
class ChalkButton;
class ShredderReviewCard;
class ShredderRulesCard;
class ShredderHistoryCard;

// The promises to read before arming, with the live numbers.
class ShredderConsentCard : public QWidget {
    Q_OBJECT
public:
    explicit ShredderConsentCard(AppModel& model, QWidget* parent = nullptr);

private:
    void rebuild();

    AppModel& model_;
    QVBoxLayout* lines_;
    QLabel* watched_;
};

// The four figures of the last 30 days and the watcher's state.
class ShredderStatsRow : public QWidget {
    Q_OBJECT
public:
    explicit ShredderStatsRow(AppModel& model, QWidget* parent = nullptr);
    void appear(); // the tiles' staggered entrance

private:
    void rebuild();

    AppModel& model_;
    QHBoxLayout* row_;
};

class ShredderScreen : public QWidget {
    Q_OBJECT
public:
    ShredderScreen(AppModel& model, Workspace& workspace, QWidget* parent = nullptr);

    QScrollArea* scrollArea() const { return scroll_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void arrange();
    void rebuildSwitch();

    AppModel& model_;
    QWidget* switchSlot_;
    ChalkButton* switch_ = nullptr;
    QScrollArea* scroll_;
    ShredderReviewCard* review_;
    ShredderConsentCard* consent_;
    ShredderStatsRow* stats_;
    ShredderRulesCard* rules_;
    ShredderHistoryCard* history_;
    bool appeared_ = false;
};

} // namespace kelvara
