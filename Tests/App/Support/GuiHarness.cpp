/*
 * Supplies the shared GUI fixture and its helpers. GuiTest builds the model and window lazily and
 * tears them down in reverse order. The finders walk widget trees and item models for text a user
 * would see. The click helpers send QTest mouse events at computed centres, and the waits spin the
 * event loop until the model has no running operations and no categories being scanned. The
 * constructor points the shared privileged session at the fixture home and turns motion off; the
 * destructor undoes both.
 */
#include "App/Support/GuiHarness.hpp"

#include "KelvaraApp/Model/CleanupModel.hpp"
#include "KelvaraApp/Model/SetupModel.hpp"
#include "KelvaraApp/Style/Motion.hpp"
#include "VoradezEdad/Core/PrivilegedSession.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

namespace kelvara::test {

GuiTest::GuiTest() {
    // Grabs show the settled picture: no entrance or underline mid-way.
    Motion::setEnabled(false);
    vz::PrivilegedSession::Options options;
    options.home = home.paths().home;
    vz::PrivilegedSession::shared().setOptionsForTesting(options);
}

GuiTest::~GuiTest() {
    // The order is window, then drained events, then model: the window is built over the model, so
    // the model has to outlive the window and whatever events it left queued.
    window_.reset();
    drainEvents();
    model_.reset();
    vz::PrivilegedSession::shared().setOptionsForTesting({});
    Motion::setEnabled(true);
}

AppModel& GuiTest::model() {
    // model() and window() share this one lazily made model, so a test that asks only for the
    // model never creates a window.
    if (!model_) {
        model_ = makeModel();
        model_->setWorkspace(&workspace);
    }
    return *model_;
}

MainWindow& GuiTest::window() {
    if (!window_) {
        if (!presentsOnboarding) {
            model().setupModel().setShowOnboarding(false);
        }
        window_ = std::make_unique<MainWindow>(model(), workspace);
        window_->resize(1280, 800);
        window_->show();
        QApplication::setActiveWindow(window_.get());
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    }
    return *window_;
}

QWidget* findByText(QWidget* root, const QString& text) {
    if (root == nullptr) {
        return nullptr;
    }
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        // isVisibleTo(root) judges visibility relative to root, so matches are found even before
        // root's window is shown. Only labels and buttons supply shown text; any other widget can
        // match by accessible name alone.
        if (!widget->isVisibleTo(root)) {
            continue;
        }
        QString shown;
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            shown = label->text();
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            shown = button->text();
        }
        if (shown == text || widget->accessibleName() == text) {
            return widget;
        }
    }
    return nullptr;
}

bool inSight(const QWidget* widget) {
    QRect shown = widget->rect();
    const QWidget* at = widget;
    // Moves the rectangle into each parent's coordinates and clips it to that parent, up to the
    // window. For example, a 100×20 widget at y=290 in a 300-high viewport keeps 10 rows, so its
    // size no longer equals the widget's and the result is false.
    for (; !at->isWindow(); at = at->parentWidget()) {
        shown = shown.translated(at->pos()).intersected(at->parentWidget()->rect());
    }
    return shown.size() == widget->size();
}

QModelIndex findRow(QAbstractItemView* view, const QString& text) {
    QAbstractItemModel* rows = view ? view->model() : nullptr;
    if (rows == nullptr) {
        return {};
    }
    // Searches only column 0 of top-level rows, and the first match wins.
    for (int row = 0; row < rows->rowCount(); ++row) {
        const QModelIndex index = rows->index(row, 0);
        if (index.data(Qt::DisplayRole).toString() == text ||
            index.data(Qt::AccessibleTextRole).toString() == text) {
            return index;
        }
    }
    return {};
}

void click(QWidget* widget) {
    if (widget != nullptr) {
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }
}

void clickStep(Stepper* stepper, int direction) {
    if (stepper != nullptr) {
        QTest::mouseClick(stepper, Qt::LeftButton, {}, stepper->stepButton(direction).center());
    }
}

void clickRow(QAbstractItemView* view, const QModelIndex& index) {
    // Scrolling comes first because a row scrolled out of view has a visualRect outside the
    // viewport, and the click would miss it.
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
}

namespace {
bool idle(const AppModel& model) {
    return model.ops().empty() && model.cleanupModel().scanningCategories().empty();
}
} // namespace

bool waitUntilIdle(const AppModel& model) {
    return processUntil([&] { return idle(model); });
}

bool clickAndAwaitScan(QWidget* button, const ScanResults& results, const AppModel& model) {
    // The spy exists before the click, so a store that the click sets off is counted and an
    // earlier scan's store is not.
    QSignalSpy stored(&results, &ScanResults::resultsChanged);
    click(button);
    return processUntil(
        [&] { return !stored.isEmpty() && results.scanningCategories().empty() && idle(model); });
}

QImage saveGrab(QWidget* widget, const QString& name) {
    const QImage image = widget->grab().toImage();
    // Beside the screenshot tool's pictures, not among them: a test's grab of a fixture of its own must not
    // replace the tool's picture of the same screen.
    const QString folder = QStringLiteral(KELVARA_SCREENSHOT_DIR) + QStringLiteral("/tests");
    // mkpath comes first because QImage::save does not create missing folders.
    QDir().mkpath(folder);
    image.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    return image;
}

} // namespace kelvara::test
