#include "VoradezEdad/Scanning/Scanners/DuplicateScanner.hpp"

#include "VoradezEdad/Base/Dates.hpp"
#include "VoradezEdad/Base/ParallelFor.hpp"
#include "VoradezEdad/Base/TestSeam.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/SafetyPolicy.hpp"
#include "VoradezEdad/Platform/DirWalker.hpp"
#include "VoradezEdad/Platform/FileReader.hpp"
#include "VoradezEdad/Scanning/Hasher64.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/brkiter.h>
#include <unicode/utext.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace vz {

namespace {

// Work is handed to the reading threads in batches of whole size groups, so that cancellation is
// still seen before every group while the threads have enough to share. A batch closes at this many
// files or at this many bytes of candidates, whichever comes first.
constexpr std::size_t batchFiles = 2048;
constexpr std::int64_t batchBytes = std::int64_t{1} << 30;

// The files of one group are compared chunk by chunk (cancellation and the test seam see each chunk),
// and each chunk is read and compared in slices small enough that a slice copied out of the page cache
// is still in the core's cache when it is compared, instead of being read back from memory, where the
// threads of a scan on all cores queue for each other.
constexpr std::int64_t chunkBytes = std::int64_t{1} << 20;
constexpr std::int64_t sliceBytes = std::int64_t{128} << 10;
static_assert(chunkBytes % sliceBytes == 0 && sliceBytes >= DuplicateScanner::prefixBytes);

// Copying from the page cache is bound by memory bandwidth, which a few cores already fill: a reading
// thread earns its start only with this much to read, and there are never more threads than groups.
constexpr std::int64_t bytesPerReader = std::int64_t{256} << 20;
// Small files cost their opening and closing more than their bytes, and that work does spread over the
// cores: a reading thread also earns its start with this many files.
constexpr std::size_t filesPerReader = 256;

// A group of files no longer than the prefix is read once, each file whole, and told apart in memory,
// where each different content is held until the group is done; a group that could hold more than this
// (rare: hundreds of files of one size) goes the way of larger files instead.
constexpr std::int64_t heldBytesPerGroup = std::int64_t{4} << 20;

struct Seams {
    DuplicateScanner::HashObserver observer;
    DuplicateScanner::ChunkHook betweenChunks;
    std::size_t openFilesPerGroup = DuplicateScanner::defaultOpenFilesPerGroup;
};

TestSeam<Seams>& duplicateSeams() {
    static TestSeam<Seams> seams;
    return seams;
}

// The cores this process may run on: pinned to fewer, more threads would only take turns.
std::size_t usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<std::size_t>(CPU_COUNT(&set));
    }
    return std::max(1u, std::thread::hardware_concurrency());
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

using Candidates = std::vector<DuplicateScanner::Candidate>;
using Groups = std::vector<std::vector<std::size_t>>;

// Chunk buffers shared by the threads of one scan: taken and given back, freed only when the scan
// ends, so that no chunk costs fresh pages.
class BufferPool {
public:
    explicit BufferPool(std::int64_t bytes) : bytes_(static_cast<std::size_t>(bytes)) {}

    std::unique_ptr<std::byte[]> take() {
        {
            std::lock_guard guard(lock_);
            if (!free_.empty()) {
                auto buffer = std::move(free_.back());
                free_.pop_back();
                return buffer;
            }
        }
        return std::make_unique_for_overwrite<std::byte[]>(bytes_);
    }

    void give(std::unique_ptr<std::byte[]> buffer) {
        if (buffer) {
            std::lock_guard guard(lock_);
            free_.push_back(std::move(buffer));
        }
    }

private:
    const std::size_t bytes_;
    std::mutex lock_;
    std::vector<std::unique_ptr<std::byte[]>> free_;
};

// Reads exactly `count` bytes from the descriptor's position; false on an error or an early end.
bool readFully(int fd, std::byte* into, std::int64_t count) {
    while (count > 0) {
        const ssize_t got = ::read(fd, into, static_cast<std::size_t>(count));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        into += got;
        count -= got;
    }
    return true;
}

// The attributes are those of the regular file the walk saw, and nothing has been written to it since:
// the same size and the same modification and status-change dates (writing moves the status change,
// which no one can set back).
bool isAsWalked(const struct stat& info, const DuplicateScanner::Candidate& candidate) {
    return S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_dev) == candidate.device &&
           static_cast<std::uint64_t>(info.st_ino) == candidate.inode && info.st_size == candidate.size &&
           dateFromEpoch(info.st_mtim) == candidate.modified &&
           dateFromEpoch(info.st_ctim) == candidate.changed;
}

bool isAsWalked(int fd, const DuplicateScanner::Candidate& candidate) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && isAsWalked(info, candidate);
}

// After the reading: the candidate's path still leads to the file the walk saw, unchanged, so what was
// read from that path is what a removal would leave behind. One look serves a file in a set; the many
// files that turn out to have no twin are never looked at again.
bool isStillAsWalked(const DuplicateScanner::Candidate& candidate) {
    struct stat info {};
    return ::lstat(candidate.path.c_str(), &info) == 0 && isAsWalked(info, candidate);
}

// A candidate open for reading.
class OpenFile {
public:
    // Not open when the candidate cannot be read or is no longer the file the walk saw (another file
    // took its place, or it was written to since): what is read would describe neither file.
    OpenFile(const Candidates& candidates, std::size_t index)
        : candidate_(index), fd_(FileReader::openSeen(candidates[index].path)) {
        if (fd_ >= 0 && !isAsWalked(fd_, candidates[index])) {
            close();
        }
    }
    ~OpenFile() { close(); }
    OpenFile(OpenFile&& other) noexcept : candidate_(other.candidate_), fd_(std::exchange(other.fd_, -1)) {}
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    OpenFile& operator=(OpenFile&&) = delete;

    std::size_t candidate() const { return candidate_; }
    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    bool readExactly(std::byte* into, std::int64_t count) const { return readFully(fd_, into, count); }

    bool isUnchanged(const Candidates& candidates) const { return isStillAsWalked(candidates[candidate_]); }

private:
    void close() {
        if (fd_ >= 0) {
            ::close(fd_); // read only: a failed close changes nothing
            fd_ = -1;
        }
    }

    std::size_t candidate_;
    int fd_;
};

// A cheap key for the first 64 KiB: it only groups candidates, so a collision costs work, never a
// wrong result. Absent when the file cannot be read that far.
std::optional<std::string> prefixKey(const Candidates& candidates, std::size_t index, const Seams& seams,
                                     BufferPool& pool) {
    const DuplicateScanner::Candidate& candidate = candidates[index];
    if (seams.observer) {
        seams.observer(candidate.path, false);
    }
    const int fd = FileReader::openSeen(candidate.path);
    if (fd < 0) {
        return std::nullopt;
    }
    const std::int64_t count = std::min(candidate.size, DuplicateScanner::prefixBytes);
    auto buffer = pool.take();
    std::optional<std::string> key;
    // The key only groups: a file that took the candidate's place is found out when the files of a
    // group are read whole.
    if (readFully(fd, buffer.get(), count)) {
        const XXH128_hash_t hash = XXH3_128bits(buffer.get(), static_cast<std::size_t>(count));
        key.emplace(reinterpret_cast<const char*>(&hash), sizeof hash);
    }
    ::close(fd); // read only: a failed close changes nothing
    pool.give(std::move(buffer));
    return key;
}

// Splits `members` by a key, keeping their order; absent or empty keys and groups of one are dropped.
template <class Key>
Groups splitBy(const std::vector<std::size_t>& members, Key key) {
    Groups groups;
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

// Reads the next `count` bytes of every file of `group` (indices into `files`) and adds to `parts`
// every run of two or more files whose bytes agree, each in the group's order. A file that cannot
// give them all leaves.
void splitByChunk(const std::vector<std::size_t>& group, const std::vector<OpenFile>& files,
                  std::int64_t count, BufferPool& pool, Groups& parts) {
    struct Part {
        std::unique_ptr<std::byte[]> bytes;
        std::vector<std::size_t> files;
    };
    std::vector<Part> found;
    auto scratch = pool.take();
    for (std::size_t f : group) {
        if (!files[f].readExactly(scratch.get(), count)) {
            continue;
        }
        const auto same = std::find_if(found.begin(), found.end(), [&](const Part& part) {
            return std::memcmp(part.bytes.get(), scratch.get(), static_cast<std::size_t>(count)) == 0;
        });
        if (same != found.end()) {
            same->files.push_back(f);
        } else {
            found.push_back({std::move(scratch), {f}});
            scratch = pool.take();
        }
    }
    pool.give(std::move(scratch));
    for (Part& part : found) {
        if (part.files.size() >= 2) {
            parts.push_back(std::move(part.files));
        }
        pool.give(std::move(part.bytes));
    }
}

// The members that were read whole and are still what was read, as candidate indices; no set of one.
void keepUnchanged(const Groups& groups, const std::vector<OpenFile>& files, const Candidates& candidates,
                   Groups& sets) {
    for (const auto& group : groups) {
        std::vector<std::size_t> set;
        for (std::size_t f : group) {
            if (files[f].isUnchanged(candidates)) {
                set.push_back(files[f].candidate());
            }
        }
        if (set.size() >= 2) {
            sets.push_back(std::move(set));
        }
    }
}

// Opens the members of one group for their whole content, in the group's order.
std::vector<OpenFile> openWhole(const std::vector<std::size_t>& members, const Candidates& candidates,
                                const Seams& seams) {
    std::vector<OpenFile> files;
    files.reserve(members.size());
    for (std::size_t c : members) {
        if (seams.observer) {
            seams.observer(candidates[c].path, true);
        }
        OpenFile file(candidates, c);
        if (file.isOpen()) {
            ::posix_fadvise(file.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
            files.push_back(std::move(file));
        }
    }
    return files;
}

// The sets of identical files among `members` (one size, one prefix key), found by reading them side
// by side and splitting wherever their bytes differ: each byte is read once, nothing is hashed, and
// equal means equal.
Groups setsByComparison(const std::vector<std::size_t>& members, const Candidates& candidates,
                        const Seams& seams, BufferPool& pool) {
    const std::int64_t size = candidates[members.front()].size;
    const std::vector<OpenFile> files = openWhole(members, candidates, seams);
    Groups groups;
    if (files.size() >= 2) {
        auto& everyFile = groups.emplace_back(files.size());
        for (std::size_t f = 0; f < files.size(); ++f) {
            everyFile[f] = f;
        }
    }
    for (std::int64_t offset = 0; offset < size && !groups.empty(); offset += sliceBytes) {
        if (offset > 0 && offset % chunkBytes == 0 && seams.betweenChunks) {
            seams.betweenChunks(offset);
        }
        Groups parts;
        for (const auto& group : groups) {
            splitByChunk(group, files, std::min(sliceBytes, size - offset), pool, parts);
        }
        groups = std::move(parts);
    }
    Groups sets;
    keepUnchanged(groups, files, candidates, sets);
    return sets;
}

// The same for a group too large to hold open at once: SHA-256 digests, one file after the other.
Groups setsByDigest(const std::vector<std::size_t>& members, const Candidates& candidates,
                    const Seams& seams) {
    std::vector<std::optional<std::string>> digests(members.size());
    std::vector<std::size_t> order(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        order[i] = i;
        if (seams.observer) {
            seams.observer(candidates[members[i]].path, true);
        }
        const OpenFile file(candidates, members[i]);
        if (!file.isOpen()) {
            continue;
        }
        ::posix_fadvise(file.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
        // One byte past the size is enough to see that the file grew, and ends the read of a file
        // that keeps growing.
        const std::int64_t size = candidates[members[i]].size;
        Hasher64::Stream stream;
        if (stream.feed(file.fd(), size + 1) == size && file.isUnchanged(candidates)) {
            digests[i] = stream.hexDigest();
        }
    }
    Groups sets = splitBy(
        order, [&](std::size_t i) -> const auto& { return digests[i]; });
    for (auto& set : sets) {
        for (std::size_t& i : set) {
            i = members[i];
        }
    }
    return sets;
}

Groups identicalSets(const std::vector<std::size_t>& members, const Candidates& candidates,
                     const Seams& seams, BufferPool& pool) {
    return members.size() > seams.openFilesPerGroup ? setsByDigest(members, candidates, seams)
                                                    : setsByComparison(members, candidates, seams, pool);
}

// Whether a size group is read once, whole, and told apart in memory: each of its files, and the one
// being read, fit in the memory held for a group.
bool isReadOnce(const std::vector<std::size_t>& members, const Candidates& candidates) {
    const std::int64_t size = candidates[members.front()].size;
    return size <= DuplicateScanner::prefixBytes &&
           size * static_cast<std::int64_t>(members.size() + 1) <= heldBytesPerGroup;
}

// The sets of identical files of one size group of files no longer than the prefix: each file is read
// once, whole (its prefix is all of it), and compared byte for byte with the one file of each content
// kept so far, found by a digest of its bytes. The files are read one after the other into `held`,
// where a file of a content not met before stays and any other is overwritten by the next.
Groups setsReadOnce(const std::vector<std::size_t>& members, const Candidates& candidates, const Seams& seams,
                    BufferPool& heldPool) {
    const auto length = static_cast<std::size_t>(candidates[members.front()].size);
    auto held = heldPool.take();
    std::vector<std::vector<std::size_t>> contents; // the files of each content, the first held
    std::unordered_multimap<XXH64_hash_t, std::size_t> byDigest;
    for (std::size_t c : members) {
        const DuplicateScanner::Candidate& candidate = candidates[c];
        if (seams.observer) {
            seams.observer(candidate.path, true);
        }
        const int fd = FileReader::openSeen(candidate.path);
        if (fd < 0) {
            continue;
        }
        std::byte* bytes = held.get() + contents.size() * length;
        const bool read = readFully(fd, bytes, candidate.size);
        ::close(fd); // read only: a failed close changes nothing
        if (!read) {
            continue;
        }
        const XXH64_hash_t digest = XXH3_64bits(bytes, length);
        const auto [from, to] = byDigest.equal_range(digest);
        const auto same = std::find_if(from, to, [&](const auto& entry) {
            return std::memcmp(held.get() + entry.second * length, bytes, length) == 0;
        });
        if (same != to) {
            contents[same->second].push_back(c);
            continue;
        }
        byDigest.emplace(digest, contents.size());
        contents.push_back({c});
    }
    heldPool.give(std::move(held));
    Groups sets;
    for (auto& files : contents) {
        // Bytes of a file that took a candidate's place, or of one written meanwhile, are thrown away.
        std::erase_if(files, [&](std::size_t c) { return !isStillAsWalked(candidates[c]); });
        if (files.size() >= 2) {
            sets.push_back(std::move(files));
        }
    }
    return sets;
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
    duplicateSeams().change([&](Seams& seams) { seams.observer = std::move(observer); });
}

void DuplicateScanner::setChunkHookForTesting(ChunkHook hook) {
    duplicateSeams().change([&](Seams& seams) { seams.betweenChunks = std::move(hook); });
}

void DuplicateScanner::setOpenFilesPerGroupForTesting(std::size_t count) {
    duplicateSeams().change(
        [&](Seams& seams) { seams.openFilesPerGroup = count != 0 ? count : defaultOpenFilesPerGroup; });
}

namespace {

// Each other name of a file once, in the order met: one folder reached through two roots shows the same
// names again. Once per file after the walk, so a file of many names costs no search per name.
void keepEachNameOnce(DuplicateScanner::Candidate& candidate) {
    std::unordered_set<std::string> met{candidate.path};
    std::vector<std::string> names;
    for (std::string& name : candidate.otherNames) {
        if (met.insert(name).second) {
            names.push_back(std::move(name));
        }
    }
    candidate.otherNames = std::move(names);
}

} // namespace

std::vector<DuplicateScanner::Candidate> DuplicateScanner::files(const ScanContext& context) const {
    const std::string& home = context.paths.home;
    std::vector<std::string> found;
    for (const std::string& entry : roots.value_or(defaultFolders())) {
        const bool absolute = Text::startsWith(entry, "/") || Text::startsWith(entry, "~");
        std::string root = absolute ? SafetyPolicy::normalize(entry, home) : FS::join(home, entry);
        if (FS::isDirectory(root)) {
            found.push_back(std::move(root));
        }
    }

    std::vector<Candidate> candidates;
    std::unordered_map<FS::FileIdentity, std::size_t, FS::FileIdentityHash> seen; // to its candidate
    bool cancelled = false;
    // The last root first. One walk per root, which stays on the mount it starts on: the same files shown
    // again through another mount (a bind or overlay mount, a network mount of one's own folder) carry
    // another identity there, and would be offered as copies of themselves. A folder's files come in the
    // listing's order; its subfolders follow, the last listed first.
    for (auto root = found.rbegin(); root != found.rend() && !cancelled; ++root) {
        if (context.cancelled()) {
            break;
        }
        context.status(category(), *root);
        DirWalker::walk(
            *root,
            [&](const DirWalker::Entry& entry) {
                if (entry.name.front() == '.' || entry.isSymlink() || entry.otherMount) {
                    return DirWalker::Step::skipChildren;
                }
                if (entry.isDirectory()) {
                    const std::string name(entry.name);
                    if (skipDirs().contains(name) ||
                        skipPackageExts().contains(Text::lowercased(FS::extension(name)))) {
                        return DirWalker::Step::skipChildren;
                    }
                    if (context.cancelled()) {
                        cancelled = true;
                        return DirWalker::Step::stop;
                    }
                    context.status(category(), entry.path);
                    return DirWalker::Step::proceed;
                }
                const auto size = entry.logicalBytes();
                if (size < minBytes) {
                    return DirWalker::Step::skipChildren;
                }
                const FS::FileIdentity identity{static_cast<std::uint64_t>(entry.info.st_dev),
                                                static_cast<std::uint64_t>(entry.info.st_ino)};
                // A file reached again is the file already found, never a copy of itself: offering it
                // so would free nothing, and could offer the only copy.
                const auto [found, added] = seen.try_emplace(identity, candidates.size());
                if (added) {
                    candidates.push_back({entry.path,
                                          size,
                                          identity.device,
                                          identity.inode,
                                          dateFromEpoch(entry.info.st_mtim),
                                          dateFromEpoch(entry.info.st_ctim),
                                          dateFromEpoch(entry.info.st_atim),
                                          entry.allocatedBytes(),
                                          static_cast<std::uint64_t>(entry.info.st_nlink),
                                          {}});
                } else if (entry.info.st_nlink > 1) {
                    candidates[found->second].otherNames.push_back(entry.path); // another name of it
                }
                return DirWalker::Step::skipChildren;
            },
            0, DirWalker::Order::afterTheFolder);
    }
    for (Candidate& candidate : candidates) {
        if (!candidate.otherNames.empty()) {
            keepEachNameOnce(candidate);
        }
    }
    return candidates;
}

std::string DuplicateScanner::keptReason(const std::string& keptCopy, const std::string& home) {
    return "Identical to " + Text::replacingAll(keptCopy, home, "~") + " (kept)";
}

namespace {

// Of one set of identical files, the place of the one that stays, given each file's modification date
// (absent when it cannot be read).
std::size_t keeperAmong(const std::vector<const std::string*>& paths,
                        const std::vector<std::optional<Date>>& dates, const std::string& home) {
    static const std::regex copyLike(R"(( copy| \(\d+\)|-\d)\.)");
    const std::string downloads = home + "/Downloads/";
    const std::string desktop = home + "/Desktop/";
    auto score = [&](std::size_t i) {
        const std::string& path = *paths[i];
        int tier = Text::startsWith(path, downloads) || Text::startsWith(path, desktop) ? 2 : 0;
        if (std::regex_search(FS::lastComponent(path), copyLike)) {
            tier += 1;
        }
        return std::tuple{tier, characterCount(path), dates[i].value_or(Date::max())};
    };
    std::size_t best = 0;
    auto bestScore = score(0);
    for (std::size_t i = 1; i < paths.size(); ++i) {
        auto candidateScore = score(i);
        if (candidateScore < bestScore) {
            best = i;
            bestScore = std::move(candidateScore);
        }
    }
    return best;
}

} // namespace

std::string DuplicateScanner::chooseKeeper(const std::vector<std::string>& paths, const std::string& home) {
    std::vector<const std::string*> each;
    std::vector<std::optional<Date>> dates;
    each.reserve(paths.size());
    dates.reserve(paths.size());
    for (const std::string& path : paths) {
        each.push_back(&path);
        dates.push_back(FS::modificationDate(path));
    }
    return paths[keeperAmong(each, dates, home)];
}

namespace {

// The search is a chain of stages, each keeping only the candidates that may still have a twin: files
// of one size, then of one size and one 64 KiB beginning, then sets of files equal to the last byte.
constexpr int stageCount = 3;

// "Comparing sizes (1 of 3): 120 files"; told only when there is something to compare.
void tellStage(const ScanContext& context, CleanCategory category, int stage, const char* what,
               std::size_t files) {
    context.status(category, std::string("Comparing ") + what + " (" + std::to_string(stage) + " of " +
                                 std::to_string(stageCount) + "): " + std::to_string(files) + " files");
}

std::size_t fileCount(const Groups& groups) {
    std::size_t count = 0;
    for (const auto& group : groups) {
        count += group.size();
    }
    return count;
}

// The threads worth starting for `bytes` of reading in `files` files, spread over `units` independent
// pieces of work.
std::size_t readersFor(std::int64_t bytes, std::size_t files, std::size_t units, std::size_t cores) {
    const auto byWork = static_cast<std::size_t>(bytes / bytesPerReader) + files / filesPerReader + 1;
    return std::max<std::size_t>(1, std::min({cores, units, byWork}));
}

// Stage 1: the candidates by size, each group in walk order; only sizes shared by two files or more.
Groups sizeGroups(const Candidates& candidates) {
    Groups groups;
    std::unordered_map<std::int64_t, std::size_t> where;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        auto [it, added] = where.try_emplace(candidates[i].size, groups.size());
        if (added) {
            groups.emplace_back();
        }
        groups[it->second].push_back(i);
    }
    std::erase_if(groups, [](const auto& group) { return group.size() < 2; });
    return groups;
}

// The next size groups to work on together, asking about cancellation before each one; sets `cancelled`
// when asked to stop.
Groups nextBatch(const Groups& groups, std::size_t& next, const Candidates& candidates,
                 const ScanContext& context, bool& cancelled) {
    Groups batch;
    std::size_t files = 0;
    std::int64_t bytes = 0;
    while (next < groups.size()) {
        if (context.cancelled()) {
            cancelled = true;
            break;
        }
        const auto& group = groups[next++];
        batch.push_back(group);
        files += group.size();
        bytes += candidates[group.front()].size * static_cast<std::int64_t>(group.size());
        if (files >= batchFiles || bytes >= batchBytes) {
            break;
        }
    }
    return batch;
}

// Stage 2: the members of each size group that share their first 64 KiB, read in the order of the
// files' places on disk. `prefixes` holds a key per candidate.
Groups prefixGroups(const Groups& sizes, const Candidates& candidates, const Seams& seams, BufferPool& pool,
                    std::size_t threads, std::vector<std::optional<std::string>>& prefixes) {
    std::vector<std::size_t> order;
    for (const auto& group : sizes) {
        order.insert(order.end(), group.begin(), group.end());
    }
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::tie(candidates[a].device, candidates[a].inode) <
               std::tie(candidates[b].device, candidates[b].inode);
    });
    std::int64_t bytes = 0;
    for (std::size_t c : order) {
        bytes += std::min(candidates[c].size, DuplicateScanner::prefixBytes);
    }
    parallelFor(
        order.size(),
        [&](std::size_t i) { prefixes[order[i]] = prefixKey(candidates, order[i], seams, pool); },
        readersFor(bytes, order.size(), order.size(), threads));
    Groups groups;
    for (const auto& group : sizes) {
        for (auto& split : splitBy(
                 group, [&](std::size_t c) -> const auto& { return prefixes[c]; })) {
            groups.push_back(std::move(split));
        }
    }
    return groups;
}

// Stage 3: the sets of identical files among each prefix group, the largest groups first so that the
// threads finish together.
Groups wholeFileSets(const Groups& prefixes, const Candidates& candidates, const Seams& seams,
                     BufferPool& pool, std::size_t threads) {
    std::vector<std::size_t> work(prefixes.size());
    for (std::size_t i = 0; i < work.size(); ++i) {
        work[i] = i;
    }
    auto bytes = [&](std::size_t i) {
        return candidates[prefixes[i].front()].size * static_cast<std::int64_t>(prefixes[i].size());
    };
    std::stable_sort(work.begin(), work.end(),
                     [&](std::size_t a, std::size_t b) { return bytes(a) > bytes(b); });
    std::int64_t total = 0;
    for (std::size_t i = 0; i < work.size(); ++i) {
        total += bytes(i);
    }
    const std::size_t files = fileCount(prefixes);
    // Each thread takes whole groups: a file is never read by two threads.
    std::vector<Groups> found(prefixes.size());
    parallelFor(
        work.size(),
        [&](std::size_t i) { found[work[i]] = identicalSets(prefixes[work[i]], candidates, seams, pool); },
        readersFor(total, files, work.size(), threads));
    Groups sets;
    for (Groups& some : found) {
        for (auto& set : some) {
            sets.push_back(std::move(set));
        }
    }
    return sets;
}

// Stages 2 and 3 at once for the size groups of files no longer than the prefix, spread over the
// threads like the larger ones: each group is read by one thread, each file once.
Groups readOnceSets(const Groups& sizes, const Candidates& candidates, const Seams& seams,
                    BufferPool& heldPool, std::size_t threads) {
    std::int64_t bytes = 0;
    for (const auto& group : sizes) {
        bytes += candidates[group.front()].size * static_cast<std::int64_t>(group.size());
    }
    std::vector<Groups> found(sizes.size());
    parallelFor(
        sizes.size(), [&](std::size_t i) { found[i] = setsReadOnce(sizes[i], candidates, seams, heldPool); },
        readersFor(bytes, fileCount(sizes), sizes.size(), threads));
    Groups sets;
    for (Groups& some : found) {
        for (auto& set : some) {
            sets.push_back(std::move(set));
        }
    }
    return sets;
}

// What the walk saw of a candidate, as every scanner records it of what it offers.
SeenFile seenOf(const DuplicateScanner::Candidate& candidate) {
    return SeenFile{candidate.device, candidate.inode, 0, candidate.size, candidate.modified};
}

// Every name of `file` the walk met beyond the one that was read still leads to it, unchanged.
bool otherNamesStillAsWalked(const DuplicateScanner::Candidate& file) {
    return std::all_of(file.otherNames.begin(), file.otherNames.end(), [&](const std::string& name) {
        struct stat info {};
        return ::lstat(name.c_str(), &info) == 0 && isAsWalked(info, file);
    });
}

// The space a file's removal frees, shared among its `names` names so that their items add up to it: the
// first takes what does not divide evenly.
std::int64_t shareOf(std::int64_t allocated, std::size_t names, std::size_t index) {
    const auto count = static_cast<std::int64_t>(names);
    return allocated / count + (index == 0 ? allocated % count : 0);
}

// Every name of every file of one set, each with the place of its file in the set; the dates are the
// files' own, which the walk read and the comparison found unchanged.
struct SetNames {
    std::vector<const std::string*> paths;
    std::vector<std::optional<Date>> dates;
    std::vector<std::size_t> files;

    void fill(const std::vector<std::size_t>& set, const Candidates& candidates) {
        paths.clear();
        dates.clear();
        files.clear();
        for (std::size_t f = 0; f < set.size(); ++f) {
            const DuplicateScanner::Candidate& file = candidates[set[f]];
            add(file.path, file.modified, f);
            for (const std::string& name : file.otherNames) {
                add(name, file.modified, f);
            }
        }
    }

private:
    void add(const std::string& path, Date modified, std::size_t file) {
        paths.push_back(&path);
        dates.emplace_back(modified);
        files.push_back(file);
    }
};

// An item for every name of each file of a set but the one whose name stays. A file goes only with all
// its names: a name left elsewhere (outside the folders searched, or gone unnoticed) would keep its bytes
// on disk, so such a file is not offered at all.
void addItems(const Groups& sets, const Candidates& candidates, const std::string& home,
              CleanCategory category, std::vector<ScanItem>& items) {
    SetNames names;
    for (const auto& set : sets) {
        names.fill(set, candidates);
        const std::size_t kept = keeperAmong(names.paths, names.dates, home);
        const std::string& keeper = *names.paths[kept];
        const DuplicateScanner::Candidate& keptFile = candidates[set[names.files[kept]]];
        const std::string reason = DuplicateScanner::keptReason(keeper, home);
        for (std::size_t f = 0; f < set.size(); ++f) {
            const DuplicateScanner::Candidate& member = candidates[set[f]];
            if (f == names.files[kept] || !member.allNamesFound() || !otherNamesStillAsWalked(member)) {
                continue;
            }
            const std::size_t count = member.otherNames.size() + 1;
            for (std::size_t n = 0; n < count; ++n) {
                const std::string& path = n == 0 ? member.path : member.otherNames[n - 1];
                items.emplace_back(std::nullopt, ItemTarget::path(path), shareOf(member.allocated, count, n),
                                   category, Risk::review, reason,
                                   std::max(member.accessed, member.modified));
                items.back().keptCopy = keeper;
                items.back().seen = seenOf(member);
                items.back().keptSeen = seenOf(keptFile);
            }
        }
    }
}

} // namespace

std::vector<ScanItem> DuplicateScanner::scan(const ScanContext& context) const {
    const Candidates candidates = files(context);
    const Seams seams = duplicateSeams().get();
    const std::size_t threads = usableCores();
    BufferPool pool(sliceBytes);
    BufferPool heldPool(heldBytesPerGroup);

    const Groups sizes = sizeGroups(candidates);
    if (!sizes.empty()) {
        tellStage(context, category(), 1, "sizes", fileCount(sizes));
    }
    std::vector<std::optional<std::string>> prefixKeys(candidates.size());
    std::vector<ScanItem> items;
    std::size_t next = 0;
    bool cancelled = false;
    while (next < sizes.size() && !cancelled) {
        const Groups batch = nextBatch(sizes, next, candidates, context, cancelled);
        if (batch.empty()) {
            break;
        }
        Groups readOnce;
        Groups larger;
        for (const auto& group : batch) {
            (isReadOnce(group, candidates) ? readOnce : larger).push_back(group);
        }
        const Groups prefixes = prefixGroups(larger, candidates, seams, pool, threads, prefixKeys);
        tellStage(context, category(), 2, "beginnings", fileCount(prefixes) + fileCount(readOnce));
        Groups sets = readOnceSets(readOnce, candidates, seams, heldPool, threads);
        for (auto& set : wholeFileSets(prefixes, candidates, seams, pool, threads)) {
            sets.push_back(std::move(set));
        }
        tellStage(context, category(), 3, "contents", fileCount(sets));
        addItems(sets, candidates, context.paths.home, category(), items);
    }

    std::stable_sort(items.begin(), items.end(),
                     [](const ScanItem& a, const ScanItem& b) { return a.size > b.size; });
    return items;
}

} // namespace vz
