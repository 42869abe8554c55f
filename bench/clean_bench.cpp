// Times a clean of many application cache folders, as the cleanup screen or a rule cleans
// `userCaches`: every folder is one path item, deleted for good, and the activity log gets its lines.
// Beside it the same tree removed folder by folder with std::filesystem::remove_all, as a yardstick.
//
//   clean_bench <folder> [--folders N] [--files N] [--rounds N]
//
// <folder> is made and removed; each round builds the tree afresh (N folders, default 20,000, each
// holding `--files` small files, default 3, one of them in a sub-folder) and prints its times; the
// medians come last.
#include "VoradezEdad/Core/AppConfig.hpp"
#include "VoradezEdad/Core/Models.hpp"
#include "VoradezEdad/Core/Paths.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"
#include "VoradezEdad/Removal/Cleaner.hpp"
#include "VoradezEdad/Removal/StepSettle.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void writeFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, "cached bytes\n", 13) != 13) {
        std::perror(path.c_str());
        std::exit(1);
    }
    ::close(fd);
}

// The cache folders, each with `files` files (the last one inside "data/").
std::vector<std::string> makeCaches(const std::string& caches, int folders, int files) {
    std::vector<std::string> made;
    made.reserve(static_cast<std::size_t>(folders));
    for (int i = 0; i < folders; ++i) {
        const std::string folder = caches + "/com.bench.app" + std::to_string(i);
        vz::AtomicFile::makeDirectories(folder + "/data");
        for (int f = 0; f < files; ++f) {
            writeFile(folder + (f + 1 == files ? "/data/blob" : "/file" + std::to_string(f)));
        }
        made.push_back(folder);
    }
    return made;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double loadAverage() {
    std::ifstream in("/proc/loadavg");
    double one = 0;
    in >> one;
    return one;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: clean_bench <folder> [--folders N] [--files N] [--rounds N]\n");
        return 2;
    }
    const std::string root = argv[1];
    int folders = 20000;
    int files = 3;
    int rounds = 5;
    for (int i = 2; i + 1 < argc; i += 2) {
        const int value = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--folders") == 0) {
            folders = value;
        } else if (std::strcmp(argv[i], "--files") == 0) {
            files = std::max(1, value);
        } else if (std::strcmp(argv[i], "--rounds") == 0) {
            rounds = std::max(1, value);
        }
    }
    std::filesystem::remove_all(root);
    const vz::Paths paths(root + "/home");
    vz::StepSettle::atStart(paths); // as the agent and the app start: every step written down first
    const std::string caches = paths.home + "/Library/Caches";
    vz::AppConfig config; // userCaches are deleted for good by default

    std::vector<double> cleans;
    std::vector<double> yardsticks;
    for (int round = 0; round < rounds; ++round) {
        std::vector<vz::ScanItem> items;
        for (const auto& folder : makeCaches(caches, folders, files)) {
            items.emplace_back(std::nullopt, vz::ItemTarget::path(folder), 13 * files,
                               vz::CleanCategory::userCaches, vz::Risk::safe, "Cache");
        }
        vz::CleanReport report;
        const double clean = seconds(
            [&] { report = vz::Cleaner(paths, config).clean(items, vz::TriggerSource::manual(), false); });
        if (report.itemsProcessed != folders || !report.failures.empty()) {
            std::fprintf(stderr, "the clean handled %lld of %d folders, %zu failed%s%s\n",
                         static_cast<long long>(report.itemsProcessed), folders, report.failures.size(),
                         report.failures.empty() ? "" : ": ",
                         report.failures.empty() ? "" : report.failures[0].message.c_str());
            return 1;
        }
        const auto again = makeCaches(caches, folders, files);
        const double yardstick = seconds([&] {
            for (const auto& folder : again) {
                std::filesystem::remove_all(folder);
            }
        });
        cleans.push_back(clean);
        yardsticks.push_back(yardstick);
        std::printf("round %d: clean %.3f s, remove_all %.3f s, load %.1f\n", round + 1, clean, yardstick,
                    loadAverage());
        std::filesystem::remove(paths.auditFile());
    }
    std::printf("%d folders of %d files: clean median %.3f s, remove_all median %.3f s (%.2fx)\n", folders,
                files, median(cleans), median(yardsticks), median(cleans) / median(yardsticks));
    std::filesystem::remove_all(root);
    return 0;
}
