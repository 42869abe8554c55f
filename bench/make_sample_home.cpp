// Builds a deterministic macOS-like home folder for trying and benchmarking the scanners.
//
//   make_sample_home <folder> <files> [--seed N] [--now EPOCH-SECONDS]
//
// <files> is the number of regular files to create (10000, 100000, 1000000 ...). The same seed, count
// and --now give the same tree with the same sizes and dates. Dates are spread over two years before
// "now" (default: the current time; pass the printed value to --now to rebuild the same dates). Small
// files get real blocks through fallocate (no data written); the large old files in Documents, Movies
// and Downloads are sparse, so a 1,000,000-file home takes about 11 GB of disk.

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

// Sizes are binary multiples, and day is in seconds; every age in the generator is a number of
// seconds subtracted from the chosen now.
constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = 1024 * KiB;
constexpr std::int64_t GiB = 1024 * MiB;
constexpr std::int64_t day = 86'400;

// splitmix64: small, fast and the same on every platform.
class Rng {
public:
    // The whole tree depends on this one state, so draws must happen in the same order for a seed
    // to rebuild the same files; a branch that skips a draw shifts every later value.
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    // Each call advances the state by a fixed odd step and then scrambles it with two
    // xor-shift-multiply rounds, so the output depends only on the seed and the call index.
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Uniform in [lo, hi].
    std::int64_t range(std::int64_t lo, std::int64_t hi) {
        // An empty or reversed span returns lo without consuming a draw.
        if (hi <= lo) {
            return lo;
        }
        // Takes the draw modulo the span: range(6, 14) has span 9, so next() % 9 gives 0..8 and
        // the result is 6..14, both ends included.
        return lo + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(hi - lo + 1));
    }
    // The top 53 bits scaled by 2^-53 give a double in [0, 1), so chance(0.05) is true for about
    // one call in twenty and chance(0) is never true.
    bool chance(double p) { return static_cast<double>(next() >> 11) * 0x1.0p-53 < p; }
    // Each digit consumes one full draw and keeps its low four bits, so hex(8) advances the
    // generator eight times.
    std::string hex(int digits) {
        static const char* const alphabet = "0123456789abcdef";
        std::string out;
        out.reserve(static_cast<std::size_t>(digits));
        for (int k = 0; k < digits; ++k) {
            out.push_back(alphabet[next() & 15]);
        }
        return out;
    }

private:
    std::uint64_t state_;
};

// Dense files get blocks for their full length; sparse ones get blocks only for their first MiB
// (see file()).
enum class Fill { dense, sparse };

// How the files of one part of the tree look.
struct Style {
    // An extension is picked uniformly from this list for each file, and "" gives a file with no
    // extension; the list must not be empty, since tree() indexes into it.
    std::vector<const char*> extensions;
    int minFiles = 4; // files per folder
    int maxFiles = 24;
    int maxSub = 4;    // subfolders per folder
    int maxDepth = 4;  // below the part's base folder
    // Passed to smallSize(), where it selects the size distribution for every file the tree makes.
    int sizeClass = 0; // 0 small, 1 medium, 2 larger
};

// Holds the output root, the single random source and the reference time. Every part function
// below writes through it, and it counts the files made and the bytes allocated.
class Generator {
public:
    Generator(std::string root, std::uint64_t seed, std::int64_t now)
        : root_(std::move(root)), rng_(seed), now_(now) {
        // Kept in a static so that the nftw callback, which gets no pointer to this object, can
        // date empty folders; levelNewest_ is static for the same reason.
        yearAgo_ = now - 365 * day;
    }

    Rng& rng() { return rng_; }
    std::int64_t now() const { return now_; }
    std::int64_t filesMade() const { return files_; }
    std::int64_t bytesAllocated() const { return allocated_; }

    // An age in seconds, spread over two years with more recent than old items.
    std::int64_t age(std::int64_t minDays = 0, std::int64_t maxDays = 730) {
        // u is uniform in [0, 1), and squaring it keeps that range while sending half the draws
        // below 0.25: with the default 0 to 730 days, half of all ages fall under 182.5 days.
        const double u = static_cast<double>(rng_.next() >> 11) * 0x1.0p-53;
        const double skewed = u * u; // squares pull towards the recent end
        const auto days = static_cast<double>(minDays) + skewed * static_cast<double>(maxDays - minDays);
        // A random second within the day is added, so even age(0, 0) spans up to a day; for
        // example, skewed 0.25 over 0..730 gives 182.5 days, or 15,768,000 s, plus 0..86,399 s.
        return static_cast<std::int64_t>(days * day) + rng_.range(0, day - 1);
    }

    void folder(const std::string& relative) {
        const std::string path = root_ + "/" + relative;
        // A missing parent makes mkdir fail with ENOENT, so the parents are made and mkdir is
        // tried once more. An existing folder counts as success, and any failure after the retry
        // ends the program with status 1.
        if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
            makeParents(path);
            if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
                std::fprintf(stderr, "cannot create %s: %s\n", path.c_str(), std::strerror(errno));
                std::exit(1);
            }
        }
    }

    void file(const std::string& relative, std::int64_t size, std::int64_t ageSeconds,
              Fill fill = Fill::dense) {
        const std::string path = root_ + "/" + relative;
        // O_TRUNC empties and rewrites a path that already exists, and files_ still counts that
        // path again.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // Only ENOENT leads to creating parent folders, which lets callers name files inside
        // folders that were never made, such as ".git/HEAD".
        if (fd < 0 && errno == ENOENT) {
            makeParents(path);
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        }
        if (fd < 0) {
            std::fprintf(stderr, "cannot create %s: %s\n", path.c_str(), std::strerror(errno));
            std::exit(1);
        }
        if (size > 0) {
            // Blocks without writing data keep the generator fast; a sparse file gets blocks for its
            // first MiB only, so it counts as present on disk while its length stays large.
            const std::int64_t blocks = fill == Fill::sparse ? std::min(size, MiB) : size;
            // A sparse 2 GiB file allocates 1 MiB, and ftruncate then sets its length to 2 GiB. A
            // dense 5,000-byte file allocates 5,000 bytes and skips ftruncate. If posix_fallocate
            // fails, ftruncate still gives the file its length, but without blocks.
            if (::posix_fallocate(fd, 0, blocks) != 0 || blocks < size) {
                if (::ftruncate(fd, size) != 0) {
                    std::fprintf(stderr, "cannot size %s\n", path.c_str());
                    std::exit(1);
                }
            }
            // The estimate rounds each allocation up to whole 4096-byte blocks, so 5,000 bytes
            // count as 8,192; zero-length files add nothing.
            allocated_ += (blocks + 4095) / 4096 * 4096;
        }
        // ageSeconds is subtracted from now_, so a larger age means an older file; callers pass
        // values from age() or a fixed number of seconds.
        const std::int64_t modified = now_ - ageSeconds;
        // Opened some time after the last change, never after now.
        const std::int64_t accessed =
            std::min(now_, modified + rng_.range(0, std::max<std::int64_t>(0, ageSeconds / 2)));
        // The access time falls between the change and half the age after it: a file changed 10
        // days ago was opened 5 to 10 days ago. futimens takes the access time first and the
        // modification time second, both in whole seconds.
        const timespec times[2] = {{static_cast<time_t>(accessed), 0}, {static_cast<time_t>(modified), 0}};
        ::futimens(fd, times);
        ::close(fd);
        // Counted only after the file exists and is dated; every failure path above exits instead.
        ++files_;
    }

    // Folder dates last, since every entry made moves its folder's date: each folder gets the newest
    // date among its entries, as a real folder whose last change was its newest entry; empty ones a year.
    void finishDates() {
        // Makes one slot per directory depth, each reset to the smallest int64 to mean "no entry
        // seen yet"; 64 also bounds the depth that gets dated.
        levelNewest_.assign(64, std::numeric_limits<std::int64_t>::min());
        // FTW_DEPTH reports each folder after all its contents (as FTW_DP), which lets the
        // callback see the newest child first. FTW_PHYS stops nftw from following symbolic links,
        // and 64 is the most file descriptors nftw keeps open.
        nftw(root_.c_str(), &Generator::visitForDates, 64, FTW_DEPTH | FTW_PHYS);
    }

    // 0: most files (a block or three), 1: build products and documents, 2: downloads and blobs.
    std::int64_t smallSize(int sizeClass) {
        // The roll is drawn first for every class, including class 1, which does not use it.
        const auto roll = rng_.range(0, 999);
        switch (sizeClass) {
        case 2:
            // Rolls 0 to 969 (97%) give 16 to 128 KiB; the other 3% give 512 KiB to 4 MiB.
            return roll < 970 ? rng_.range(16 * KiB, 128 * KiB) : rng_.range(512 * KiB, 4 * MiB);
        case 1:
            return rng_.range(4 * KiB, 16 * KiB);
        default:
            // Class 0 by roll: 0-49 (5%) is empty, 50-649 (60%) is 1 B to 4 KiB, 650-949 (30%) is
            // 4 to 12 KiB, and 950-999 (5%) is 12 to 48 KiB.
            if (roll < 50) {
                return 0;
            }
            if (roll < 650) {
                return rng_.range(1, 4 * KiB);
            }
            if (roll < 950) {
                return rng_.range(4 * KiB, 12 * KiB);
            }
            return rng_.range(12 * KiB, 48 * KiB);
        }
    }

    // Exactly `count` files below `base`, in folders of a few dozen entries, dated `baseAge` and older.
    void tree(const std::string& base, std::int64_t count, const Style& style, std::int64_t baseAge,
              int depth = 0) {
        // The base folder is made even for a zero count, so an empty share still leaves an empty
        // folder, which finishDates dates a year back.
        folder(base);
        if (count <= 0) {
            return;
        }
        // Example: a count of 100 and a roll of 10 keep 10 files here and leave rest 90. Four
        // subfolders then share 90 as 23, 23, 22 and 22, the first rest % subs getting one extra.
        // The shares sum to rest, so the tree holds exactly count files.
        std::int64_t here = std::min<std::int64_t>(count, rng_.range(style.minFiles, style.maxFiles));
        const std::int64_t rest = count - here;
        // At the deepest level, everything left goes into this one folder, which may then hold far
        // more than maxFiles. rest was computed before this line, so the check below still
        // returns.
        if (depth >= style.maxDepth) {
            here = count;
        }
        for (std::int64_t k = 0; k < here; ++k) {
            const char* ext = style.extensions[static_cast<std::size_t>(
                rng_.range(0, static_cast<std::int64_t>(style.extensions.size()) - 1))];
            // File names are 6 to 14 random hex digits plus the extension, and each file is dated
            // 0 to 20 days older than baseAge.
            file(base + "/" + rng_.hex(rng_.range(6, 14)) + ext, smallSize(style.sizeClass),
                 baseAge + rng_.range(0, 20 * day));
        }
        if (depth >= style.maxDepth || rest <= 0) {
            return;
        }
        // subs never exceeds rest, so every subfolder gets at least one file.
        const std::int64_t subs = std::min<std::int64_t>(rest, rng_.range(1, style.maxSub));
        for (std::int64_t s = 0; s < subs; ++s) {
            const std::int64_t share = rest / subs + (s < rest % subs ? 1 : 0);
            // Half the subfolders are named "d" plus four hex digits; the rest are a word plus the
            // sibling index, which keeps word-named siblings distinct. Each level adds 0 to 3 days
            // to baseAge, so deeper files tend to be older.
            tree(base + "/" +
                     (rng_.chance(0.5)
                          ? "d" + rng_.hex(4)
                          : std::string(kWords[rng_.range(0, kWordCount - 1)]) + std::to_string(s)),
                 share, style, baseAge + rng_.range(0, 3 * day), depth + 1);
        }
    }

    static constexpr const char* kWords[] = {"data", "assets",    "lib",    "cache",   "blobs",   "index",
                                             "tmp",  "resources", "images", "objects", "modules", "build"};
    // Must equal the number of entries in kWords, since names are picked by an index from 0 to
    // kWordCount - 1.
    static constexpr std::int64_t kWordCount = 12;

private:
    void makeParents(const std::string& path) {
        // The search starts past root_ and its slash, so the root itself is skipped; for
        // root/a/b/c.txt it makes root/a and then root/a/b. Errors from mkdir are ignored here,
        // and the caller's retry reports real failures.
        for (std::size_t slash = root_.size() + 1; (slash = path.find('/', slash)) != std::string::npos;
             ++slash) {
            const std::string part = path.substr(0, slash);
            ::mkdir(part.c_str(), 0755);
        }
    }

    std::string root_;
    Rng rng_;
    std::int64_t now_;
    // Counts every file() call that returns, and main uses it to hand otherLibrary the remainder.
    std::int64_t files_ = 0;
    std::int64_t allocated_ = 0;
    static inline std::int64_t yearAgo_ = 0;
    // levelNewest_[n] holds the newest date seen so far among the entries at depth n under the
    // folder currently being walked at depth n - 1.
    static inline std::vector<std::int64_t> levelNewest_;

    // nftw passes no user data, so this callback is static and uses only the static fields, which
    // finishDates resets before each walk.
    static int visitForDates(const char* path, const struct stat* info, int type, struct FTW* where) {
        const auto level = static_cast<std::size_t>(where->level);
        // Entries at depth 63 or deeper are skipped entirely: they neither get a date nor pass one
        // on.
        if (level + 1 >= levelNewest_.size()) {
            return 0;
        }
        // Files keep the modification time that file() set; for folders, this value is replaced
        // below.
        std::int64_t date = info->st_mtim.tv_sec;
        if (type == FTW_DP) {
            // With FTW_DEPTH, all children of this folder were reported just before it, at level +
            // 1. The newest of their dates becomes the folder's date, or yearAgo_ when the folder
            // is empty; children dated 100, 250 and 180 give the folder 250.
            date = levelNewest_[level + 1] == std::numeric_limits<std::int64_t>::min()
                       ? yearAgo_
                       : levelNewest_[level + 1];
            // Resetting the slot lets the next sibling folder at this level start fresh, without
            // this folder's children.
            levelNewest_[level + 1] = std::numeric_limits<std::int64_t>::min();
            const timespec times[2] = {{static_cast<time_t>(date), 0}, {static_cast<time_t>(date), 0}};
            ::utimensat(AT_FDCWD, path, times, AT_SYMLINK_NOFOLLOW);
        }
        // The entry's own date then counts towards its parent's newest date, which carries recent
        // changes upwards to the root.
        levelNewest_[level] = std::max(levelNewest_[level], date);
        return 0;
    }
};

// ---- The parts of the home folder -------------------------------------------------------------------

const char* const kApps[] = {"com.apple.Safari",
                             "com.google.Chrome",
                             "com.spotify.client",
                             "com.microsoft.VSCode",
                             "com.tinyspeck.slackmacgap",
                             "us.zoom.xos",
                             "com.apple.Music",
                             "com.figma.Desktop",
                             "org.mozilla.firefox",
                             "com.hnc.Discord",
                             "com.apple.iCloudHelper",
                             "com.apple.bird",
                             "CloudKit",
                             "com.apple.akd",
                             "com.apple.nsurlsessiond",
                             "Google",
                             "com.docker.docker",
                             "com.jetbrains.intellij",
                             "com.apple.Photos",
                             "com.apple.mail"};

// Makes at least 20 app folders, and one per 500 files beyond that: 200,000 files give 400, the
// first taken from kApps by index and the rest with numbered names.
void caches(Generator& g, std::int64_t count) {
    Style style{{".db", ".cache", "", ".json", ".png", ".dat"}, 6, 30, 4, 4, 0};
    const std::int64_t apps = std::max<std::int64_t>(20, count / 500);
    for (std::int64_t a = 0; a < apps; ++a) {
        const std::string name = a < static_cast<std::int64_t>(std::size(kApps))
                                     ? kApps[a]
                                     : "com.example.app" + std::to_string(a);
        // Splits count evenly, with the first count % apps folders getting one extra file so that
        // the shares add up to count; the parts below use the same pattern. About 5% of cache
        // folders are 1 to 30 minutes old, and the rest spread over 300 days.
        const std::int64_t share = count / apps + (a < count % apps ? 1 : 0);
        // A few caches are being written right now; they must wait.
        const std::int64_t baseAge = g.rng().chance(0.05) ? g.rng().range(60, 1800) : g.age(0, 300);
        g.tree("Library/Caches/" + name, share, style, baseAge);
    }
}

void logs(Generator& g, std::int64_t count) {
    Style style{{".log", ".log.1", ".log.gz", ".txt"}, 3, 20, 2, 2, 1};
    // Makes at least 5 folders, one per 60 files; folder 0 has a fixed name and the others are
    // numbered.
    const std::int64_t folders = std::max<std::int64_t>(5, count / 60);
    for (std::int64_t f = 0; f < folders; ++f) {
        const std::int64_t share = count / folders + (f < count % folders ? 1 : 0);
        g.tree("Library/Logs/" + (f == 0 ? std::string("ztv Kelvara") : "App" + std::to_string(f)), share,
               style, g.age(0, 400));
    }
}

void crashReports(Generator& g, std::int64_t count) {
    const char* const processes[] = {"Safari", "Xcode", "Slack", "node", "Finder", "zoom.us", "Code Helper"};
    g.folder("Library/Logs/DiagnosticReports");
    // Writes one report per file into a single flat folder, cycling the process name by k % 7. Two
    // percent of reports are under an hour old, the rest up to 500 days, and all use class 1
    // sizes.
    for (std::int64_t k = 0; k < count; ++k) {
        const auto age = g.rng().chance(0.02) ? g.rng().range(60, 3000) : g.age(0, 500);
        g.file("Library/Logs/DiagnosticReports/" + std::string(processes[k % 7]) + "-2025-" +
                   std::to_string(k) + ".ips",
               g.smallSize(1), age);
    }
}

void trash(Generator& g, std::int64_t count) {
    Style style{{".docx", ".png", ".zip", ".txt", ".pdf"}, 2, 12, 3, 3, 1};
    std::int64_t left = count;
    // Takes chunks of 1 to 40 files until count is used up. A chunk of one becomes a loose file at
    // the top of .Trash, and a larger chunk becomes a folder tree; all are dated within 90 days.
    for (int k = 0; left > 0; ++k) {
        const std::int64_t share = std::min<std::int64_t>(left, g.rng().range(1, 40));
        if (share == 1) {
            g.file(".Trash/deleted " + std::to_string(k) + ".pdf", g.smallSize(2), g.age(0, 90));
        } else {
            g.tree(".Trash/Old folder " + std::to_string(k), share, style, g.age(0, 90));
        }
        left -= share;
    }
}

void savedState(Generator& g, std::int64_t count) {
    std::int64_t left = count;
    for (int k = 0; left > 0; ++k) {
        const std::string base =
            "Library/Saved Application State/com.example.app" + std::to_string(k) + ".savedState";
        g.folder(base);
        const std::int64_t age = g.age(0, 300);
        // Writes three files per app folder, all with the same age. The post-decrement lets the
        // last folder take one or two files when count is not a multiple of three, and a new
        // folder is made only while files remain.
        for (const char* name : {"data.data", "windows.plist", "restorecount.plist"}) {
            if (left-- > 0) {
                g.file(base + "/" + name, g.smallSize(0), age);
            }
        }
    }
}

void mailDownloads(Generator& g, std::int64_t count) {
    const std::string base = "Library/Containers/com.apple.mail/Data/Library/Mail Downloads";
    g.folder(base);
    std::int64_t left = count;
    for (int k = 0; left > 0; ++k) {
        const std::string sub = base + "/" + g.rng().hex(8) + "-" + g.rng().hex(4);
        g.folder(sub);
        const std::int64_t age = g.age(0, 200);
        // Writes two attachments per randomly named subfolder; the last subfolder may hold only
        // one.
        for (int f = 0; f < 2 && left > 0; ++f, --left) {
            g.file(sub + "/Attachment " + std::to_string(f) + ".pdf", g.smallSize(2), age);
        }
    }
}

void developer(Generator& g, std::int64_t count) {
    // Uses integer percentages of 45, 2, 18 and 3, and devices takes the rest, about 32%; 180,000
    // files give 81,000, 3,600, 32,400, 5,400 and 57,600.
    const std::int64_t derived = count * 45 / 100;
    const std::int64_t archives = count * 2 / 100;
    const std::int64_t support = count * 18 / 100;
    const std::int64_t simCaches = count * 3 / 100;
    const std::int64_t devices = count - derived - archives - support - simCaches;

    Style build{{".o", ".swiftmodule", ".d", ".dia", ".json", ".pcm"}, 8, 40, 4, 6, 1};
    // Makes at least 3 build folders, one per 3,000 files, each with a 28-hex-digit suffix; 10% of
    // them are dated 600 seconds ago.
    const std::int64_t projects = std::max<std::int64_t>(3, derived / 3000);
    for (std::int64_t p = 0; p < projects; ++p) {
        const std::int64_t share = derived / projects + (p < derived % projects ? 1 : 0);
        g.tree("Library/Developer/Xcode/DerivedData/Project" + std::to_string(p) + "-" + g.rng().hex(28),
               share, build, g.rng().chance(0.1) ? 600 : g.age(0, 400));
    }
    Style archive{{".plist", ".dSYM", ".car", ""}, 3, 12, 2, 3, 1};
    std::int64_t left = archives;
    for (int k = 0; left > 0; ++k) {
        // Makes archives of 30 files each until the share is used, the last taking what is left;
        // they are dated 10 to 700 days back.
        const std::int64_t share = std::min<std::int64_t>(left, 30);
        g.tree("Library/Developer/Xcode/Archives/2025-0" + std::to_string(1 + k % 9) + "-1" +
                   std::to_string(k % 10) + "/App " + std::to_string(k) + ".xcarchive",
               share, archive, g.age(10, 700));
        left -= share;
    }
    Style symbols{{".dylib", "", ".a"}, 10, 40, 4, 5, 1};
    const char* const versions[] = {"16.4 (20E247)", "17.2 (21C62)", "17.5 (21F79)", "18.1 (22B83)"};
    // Four fixed version folders split the share evenly. Version v is dated 30 * (3 - v) to 30 *
    // (4 - v) days back, so v 0 is 90 to 120 days old and v 3 at most 30.
    for (int v = 0; v < 4; ++v) {
        const std::int64_t share = support / 4 + (v < support % 4 ? 1 : 0);
        g.tree(std::string("Library/Developer/Xcode/iOS DeviceSupport/") + versions[v] + "/Symbols", share,
               symbols, g.age(30 * (3 - v), 30 * (4 - v)));
    }
    // Size class 2 makes these the largest small files in this part.
    g.tree("Library/Developer/CoreSimulator/Caches/dyld", simCaches, Style{{".dyld", ".map"}, 4, 16, 2, 2, 2},
           g.age(2, 60));
    Style device{{".plist", ".db", ".sqlite", ""}, 5, 30, 4, 6, 0};
    // Makes at least 2 device folders, one per 2,500 files, each with a random hex name in three
    // parts.
    const std::int64_t sims = std::max<std::int64_t>(2, devices / 2500);
    for (std::int64_t s = 0; s < sims; ++s) {
        const std::int64_t share = devices / sims + (s < devices % sims ? 1 : 0);
        g.tree("Library/Developer/CoreSimulator/Devices/" + g.rng().hex(8) + "-" + g.rng().hex(4) + "-" +
                   g.rng().hex(12) + "/data",
               share, device, g.age(0, 500));
    }
}

void project(Generator& g, const std::string& base, std::int64_t count) {
    // Stale or busy: the whole project shares one date of last activity.
    const std::int64_t activity = g.rng().chance(0.4) ? g.age(0, 25) : g.age(31, 700);
    const auto kind = g.rng().range(0, 5);
    const std::int64_t source = std::max<std::int64_t>(3, count / 8);
    const std::int64_t git = std::max<std::int64_t>(3, count / 10);
    // The 3 stands for README, HEAD and index. artefact is clamped at zero when the minimums of 3
    // for source and git exceed a small count. For count 900, source is 112, git 90 and artefact
    // 695.
    const std::int64_t artefact = std::max<std::int64_t>(0, count - source - git - 3);

    g.folder(base);
    g.file(base + "/README.md", g.smallSize(0), activity);
    g.tree(base + "/src", source, Style{{".ts", ".js", ".rs", ".py", ".swift", ".kt"}, 5, 25, 4, 4, 0},
           activity);
    g.file(base + "/.git/HEAD", 23, activity);
    g.file(base + "/.git/index", g.smallSize(1), activity);
    // The object store holds files with no extension, 1 to 8 per folder, with up to 16 subfolders
    // over 2 levels.
    g.tree(base + "/.git/objects", git, Style{{""}, 1, 8, 16, 2, 0}, activity);
    switch (kind) {
    case 0:
    case 1: {
        g.file(base + "/package.json", 900, activity);
        Style modules{{".js", ".json", ".d.ts", ".map", ".md"}, 4, 20, 6, 5, 0};
        // Kind 1 moves a fifth of the artefact into .next: out of 100 artefact files, 80 go to
        // node_modules and 20 to .next. Kind 0 puts all 100 into node_modules.
        const std::int64_t nextShare = kind == 1 ? artefact / 5 : 0;
        // node_modules is dated up to 10 more days older than the project.
        g.tree(base + "/node_modules", artefact - nextShare, modules, activity + g.rng().range(0, 10 * day));
        if (nextShare > 0) {
            g.tree(base + "/.next", nextShare, Style{{".js", ".json", ".pack"}, 4, 20, 3, 3, 1}, activity);
        }
        break;
    }
    case 2:
        g.file(base + "/Cargo.toml", 400, activity);
        g.tree(base + "/target", artefact, Style{{".rlib", ".d", ".o", ".rmeta", ""}, 6, 30, 4, 4, 1},
               activity);
        break;
    case 3:
        g.file(base + "/requirements.txt", 200, activity);
        g.file(base + "/.venv/pyvenv.cfg", 120, activity);
        g.tree(base + "/.venv/lib/python3.12/site-packages", artefact,
               Style{{".py", ".pyc", ".so", ".txt"}, 4, 24, 6, 5, 0}, activity);
        break;
    case 4:
        g.file(base + "/Package.swift", 700, activity);
        g.tree(base + "/.build", artefact, Style{{".o", ".swiftmodule", ".json"}, 6, 30, 3, 4, 1}, activity);
        break;
    // Only kind 5 reaches here. It splits the artefact between .gradle and build, and build takes
    // the odd file.
    default:
        g.file(base + "/settings.gradle.kts", 300, activity);
        g.tree(base + "/.gradle", artefact / 2, Style{{".bin", ".lock", ".properties"}, 4, 16, 3, 3, 1},
               activity);
        g.tree(base + "/build", artefact - artefact / 2, Style{{".class", ".jar", ".dex"}, 6, 30, 4, 4, 0},
               activity);
        break;
    }
}

void projects(Generator& g, std::int64_t count) {
    const char* const roots[] = {"Developer", "Projects", "code", "Documents/GitHub"};
    // Makes at least 4 projects, one per 900 files: 260,000 files give 288 projects of 902 or 903
    // files each.
    const std::int64_t total = std::max<std::int64_t>(4, count / 900);
    for (std::int64_t p = 0; p < total; ++p) {
        const std::int64_t share = count / total + (p < count % total ? 1 : 0);
        // Roots rotate by p % 4, and every third project (p % 3 == 0) sits one level deeper, under
        // one of seven org folders chosen by p % 7.
        std::string base = std::string(roots[p % 4]) + "/";
        if (p % 3 == 0) {
            base += "org" + std::to_string(p % 7) + "/"; // grouped by owner, one level deeper
        }
        project(g, base + "project-" + std::to_string(p), share);
    }
}

void packageCaches(Generator& g, std::int64_t count) {
    struct Cache {
        const char* folder;
        int weight;
        int sizeClass;
    };
    const Cache caches[] = {
        {".npm/_cacache/content-v2/sha512", 30, 0},
        {"Library/Caches/Homebrew/downloads", 3, 2},
        {".cargo/registry/cache/index.crates.io-6f17d22bba15001f", 10, 1},
        {".gradle/caches/modules-2/files-2.1", 15, 1},
        {".m2/repository/org", 15, 1},
        {"go/pkg/mod/cache/download", 10, 0},
        {".cache/pip/http", 8, 1},
        {"Library/Caches/Yarn/v6", 7, 0},
        {".cache/huggingface/hub/models--example--tiny/blobs", 2, 2},
    };
    // The weights total 100 here, so each share is count times the weight as a percentage: 80,000
    // files give the first cache 24,000.
    int weights = 0;
    for (const auto& c : caches) {
        weights += c.weight;
    }
    std::int64_t used = 0;
    for (std::size_t k = 0; k < std::size(caches); ++k) {
        // Integer division rounds each share down, and the last cache takes count - used, so all
        // the rounding lands there and the shares add up to count.
        const std::int64_t share =
            k + 1 == std::size(caches) ? count - used : count * caches[k].weight / weights;
        used += share;
        g.tree(caches[k].folder, share,
               Style{{"", ".tgz", ".jar", ".crate", ".zip"}, 6, 40, 6, 3, caches[k].sizeClass},
               g.age(0, 200));
    }
}

void personal(Generator& g, std::int64_t count) {
    // The large, long-forgotten files: sparse, so they cost no disk.
    const std::int64_t large = std::max<std::int64_t>(4, count / 2000);
    for (std::int64_t k = 0; k < large; ++k) {
        const bool movie = k % 2 == 1;
        g.file(std::string(movie ? "Movies/Clip " : "Documents/Archive ") + std::to_string(k) +
                   (movie ? ".mov" : ".zip"),
               g.rng().range(300 * MiB, 4 * GiB), g.age(k % 5 == 0 ? 10 : 130, 730), Fill::sparse);
    }
    const std::int64_t installers = std::max<std::int64_t>(3, count / 3000);
    for (std::int64_t k = 0; k < installers; ++k) {
        const char* ext = (k % 3 == 0) ? ".dmg" : (k % 3 == 1) ? ".pkg" : ".iso";
        // One installer in four (k % 4 == 3) goes to Desktop and the rest to Downloads, with the
        // extension cycling through .dmg, .pkg and .iso.
        g.file(std::string(k % 4 == 3 ? "Desktop/" : "Downloads/") + "Installer" + std::to_string(k) + ext,
               g.rng().range(20 * MiB, 900 * MiB), g.age(0, 500), Fill::sparse);
    }
    g.file("Library/iTunes/iPhone Software Updates/iPhone15,2_17.5_21F79_Restore.ipsw", 7 * GiB,
           g.age(30, 400), Fill::sparse);
    // The 1 subtracted here is the fixed restore image above.
    std::int64_t left = count - large - installers - 1;
    // A fifth of what remains goes straight into Downloads as flat files.
    const std::int64_t downloads = left / 5;
    for (std::int64_t k = 0; k < downloads; ++k) {
        const char* const exts[] = {".pdf", ".zip", ".png", ".csv", ".docx"};
        g.file("Downloads/file-" + std::to_string(k) + exts[k % 5], g.smallSize(1), g.age(0, 730));
    }
    left -= downloads;
    Style docs{{".pdf", ".docx", ".xlsx", ".pages", ".txt", ".key"}, 4, 30, 5, 4, 1};
    Style photos{{".jpg", ".heic", ".png"}, 10, 50, 5, 3, 1};
    // For 100,000 files: large is 50, installers 33 and downloads 19,983, leaving 79,933. That
    // gives Work 31,973, Exports 23,979 and Samples 7,993, and Desktop/Notes takes the rest,
    // 15,988, including the rounding.
    const std::int64_t parts[] = {left * 4 / 10, left * 3 / 10, left / 10, left / 10};
    g.tree("Documents/Work", parts[0], docs, g.age(0, 300));
    g.tree("Pictures/Exports", parts[1], photos, g.age(0, 700));
    g.tree("Music/Samples", parts[2], Style{{".mp3", ".m4a", ".wav"}, 10, 40, 3, 3, 1}, g.age(0, 700));
    g.tree("Desktop/Notes", left - parts[0] - parts[1] - parts[2], docs, g.age(0, 60));
}

void cloud(Generator& g, std::int64_t count) {
    // Downloaded copies big enough to offer: allocated, not sparse.
    const std::int64_t big = std::clamp<std::int64_t>(count / 2000, 3, 20);
    for (std::int64_t k = 0; k < big; ++k) {
        const std::string where = k % 2 == 0
                                      ? "Library/Mobile Documents/com~apple~CloudDocs/Videos/"
                                      : "Library/CloudStorage/GoogleDrive-user@example.com/My Drive/Media/";
        g.file(where + "recording-" + std::to_string(k) + ".mov", g.rng().range(26 * MiB, 40 * MiB),
               g.age(20, 700));
    }
    // The rest is split into a half, a quarter and a remainder (about a quarter plus rounding)
    // across three cloud folders.
    const std::int64_t rest = count - big;
    Style docs{{".pdf", ".docx", ".numbers", ".txt", ".jpg"}, 5, 30, 4, 4, 1};
    g.tree("Library/Mobile Documents/com~apple~CloudDocs/Documents", rest / 2, docs, g.age(0, 500));
    g.tree("Library/CloudStorage/GoogleDrive-user@example.com/My Drive/Shared", rest / 4, docs,
           g.age(0, 500));
    g.tree("Library/CloudStorage/Dropbox/Team", rest - rest / 2 - rest / 4, docs, g.age(0, 500));
}

void otherLibrary(Generator& g, std::int64_t count) {
    // A third of the count goes to the backup: an Info.plist plus backup - 1 files, each under a
    // folder named by two hex digits, so at most 256 folders. All of them share one age.
    const std::int64_t backup = count / 3;
    // A device backup: 256 hashed folders and an Info.plist.
    const std::string device = "Library/Application Support/MobileSync/Backup/00008110-" + g.rng().hex(16);
    const std::int64_t backupAge = g.age(40, 300);
    g.file(device + "/Info.plist", 2 * KiB, backupAge);
    for (std::int64_t k = 1; k < backup; ++k) {
        g.file(device + "/" + g.rng().hex(2) + "/" + g.rng().hex(40), g.smallSize(1), backupAge);
    }
    Style support{{".sqlite", ".plist", ".json", ".db-wal", ""}, 5, 30, 4, 4, 0};
    // The other two thirds are split in halves, with the second half taking the odd file.
    g.tree("Library/Application Support/Code/User", (count - backup) / 2, support, g.age(0, 100));
    g.tree("Library/Containers/com.example.notes/Data/Library", count - backup - (count - backup) / 2,
           support, g.age(0, 300));
}

} // namespace

int main(int argc, char** argv) {
    // The program exits with status 2 for bad usage or input and status 1 when the root cannot be
    // created.
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <folder> <files> [--seed N] [--now EPOCH-SECONDS]\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    // strtoll gives 0 for a non-number, which the 1000-file check below then rejects.
    const std::int64_t files = std::strtoll(argv[2], nullptr, 10);
    std::uint64_t seed = 20240601;
    std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // Options are read in flag-value pairs from argv[3] on. An unknown flag skips its value too,
    // and a flag with no value after it is ignored.
    for (int k = 3; k + 1 < argc; k += 2) {
        if (std::strcmp(argv[k], "--seed") == 0) {
            seed = std::strtoull(argv[k + 1], nullptr, 10);
        } else if (std::strcmp(argv[k], "--now") == 0) {
            now = std::strtoll(argv[k + 1], nullptr, 10);
        }
    }
    if (files < 1000) {
        std::fprintf(stderr, "ask for at least 1000 files\n");
        return 2;
    }
    struct stat existing {};
    // Any existing path, file or folder, is refused. The mkdir below makes only the last path
    // component, so the parent must already exist.
    if (::stat(root.c_str(), &existing) == 0) {
        std::fprintf(stderr, "%s exists already; pick a new folder\n", root.c_str());
        return 2;
    }
    if (::mkdir(root.c_str(), 0755) != 0) {
        std::fprintf(stderr, "cannot create %s: %s\n", root.c_str(), std::strerror(errno));
        return 1;
    }

    const auto started = std::chrono::steady_clock::now();
    // The order of the calls below fixes the order of the random draws, so reordering them changes
    // the whole tree for a given seed.
    Generator g(root, seed, now);
    // Shares of the file count; the last part takes what rounding left over.
    auto share = [files](int permille) {
        // Example: 1,000,000 files at 200 permille give caches 200,000; the permilles below add up
        // to 935.
        return files * permille / 1000;
    };
    caches(g, share(200));
    logs(g, share(20));
    crashReports(g, share(10));
    trash(g, share(20));
    savedState(g, share(10));
    mailDownloads(g, share(5));
    developer(g, share(180));
    projects(g, share(260));
    packageCaches(g, share(80));
    personal(g, share(100));
    cloud(g, share(50));
    // otherLibrary gets whatever the earlier parts did not make, about 6.5% of the count plus
    // rounding, so the total reaches the request when the earlier parts made no more than their
    // shares.
    otherLibrary(g, files - g.filesMade());
    // Must run after every file and folder exists, since each creation updates its parent folder's
    // modification time.
    g.finishDates();

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // GB here means 1e9 bytes of the allocation estimate. Printing now lets the same dates be
    // rebuilt later with --now.
    std::printf(
        "%s: %" PRId64 " files, %.1f GB allocated, made in %.1f s (seed %" PRIu64 ", now %" PRId64 ")\n",
        root.c_str(), g.filesMade(), static_cast<double>(g.bytesAllocated()) / 1e9, seconds, seed, now);
    return 0;
}
