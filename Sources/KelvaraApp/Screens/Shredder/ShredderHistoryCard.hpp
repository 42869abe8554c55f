#pragma once

// What the Shredder removed, newest first, with a way back for what went to the quarantine: one list view
// over the model's newest events, painted by a delegate.

#include <QWidget>

class QLabel;
class QListView;
class QVariantAnimation;

namespace kelvara {

class ShredderModel;
class ShredderHistoryDelegate;
class ShredderHistoryModel;

class ShredderHistoryCard : public QWidget {
    Q_OBJECT
public:
    explicit ShredderHistoryCard(ShredderModel& model, QWidget* parent = nullptr);
    int rowCount() const;
    int separatorCount() const;
    QListView* list() const { return list_; }
    ShredderHistoryDelegate* delegate() const { return delegate_; }

private:
    void follow();

    ShredderModel& model_;
    QLabel* empty_;
    QListView* list_;
    ShredderHistoryModel* rows_;
    ShredderHistoryDelegate* delegate_;
    QVariantAnimation* appear_;
};

} // namespace kelvara
