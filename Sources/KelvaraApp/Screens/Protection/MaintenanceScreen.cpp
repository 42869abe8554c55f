/*
 * Builds the maintenance screen: a scroll area holding a row for each task in the full task list,
 * made once, with a list of local snapshot names above them that is rebuilt only when those names
 * change. Each row's Run button starts its task through the model. When the run's future finishes,
 * the task's id is added to or removed from done_, and the model reloads performance. follow()
 * sets every row's spinner, check mark and Run button from the model's running task and done_. It
 * runs at construction, on each runningMaintenanceTaskChanged signal and after each finished run.
 */
#include "KelvaraApp/Screens/Protection/MaintenanceScreen.hpp"

#include "KelvaraApp/Model/ProtectionModel.hpp"
#include "KelvaraApp/Shell/ScreenRegistry.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Fonts.hpp"
#include "KelvaraApp/Style/SystemColors.hpp"
#include "KelvaraApp/Style/Widgets/ChalkScrollArea.hpp"
#include "KelvaraApp/Style/Widgets/PageHeader.hpp"
#include "KelvaraApp/Style/Widgets/Spinner.hpp"
#include "KelvaraApp/Style/Widgets/StandardControls.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kelvara {

namespace {

using Style = Standard::TextStyle;

// The bold caption font is set after the label is made, replacing the regular weight chalkLabel
// was given; the top margin of 14 separates sections.
QLabel* sectionHeading(const QString& text, QWidget* parent) {
    auto* heading = chalkLabel(text, Standard::font(Style::caption), SystemColors::secondary(), parent,
                               Standard::labelLook);
    heading->setFont(Standard::font(Style::caption, QFont::Bold));
    heading->setContentsMargins(0, 14, 0, 4);
    return heading;
}

} // namespace

MaintenanceScreen::MaintenanceScreen(const ScreenContext&, ProtectionModel& protection, QWidget* parent)
    : QWidget(parent), model_(protection) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(
        new PageHeader(QStringLiteral("Maintenance"),
                       QStringLiteral("One-click fixes for things that make a Mac feel slow or broken."),
                       "wrench.and.screwdriver"));
    auto* holder = new QWidget;
    list_ = new QVBoxLayout(holder);
    list_->setContentsMargins(24, 0, 24, 24);
    list_->setSpacing(0);
    // Stretch factor 1 lets the scroll area take all the height left under the page header.
    column->addWidget(chalkScrollArea(holder, this, ScrollGround::Window), 1);

    // The tasks are made once: a reading or a run changes their marks and buttons where they stand, so the
    // keyboard stays on the Run it is on, and a reader hears nothing new.
    list_->addWidget(sectionHeading(QStringLiteral("Tasks"), holder));
    for (const vz::MaintenanceTask& task : vz::MaintenanceTask::all()) {
        list_->addWidget(makeTaskRow(task, holder));
    }
    // The trailing stretch keeps the rows packed at the top when they are shorter than the view.
    list_->addStretch(1);

    connect(&model_, &ProtectionModel::snapshotsChanged, this, &MaintenanceScreen::followSnapshots);
    connect(&model_, &ProtectionModel::runningMaintenanceTaskChanged, this, &MaintenanceScreen::follow);
    // Both are called once here so the first reading shows without waiting for a signal; with
    // snapshots_ still null, followSnapshots never takes its early return on matching names.
    followSnapshots();
    follow();
}

QWidget* MaintenanceScreen::makeTaskRow(const vz::MaintenanceTask& task, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setAccessibleName(QString::fromStdString(task.title));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 4, 0, 4);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(6);
    heading->addWidget(chalkLabel(QString::fromStdString(task.title), Standard::font(Style::headline),
                                  Chalk::ink(), row, Standard::labelLook));
    if (task.needsAdmin) {
        const QString asks = QStringLiteral("Asks for your password");
        auto* lock = Standard::symbol("lock", 11, SystemColors::secondary(), row, asks);
        lock->setToolTip(asks);
        heading->addWidget(lock);
    }
    heading->addStretch(1);
    texts->addLayout(heading);
    texts->addWidget(chalkLabel(QString::fromStdString(task.detail), Standard::font(Style::callout),
                                SystemColors::secondary(), row, Standard::wrappedLabelLook));
    line->addLayout(texts, 1);
    // The pointers go into tasks_, one entry per task in list order, so that follow() can reach
    // this row's widgets later.
    TaskRow shown;
    shown.id = task.id;
    shown.spinner = new Spinner(16, row);
    shown.check =
        Standard::symbol("checkmark.circle.fill", 16, SystemColors::green(), row, QStringLiteral("Done"));
    line->addWidget(shown.spinner);
    line->addWidget(shown.check);
    shown.run = Standard::button(QStringLiteral("Run"), row);
    shown.run->setAccessibleName(QStringLiteral("Run ") + QString::fromStdString(task.title));
    line->addWidget(shown.run);
    tasks_.push_back(shown);
    // The task is captured by value because the loop variable it comes from does not outlive the
    // constructor.
    connect(shown.run, &QPushButton::clicked, this, [this, task] {
        // The screen or the model may be gone when the future finishes; each QPointer then reads
        // null and only its own branch is skipped, so the performance reload does not depend on
        // the screen still existing.
        QPointer<MaintenanceScreen> self(this);
        QPointer<ProtectionModel> model(&model_);
        // The run's future finishes on the main thread, where this continuation runs.
        model_.runMaintenance(task).then([self, model, id = task.id](bool ok) {
            if (self) {
                // The mark tells of the last run: a failure after a success takes it away.
                if (ok) {
                    self->done_.insert(id);
                } else {
                    self->done_.erase(id);
                }
                // follow() runs here because done_ has changed, and no model signal reports that
                // change.
                self->follow();
            }
            if (model) {
                model->loadPerformance(); // the snapshot list shows what the task changed
            }
        });
    });
    return row;
}

void MaintenanceScreen::follow() {
    const auto& running = model_.runningMaintenanceTask();
    for (const TaskRow& task : tasks_) {
        // running is empty when no task runs, so the comparison is false for every row; if task
        // "a" runs, row "a" shows its spinner and hides its mark even when "a" is in done_.
        const bool runs = running == task.id;
        task.spinner->setVisible(runs);
        task.check->setVisible(!runs && done_.count(task.id) > 0);
        // While one runs, every Run greys out where it stands; the one with the focus keeps it, dimmed.
        task.run->setEnabled(!running.has_value());
    }
}

void MaintenanceScreen::followSnapshots() {
    if (snapshots_ != nullptr && model_.snapshots() == shownSnapshots_) {
        return; // the same names: nothing to make anew
    }
    shownSnapshots_ = model_.snapshots();
    // Deleting a null pointer does nothing; deleting the widget also takes it out of list_.
    delete snapshots_;
    snapshots_ = nullptr;
    // An empty list leaves no section at all, not a heading with nothing under it.
    if (shownSnapshots_.empty()) {
        return;
    }
    snapshots_ = new QWidget;
    auto* rows = new QVBoxLayout(snapshots_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    rows->addWidget(sectionHeading(
        QStringLiteral("Local Time Machine snapshots (count toward “System Data”)"), snapshots_));
    for (const std::string& name : shownSnapshots_) {
        auto* shown = chalkLabel(QString::fromStdString(name), Standard::font(Style::caption), Chalk::ink(),
                                 snapshots_, Standard::labelLook);
        shown->setFont(Fonts::mono(10));
        shown->setContentsMargins(0, 3, 0, 3);
        rows->addWidget(shown);
    }
    // Above the tasks.
    list_->insertWidget(0, snapshots_);
}

// Registers the screen for the sidebar's maintenance item; each time it is made, it receives the
// shared ProtectionModel.
KELVARA_SCREEN(SidebarItem::maintenance, ProtectionModel,
               [](const ScreenContext& c, ProtectionModel& protection) {
                   return new MaintenanceScreen(c, protection);
               });

} // namespace kelvara
