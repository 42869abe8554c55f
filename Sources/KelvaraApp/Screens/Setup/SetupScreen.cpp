/*
 * Builds the "Setup & Permissions" page: a page header whose Re-check button asks the setup model
 * to check permissions again, then a scrolling column holding the administrator queue card above
 * the permission rows. A zero-delay timer runs one more check after construction, once the event
 * loop is running, so the rows and the card fill in without a click.
 */
#include "KelvaraApp/Screens/Setup/SetupScreen.hpp"

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/SetupModel.hpp"
#include "KelvaraApp/Screens/Setup/PermissionRow.hpp"
#include "KelvaraApp/Shell/AdminQueueCard.hpp"
#include "KelvaraApp/Shell/ScreenRegistry.hpp"
#include "KelvaraApp/Style/Chalk.hpp"
#include "KelvaraApp/Style/Symbols.hpp"
#include "KelvaraApp/Style/Widgets/ChalkScrollArea.hpp"
#include "KelvaraApp/Style/Widgets/HeaderButton.hpp"
#include "KelvaraApp/Style/Widgets/PageHeader.hpp"
#include "KelvaraApp/Style/Widgets/StandardControls.hpp"

#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace kelvara {

SetupScreen::SetupScreen(const ScreenContext& context, SetupModel& setup, QWidget* parent) : QWidget(parent) {
    AppModel& model = context.model;
    SetupModel& permissions = setup;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* recheck = new HeaderButton(QStringLiteral("Re-check"), "arrow.clockwise");
    // Clicking Re-check runs the same check as the deferred one below. The lambda captures the
    // model by reference, so the model must outlive this screen.
    connect(recheck, &QPushButton::clicked, this, [&permissions] { permissions.checkPermissions(); });
    column->addWidget(new PageHeader(
        QStringLiteral("Setup & Permissions"),
        QStringLiteral("Everything %1 needs, in one place. It never asks for these in the middle of a task.")
            .arg(QString::fromUtf8(vz::AppInfo::name)),
        "checkmark.shield", recheck));

    auto* content = new QWidget;
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(24, 24, 24, 24);
    rows->setSpacing(12);
    rows->addWidget(new AdminQueueCard(model, QMargins(), content));
    rows->addWidget(new PermissionRows(permissions, content));
    // The trailing stretch keeps the cards packed at the top when the window is taller than they
    // are.
    rows->addStretch(1);
    // Stretch factor 1 gives the scroll area all the height left below the header.
    column->addWidget(chalkScrollArea(content, this, ScrollGround::Window), 1);

    // Also refreshes the administrator queue counts the card shows.
    QTimer::singleShot(0, this, [&permissions] { permissions.checkPermissions(); });
}

KELVARA_SCREEN(SidebarItem::permissions, SetupModel,
               [](const ScreenContext& c, SetupModel& setup) { return new SetupScreen(c, setup); });

} // namespace kelvara
