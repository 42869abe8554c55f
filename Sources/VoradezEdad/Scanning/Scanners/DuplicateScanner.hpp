#pragma once

#include "VoradezEdad/Base/Dates.hpp"
#include "VoradezEdad/Scanning/Scanners/Scanner.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vz {

// Finds files whose contents are byte for byte the same in the user's personal folders, keeps one of
// each set and offers the others, each naming the file that stays.
class DuplicateScanner : public JunkScanner {
public:
    static constexpr std::int64_t defaultMinBytes = 524'288;
    static constexpr std::int64_t prefixBytes = 65'536;

    // One file the walk found: the name it met first, its logical size, identity on disk and dates, as
    // the walk saw them; for a file with several names (hard links), how many it has and the others the
    // walk met.
    struct Candidate {
        std::string path;
        std::int64_t size = 0;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        Date modified{};
        Date changed{}; // the status change, which no one can set back: a content change always moves it
        Date accessed{};
        std::int64_t allocated = 0; // st_blocks × 512: what the file's last name takes with it
        std::uint64_t links = 1;    // st_nlink
        std::vector<std::string> otherNames;

        // Every name of the file was met, so removing those names frees its space.
        bool allNamesFound() const noexcept { return otherNames.size() + 1 == links; }
        bool operator==(const Candidate&) const = default;
    };

    std::optional<std::vector<std::string>> roots; // absent: the default folders
    std::int64_t minBytes = defaultMinBytes;       // inclusive

    DuplicateScanner() = default;
    explicit DuplicateScanner(std::optional<std::vector<std::string>> roots,
                              std::int64_t minBytes = defaultMinBytes)
        : roots(std::move(roots)), minBytes(minBytes) {}

    CleanCategory category() const override { return CleanCategory::duplicates; }
    std::vector<ScanItem> scan(const ScanContext& context) const override;

    // The candidates in the order the walk finds them, one per file. A file reached a second time is
    // the candidate already found: through another of its names (a hard link), that name joins it; the
    // same name again (one folder through two roots) adds nothing.
    std::vector<Candidate> files(const ScanContext& context) const;

    // "Identical to ~/a/b (kept)": the sentence a duplicate shows for the copy that stays.
    static std::string keptReason(const std::string& keptCopy, const std::string& home);
    // The file that stays of one set of identical files; `paths` is never empty.
    static std::string chooseKeeper(const std::vector<std::string>& paths, const std::string& home);

    static const std::vector<std::string>& defaultFolders();
    static const std::set<std::string>& skipDirs();
    static const std::set<std::string>& skipPackageExts();

    // The most files of one group compared side by side, each holding a descriptor and a 128 KiB slice;
    // a larger group (rare) is told apart by digests instead.
    static constexpr std::size_t defaultOpenFilesPerGroup = 16;

    // Test seam: told of every file read, with `whole` false for the first 64 KiB and true when its
    // whole content is read; a file no longer than the prefix is read once, as a whole. May be called
    // from several threads at once. Empty to stop.
    using HashObserver = std::function<void(const std::string& path, bool whole)>;
    static void setHashObserverForTesting(HashObserver observer);

    // Test seam: called while the files of one group are compared, before each chunk after the first,
    // with the offset that chunk starts at. May be called from several threads at once. Empty to stop.
    using ChunkHook = std::function<void(std::int64_t offset)>;
    static void setChunkHookForTesting(ChunkHook hook);

    // Test seam: the descriptor cap per group; 0 restores the default.
    static void setOpenFilesPerGroupForTesting(std::size_t count);
};

} // namespace vz
