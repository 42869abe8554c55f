#pragma once

// What the Shredder removed, newest first, with a way back for what went to the quarantine.

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace kelvara {

class ShredderModel;

class ShredderHistoryCard : public QWidget {
    Q_OBJECT
public:
    explicit ShredderHistoryCard(ShredderModel& model, QWidget* parent = nullptr);
    int rowCount() const { return rowCount_; }
    int separatorCount() const { return separatorCount_; }

private:
    void rebuild();

    ShredderModel& model_;
    QLabel* empty_;
    QVBoxLayout* rows_;
    int rowCount_ = 0;
    int separatorCount_ = 0;
};

} // namespace kelvara
