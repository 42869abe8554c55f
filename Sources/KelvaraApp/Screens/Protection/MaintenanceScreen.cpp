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
    column->addWidget(chalkScrollArea(holder, this, ScrollGround::Window), 1);

    connect(&model_, &ProtectionModel::snapshotsChanged, this, &MaintenanceScreen::follow);
    connect(&model_, &ProtectionModel::runningMaintenanceTaskChanged, this, &MaintenanceScreen::follow);
    follow();
}

void MaintenanceScreen::follow() {
    if (content_ != nullptr) {
        list_->removeWidget(content_);
        content_->hide();
        content_->deleteLater();
    }
    content_ = new QWidget;
    auto* rows = new QVBoxLayout(content_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    if (!model_.snapshots().empty()) {
        rows->addWidget(sectionHeading(
            QStringLiteral("Local Time Machine snapshots (count toward “System Data”)"), content_));
        for (const std::string& name : model_.snapshots()) {
            auto* shown = chalkLabel(QString::fromStdString(name), Standard::font(Style::caption),
                                     Chalk::ink(), content_, Standard::labelLook);
            shown->setFont(Fonts::mono(10));
            shown->setContentsMargins(0, 3, 0, 3);
            rows->addWidget(shown);
        }
    }
    rows->addWidget(sectionHeading(QStringLiteral("Tasks"), content_));
    const auto& running = model_.runningMaintenanceTask();
    for (const vz::MaintenanceTask& task : vz::MaintenanceTask::all()) {
        auto* row = new QWidget(content_);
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
        if (running == task.id) {
            line->addWidget(new Spinner(16, row));
        } else if (done_.count(task.id) > 0) {
            line->addWidget(Standard::symbol("checkmark.circle.fill", 16, SystemColors::green(), row,
                                             QStringLiteral("Done")));
        }
        auto* run = Standard::button(QStringLiteral("Run"), row);
        run->setAccessibleName(QStringLiteral("Run ") + QString::fromStdString(task.title));
        run->setEnabled(!running.has_value());
        line->addWidget(run);
        rows->addWidget(row);
        connect(run, &QPushButton::clicked, this, [this, task] {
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
                    self->follow();
                }
                if (model) {
                    model->loadPerformance(); // the snapshot list shows what the task changed
                }
            });
        });
    }
    rows->addStretch(1);
    list_->addWidget(content_);
}

KELVARA_SCREEN(SidebarItem::maintenance, ProtectionModel,
               [](const ScreenContext& c, ProtectionModel& protection) {
                   return new MaintenanceScreen(c, protection);
               });

} // namespace kelvara
