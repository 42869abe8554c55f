// Undo & History at size: a home with many small quarantine sessions and one very large one, the screen
// opened offscreen over the app's model, and the GUI thread's time and the resident memory it takes to
// open the screen and to open the large session. The sessions are read on the thread pool; the GUI
// thread's share is publishing them and the list that follows, so every step runs until what it started
// has been published and, for a visit, until its entrance has played out (every frame it paints is
// counted), the GUI thread asleep in the event loop meanwhile.
//
//   undo_history_bench [--sessions N] [--entries N] [--no-motion] [--window] [--keep] [--home DIR]
//
// Defaults: 5,000 one-entry sessions and one session of 100,000 entries, in a home under the temporary
// folder that is removed afterwards (kept with --keep). Only the records are written, as the quarantine
// writes them; no item needs to exist for the list. --home DIR measures over a home an earlier run kept
// instead of writing one, and leaves it as it was. --window opens the screen as the app does, from its
// main window (in the app's style, once the window has drawn its first section) instead of on its own.
#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/CleanupModel.hpp"
#include "KelvaraApp/Model/SetupModel.hpp"
#include "KelvaraApp/Platform/DesktopWorkspace.hpp"
#include "KelvaraApp/Screens/Cleanup/SessionListModel.hpp"
#include "KelvaraApp/Screens/Cleanup/UndoHistoryScreen.hpp"
#include "KelvaraApp/Shell/MainWindow.hpp"
#include "KelvaraApp/Style/Motion.hpp"
#include "KelvaraApp/Style/Widgets/ChalkStyle.hpp"

#include "VoradezEdad/Core/Paths.hpp"
#include "VoradezEdad/Removal/Quarantine.hpp"

#include <QAbstractAnimation>
#include <QApplication>
#include <QEventLoop>
#include <QFuture>
#include <QTimer>
#include <QTreeView>

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace std::chrono_literals;

// CPU time of the calling thread, in milliseconds.
double threadMs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double wallMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Resident memory of this process, in MiB.
double residentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
        }
    }
    return 0;
}

struct Span {
    double cpu = 0;
    double wall = 0;
};

// Lets the event loop run, asleep between events, until `done` holds.
template <class Done>
void runUntil(Done done) {
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    QCoreApplication::processEvents();
}

template <class Work>
Span measure(Work work) {
    const double cpu = threadMs();
    const double wall = wallMs();
    work();
    return {threadMs() - cpu, wallMs() - wall};
}

// Where a kept home names its large session.
constexpr const char* bigSessionFile = "big-session";

void makeQuarantine(const vz::Paths& paths, int sessions, int entries, std::string& bigID) {
    vz::Quarantine store(paths);
    const vz::Date now = std::chrono::system_clock::now();
    for (int i = 0; i < sessions; ++i) {
        auto session = store.beginSession(vz::TriggerSource::manual(), 7, now - std::chrono::minutes(i + 1));
        session.entries.push_back({paths.home + "/Downloads/old-" + std::to_string(i) + ".dmg",
                                   "1-old-" + std::to_string(i) + ".dmg", 4096,
                                   vz::CleanCategory::oldDownloads, false});
        store.save(session);
    }
    auto big = store.beginSession(vz::TriggerSource::schedule("Nightly"), 7, now);
    big.entries.reserve(static_cast<std::size_t>(entries));
    for (int i = 0; i < entries; ++i) {
        const std::string name = "cache-" + std::to_string(i) + ".db";
        big.entries.push_back({paths.home + "/Library/Caches/com.example.app/" + name,
                               std::to_string(i + 1) + "-" + name, 1000 + i, vz::CleanCategory::userCaches,
                               false});
    }
    store.save(big);
    bigID = big.id;
    std::ofstream(paths.home + "/" + bigSessionFile) << bigID;
}

} // namespace

int main(int argc, char** argv) {
    int sessions = 5000;
    int entries = 100000;
    bool keep = false;
    std::string kept; // a home an earlier run kept
    bool motion = true;
    bool inWindow = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sessions") == 0 && i + 1 < argc) {
            sessions = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--entries") == 0 && i + 1 < argc) {
            entries = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--keep") == 0) {
            keep = true;
        } else if (std::strcmp(argv[i], "--home") == 0 && i + 1 < argc) {
            kept = argv[++i];
        } else if (std::strcmp(argv[i], "--no-motion") == 0) {
            motion = false;
        } else if (std::strcmp(argv[i], "--window") == 0) {
            inWindow = true;
        } else {
            std::fprintf(stderr,
                         "usage: undo_history_bench [--sessions N] [--entries N] [--no-motion] [--window] "
                         "[--keep] [--home DIR]\n");
            return 2;
        }
    }
    if (!std::getenv("QT_QPA_PLATFORM")) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }

    char made[] = "/tmp/undo-history-bench-XXXXXX";
    std::string bigID;
    if (!kept.empty()) {
        keep = true;
        std::ifstream(kept + "/" + bigSessionFile) >> bigID;
        if (bigID.empty()) {
            std::fprintf(stderr, "%s is not a home this bench kept\n", kept.c_str());
            return 1;
        }
        std::printf("home %s, as an earlier run wrote it\n", kept.c_str());
    } else if (!::mkdtemp(made)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string folder = kept.empty() ? std::string(made) : kept;
    const vz::Paths paths{folder};
    if (kept.empty()) {
        const double writing = measure([&] { makeQuarantine(paths, sessions, entries, bigID); }).wall;
        std::printf("home %s: %d sessions of 1 entry and one of %d entries, written in %.2f s\n",
                    folder.c_str(), sessions, entries, writing / 1000);
    }

    QApplication app(argc, argv);
    // The screen's entrance (its title drawn in, its rows appearing) paints frames while the reread runs;
    // without it the figures are the list's own work.
    kelvara::Motion::setEnabled(motion);
    // The model reads the quarantine as the app does at start.
    Span start;
    std::unique_ptr<kelvara::AppModel> model;
    int published = 0; // the sessions published so far
    start = measure([&] {
        model = std::make_unique<kelvara::AppModel>(paths, folder);
        QObject::connect(model.get(), &kelvara::AppModel::sessionsChanged, [&] { ++published; });
        runUntil([&] { return published >= 1; });
    });
    std::printf("model start until the sessions are published: %.1f ms GUI-thread CPU, %.1f ms wall\n",
                start.cpu, start.wall);
    const Span reread = measure([&] {
        const QFuture<void> read = model->refreshSafety();
        runUntil([&] { return read.isFinished(); });
    });
    std::printf(
        "one reread of the sessions and the log (refreshSafety), read on the pool: %.1f ms GUI-thread "
        "CPU, %.1f ms wall\n",
        reread.cpu, reread.wall);

    // In the window, as the app opens it: the window shown on its first section and settled first.
    std::unique_ptr<kelvara::DesktopWorkspace> workspace;
    std::unique_ptr<kelvara::MainWindow> window;
    if (inWindow) {
        kelvara::ChalkStyle::apply();
        workspace = std::make_unique<kelvara::DesktopWorkspace>();
        model->setWorkspace(workspace.get());
        model->setupModel().setShowOnboarding(false);
        window = std::make_unique<kelvara::MainWindow>(*model, *workspace);
        window->resize(1280, 800);
        window->show();
        const double shown = wallMs();
        QTimer tick;
        tick.start(50);
        runUntil([&] { return wallMs() - shown >= 2000; });
    }

    // The screen rereads the quarantine on every visit; a visit ends when that reread is shown and the
    // entrance has played out: no animation of the screen running a second after it was shown (the
    // longest, the title's underline, starts 0.1 s after the screen shows and takes 0.55 s).
    kelvara::UndoHistoryScreen* screen = nullptr;
    double publishedAfter = 0; // ms from the screen's making to the reread shown
    const auto openScreen = [&] {
        const int shownBefore = published;
        const double made = wallMs();
        if (window) {
            const QFuture<void> opened = model->open(kelvara::SidebarItem::quarantine);
            screen = qobject_cast<kelvara::UndoHistoryScreen*>(window->screen());
            runUntil([&] { return opened.isFinished(); });
        } else {
            screen = new kelvara::UndoHistoryScreen(model.get(), &model->cleanupModel());
            screen->resize(1000, 720);
            screen->show();
        }
        runUntil([&] { return published > shownBefore; });
        publishedAfter = wallMs() - made;
        // The screen's animations are made with its widgets.
        const auto animations = screen->findChildren<QAbstractAnimation*>();
        const auto settled = [&] {
            for (const auto* animation : animations) {
                if (animation->state() != QAbstractAnimation::Stopped) {
                    return false;
                }
            }
            return wallMs() - made >= 1000;
        };
        // Asleep between events; a slow tick makes sure the loop wakes to see the second pass.
        QTimer tick;
        tick.start(50);
        runUntil(settled);
    };
    const double before = residentMiB();
    const Span open = measure(openScreen);
    const double openPublished = publishedAfter;
    const double opened = residentMiB();
    const int listed = screen->sessionModel()->rowCount();

    QTreeView* list = screen->sessionsList();
    const QModelIndex big = screen->sessionModel()->sessionIndex(bigID);
    const Span expand = measure([&] {
        list->expand(big);
        list->scrollTo(big, QAbstractItemView::PositionAtTop);
        QCoreApplication::processEvents();
    });
    const double expanded = residentMiB();
    const int shown = screen->sessionModel()->rowCount(big);

    // Scrolling through the large session: each page to the end of what is listed fetches the next batch.
    const Span scroll = measure([&] {
        for (int page = 0; page < 20; ++page) {
            list->scrollToBottom();
            QCoreApplication::processEvents();
        }
    });
    const int scrolled = screen->sessionModel()->rowCount(big);
    const double after = residentMiB();

    std::printf("open the screen until its reread is shown and its entrance is over: %.1f ms GUI-thread CPU, "
                "%.1f ms wall (reread shown after %.1f ms); %d of %zu sessions listed; +%.1f MiB resident\n",
                open.cpu, open.wall, openPublished, listed, model->sessions().size(), opened - before);
    std::printf("expand the %zu-entry session: %.1f ms GUI-thread CPU, %.1f ms wall; %d entries listed; "
                "+%.1f MiB resident\n",
                screen->sessionModel()->session(big)->entries.size(), expand.cpu, expand.wall, shown,
                expanded - opened);
    std::printf("20 scrolls to the end: %.1f ms CPU, %.1f ms wall; %d entries listed\n", scroll.cpu,
                scroll.wall, scrolled);
    std::printf("resident memory: %.1f MiB before the screen, %.1f MiB after (+%.1f MiB)\n", before, after,
                after - before);

    // A later visit, as in the app once its window has drawn: fonts, symbols and styles are loaded.
    if (window) {
        const QFuture<void> away = model->open(kelvara::SidebarItem::smartCare);
        runUntil([&] { return away.isFinished(); });
        const double left = wallMs();
        QTimer tick;
        tick.start(50);
        runUntil([&] { return wallMs() - left >= 1000; });
    } else {
        delete screen;
    }
    QCoreApplication::processEvents();
    const double left = residentMiB();
    const Span again = measure(openScreen);
    std::printf("open the screen again (a later visit): %.1f ms GUI-thread CPU, %.1f ms wall (reread shown "
                "after %.1f ms); +%.1f MiB resident\n",
                again.cpu, again.wall, publishedAfter, residentMiB() - left);

    if (window) {
        window.reset();
    } else {
        delete screen;
    }
    model.reset();
    if (!keep) {
        std::filesystem::remove_all(folder);
    }
    return 0;
}
