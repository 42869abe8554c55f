#pragma once

#include <QStringList>
#include <QWidget>

class QAbstractButton;
class QButtonGroup;

namespace kelvara {

// A row of segments that reads as one control: one outline around all of them, the chosen segment lit in
// sky over the board, the others in dust. Each segment is a checkable button carrying its label, so tests
// and screen readers find it by its text; exactly one is chosen.
class SegmentedControl : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedControl(const QStringList& labels, QWidget* parent = nullptr);

    int current() const;
    // Chooses a segment without announcing it (the owner's own change).
    void setCurrent(int index);
    QAbstractButton* segment(int index) const;
    int count() const;

Q_SIGNALS:
    // A click chose the segment at `index` (also the one already chosen).
    void chosen(int index);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QButtonGroup* group_;
};

} // namespace kelvara
