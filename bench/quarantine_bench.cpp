// Times the quarantine over a generated set of small files: moving them in, putting them back, moving
// them in again and purging, against rename(2) of the same files (what `mv` does for each), and the
// listing of many small sessions.
//
//   quarantine_bench <folder> <files> [--sessions N]   the whole measure; <folder> is made and removed
//   quarantine_bench <folder> <files> --make           only the files, for the two commands below
//   quarantine_bench <folder> --cycle                  quarantine and restore the made files once
//   (`mv` of the same files: mv <folder>/home/Downloads/set/* <folder>/moved/ and back)
#include "VoradezEdad/Core/Paths.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"
#include "VoradezEdad/Removal/Quarantine.hpp"
#include "VoradezEdad/Removal/StepSettle.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

std::string setFolder(const std::string& root) {
    return root + "/home/Downloads/set";
}

std::vector<std::string> makeFiles(const std::string& root, int count) {
    const std::string folder = setFolder(root);
    vz::AtomicFile::makeDirectories(folder);
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        paths.push_back(folder + "/download-" + std::to_string(i) + ".dmg");
        const int fd = ::open(paths.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, "old download\n", 13) != 13) {
            std::perror(paths.back().c_str());
            std::exit(1);
        }
        ::close(fd);
    }
    return paths;
}

std::vector<std::string> madeFiles(const std::string& root) {
    std::vector<std::string> paths;
    for (const auto& child : std::filesystem::directory_iterator(setFolder(root))) {
        paths.push_back(child.path().string());
    }
    return paths;
}

std::string quarantineAll(vz::Quarantine& q, const std::vector<std::string>& paths) {
    auto session = q.beginSession(vz::TriggerSource::manual(), 7, std::chrono::system_clock::now());
    for (const auto& path : paths) {
        q.add(path, 13, vz::CleanCategory::oldDownloads, session);
    }
    return session.id;
}

void restoreAll(vz::Quarantine& q, const std::string& id) {
    if (const auto failures = q.restore(id, std::nullopt); !failures.empty()) {
        std::fprintf(stderr, "%zu item(s) not restored: %s\n", failures.size(), failures[0].message.c_str());
        std::exit(1);
    }
}

// The yardstick: one rename(2) per file into another folder and one back, as `mv` does.
double renameThereAndBack(const std::string& root, const std::vector<std::string>& paths) {
    const std::string moved = root + "/moved";
    vz::AtomicFile::makeDirectories(moved);
    return seconds([&] {
        for (const auto& path : paths) {
            ::rename(path.c_str(), (moved + path.substr(path.rfind('/'))).c_str());
        }
        for (const auto& path : paths) {
            ::rename((moved + path.substr(path.rfind('/'))).c_str(), path.c_str());
        }
    });
}

void measure(const std::string& root, int count, int sessions) {
    const auto paths = makeFiles(root, count);
    vz::Quarantine q(vz::Paths(root + "/home"));
    const double renames = renameThereAndBack(root, paths);
    std::string id;
    const double in = seconds([&] { id = quarantineAll(q, paths); });
    const double back = seconds([&] { restoreAll(q, id); });
    id = quarantineAll(q, paths);
    const double purge = seconds([&] { q.purge(id); });
    std::printf(
        "%d files: quarantine %.3f s, restore %.3f s, purge %.3f s; rename(2) there and back %.3f s\n", count,
        in, back, purge, renames);
    if (sessions > 0) {
        const auto few = makeFiles(root, sessions);
        for (const auto& path : few) {
            quarantineAll(q, {path});
        }
        std::size_t listed = 0;
        const double list = seconds([&] { listed = q.sessions().size(); });
        std::printf("%zu sessions of one item listed in %.3f s\n", listed, list);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: quarantine_bench <folder> <files> [--sessions N | --make] | "
                             "quarantine_bench <folder> --cycle\n");
        return 2;
    }
    const std::string root = argv[1];
    try {
        vz::StepSettle::atStart(vz::Paths(root + "/home")); // as the agent and the app start
        if (std::strcmp(argv[2], "--cycle") == 0) {
            vz::Quarantine q(vz::Paths(root + "/home"));
            restoreAll(q, quarantineAll(q, madeFiles(root)));
            return 0;
        }
        const int count = std::atoi(argv[2]);
        if (argc > 3 && std::strcmp(argv[3], "--make") == 0) {
            std::filesystem::remove_all(root);
            makeFiles(root, count);
            return 0;
        }
        const int sessions = argc > 4 && std::strcmp(argv[3], "--sessions") == 0 ? std::atoi(argv[4]) : 0;
        std::filesystem::remove_all(root);
        measure(root, count, sessions);
        std::filesystem::remove_all(root);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
