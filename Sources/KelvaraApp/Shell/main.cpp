// The windowed program: one model for the life of the process, the main window over it, and the
// administrator session and the long work ended at quit, without waiting on what cannot stop.

#include "KelvaraApp/Model/AppLifecycle.hpp"
#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Platform/DesktopWorkspace.hpp"
#include "KelvaraApp/Shell/MainWindow.hpp"
#include "KelvaraApp/Shell/MenuBarExtra.hpp"
#include "KelvaraApp/Style/Widgets/ChalkStyle.hpp"
#include "VoradezEdad/Core/Paths.hpp"

#include <QApplication>

#include <cstdlib>
#include <memory>

int main(int argc, char** argv) {
#ifdef KELVARA_TEST_SEAMS
    // Builds with tests only: whole-program tests put their fake tools in front of the fixed tool folders.
    kelvara::useToolFoldersForTesting(std::getenv("KELVARA_TEST_TOOL_FOLDERS"));
#endif
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(vz::AppInfo::name));
    QApplication::setApplicationDisplayName(QString::fromUtf8(vz::AppInfo::name));
    kelvara::ChalkStyle::apply();
    kelvara::endSessionAtQuit(app);
    kelvara::stopWorkAtQuit(app);
    kelvara::quitOnTerminationSignals(app);

    kelvara::DesktopWorkspace workspace;
    kelvara::AppModel model;
    model.setWorkspace(&workspace);
    // The windows open on the settings as stored: they are made once the model has read them.
    std::unique_ptr<kelvara::MainWindow> window;
    std::unique_ptr<kelvara::MenuBarExtra> extra;
    model.started().then(&app, [&] {
        window = std::make_unique<kelvara::MainWindow>(model, workspace);
        window->resize(1280, 800);
        // Where the desktop has a tray, the app lives on in it when its window closes.
        extra = std::make_unique<kelvara::MenuBarExtra>(model, *window);
        if (kelvara::MenuBarExtra::available()) {
            extra->show();
        }
        window->show();
        window->raise();
        window->activateWindow();
    });
    return kelvara::leaveAfterQuit(QApplication::exec());
}
