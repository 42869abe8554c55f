#include "KelvaraApp/Shell/OnboardingPresenter.hpp"

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/SetupModel.hpp"

#include <QPointer>
#include <QTimer>

namespace kelvara {

namespace {

OnboardingMaker& maker() {
    static OnboardingMaker registered;
    return registered;
}

void presentIfAsked(QWidget* window, AppModel& model, Workspace& workspace) {
    if (!model.setupModel().showOnboarding() || !maker() || onboardingSheet(window) != nullptr) {
        return;
    }
    QDialog* sheet = maker()(model, workspace, window);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setObjectName(QStringLiteral("onboardingSheet"));
    QPointer<SetupModel> alive(&model.setupModel());
    QObject::connect(sheet, &QDialog::finished, window, [alive] {
        if (alive && alive->showOnboarding()) {
            alive->setShowOnboarding(false);
        }
    });
    sheet->open();
    // Over the middle of the window whatever the desktop's own placement (none under a bare X server).
    const QRect frame = window->window()->geometry();
    sheet->move(frame.center() - QPoint(sheet->width() / 2, sheet->height() / 2));
}

} // namespace

bool registerOnboarding(OnboardingMaker made) {
    maker() = std::move(made);
    return true;
}

QDialog* onboardingSheet(QWidget* window) {
    auto* sheet = window->findChild<QDialog*>(QStringLiteral("onboardingSheet"), Qt::FindDirectChildrenOnly);
    return sheet != nullptr && sheet->isVisible() ? sheet : nullptr;
}

void presentOnboardingWhenAsked(QWidget* window, AppModel& model, Workspace& workspace) {
    QObject::connect(&model.setupModel(), &SetupModel::showOnboardingChanged, window,
                     [window, &model, &workspace] { presentIfAsked(window, model, workspace); });
    // After the window is on screen, so the sheet has a window to sit on.
    QTimer::singleShot(0, window, [window, &model, &workspace] { presentIfAsked(window, model, workspace); });
}

} // namespace kelvara
