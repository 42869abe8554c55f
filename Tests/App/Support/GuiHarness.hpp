#pragma once

// What every GUI test shares: the real main window over a model on a fixture home with fake tools,
// controls found by the text a user sees (or the accessible name a painted control carries), clicks and
// keys through QTest, waits on the model, and grabs saved under build/screenshots/.

#include "App/AppTestSupport.hpp"
#include "App/Support/RecordingWorkspace.hpp"
#include "KelvaraApp/Model/ScanResults.hpp"
#include "KelvaraApp/Shell/MainWindow.hpp"
#include "KelvaraApp/Style/Widgets/Stepper.hpp"

#include <QAbstractItemView>
#include <QImage>
#include <QWidget>

#include <memory>

namespace kelvara::test {

class GuiTest : public ModelTest {
protected:
    GuiTest();
    ~GuiTest() override;

    // The main window over a fresh model on the fixture home, shown at 1280 × 800; made once per test.
    MainWindow& window();
    AppModel& model();

    RecordingWorkspace workspace;
    // A fresh home asks for onboarding, and its window-modal sheet would take every click: it stays away
    // unless a test sets this before the window is made.
    bool presentsOnboarding = false;

private:
    std::unique_ptr<AppModel> model_;
    std::unique_ptr<MainWindow> window_;
};

// The visible widget under `root` whose shown text (a label's, a button's, a chalk title's) or accessible
// name is exactly `text`; null when there is none.
QWidget* findByText(QWidget* root, const QString& text);
template <class W>
W* findByText(QWidget* root, const QString& text) {
    return qobject_cast<W*>(findByText(root, text));
}
// Every visible widget of type W under `root`.
template <class W>
QList<W*> visibleWidgets(QWidget* root) {
    QList<W*> out;
    for (W* w : root->findChildren<W*>()) {
        if (w->isVisibleTo(root)) {
            out << w;
        }
    }
    return out;
}

// Whether the whole of `widget` is in sight: within every widget it lies in (a scroll area's viewport cuts
// off what is scrolled away), up to its window.
bool inSight(const QWidget* widget);

// The row of a list or table whose display or accessible text is `text` (invalid when none).
QModelIndex findRow(QAbstractItemView* view, const QString& text);

// A left click in the middle of the widget or of the row.
void click(QWidget* widget);
// Clicks the − (`direction` −1) or + (+1) button of a stepper.
void clickStep(Stepper* stepper, int direction);
void clickRow(QAbstractItemView* view, const QModelIndex& index);

// Runs the event loop until no operation runs and no category is being scanned.
bool waitUntilIdle(const AppModel& model);
// Clicks `button` and runs the event loop until a scan of `results` has been stored after the click and
// the model is idle. Idle alone may come before the scan the click asked for has started; the screens
// hear of stored results directly, so they show them by the time this returns.
bool clickAndAwaitScan(QWidget* button, const ScanResults& results, const AppModel& model);

// Grabs the widget, saves it as build/screenshots/tests/<name>.png and returns the image.
QImage saveGrab(QWidget* widget, const QString& name);

} // namespace kelvara::test
