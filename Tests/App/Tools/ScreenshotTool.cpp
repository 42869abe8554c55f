// Test-only tool: shows the real main window at 1280 × 800 over the home in $HOME and writes one picture per
// section, <folder>/<section raw value>.png, after the section's loading has settled. With --check it
// only verifies such a folder: every picture present, at the window's size, and not one flat colour.
//
// Usage: kelvara-screenshots OUTPUT_FOLDER | kelvara-screenshots --check FOLDER

#include "App/Support/RecordingWorkspace.hpp"
#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Shell/MainWindow.hpp"
#include "KelvaraApp/Shell/MenuBarView.hpp"
#include "KelvaraApp/Shell/OnboardingPresenter.hpp"
#include "KelvaraApp/Style/Motion.hpp"
#include "VoradezEdad/Core/Shell.hpp"
#include "VoradezEdad/Removal/QuickBoost.hpp"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>
#include <iostream>

using namespace kelvara;

namespace {

const QSize windowSize(1280, 800);
const QSize sheetSize(640, 720);

// Pictures beyond the sections: the onboarding sheet's two pages, the window with the Full Disk Access
// banner, Smart Care after a run and after a Quick Boost, and the menu-bar panel, each with the size it
// must have (a height of 0: only the width is fixed).
struct Extra {
    const char* name;
    QSize size;
};
const Extra extras[] = {
    {"onboarding", sheetSize},        {"onboarding-permissions", sheetSize}, {"banner", windowSize},
    {"smartCare-results", windowSize}, {"smartCare-boost", windowSize},     {"menuBar", QSize(MenuBarView::panelWidth, 0)}};

QPushButton* buttonNamed(QWidget* root, const QString& text) {
    for (QPushButton* button : root->findChildren<QPushButton*>()) {
        if (button->isVisible() && button->text() == text) {
            return button;
        }
    }
    return nullptr;
}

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
    std::vector<std::pair<QString, QSize>> expected;
    for (SidebarItem item : allSidebarItems) {
        expected.emplace_back(QString::fromStdString(rawValue(item)), windowSize);
    }
    for (const Extra& extra : extras) {
        expected.emplace_back(QString::fromUtf8(extra.name), extra.size);
    }
    for (const auto& [name, size] : expected) {
        const QString path = folder + QLatin1Char('/') + name + ".png";
        const QImage image(path);
        if (image.isNull()) {
            std::cerr << "missing or unreadable: " << path.toStdString() << "\n";
        } else if (size.height() == 0 ? image.width() != size.width() : image.size() != size) {
            std::cerr << path.toStdString() << " is " << image.width() << " x " << image.height() << ", not "
                      << size.width() << " x " << size.height() << "\n";
        } else if (isFlat(image)) {
            std::cerr << path.toStdString() << " is one flat colour\n";
        } else {
            continue;
        }
        ++problems;
    }
    std::cout << expected.size() << " screenshots checked, " << problems << " problems\n";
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
    const auto save = [&](QWidget* widget, const QString& name) {
        const QString path = folder + QLatin1Char('/') + name + ".png";
        if (!widget->grab().toImage().save(path)) {
            std::cerr << "could not write " << path.toStdString() << "\n";
            return false;
        }
        return true;
    };
    // The fixture home is fresh: the onboarding sheet sits over the window meanwhile (grabs of the window
    // do not show it).
    for (SidebarItem item : allSidebarItems) {
        model.open(item);
        settle(model);
        if (!save(&window, QString::fromStdString(rawValue(item)))) {
            return 1;
        }
    }
    QDialog* sheet = onboardingSheet(&window);
    if (sheet == nullptr) {
        std::cerr << "the onboarding sheet is not shown on a fresh home\n";
        return 1;
    }
    if (!save(sheet, "onboarding")) {
        return 1;
    }
    buttonNamed(sheet, "Set up")->click();
    settle(model);
    if (!save(sheet, "onboarding-permissions")) {
        return 1;
    }
    // Done with onboarding and still without Full Disk Access: the banner asks above every screen.
    buttonNamed(sheet, QStringLiteral("Start using %1").arg(QString::fromUtf8(vz::AppInfo::name)))->click();
    model.open(SidebarItem::smartCare);
    settle(model);
    if (!save(&window, "banner")) {
        return 1;
    }
    // The boost's pauses before its second reading are for real memory to settle; fake tools need none.
    vz::QuickBoost::setSleepForTesting([](std::chrono::milliseconds) {});
    model.runSmartCare();
    settle(model);
    if (!save(&window, "smartCare-results")) {
        return 1;
    }
    model.runBoost();
    settle(model);
    if (!save(&window, "smartCare-boost")) {
        return 1;
    }
    MenuBarView panel(model, [] {});
    panel.show();
    settle(model);
    if (!save(&panel, "menuBar")) {
        return 1;
    }
    return check(folder);
}
