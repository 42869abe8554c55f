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
class ShredderModel;

class Workspace;
class ChalkButton;
class ShredderReviewCard;
class ShredderRulesCard;
class ShredderHistoryCard;

// The promises to read before arming, with the live numbers.
class ShredderConsentCard : public QWidget {
    Q_OBJECT
public:
    ShredderConsentCard(ShredderModel& model, AppModel& core, QWidget* parent = nullptr);

private:
    void rebuild();

    ShredderModel& model_;
    AppModel& core_;
    QVBoxLayout* lines_;
    QLabel* watched_;
};

// The four figures of the last 30 days and the watcher's state.
class ShredderStatsRow : public QWidget {
    Q_OBJECT
public:
    explicit ShredderStatsRow(ShredderModel& model, QWidget* parent = nullptr);
    void appear(); // the tiles' staggered entrance

private:
    void rebuild();

    ShredderModel& model_;
    QHBoxLayout* row_;
};

class ShredderScreen : public QWidget {
    Q_OBJECT
public:
    ShredderScreen(ShredderModel& model, AppModel& core, Workspace& workspace, QWidget* parent = nullptr);

    QScrollArea* scrollArea() const { return scroll_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void arrange();
    void rebuildSwitch();

    ShredderModel& model_;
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
