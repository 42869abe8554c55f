// Times a full scan of a home folder: every file-scanning category, through the scan engine.
//
//   scan_bench <home> [--repeat N] [--with-tools] [--quiet] [--each]
//
// Prints per category the items, bytes and any error, then the totals and the wall time; with
// --repeat N it scans N times and prints each time and the median. External tools (xcrun, docker) are
// hidden unless --with-tools is given, so the figure measures the file walk alone. --each first times
// every category alone, to show which scanner bounds the whole scan.

#include "VoradezEdad/Core/AppConfig.hpp"
#include "VoradezEdad/Core/Models.hpp"
#include "VoradezEdad/Core/Paths.hpp"
#include "VoradezEdad/Core/Shell.hpp"
#include "VoradezEdad/Scanning/ScanEngine.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

const std::set<vz::CleanCategory> fileCategories{
    vz::CleanCategory::userCaches,
    vz::CleanCategory::logs,
    vz::CleanCategory::crashReports,
    vz::CleanCategory::trash,
    vz::CleanCategory::savedAppState,
    vz::CleanCategory::mailDownloads,
    vz::CleanCategory::xcode,
    vz::CleanCategory::simulators,
    vz::CleanCategory::projectArtifacts,
    vz::CleanCategory::packageCaches,
    vz::CleanCategory::docker,
    vz::CleanCategory::iosBackups,
    vz::CleanCategory::iosUpdates,
    vz::CleanCategory::oldDownloads,
    vz::CleanCategory::installers,
    vz::CleanCategory::largeOldFiles,
    vz::CleanCategory::cloudLocalCopies,
};

long peakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss; // KiB on Linux
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <home> [--repeat N] [--with-tools] [--quiet] [--each]\n", argv[0]);
        return 2;
    }
    const std::string home = argv[1];
    int repeat = 1;
    bool withTools = false;
    bool quiet = false;
    bool each = false;
    for (int k = 2; k < argc; ++k) {
        if (std::strcmp(argv[k], "--repeat") == 0 && k + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++k]));
        } else if (std::strcmp(argv[k], "--with-tools") == 0) {
            withTools = true;
        } else if (std::strcmp(argv[k], "--quiet") == 0) {
            quiet = true;
        } else if (std::strcmp(argv[k], "--each") == 0) {
            each = true;
        } else {
            std::fprintf(stderr, "unknown argument %s\n", argv[k]);
            return 2;
        }
    }
    if (!withTools) {
        // An empty search list: every tool reports "not found" at once.
        vz::Shell::setSearchFoldersForTesting(std::vector<std::string>{});
    }

    const vz::Paths paths(home);
    const vz::AppConfig config; // the defaults a new user has
    const vz::ScanEngine engine(paths, config);

    if (each) {
        for (const auto category : fileCategories) {
            const auto started = std::chrono::steady_clock::now();
            const auto results = engine.scan({category});
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            std::printf("  alone %-18s %7zu items %8.3f s\n", vz::rawValue(category).c_str(),
                        results.empty() ? std::size_t{0} : results.front().items.size(), elapsed);
        }
    }

    std::vector<double> seconds;
    for (int run = 1; run <= repeat; ++run) {
        const auto started = std::chrono::steady_clock::now();
        const auto results = engine.scan(fileCategories);
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        seconds.push_back(elapsed);

        std::int64_t items = 0;
        std::int64_t bytes = 0;
        for (const auto& result : results) {
            items += static_cast<std::int64_t>(result.items.size());
            bytes += result.totalSize();
            if (run == 1 && !quiet) {
                std::printf("  %-18s %7zu items %16" PRId64 " bytes%s%s\n",
                            vz::rawValue(result.category).c_str(), result.items.size(), result.totalSize(),
                            result.error ? "  error: " : "", result.error ? result.error->c_str() : "");
            }
        }
        std::printf("run %d: %" PRId64 " items, %" PRId64 " bytes, %.3f s\n", run, items, bytes, elapsed);
    }
    if (repeat > 1) {
        std::sort(seconds.begin(), seconds.end());
        const std::size_t n = seconds.size();
        const double median = n % 2 == 1 ? seconds[n / 2] : (seconds[n / 2 - 1] + seconds[n / 2]) / 2;
        std::printf("median of %zu: %.3f s\n", n, median);
    }
    std::printf("peak memory: %.1f MB, %u hardware threads\n", static_cast<double>(peakRssKiB()) / 1024.0,
                static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN)));
    return 0;
}
