#pragma once

#include "VoradezEdad/Base/Dates.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/Models.hpp"

#include <sys/stat.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vz {

// The folder trees measured during one scan, shared by its scanners: a tree that one scanner measured
// is not walked again by another, and the large-file scanner takes the large files found in it instead
// of walking it itself. Trees are known by their identity on disk, however their paths are spelled.
class MeasuredTrees {
public:
    // A file of at least the large-file size met while a tree was measured.
    struct LargeFile {
        std::string relativePath;   // below the tree's folder, without a leading "/"
        std::int64_t size = 0;      // logical
        std::int64_t allocated = 0; // st_blocks × 512: what its removal frees
        Date accessed{};
        Date modified{};
        SeenFile seen{}; // what the measuring walk saw of it, for the item offered
        bool operator==(const LargeFile&) const = default;
    };
    using LargeFiles = std::vector<LargeFile>;

    // Files of at least `largeFileBytes` are kept for the large-file scanner.
    explicit MeasuredTrees(std::int64_t largeFileBytes);

    // FS::allocatedSize of the folder `name` listed in the folder held open at `folder` (AT_FDCWD: `name` is
    // its path), whose own attributes `own` were just read there, measured once for the whole scan: a later
    // call for the same folder takes that measurement (waiting while it runs). The tree is opened from
    // `folder` without following a link, and must be the folder `own` describes; absent when it cannot be
    // opened so (a link or another folder took its place). `path`: where the folder was listed, its large
    // files' place. A measurement that `cancel` cut short is handed back but not kept.
    std::optional<std::int64_t> measure(int folder, const std::string& name, const std::string& path,
                                        const struct stat& own, const std::function<bool()>& cancel);
    // The same for the folder at `path`; 0 when it is no longer the folder `own` describes.
    std::int64_t measure(const std::string& path, const struct stat& own,
                         const std::function<bool()>& cancel);

    // The large files of the folder with the attributes `own`, when its tree was measured in full
    // during this scan (waiting while a measurement of it runs), each reached without leaving the
    // folder's volume; absent when it was not.
    std::shared_ptr<const LargeFiles> largeFiles(const struct stat& own);

private:
    struct Tree {
        bool done = false;
        std::int64_t bytes = 0;
        std::shared_ptr<const LargeFiles> large;
    };

    // Waits, with `guard` held, while the tree is being measured; the tree once measured, or null when
    // no measurement of it is kept.
    const Tree* settled(const FS::FileIdentity& identity, std::unique_lock<std::mutex>& guard);

    const std::int64_t largeFileBytes_;
    std::mutex lock_;
    std::condition_variable settled_;
    std::unordered_map<FS::FileIdentity, Tree, FS::FileIdentityHash> trees_;
};

} // namespace vz
