#pragma once

#include <QWidget>

#include <string>
#include <vector>

class QHBoxLayout;

namespace kelvara {

class AppModel;

// One running operation's label in a capsule of the label's own chalk colour.
class Pill : public QWidget {
    Q_OBJECT
public:
    explicit Pill(QString label, QWidget* parent = nullptr);
    QString label() const { return label_; }
    QColor color() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString label_;
};

// A spinner and one pill per running operation, in `busyLabels` order.
class ActivityStrip : public QWidget {
    Q_OBJECT
public:
    explicit ActivityStrip(AppModel& model, QWidget* parent = nullptr);
    // The pills' labels as shown, left to right.
    QStringList labels() const;

private:
    void rebuild();

    AppModel& model_;
    QHBoxLayout* row_;
    std::vector<std::string> shown_;
};

} // namespace kelvara
