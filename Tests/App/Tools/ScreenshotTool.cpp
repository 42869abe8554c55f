// Test-only tool: shows the real main window at 1280 × 800 over the home in $HOME and writes one picture per
// section, <folder>/<section raw value>.png, after the section's loading has settled. With --check it
// only verifies such a folder: every picture present, at the window's size, and not one flat colour.
//
// Usage: kelvara-screenshots OUTPUT_FOLDER | kelvara-screenshots --check FOLDER

#include "App/Support/RecordingWorkspace.hpp"
#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Shell/MainWindow.hpp"
#include "KelvaraApp/Style/Motion.hpp"
#include "VoradezEdad/Core/Shell.hpp"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>

#include <cstdlib>
#include <iostream>

using namespace kelvara;

namespace {

const QSize windowSize(1280, 800);

void settle(const AppModel& model) {
    QElapsedTimer clock;
    clock.start();
    // A section's loading on a small fixture home takes moments; the cap keeps a stuck one from hanging CI.
    while (clock.elapsed() < 60000 && (!model.ops().empty() || !model.scanningCategories().empty())) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    QElapsedTimer pause;
    pause.start();
    while (pause.elapsed() < 150) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

bool isFlat(const QImage& image) {
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 3) {
        for (int x = 0; x < image.width(); x += 3) {
            if (image.pixel(x, y) != first) {
                return false;
            }
        }
    }
    return true;
}

int check(const QString& folder) {
    int problems = 0;
    for (SidebarItem item : allSidebarItems) {
        const QString path = folder + QLatin1Char('/') + QString::fromStdString(rawValue(item)) + ".png";
        const QImage image(path);
        if (image.isNull()) {
            std::cerr << "missing or unreadable: " << path.toStdString() << "\n";
        } else if (image.size() != windowSize) {
            std::cerr << path.toStdString() << " is " << image.width() << " x " << image.height()
                      << ", not 1280 x 800\n";
        } else if (isFlat(image)) {
            std::cerr << path.toStdString() << " is one flat colour\n";
        } else {
            continue;
        }
        ++problems;
    }
    std::cout << allSidebarItems.size() << " screenshots checked, " << problems << " problems\n";
    return problems == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    vz::Shell::useSearchFoldersForTesting(std::getenv("KELVARA_TEST_TOOL_FOLDERS"));
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() == 3 && args[1] == "--check") {
        return check(args[2]);
    }
    if (args.size() != 2) {
        std::cerr << "usage: kelvara-screenshots OUTPUT_FOLDER | kelvara-screenshots --check FOLDER\n";
        return 2;
    }
    const QString folder = args[1];
    QDir().mkpath(folder);
    Motion::setEnabled(false);

    test::RecordingWorkspace workspace;
    AppModel model;
    model.setWorkspace(&workspace);
    MainWindow window(model, workspace);
    window.resize(windowSize);
    window.show();
    settle(model);
    for (SidebarItem item : allSidebarItems) {
        model.open(item);
        settle(model);
        const QString path = folder + QLatin1Char('/') + QString::fromStdString(rawValue(item)) + ".png";
        if (!window.grab().toImage().save(path)) {
            std::cerr << "could not write " << path.toStdString() << "\n";
            return 1;
        }
    }
    return check(folder);
}
