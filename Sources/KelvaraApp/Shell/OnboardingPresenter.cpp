#include "KelvaraApp/Shell/OnboardingPresenter.hpp"

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/SetupModel.hpp"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <memory>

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
    QDialog* sheet = maker()(model, model.setupModel(), workspace, window);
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

// Runs its task once, in the event loop's turn after the window it watches first came on screen (or after
// half a second in any case).
class FirstFrameWatch : public QObject {
public:
    FirstFrameWatch(QWindow* handle, std::function<void()> next) : QObject(handle), next_(std::move(next)) {
        handle->installEventFilter(this);
        QTimer::singleShot(std::chrono::milliseconds(500), this, [this] { fire(); });
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Expose) {
            // The frame is painted while this event is handled; the task comes in the next turn. On a timer,
            // not a posted call: posted calls run ahead of the next turn's timers and input, so the frame and
            // the task would still be one wait.
            QTimer::singleShot(std::chrono::milliseconds(1), Qt::PreciseTimer, this, [this] { fire(); });
        }
        return false;
    }

private:
    void fire() {
        if (next_) {
            auto next = std::exchange(next_, nullptr);
            deleteLater();
            next();
        }
    }
    std::function<void()> next_;
};

// Runs `next` after `window`'s first frame, so that frame is shown before the sheet's own construction and
// paint: two short waits instead of one long one. At once when the window is not shown or already on screen.
void afterFirstFrame(QWidget* window, std::function<void()> next) {
    QWindow* const handle = window->window()->windowHandle();
    if (!window->isVisible() || handle == nullptr || handle->isExposed()) {
        next();
        return;
    }
    new FirstFrameWatch(handle, std::move(next));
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
    QPointer<QWidget> shown(window);
    QTimer::singleShot(0, window, [shown, &model, &workspace] {
        afterFirstFrame(shown, [shown, &model, &workspace] {
            if (shown) {
                presentIfAsked(shown, model, workspace);
            }
        });
    });
}

} // namespace kelvara
