#include "VoradezEdad/Scanning/Scanners/DuplicateScanner.hpp"

#include "VoradezEdad/Base/ParallelFor.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/SafetyPolicy.hpp"
#include "VoradezEdad/Platform/FileReader.hpp"
#include "VoradezEdad/Scanning/Hasher64.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <regex>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace vz {

namespace {

// Work is handed to the hashing threads in batches of whole size groups, so that cancellation is
// still seen before every group while the threads have enough to share. A batch closes at this many
// files or at this many bytes of candidates, whichever comes first.
constexpr std::size_t batchFiles = 2048;
constexpr std::int64_t batchBytes = std::int64_t{1} << 30;

std::mutex observerLock;
DuplicateScanner::HashObserver& observerSlot() {
    static DuplicateScanner::HashObserver observer;
    return observer;
}

DuplicateScanner::HashObserver currentObserver() {
    std::lock_guard guard(observerLock);
    return observerSlot();
}

// What the user would count as characters: grapheme clusters, so that a name stored decomposed is as
// long as the same name composed.
std::size_t characterCount(const std::string& text) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return text.size();
    }
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (!iterator || U_FAILURE(status)) {
        utext_close(utext);
        return text.size();
    }
    iterator->setText(utext, status);
    std::size_t count = 0;
    if (U_SUCCESS(status)) {
        iterator->first();
        while (iterator->next() != icu::BreakIterator::DONE) {
            ++count;
        }
    }
    utext_close(utext);
    return U_SUCCESS(status) ? count : text.size();
}

std::string replacingAll(std::string text, const std::string& part, const std::string& with) {
    if (part.empty()) {
        return text;
    }
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + with.size())) {
        text.replace(at, part.size(), with);
    }
    return text;
}

// One hashing job of a batch: the candidate's digests and, after the prefix, the running digest
// from which the whole-file digest goes on.
struct Job {
    std::size_t candidate = 0;
    std::optional<std::string> prefix;
    std::optional<std::string> whole;
    std::optional<Hasher64::Stream> running;
};

// Opens the candidate for reading; -1 when it cannot be read or another file has taken its place
// since the walk (its digests would describe neither file).
int openCandidate(const DuplicateScanner::Candidate& candidate) {
    const int fd = FileReader::open(candidate.path);
    struct stat info {};
    if (fd >= 0 && (::fstat(fd, &info) != 0 || static_cast<std::uint64_t>(info.st_dev) != candidate.device ||
                    static_cast<std::uint64_t>(info.st_ino) != candidate.inode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void hashPrefix(Job& job, const DuplicateScanner::Candidate& candidate,
                const DuplicateScanner::HashObserver& observer) {
    if (observer) {
        observer(candidate.path, false);
    }
    const int fd = openCandidate(candidate);
    if (fd < 0) {
        return;
    }
    Hasher64::Stream stream;
    const auto fed = stream.feed(fd, DuplicateScanner::prefixBytes);
    ::close(fd); // read only: a failed close changes nothing
    if (!fed) {
        return;
    }
    job.prefix = stream.hexDigest();
    if (*fed < DuplicateScanner::prefixBytes) {
        job.whole = job.prefix; // the end of the file came first: the prefix is the whole file
    } else {
        job.running = std::move(stream);
    }
}

void hashRest(Job& job, const DuplicateScanner::Candidate& candidate,
              const DuplicateScanner::HashObserver& observer) {
    if (observer) {
        observer(candidate.path, true);
    }
    const int fd = openCandidate(candidate);
    if (fd < 0) {
        return;
    }
    bool read = false;
    if (::lseek(fd, DuplicateScanner::prefixBytes, SEEK_SET) == DuplicateScanner::prefixBytes) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        read = job.running->feed(fd, std::nullopt).has_value();
    }
    ::close(fd);
    if (read) {
        job.whole = job.running->hexDigest();
    }
    job.running.reset();
}

// Splits `members` (indices into jobs) by a key, keeping their order; absent keys and groups of one
// are dropped.
template <class Key>
std::vector<std::vector<std::size_t>> splitBy(const std::vector<std::size_t>& members, Key key) {
    std::vector<std::vector<std::size_t>> groups;
    std::unordered_map<std::string, std::size_t> where;
    for (std::size_t member : members) {
        const std::optional<std::string>& value = key(member);
        if (!value || value->empty()) {
            continue;
        }
        auto [it, added] = where.try_emplace(*value, groups.size());
        if (added) {
            groups.emplace_back();
        }
        groups[it->second].push_back(member);
    }
    std::erase_if(groups, [](const auto& group) { return group.size() < 2; });
    return groups;
}

} // namespace

const std::vector<std::string>& DuplicateScanner::defaultFolders() {
    static const std::vector<std::string> folders{"Downloads", "Desktop", "Documents",
                                                  "Movies",    "Music",   "Pictures"};
    return folders;
}

const std::set<std::string>& DuplicateScanner::skipDirs() {
    static const std::set<std::string> names{".git", "node_modules", "Library", ".Trash"};
    return names;
}

const std::set<std::string>& DuplicateScanner::skipPackageExts() {
    static const std::set<std::string> extensions{"app",    "photoslibrary", "musiclibrary", "fcpbundle",
                                                  "logicx", "xcodeproj",     "xcworkspace",  "sparsebundle",
                                                  "bundle", "framework"};
    return extensions;
}

void DuplicateScanner::setHashObserverForTesting(HashObserver observer) {
    std::lock_guard guard(observerLock);
    observerSlot() = std::move(observer);
}

std::vector<DuplicateScanner::Candidate> DuplicateScanner::files(const ScanContext& context) const {
    const std::string& home = context.paths.home;
    std::vector<std::string> stack;
    for (const std::string& entry : roots.value_or(defaultFolders())) {
        const bool absolute = Text::startsWith(entry, "/") || Text::startsWith(entry, "~");
        std::string root = absolute ? SafetyPolicy::normalize(entry, home) : FS::join(home, entry);
        if (FS::isDirectory(root)) {
            stack.push_back(std::move(root));
        }
    }

    std::vector<Candidate> candidates;
    std::unordered_set<FS::FileIdentity, FS::FileIdentityHash> seen;
    while (!stack.empty()) {
        const std::string folder = std::move(stack.back());
        stack.pop_back();
        if (context.cancelled()) {
            return candidates;
        }
        context.status(category(), folder);
        for (std::string& child : FS::children(folder)) {
            const std::string name = FS::lastComponent(child);
            if (Text::startsWith(name, ".")) {
                continue;
            }
            struct stat info {};
            if (::lstat(child.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) {
                continue;
            }
            if (S_ISDIR(info.st_mode)) {
                if (!skipDirs().contains(name) &&
                    !skipPackageExts().contains(Text::lowercased(FS::extension(name)))) {
                    stack.push_back(std::move(child));
                }
                continue;
            }
            const auto size = static_cast<std::int64_t>(info.st_size);
            if (size < minBytes) {
                continue;
            }
            const FS::FileIdentity identity{static_cast<std::uint64_t>(info.st_dev),
                                            static_cast<std::uint64_t>(info.st_ino)};
            // Another hard link to a file already found, or the same file reached again: offering it
            // as a copy of itself would free nothing, and could offer the only copy.
            if (!seen.insert(identity).second) {
                continue;
            }
            candidates.push_back({std::move(child), size, identity.device, identity.inode});
        }
    }
    return candidates;
}

std::string DuplicateScanner::chooseKeeper(const std::vector<std::string>& paths, const std::string& home) {
    static const std::regex copyLike(R"(( copy| \(\d+\)|-\d)\.)");
    const std::string downloads = home + "/Downloads/";
    const std::string desktop = home + "/Desktop/";
    auto score = [&](const std::string& path) {
        int tier = Text::startsWith(path, downloads) || Text::startsWith(path, desktop) ? 2 : 0;
        if (std::regex_search(FS::lastComponent(path), copyLike)) {
            tier += 1;
        }
        const Date date = FS::modificationDate(path).value_or(Date::max());
        return std::tuple{tier, characterCount(path), date};
    };
    std::size_t best = 0;
    auto bestScore = score(paths.front());
    for (std::size_t i = 1; i < paths.size(); ++i) {
        auto candidateScore = score(paths[i]);
        if (candidateScore < bestScore) {
            best = i;
            bestScore = std::move(candidateScore);
        }
    }
    return paths[best];
}

std::vector<ScanItem> DuplicateScanner::scan(const ScanContext& context) const {
    const std::vector<Candidate> candidates = files(context);
    const HashObserver observer = currentObserver();

    // Size groups, each in walk order; only sizes shared by two files or more.
    std::vector<std::vector<std::size_t>> groups;
    {
        std::unordered_map<std::int64_t, std::size_t> where;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            auto [it, added] = where.try_emplace(candidates[i].size, groups.size());
            if (added) {
                groups.emplace_back();
            }
            groups[it->second].push_back(i);
        }
        std::erase_if(groups, [](const auto& group) { return group.size() < 2; });
    }

    std::vector<ScanItem> items;
    std::size_t next = 0;
    bool cancelled = false;
    while (next < groups.size() && !cancelled) {
        // Admit whole size groups to the batch, asking about cancellation before each one.
        std::vector<std::size_t> batch;
        std::size_t batchCount = 0;
        std::int64_t batchSize = 0;
        while (next < groups.size()) {
            if (context.cancelled()) {
                cancelled = true;
                break;
            }
            const auto& group = groups[next];
            batch.push_back(next++);
            batchCount += group.size();
            batchSize += candidates[group.front()].size * static_cast<std::int64_t>(group.size());
            if (batchCount >= batchFiles || batchSize >= batchBytes) {
                break;
            }
        }
        if (batch.empty()) {
            break;
        }

        // Prefix digests of every member, read in the order of the files' places on disk.
        std::vector<Job> jobs;
        jobs.reserve(batchCount);
        std::vector<std::vector<std::size_t>> groupJobs; // per batch group: indices into jobs
        for (std::size_t g : batch) {
            auto& members = groupJobs.emplace_back();
            for (std::size_t candidate : groups[g]) {
                members.push_back(jobs.size());
                jobs.push_back(Job{candidate, std::nullopt, std::nullopt, std::nullopt});
            }
        }
        std::vector<std::size_t> order(jobs.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            order[i] = i;
        }
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            const Candidate& x = candidates[jobs[a].candidate];
            const Candidate& y = candidates[jobs[b].candidate];
            return std::tie(x.device, x.inode) < std::tie(y.device, y.inode);
        });
        parallelFor(order.size(), [&](std::size_t i) {
            Job& job = jobs[order[i]];
            hashPrefix(job, candidates[job.candidate], observer);
        });

        // Whole-file digests of the members whose prefix another member shares; the largest first so
        // that the threads finish together.
        std::vector<std::vector<std::vector<std::size_t>>> prefixGroups;
        std::vector<std::size_t> rest;
        for (const auto& members : groupJobs) {
            auto& split = prefixGroups.emplace_back(splitBy(
                members, [&](std::size_t j) -> const auto& { return jobs[j].prefix; }));
            for (const auto& prefixGroup : split) {
                for (std::size_t j : prefixGroup) {
                    if (!jobs[j].whole && jobs[j].running) {
                        rest.push_back(j);
                    }
                }
            }
        }
        std::stable_sort(rest.begin(), rest.end(), [&](std::size_t a, std::size_t b) {
            return candidates[jobs[a].candidate].size > candidates[jobs[b].candidate].size;
        });
        parallelFor(rest.size(), [&](std::size_t i) {
            Job& job = jobs[rest[i]];
            hashRest(job, candidates[job.candidate], observer);
        });

        // Sets of identical files: keep one, offer the others.
        for (const auto& split : prefixGroups) {
            for (const auto& prefixGroup : split) {
                const auto sets = splitBy(
                    prefixGroup, [&](std::size_t j) -> const auto& { return jobs[j].whole; });
                for (const auto& set : sets) {
                    std::vector<std::string> paths;
                    paths.reserve(set.size());
                    for (std::size_t j : set) {
                        paths.push_back(candidates[jobs[j].candidate].path);
                    }
                    const std::string keeper = chooseKeeper(paths, context.paths.home);
                    const std::string reason =
                        "Identical to " + replacingAll(keeper, context.paths.home, "~") + " (kept)";
                    for (std::size_t j : set) {
                        const Candidate& member = candidates[jobs[j].candidate];
                        if (member.path == keeper) {
                            continue;
                        }
                        items.emplace_back(std::nullopt, ItemTarget::path(member.path), member.size,
                                           category(), Risk::review, reason, FS::lastUsedDate(member.path));
                    }
                }
            }
        }
    }

    std::stable_sort(items.begin(), items.end(),
                     [](const ScanItem& a, const ScanItem& b) { return a.size > b.size; });
    return items;
}

} // namespace vz
