// Times the duplicate finder against jdupes, fdupes and rmlint on one generated tree, warm cache, and
// checks that every tool finds the same sets of identical files (hard links aside: a file and its
// hard link are one file).
//
// Usage: dup_bench [--size-mb N] [--runs N] [--dir PATH] [--keep]
//   --size-mb  approximate bytes of file content in the tree (default 2048)
//   --runs     timed runs per tool; the best is reported (default 3)
//   --dir      where to build the tree (default: a new folder under $TMPDIR or /tmp)
//   --keep     leave the tree in place afterwards

#include "VoradezEdad/Core/Shell.hpp"
#include "VoradezEdad/Scanning/Scanners/DuplicateScanner.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = 1024 * KiB;

struct Rng {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    std::int64_t between(std::int64_t low, std::int64_t high) {
        return low + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(high - low + 1));
    }
};

// Content from a seed: equal seeds give equal bytes.
void writeContent(const std::string& path, std::int64_t size, std::uint64_t seed, std::int64_t flipAt = -1) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    Rng rng{seed};
    std::vector<std::uint64_t> block(static_cast<std::size_t>(MiB / 8));
    std::int64_t written = 0;
    while (written < size) {
        for (auto& word : block) {
            word = rng.next();
        }
        const std::int64_t count = std::min<std::int64_t>(size - written, MiB);
        auto* bytes = reinterpret_cast<char*>(block.data());
        if (flipAt >= written && flipAt < written + count) {
            bytes[flipAt - written] = static_cast<char>(bytes[flipAt - written] ^ 0x5a);
        }
        out.write(bytes, count);
        written += count;
    }
}

struct Tree {
    std::string root;
    std::vector<std::vector<std::string>> expectedSets; // of identical content, hard links included
    std::int64_t bytes = 0;
    std::size_t files = 0;
    std::size_t links = 0;
};

// A known mix: unique files of all sizes, sets of identical files (small, medium, large), files of
// one size that differ in their first 64 KiB, pairs that differ only in their last byte, hard links.
Tree buildTree(const std::string& root, std::int64_t budget) {
    Tree tree{root, {}, 0, 0, 0};
    Rng rng{42};
    std::uint64_t seed = 1000;
    auto place = [&](const std::string& name) {
        return root + "/d" + std::to_string(rng.between(0, 15)) + "/s" + std::to_string(rng.between(0, 7)) +
               "/" + name;
    };
    auto write = [&](const std::string& path, std::int64_t size, std::uint64_t contentSeed,
                     std::int64_t flipAt = -1) {
        writeContent(path, size, contentSeed, flipAt);
        tree.bytes += size;
        ++tree.files;
    };

    std::int64_t used = 0;
    int index = 0;
    // Sets of identical files: a fifth of the budget each for small, medium and large ones.
    struct Kind {
        std::int64_t low;
        std::int64_t high;
    };
    const Kind kinds[] = {{16 * KiB, 256 * KiB}, {512 * KiB, 4 * MiB}, {16 * MiB, 64 * MiB}};
    for (const Kind& kind : kinds) {
        std::int64_t spent = 0;
        while (spent < budget / 5) {
            const std::int64_t size = rng.between(kind.low, kind.high);
            const int copies = static_cast<int>(rng.between(2, 5));
            const std::uint64_t contentSeed = ++seed;
            std::vector<std::string> set;
            for (int c = 0; c < copies; ++c) {
                set.push_back(place("set" + std::to_string(index) + "-" + std::to_string(c) + ".bin"));
                write(set.back(), size, contentSeed);
            }
            tree.expectedSets.push_back(set);
            ++index;
            spent += size * copies;
        }
        used += spent;
    }
    // Same size, different first 64 KiB; and same size, different last byte only.
    std::int64_t spent = 0;
    while (spent < budget / 10) {
        const std::int64_t size = rng.between(256 * KiB, 8 * MiB);
        for (int c = 0; c < 3; ++c) {
            write(place("prefix" + std::to_string(index) + "-" + std::to_string(c) + ".bin"), size, ++seed);
        }
        const std::uint64_t contentSeed = ++seed;
        write(place("tail" + std::to_string(index) + "-a.bin"), size, contentSeed);
        write(place("tail" + std::to_string(index) + "-b.bin"), size, contentSeed, size - 1);
        ++index;
        spent += size * 5;
    }
    used += spent;
    // Unique files of all sizes for the rest.
    std::vector<std::string> uniques;
    while (used < budget) {
        const int bucket = static_cast<int>(rng.between(0, 9));
        const std::int64_t size = bucket < 6   ? rng.between(4 * KiB, 512 * KiB)
                                  : bucket < 9 ? rng.between(512 * KiB, 8 * MiB)
                                               : rng.between(8 * MiB, 48 * MiB);
        uniques.push_back(place("unique" + std::to_string(index++) + ".bin"));
        write(uniques.back(), size, ++seed);
        used += size;
    }
    // Hard links: to some unique files (no set at all) and to some set members (the same set).
    for (std::size_t i = 0; i < uniques.size(); i += 17) {
        const std::string link = place("ulink" + std::to_string(i) + ".bin");
        fs::create_directories(fs::path(link).parent_path());
        if (::link(uniques[i].c_str(), link.c_str()) == 0) {
            ++tree.links;
        }
    }
    for (std::size_t i = 0; i < tree.expectedSets.size(); i += 7) {
        const std::string link = place("slink" + std::to_string(i) + ".bin");
        fs::create_directories(fs::path(link).parent_path());
        if (::link(tree.expectedSets[i].front().c_str(), link.c_str()) == 0) {
            tree.expectedSets[i].push_back(link);
            ++tree.links;
        }
    }
    return tree;
}

using Sets = std::vector<std::vector<std::string>>;

// One spelling per file: the smallest path of each (device, inode) in the tree.
std::map<std::pair<dev_t, ino_t>, std::string> canonicalNames(const std::string& root) {
    std::map<std::pair<dev_t, ino_t>, std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat info {};
        if (!entry.is_regular_file() || ::lstat(entry.path().c_str(), &info) != 0) {
            continue;
        }
        const auto key = std::pair{info.st_dev, info.st_ino};
        auto [it, added] = names.try_emplace(key, entry.path().string());
        if (!added && entry.path().string() < it->second) {
            it->second = entry.path().string();
        }
    }
    return names;
}

// Sets of distinct files: hard links merged, sets left with one file dropped, everything sorted.
Sets normalise(const Sets& sets, const std::map<std::pair<dev_t, ino_t>, std::string>& names) {
    Sets out;
    for (const auto& set : sets) {
        std::set<std::string> files;
        for (const std::string& path : set) {
            struct stat info {};
            if (::lstat(path.c_str(), &info) != 0) {
                files.insert("?" + path);
                continue;
            }
            const auto it = names.find({info.st_dev, info.st_ino});
            files.insert(it != names.end() ? it->second : path);
        }
        if (files.size() >= 2) {
            out.emplace_back(files.begin(), files.end());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Sets in fdupes form: paths one a line, sets separated by an empty line.
Sets parseBlocks(const std::string& text) {
    Sets sets(1);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) {
            if (!sets.back().empty()) {
                sets.emplace_back();
            }
            continue;
        }
        sets.back().push_back(line);
    }
    if (sets.back().empty()) {
        sets.pop_back();
    }
    return sets;
}

// Processor seconds (user and system) used so far by this process or by its finished children.
double cpuSeconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Timed {
    double seconds = 1e300;
    double cpu = 0; // of the best run
    Sets sets;
    bool ran = false;
    std::string note;
};

Timed timeOurs(const std::string& root, int runs) {
    vz::ScanContext context{vz::Paths("/nonexistent-bench-home"), vz::AppConfig{},
                            std::chrono::system_clock::now(), [] { return false; }, nullptr};
    const vz::DuplicateScanner scanner(std::vector<std::string>{root}, 1);
    Timed best;
    for (int r = 0; r < runs; ++r) {
        const double cpuStart = cpuSeconds(RUSAGE_SELF);
        const auto start = Clock::now();
        const auto items = scanner.scan(context);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu = cpuSeconds(RUSAGE_SELF) - cpuStart;
        if (seconds < best.seconds) {
            best.seconds = seconds;
            best.cpu = cpu;
            std::map<std::string, std::vector<std::string>> byKeeper;
            for (const auto& item : items) {
                const std::string& reason = item.reason;
                const std::string keeper =
                    reason.substr(13, reason.size() - 13 - 7); // "Identical to " … " (kept)"
                byKeeper[keeper].push_back(*item.path());
            }
            best.sets.clear();
            for (auto& [keeper, members] : byKeeper) {
                members.push_back(keeper);
                best.sets.push_back(members);
            }
        }
    }
    best.ran = true;
    return best;
}

Timed timeTool(const std::string& tool, const std::vector<std::string>& args, int runs,
               const std::string& outputFile = "") {
    Timed best;
    if (!vz::Shell::which(tool)) {
        best.note = "not installed";
        return best;
    }
    for (int r = 0; r < runs; ++r) {
        const double cpuStart = cpuSeconds(RUSAGE_CHILDREN);
        const auto start = Clock::now();
        const vz::Shell::Result result = vz::Shell::run(tool, args, 3600);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu = cpuSeconds(RUSAGE_CHILDREN) - cpuStart;
        // rmlint exits with 1 when it found lint.
        if (result.status != 0 && !(tool == "rmlint" && result.status == 1)) {
            best.note = "exit status " + std::to_string(result.status) + ": " + result.err.substr(0, 200);
            return best;
        }
        if (seconds < best.seconds) {
            best.seconds = seconds;
            best.cpu = cpu;
            std::string text = result.out;
            if (!outputFile.empty()) {
                std::ifstream in(outputFile);
                text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
            best.sets = parseBlocks(text);
        }
    }
    best.ran = true;
    return best;
}

} // namespace

int main(int argc, char** argv) {
    std::int64_t sizeMB = 2048;
    int runs = 3;
    std::string dir;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--size-mb" && i + 1 < argc) {
            sizeMB = std::atoll(argv[++i]);
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else if (arg == "--keep") {
            keep = true;
        } else {
            std::cerr << "usage: dup_bench [--size-mb N] [--runs N] [--dir PATH] [--keep]\n";
            return 2;
        }
    }
    if (dir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/dup-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            return 1;
        }
        dir = pattern;
    }
    const std::string root = fs::absolute(dir).string() + "/tree";
    fs::remove_all(root);

    std::cout << "Building a tree of about " << sizeMB << " MB in " << root << " ..." << std::flush;
    const Tree tree = buildTree(root, sizeMB * MiB);
    std::cout << " " << tree.files << " files, " << tree.links << " hard links, " << tree.bytes / MiB
              << " MiB, " << tree.expectedSets.size() << " sets of identical files\n";
    const auto names = canonicalNames(root);
    const Sets expected = normalise(tree.expectedSets, names);

    // Warm the cache: one untimed pass that reads every file.
    timeOurs(root, 1);

    const std::string rmlintOut = dir + "/rmlint.fdupes";
    struct Row {
        std::string name;
        Timed timed;
    };
    std::vector<Row> rows;
    rows.push_back({"ours (DuplicateScanner)", timeOurs(root, runs)});
    rows.push_back({"jdupes -r", timeTool("jdupes", {"-r", "-q", root}, runs)});
    rows.push_back({"fdupes -r", timeTool("fdupes", {"-r", "-q", root}, runs)});
    rows.push_back(
        {"rmlint", timeTool("rmlint", {"-T", "df", "-o", "fdupes:" + rmlintOut, root}, runs, rmlintOut)});

    const double ours = rows[0].timed.seconds;
    double load[1] = {0};
    ::getloadavg(load, 1);
    std::printf("\nCores: %u, load average %.1f, warm cache, best of %d runs\n",
                std::thread::hardware_concurrency(), load[0], runs);
    std::printf("%-26s %10s %10s %16s %s\n", "tool", "wall s", "cpu s", "ours faster by", "sets agree");
    for (const Row& row : rows) {
        if (!row.timed.ran) {
            std::printf("%-26s %10s %10s %16s %s\n", row.name.c_str(), "-", "-", "-", row.timed.note.c_str());
            continue;
        }
        const Sets found = normalise(row.timed.sets, names);
        const bool agree = found == expected;
        char ratio[32];
        std::snprintf(ratio, sizeof ratio, "%.2fx", row.timed.seconds / ours);
        std::printf("%-26s %10.3f %10.3f %16s %s (%zu sets)\n", row.name.c_str(), row.timed.seconds,
                    row.timed.cpu, &row == &rows[0] ? "" : ratio, agree ? "yes" : "NO", found.size());
    }
    if (!keep) {
        fs::remove_all(dir);
    }
    return 0;
}
