#pragma once

// The duplicates the Shredder held back because their type is on the skip list: shred the copy, keep
// both, or look at it first.

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace kelvara {

class ShredderModel;

class Workspace;

class ShredderReviewCard : public QWidget {
    Q_OBJECT
public:
    ShredderReviewCard(ShredderModel& model, Workspace& workspace, QWidget* parent = nullptr);
    int rowCount() const;

private:
    void rebuild();

    ShredderModel& model_;
    Workspace& workspace_;
    QLabel* count_;
    QVBoxLayout* rows_;
};

} // namespace kelvara
