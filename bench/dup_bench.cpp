// Times the duplicate finder against jdupes, rdfind, fdupes and rmlint on one generated tree, warm
// cache, and checks that every tool finds the same sets of identical files (hard links aside: a file
// and its hard link are one file). Every tool runs as its own process under /usr/bin/time -v, on all
// cores and pinned to one (taskset -c 0), for several interleaved rounds; the medians are printed.
//
// Usage: dup_bench [--mix | --small] [--size-mb N] [--rounds N] [--dir PATH] [--keep]
//   (default)  the tree of the speed issue: 200 sets of three identical 1 MiB files, 300 same-size pairs
//              that differ in their first 64 KiB, 300 that differ only in their last byte, 50 hard-linked
//              pairs and 1,500 unique files of 0.5 to 3 MiB
//   --mix      instead, a budget-sized mix of unique files of all sizes, small, medium and large sets,
//              prefix and last-byte look-alikes, and hard links
//   --small    instead, small files: 50,000 files of 4 to 64 KiB in 5,000 sets of ten identical files
//   --size-mb  the budget of --mix in MiB (default 2048)
//   --rounds   timed runs per tool and mode; medians are reported (default 5)
//   --dir      where to build the tree (default: a new folder under $TMPDIR or /tmp)
//   --keep     leave the tree in place afterwards
// dup_bench --scan ROOT: our scan of ROOT as a program, the sets on stdout in fdupes form.

#include "VoradezEdad/Core/Shell.hpp"
#include "VoradezEdad/Scanning/Scanners/DuplicateScanner.hpp"

#include <fcntl.h>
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
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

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

// A path for a file of that name in one of 128 folders of the tree.
std::string placeIn(const std::string& root, Rng& rng, const std::string& name) {
    return root + "/d" + std::to_string(rng.between(0, 15)) + "/s" + std::to_string(rng.between(0, 7)) + "/" +
           name;
}

void writeInto(Tree& tree, const std::string& path, std::int64_t size, std::uint64_t contentSeed,
               std::int64_t flipAt) {
    writeContent(path, size, contentSeed, flipAt);
    tree.bytes += size;
    ++tree.files;
}

// A known mix: unique files of all sizes, sets of identical files (small, medium, large), files of
// one size that differ in their first 64 KiB, pairs that differ only in their last byte, hard links.
Tree buildTree(const std::string& root, std::int64_t budget) {
    Tree tree{root, {}, 0, 0, 0};
    Rng rng{42};
    std::uint64_t seed = 1000;
    auto place = [&](const std::string& name) {
        return placeIn(root, rng, name);
    };
    auto write = [&](const std::string& path, std::int64_t size, std::uint64_t contentSeed,
                     std::int64_t flipAt = -1) {
        writeInto(tree, path, size, contentSeed, flipAt);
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

// The tree of the speed issue.
Tree buildIssueTree(const std::string& root) {
    Tree tree{root, {}, 0, 0, 0};
    Rng rng{16};
    std::uint64_t seed = 5000;
    auto place = [&](const std::string& name) {
        return placeIn(root, rng, name);
    };
    auto write = [&](const std::string& path, std::int64_t size, std::uint64_t contentSeed,
                     std::int64_t flipAt = -1) {
        writeInto(tree, path, size, contentSeed, flipAt);
    };
    auto anySize = [&] {
        return rng.between(512 * KiB, 3 * MiB);
    };
    for (int i = 0; i < 200; ++i) {
        const std::uint64_t contentSeed = ++seed;
        std::vector<std::string> set;
        for (int c = 0; c < 3; ++c) {
            set.push_back(place("set" + std::to_string(i) + "-" + std::to_string(c) + ".bin"));
            write(set.back(), MiB, contentSeed);
        }
        tree.expectedSets.push_back(set);
    }
    for (int i = 0; i < 300; ++i) {
        const std::int64_t size = anySize();
        const std::uint64_t contentSeed = ++seed;
        write(place("head" + std::to_string(i) + "-a.bin"), size, contentSeed);
        write(place("head" + std::to_string(i) + "-b.bin"), size, contentSeed, rng.between(0, 64 * KiB - 1));
    }
    for (int i = 0; i < 300; ++i) {
        const std::int64_t size = anySize();
        const std::uint64_t contentSeed = ++seed;
        write(place("tail" + std::to_string(i) + "-a.bin"), size, contentSeed);
        write(place("tail" + std::to_string(i) + "-b.bin"), size, contentSeed, size - 1);
    }
    std::vector<std::string> uniques;
    for (int i = 0; i < 1500; ++i) {
        uniques.push_back(place("unique" + std::to_string(i) + ".bin"));
        write(uniques.back(), anySize(), ++seed);
    }
    for (int i = 0; i < 50; ++i) {
        const std::string original = place("linked" + std::to_string(i) + ".bin");
        write(original, anySize(), ++seed);
        const std::string link = place("linked" + std::to_string(i) + "-link.bin");
        fs::create_directories(fs::path(link).parent_path());
        if (::link(original.c_str(), link.c_str()) == 0) {
            ++tree.links;
        }
    }
    return tree;
}

// Small files: 5,000 sets of ten identical files of 4 to 64 KiB, 50,000 files in all.
Tree buildSmallTree(const std::string& root) {
    Tree tree{root, {}, 0, 0, 0};
    Rng rng{64};
    std::uint64_t seed = 9000;
    for (int i = 0; i < 5000; ++i) {
        const std::int64_t size = rng.between(4 * KiB, 64 * KiB);
        const std::uint64_t contentSeed = ++seed;
        std::vector<std::string> set;
        for (int c = 0; c < 10; ++c) {
            set.push_back(placeIn(root, rng, "small" + std::to_string(i) + "-" + std::to_string(c) + ".bin"));
            writeInto(tree, set.back(), size, contentSeed, -1);
        }
        tree.expectedSets.push_back(set);
    }
    return tree;
}

// Sets in rdfind's results file: lines of type, id, depth, size, device, inode, priority and name; the
// members of one set share the id up to its sign.
Sets parseRdfind(const std::string& text) {
    std::map<long long, std::vector<std::string>> byId;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line.front() == '#') {
            continue;
        }
        std::istringstream fields(line);
        std::string type;
        long long id = 0;
        std::string skip;
        fields >> type >> id;
        for (int i = 0; i < 5; ++i) {
            fields >> skip;
        }
        std::string name;
        std::getline(fields >> std::ws, name);
        byId[id < 0 ? -id : id].push_back(name);
    }
    Sets sets;
    for (auto& [id, members] : byId) {
        sets.push_back(std::move(members));
    }
    return sets;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Our scan as a program: minimum size 1, like the other tools, which skip only empty files.
int scanAsProgram(const std::string& root) {
    const vz::ScanContext context{vz::Paths("/nonexistent-bench-home"),
                                  vz::AppConfig{},
                                  std::chrono::system_clock::now(),
                                  [] { return false; },
                                  nullptr,
                                  nullptr};
    const auto items = vz::DuplicateScanner(std::vector<std::string>{root}, 1).scan(context);
    std::map<std::string, std::vector<std::string>> byKeeper;
    for (const auto& item : items) {
        const std::string& reason = item.reason; // "Identical to " … " (kept)"
        byKeeper[reason.substr(13, reason.size() - 13 - 7)].push_back(*item.path());
    }
    std::string out;
    for (const auto& [keeper, members] : byKeeper) {
        out += keeper + "\n";
        for (const auto& member : members) {
            out += member + "\n";
        }
        out += "\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

struct Tool {
    std::string name;
    std::string program;
    std::vector<std::string> args;
    std::string resultsFile; // empty: the sets come on standard output
    bool rdfindFormat = false;
};

struct Run {
    double wall = 0;
    double cpu = 0;
    double peakMB = 0;
};

// One run under /usr/bin/time -v; absent (with a note) when the tool failed.
std::optional<Run> timeOnce(const Tool& tool, bool oneCore, const std::string& timeFile, Sets& sets,
                            std::string& note) {
    std::vector<std::string> args{"-v", "-o", timeFile};
    if (oneCore) {
        args.insert(args.end(), {"taskset", "-c", "0"});
    }
    args.push_back(tool.program);
    args.insert(args.end(), tool.args.begin(), tool.args.end());
    const vz::Shell::Result result = vz::Shell::run("/usr/bin/time", args, 3600);
    // rmlint exits with 1 when it found lint.
    if (result.status != 0 && !(tool.program == "rmlint" && result.status == 1)) {
        note = "exit status " + std::to_string(result.status) + ": " + result.err.substr(0, 200);
        return std::nullopt;
    }
    Run run;
    std::istringstream lines(readFile(timeFile));
    std::string line;
    auto valueAfter = [&](const std::string& label, double& into) {
        const auto at = line.find(label);
        if (at != std::string::npos) {
            into = std::atof(line.c_str() + at + label.size());
            return true;
        }
        return false;
    };
    double user = 0;
    double system = 0;
    double peakKB = 0;
    while (std::getline(lines, line)) {
        valueAfter("User time (seconds): ", user);
        valueAfter("System time (seconds): ", system);
        valueAfter("Maximum resident set size (kbytes): ", peakKB);
        const std::string wallLabel = "Elapsed (wall clock) time (h:mm:ss or m:ss): ";
        const auto at = line.find(wallLabel);
        if (at != std::string::npos) {
            // h:mm:ss or m:ss.ss
            double total = 0;
            std::istringstream parts(line.substr(at + wallLabel.size()));
            std::string part;
            while (std::getline(parts, part, ':')) {
                total = total * 60 + std::atof(part.c_str());
            }
            run.wall = total;
        }
    }
    run.cpu = user + system;
    run.peakMB = peakKB / 1024;
    const std::string text = tool.resultsFile.empty() ? result.out : readFile(tool.resultsFile);
    sets = tool.rdfindFormat ? parseRdfind(text) : parseBlocks(text);
    return run;
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double loadAverage() {
    double load[1] = {0};
    ::getloadavg(load, 1);
    return load[0];
}

struct Measured {
    std::vector<Run> allCores;
    std::vector<Run> oneCore;
    bool agree = true;
    std::size_t sets = 0;
    std::string note;
};

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--scan") {
        return scanAsProgram(argv[2]);
    }
    bool mix = false;
    bool small = false;
    std::int64_t sizeMB = 2048;
    int rounds = 5;
    std::string dir;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--mix") {
            mix = true;
        } else if (arg == "--small") {
            small = true;
        } else if (arg == "--size-mb" && i + 1 < argc) {
            sizeMB = std::atoll(argv[++i]);
        } else if ((arg == "--rounds" || arg == "--runs") && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else if (arg == "--keep") {
            keep = true;
        } else {
            std::cerr
                << "usage: dup_bench [--mix | --small] [--size-mb N] [--rounds N] [--dir PATH] [--keep]\n"
                   "       dup_bench --scan ROOT\n";
            return 2;
        }
    }
    if (!vz::Shell::which("/usr/bin/time") || !vz::Shell::which("taskset")) {
        std::cerr << "dup_bench needs /usr/bin/time (package time) and taskset (util-linux)\n";
        return 1;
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
    dir = fs::absolute(dir).string();
    const std::string root = dir + "/tree";
    fs::remove_all(root);

    std::cout << "Building "
              << (mix     ? "the mix of about " + std::to_string(sizeMB) + " MiB"
                  : small ? std::string("the small files")
                          : std::string("the issue's tree"))
              << " in " << root << " ..." << std::flush;
    const Tree tree = mix     ? buildTree(root, sizeMB * MiB)
                      : small ? buildSmallTree(root)
                              : buildIssueTree(root);
    std::cout << " " << tree.files << " files, " << tree.links << " hard links, " << tree.bytes / MiB
              << " MiB, " << tree.expectedSets.size() << " sets of identical files\n";
    const auto names = canonicalNames(root);
    const Sets expected = normalise(tree.expectedSets, names);

    const std::string self = fs::canonical("/proc/self/exe").string();
    const std::string rdfindOut = dir + "/rdfind.txt";
    const std::string rmlintOut = dir + "/rmlint.fdupes";
    const std::vector<Tool> tools{
        {"ours (DuplicateScanner)", self, {"--scan", root}, "", false},
        {"jdupes -r", "jdupes", {"-r", "-q", root}, "", false},
        {"rdfind", "rdfind", {"-outputname", rdfindOut, root}, rdfindOut, true},
        {"fdupes -r", "fdupes", {"-r", "-q", root}, "", false},
        {"rmlint", "rmlint", {"-T", "df", "-o", "fdupes:" + rmlintOut, root}, rmlintOut, false},
    };
    std::vector<Measured> measured(tools.size());
    const std::string timeFile = dir + "/time.txt";
    for (std::size_t t = 0; t < tools.size(); ++t) {
        if (!vz::Shell::which(tools[t].program)) {
            measured[t].note = "not installed";
        }
    }

    // Warm the cache: one untimed pass of ours reads every file any tool will read.
    {
        Sets ignored;
        std::string note;
        timeOnce(tools[0], false, timeFile, ignored, note);
    }
    const double loadBefore = loadAverage();
    // Rounds interleave the tools, so that a change of load falls on all of them alike.
    std::vector<double> loads;
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t t = 0; t < tools.size(); ++t) {
            for (const bool oneCore : {false, true}) {
                Measured& m = measured[t];
                if (!m.note.empty()) {
                    continue;
                }
                Sets sets;
                const auto run = timeOnce(tools[t], oneCore, timeFile, sets, m.note);
                if (!run) {
                    continue;
                }
                (oneCore ? m.oneCore : m.allCores).push_back(*run);
                const Sets found = normalise(sets, names);
                m.agree = m.agree && found == expected;
                m.sets = found.size();
            }
        }
        loads.push_back(loadAverage());
    }
    const double loadAfter = loadAverage();

    auto med = [](const std::vector<Run>& runs, double Run::*field) {
        std::vector<double> values;
        for (const Run& run : runs) {
            values.push_back(run.*field);
        }
        return median(values);
    };
    const Measured& ours = measured[0];
    const double oursCpu = med(ours.allCores, &Run::cpu);
    const double oursWall = med(ours.allCores, &Run::wall);
    const double oursOne = med(ours.oneCore, &Run::wall);
    std::printf("\n%u cores, warm cache, median of %d rounds; load average (1 min) %.1f before, %.1f after, "
                "median %.1f\n",
                std::thread::hardware_concurrency(), rounds, loadBefore, loadAfter, median(loads));
    std::printf("%zu sets expected (hard links aside)\n\n", expected.size());
    std::printf("%-24s %8s %8s %8s %8s %9s | %-24s | %s\n", "tool", "cpu s", "wall s", "1-core", "cpu s",
                "peak MB", "ours/theirs cpu,wall,1c", "sets agree");
    std::printf("%-24s %8s %8s %8s %8s %9s |\n", "", "(all)", "(all)", "wall s", "(1-core)", "");
    for (std::size_t t = 0; t < tools.size(); ++t) {
        const Measured& m = measured[t];
        if (m.allCores.empty()) {
            std::printf("%-24s %8s %8s %8s %8s %9s | %-24s | %s\n", tools[t].name.c_str(), "-", "-", "-", "-",
                        "-", "", m.note.c_str());
            continue;
        }
        const double cpu = med(m.allCores, &Run::cpu);
        const double wall = med(m.allCores, &Run::wall);
        const double one = med(m.oneCore, &Run::wall);
        const double peak = std::max(med(m.allCores, &Run::peakMB), med(m.oneCore, &Run::peakMB));
        char ratios[64] = "";
        if (t != 0) {
            std::snprintf(ratios, sizeof ratios, "%.2f, %.2f, %.2f", oursCpu / cpu, oursWall / wall,
                          one > 0 ? oursOne / one : 0.0);
        }
        std::printf("%-24s %8.3f %8.3f %8.3f %8.3f %9.1f | %-24s | %s (%zu sets)%s%s\n",
                    tools[t].name.c_str(), cpu, wall, one, med(m.oneCore, &Run::cpu), peak, ratios,
                    m.agree ? "yes" : "NO", m.sets, m.note.empty() ? "" : ", ", m.note.c_str());
    }
    if (!keep) {
        fs::remove_all(dir);
    }
    return 0;
}
