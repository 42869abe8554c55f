// Measures how long the window's thread stops answering while the app works on a home that has lived for
// years: the real main window (offscreen) over a generated home of N files, a 60 MB activity log, a 30 MB
// Shredder history and 5,000 quarantined items in 50 sessions, with `launchctl`, `ps` and `osascript`
// answering only after 10 s. It opens every section, runs a scan of every category, Smart Care and a
// clean of 5,000 items, and prints the longest gap between two turns of the event loop and the 99th
// percentile of the gaps.
//
//   ui_stall_bench [--files N] [--category-items N] [--shredder-only | --flooding-ps]
//
// --files N (default 1,000,000) sizes the home made by `make_sample_home` (built beside this program).
// --category-items N adds N cache folders to one category (User Caches), for the list at scale.
// --shredder-only opens the Shredder five times (from the terms page) instead of the whole tour.
// --flooding-ps shows Performance for 20 s while `ps` prints 60 MB of process lines, then 20 s while it
// prints 200 MB (more than the command runner reads), instead of the whole tour.
// The home is made under the temporary folder and removed afterwards. The last line printed is
// "longest stall <n> ms, p99 <n> ms".
#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/CleanupModel.hpp"
#include "KelvaraApp/Model/SidebarItem.hpp"
#include "KelvaraApp/Model/SmartCareModel.hpp"
#include "KelvaraApp/Platform/Workspace.hpp"
#include "KelvaraApp/Screens/Shared/ResultListModel.hpp"
#include "KelvaraApp/Shell/MainWindow.hpp"
#include "KelvaraApp/Style/Widgets/ChalkStyle.hpp"
#include "VoradezEdad/Core/Paths.hpp"
#include "VoradezEdad/Core/Shell.hpp"
#include "VoradezEdad/Removal/AuditLog.hpp"
#include "VoradezEdad/Removal/Quarantine.hpp"
#include "VoradezEdad/Scanning/ScanEngine.hpp"
#include "VoradezEdad/Shredder/ShredderHistory.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QIcon>
#include <QTimer>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

using namespace kelvara;
namespace fs = std::filesystem;

namespace {

// A workspace that opens nothing: the bench only watches the window.
class QuietWorkspace final : public Workspace {
public:
    void reveal(const QStringList&) override {}
    bool openUrl(const QUrl&) override { return true; }
    bool openFile(const QString&) override { return true; }
    QIcon icon(const QString&) const override { return {}; }
    std::optional<RunningApp> runningApplication(qint64) const override { return std::nullopt; }
    bool startNewInstance(const QStringList&) override { return false; }
    std::optional<QString> chooseFolder(const ChooseRequest&) override { return std::nullopt; }
    std::optional<QString> chooseFile(const ChooseRequest&) override { return std::nullopt; }
};

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

void writeFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Tools that answer, but only after 10 s.
std::string makeSlowTools(const std::string& root) {
    const std::string folder = root + "/tools";
    for (const char* tool : {"launchctl", "ps", "osascript"}) {
        writeFile(folder + "/" + tool, "#!/bin/sh\nsleep 10\nexit 0\n");
        fs::permissions(folder + "/" + tool, fs::perms::owner_all);
    }
    return folder;
}

// A `ps` in `folder` that prints `bytes` of process lines, each one a process of its own.
void makeFloodingPs(const std::string& folder, long bytes) {
    writeFile(folder + "/ps",
              "#!/bin/sh\nexec awk 'BEGIN { for (i = 0; n < " + std::to_string(bytes) +
                  "; i++) { line = sprintf(\"%6d %5.1f %9d bench "
                  "/Applications/App%d.app/Contents/MacOS/App%d\\n\", "
                  "1000 + i, (i % 997) / 10, (i * 7919) % 3000000, i, i); printf \"%s\", line; "
                  "n += length(line) } }'\n");
    fs::permissions(folder + "/ps", fs::perms::owner_all);
}

void fillActivityLog(const vz::Paths& paths, std::int64_t bytes) {
    vz::AuditLog log(paths);
    std::int64_t written = 0;
    std::int64_t n = 0;
    while (written < bytes) {
        std::vector<vz::AuditEntry> batch;
        for (int k = 0; k < 5000; ++k, ++n) {
            batch.push_back(vz::AuditEntry::make(
                "quarantine", paths.home + "/Library/Caches/com.example.app" + std::to_string(n) + "/blob",
                4096 + n % 100000, vz::CleanCategory::userCaches, vz::TriggerSource::manual(), true));
        }
        written += static_cast<std::int64_t>(nlohmann::json(batch.front()).dump().size() + 1) * 5000;
        log.write(batch);
    }
}

void fillShredderHistory(const vz::Paths& paths, std::int64_t bytes) {
    const vz::ShredHistory history(paths);
    fs::create_directories(fs::path(history.url()).parent_path());
    std::ofstream out(history.url(), std::ios::binary | std::ios::app);
    const auto now = std::chrono::system_clock::now();
    std::int64_t written = 0;
    for (std::int64_t n = 0; written < bytes; ++n) {
        vz::ShredEvent event;
        event.id = "4F0C7C9E-0000-4000-8000-" + std::to_string(100000000000 + n);
        event.date = now - std::chrono::minutes(n);
        event.path = paths.home + "/Downloads/report (" + std::to_string(n) + ").pdf";
        event.rule = n % 2 ? "duplicates" : "installers";
        event.reason = "Identical to ~/Downloads/report.pdf";
        event.size = 250000 + n % 1000;
        event.restorable = false;
        const std::string line = nlohmann::json(event).dump() + "\n";
        out << line;
        written += static_cast<std::int64_t>(line.size());
    }
}

void fillQuarantine(const vz::Paths& paths, int sessions, int perSession) {
    vz::Quarantine quarantine(paths);
    const std::string folder = paths.home + "/Downloads/quarantined";
    fs::create_directories(folder);
    for (int s = 0; s < sessions; ++s) {
        auto session = quarantine.beginSession(vz::TriggerSource::manual(), 30,
                                               std::chrono::system_clock::now() - std::chrono::hours(s));
        for (int k = 0; k < perSession; ++k) {
            const std::string path = folder + "/old-" + std::to_string(s) + "-" + std::to_string(k) + ".dmg";
            writeFile(path, "old download\n");
            quarantine.add(path, 13, vz::CleanCategory::oldDownloads, session);
        }
    }
}

// Cache folders the scan offers: 64 KiB of blocks each (allocated, nothing written) and two days old.
void addCacheFolders(const std::string& home, int count) {
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
    for (int k = 0; k < count; ++k) {
        const std::string folder = home + "/Library/Caches/com.bench.many" + std::to_string(k);
        fs::create_directories(folder);
        const std::string file = folder + "/cache.db";
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            if (::posix_fallocate(fd, 0, 65'536) != 0) {
                (void)::ftruncate(fd, 65'536);
            }
            ::close(fd);
        }
        std::error_code ignored;
        fs::last_write_time(file, old, ignored);
        fs::last_write_time(folder, old, ignored);
    }
}

// Ticks of a precise 1 ms timer: the gaps between them are how long the thread did not come back.
class StallMeter {
public:
    StallMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            if (last_ >= 0) {
                gaps_.push_back(static_cast<double>(now - last_) / 1e6);
            }
            last_ = now;
        });
    }
    // From the moment the window was shown: the wait for its first frame counts as the first gap.
    void start() {
        clock_.start();
        last_ = 0;
        timer_.start();
    }
    double longest() const { return gaps_.empty() ? 0 : *std::max_element(gaps_.begin(), gaps_.end()); }
    double percentile(double p) const {
        if (gaps_.empty()) {
            return 0;
        }
        std::vector<double> sorted = gaps_;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * sorted.size()))];
    }
    // The longest gap since `mark` (an index into the gaps).
    double longestSince(std::size_t mark) const {
        return mark >= gaps_.size() ? 0 : *std::max_element(gaps_.begin() + mark, gaps_.end());
    }
    std::size_t mark() const { return gaps_.size(); }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = -1;
    std::vector<double> gaps_;
};

template <class T>
void wait(const QFuture<T>& future) {
    QFutureWatcher<T> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    if (!future.isFinished()) {
        loop.exec();
    }
}

void settle(std::chrono::milliseconds time) {
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

long residentMegabytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// Resident memory now, not at its peak.
long residentNowMegabytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

} // namespace

int main(int argc, char** argv) {
    long files = 1000000;
    int categoryItems = 0;
    bool shredderOnly = false;
    bool floodingPs = false;
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--shredder-only") == 0) {
            shredderOnly = true;
        } else if (std::strcmp(argv[k], "--flooding-ps") == 0) {
            floodingPs = true;
        } else if (k + 1 < argc && std::strcmp(argv[k], "--files") == 0) {
            files = std::strtol(argv[++k], nullptr, 10);
        } else if (k + 1 < argc && std::strcmp(argv[k], "--category-items") == 0) {
            categoryItems = std::atoi(argv[++k]);
        }
    }
    const std::string self = fs::canonical("/proc/self/exe").parent_path().string();
    const std::string root =
        (fs::temp_directory_path() / ("ui-stall-bench-" + std::to_string(::getpid()))).string();
    fs::create_directories(root);
    const std::string home = root + "/home";

    std::printf("making a home of %ld files under %s\n", files, root.c_str());
    std::fflush(stdout);
    run(shellQuoted(self + "/make_sample_home") + " " + shellQuoted(home) + " " + std::to_string(files));
    const vz::Paths paths = vz::Paths(home);
    paths.ensureSupportDirs();
    if (categoryItems > 0) {
        addCacheFolders(home, categoryItems);
    }
    fillActivityLog(paths, 60'000'000);
    fillShredderHistory(paths, 30'000'000);
    fillQuarantine(paths, 50, 100);
    const std::string tools = makeSlowTools(root);
    vz::Shell::setSearchFoldersForTesting(std::vector<std::string>{tools, "/usr/bin", "/bin"});

    // The scan the agent runs, on its own, warm as the app's will be: the yardstick of the app's scan. In a
    // child process, so the app's memory figures are its own.
    if (categoryItems > 0 && ::fork() == 0) {
        const auto& all = vz::allCleanCategories();
        const std::set<vz::CleanCategory> every(all.begin(), all.end());
        for (int round = 0; round < 2; ++round) {
            QElapsedTimer clock;
            clock.start();
            const vz::AppConfig defaults;
            const auto found = vz::ScanEngine(paths, defaults).scan(every);
            std::size_t items = 0;
            for (const auto& result : found) {
                items += result.items.size();
            }
            std::printf("%-34s %8.1f s (%zu items)\n", round == 0 ? "engine scan, cold" : "engine scan, warm",
                        clock.elapsed() / 1000.0, items);
        }
        std::fflush(stdout);
        std::_Exit(0);
    }
    if (categoryItems > 0) {
        int status = 0;
        ::waitpid(-1, &status, 0);
    }

    if (!std::getenv("QT_QPA_PLATFORM")) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    int exitCode = 0;
    {
        QApplication app(argc, argv);
        ChalkStyle::apply();
        QuietWorkspace workspace;
        AppModel model(paths, self);
        model.setWorkspace(&workspace);
        MainWindow window(model, workspace);
        window.resize(1280, 800);
        window.show();

        StallMeter meter;
        meter.start();
        auto step = [&](const char* what, auto&& body) {
            const std::size_t mark = meter.mark();
            QElapsedTimer clock;
            clock.start();
            body();
            // Resident now, and the highest so far: a step that builds a list beside the one shown peaks
            // above what stays.
            std::printf("%-34s %8.1f s, longest stall %7.1f ms, resident %4ld MB (peak %4ld MB)\n", what,
                        clock.elapsed() / 1000.0, meter.longestSince(mark), residentNowMegabytes(),
                        residentMegabytes());
            std::fflush(stdout);
        };

        step("start", [&] { settle(std::chrono::milliseconds(500)); });
        const auto tour = [&] {
            for (const SidebarItem item : allSidebarItems) {
                step(("open " + rawValue(item)).c_str(), [&] {
                    wait(model.open(item));
                    settle(std::chrono::milliseconds(100));
                });
            }
            step("open systemJunk", [&] { wait(model.open(SidebarItem::systemJunk)); });
            step("scan every category",
                 [&] { wait(model.cleanupModel().scan(vz::allCleanCategories(), /*autoSelectSafe=*/true)); });
            step("open smartCare", [&] { wait(model.open(SidebarItem::smartCare)); });
            step("Smart Care", [&] { wait(model.smartCareModel().runSmartCare()); });
            step("open systemJunk", [&] { wait(model.open(SidebarItem::systemJunk)); });
            ResultListModel* list = nullptr;
            for (auto* candidate : window.findChildren<ResultListModel*>()) {
                if (candidate->categoryIndex(vz::CleanCategory::userCaches).isValid()) {
                    list = candidate;
                }
            }
            if (categoryItems > 0 && list != nullptr) {
                // What the list's checkboxes and the filter field do, one at a time, each given a frame to
                // paint.
                const auto header = [&] {
                    return list->categoryIndex(vz::CleanCategory::userCaches);
                };
                const auto tick = [&](const QModelIndex& index, Qt::CheckState state) {
                    list->setData(index, state, Qt::CheckStateRole);
                    settle(std::chrono::milliseconds(50));
                };
                step("tick one item", [&] { tick(list->index(0, 0, header()), Qt::Checked); });
                step("untick it", [&] { tick(list->index(0, 0, header()), Qt::Unchecked); });
                step("tick User Caches", [&] { tick(header(), Qt::Checked); });
                step("untick User Caches", [&] { tick(header(), Qt::Unchecked); });
                step("filter \"many19\"", [&] {
                    list->setFilter("many19");
                    settle(std::chrono::milliseconds(50));
                });
                step("clear the filter", [&] {
                    list->setFilter("");
                    settle(std::chrono::milliseconds(50));
                });
                step("tick User Caches", [&] { tick(header(), Qt::Checked); });
                // As the Clean button does: the plan is worked out, taken into the confirmation, and its
                // items go to the clean.
                std::vector<vz::ScanItem> planned;
                step("plan the clean of User Caches", [&] {
                    auto plan = model.cleanupModel().planSelected({vz::CleanCategory::userCaches});
                    wait(plan);
                    planned = plan.takeResult().items;
                });
                step("clean User Caches", [&] {
                    wait(model.cleanupModel().clean(std::move(planned), vz::TriggerSource::manual()));
                });
            }
            step("clean 5,000 items", [&] {
                std::vector<vz::ScanItem> items = model.cleanupModel().items(vz::allCleanCategories());
                items.erase(
                    std::remove_if(items.begin(), items.end(),
                                   [](const vz::ScanItem& item) { return item.risk != vz::Risk::safe; }),
                    items.end());
                items.resize(std::min<std::size_t>(items.size(), 5000));
                wait(model.cleanupModel().clean(items, vz::TriggerSource::manual()));
            });
            step("settle", [&] { settle(std::chrono::milliseconds(1000)); });
        };
        if (shredderOnly) {
            for (int visit = 0; visit < 5; ++visit) {
                wait(model.open(SidebarItem::legal));
                settle(std::chrono::milliseconds(100));
                step("open shredder", [&] {
                    wait(model.open(SidebarItem::shredder));
                    settle(std::chrono::milliseconds(1000));
                });
            }
        } else if (floodingPs) {
            // The screen reads the list again every few seconds while it is shown.
            for (const long bytes : {60'000'000L, 200'000'000L}) {
                makeFloodingPs(tools, bytes);
                step(bytes > 100'000'000 ? "Performance, ps prints 200 MB" : "Performance, ps prints 60 MB",
                     [&] {
                         wait(model.open(SidebarItem::performance));
                         settle(std::chrono::seconds(20));
                     });
                wait(model.open(SidebarItem::smartCare));
            }
        } else {
            tour();
        }
        std::printf("resident memory peak %ld MB\n", residentMegabytes());
        std::printf("longest stall %.0f ms, p99 %.0f ms\n", meter.longest(), meter.percentile(0.99));
        std::fflush(stdout);
        exitCode = 0;
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return exitCode;
}
