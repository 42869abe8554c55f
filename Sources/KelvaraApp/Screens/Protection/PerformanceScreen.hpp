#pragma once

#include "KelvaraApp/Model/ProtectionModel.hpp"

#include <QFuture>
#include <QWidget>

#include <vector>

class QLabel;
class QTableWidget;
class QTimer;
class QVBoxLayout;

namespace kelvara {

struct ScreenContext;

// Memory tiles and the heaviest processes, refreshed when shown, on "Refresh" and on every tick of the
// timer the detail area hands in (it goes with the screen).
class PerformanceScreen : public QWidget {
    Q_OBJECT
public:
    PerformanceScreen(const ScreenContext& context, ProtectionModel& protection, QTimer* timer,
                      QWidget* parent = nullptr);

    QTableWidget* table() const { return table_; }
    // Whether a row of `user` is the user's own: equal names, or one the start of the other.
    static bool isOwn(const std::string& user, const std::string& login);
    // The Force button's help for a row.
    static QString forceHelp(const std::string& user, bool own);

private:
    void followMemory();
    void followProcesses();
    void followFailure();
    // A new row for `process` at `index`, and new figures for the one already there.
    void makeRow(int index, const vz::ProcessInfoRow& process);
    void showFigures(int index, const vz::ProcessInfoRow& process);

    ProtectionModel& model_;
    std::string login_;
    QWidget* tiles_;
    QLabel* values_[4];
    QTableWidget* table_;
    QVBoxLayout* tableBox_;
    QWidget* failure_ = nullptr;            // why the process list could not be read, in the table's place
    std::vector<vz::ProcessInfoRow> shown_; // the processes the rows show, in their order
    // The load the last tick asked for: a tick while it still runs asks for none, so a slow `ps` is not
    // asked again and again.
    QFuture<void> ticked_;
};

} // namespace kelvara
