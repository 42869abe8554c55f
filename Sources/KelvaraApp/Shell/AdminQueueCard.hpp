#pragma once

#include <QMargins>
#include <QWidget>

class QLabel;
class QPushButton;

namespace kelvara {

class AppModel;

// Offers to remove the protected items waiting for administrator rights with one password prompt, or to
// forget them. It shows itself only while at least one item waits; `outer` is the space kept around it.
class AdminQueueCard : public QWidget {
    Q_OBJECT
public:
    AdminQueueCard(AppModel& model, QMargins outer, QWidget* parent = nullptr);

    // "<n> protected items waiting" ("1 protected item waiting").
    static QString headline(std::int64_t count);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();

    AppModel& model_;
    QMargins outer_;
    QLabel* title_;
    QLabel* detail_;
    QPushButton* authorise_;
};

} // namespace kelvara
