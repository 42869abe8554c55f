/*
 * Measures each folder tree once per scan and hands the result to every later caller. measure
 * registers an unfinished entry under the folder's device and inode, walks the tree with
 * FS::folderSizeIn while collecting large regular files, and on leaving either stores the finished
 * tree or drops the entry and wakes all waiters. settled blocks callers on the condition variable
 * while an entry is unfinished, so a concurrent measure or largeFiles for the same folder waits
 * for the running walk instead of starting its own. Every access to trees_ happens under lock_.
 */
#include "VoradezEdad/Scanning/Scanners/MeasuredTrees.hpp"

#include <fcntl.h>

#include <optional>
#include <string_view>
#include <utility>

namespace vz {

namespace {

FS::FileIdentity identityOf(const struct stat& own) {
    return {static_cast<std::uint64_t>(own.st_dev), static_cast<std::uint64_t>(own.st_ino)};
}

} // namespace

MeasuredTrees::MeasuredTrees(std::int64_t largeFileBytes) : largeFileBytes_(largeFileBytes) {}

// Loops because a wakeup may find the entry still unfinished, or erased after a discarded walk
// (then null, and the caller measures); wait releases guard while blocked.
const MeasuredTrees::Tree* MeasuredTrees::settled(const FS::FileIdentity& identity,
                                                  std::unique_lock<std::mutex>& guard) {
    for (;;) {
        const auto found = trees_.find(identity);
        if (found == trees_.end()) {
            return nullptr;
        }
        if (found->second.done) {
            return &found->second;
        }
        settled_.wait(guard);
    }
}

std::int64_t MeasuredTrees::measure(const std::string& path, const struct stat& own,
                                    const std::function<bool()>& cancel) {
    // With AT_FDCWD the name is the path itself; an absent result, meaning the folder was
    // replaced, becomes 0.
    return measure(AT_FDCWD, path, path, own, cancel).value_or(0);
}

std::optional<std::int64_t> MeasuredTrees::measure(int folder, const std::string& name,
                                                   const std::string& path, const struct stat& own,
                                                   const std::function<bool()>& cancel) {
    const FS::FileIdentity identity = identityOf(own);
    {
        std::unique_lock guard(lock_);
        if (const Tree* tree = settled(identity, guard)) {
            return tree->bytes;
        }
        // The unfinished entry goes in before unlocking, so other callers for this identity wait
        // in settled instead of walking in parallel.
        trees_.emplace(identity, Tree{});
    }
    // Whoever waits for this tree is let go however the measurement ends.
    std::optional<Tree> kept;
    // The destructor also runs when the walk throws, so an unfinished entry is never left behind
    // to block waiters forever.
    struct Settle {
        MeasuredTrees& trees;
        const FS::FileIdentity& identity;
        std::optional<Tree>& kept;
        ~Settle() {
            std::lock_guard guard(trees.lock_);
            if (kept) {
                trees.trees_[identity] = std::move(*kept);
            } else {
                trees.trees_.erase(identity); // not kept: whoever asks next measures it whole
            }
            trees.settled_.notify_all();
        }
    } settle{*this, identity, kept};

    // Trailing slashes are dropped so the prefix length matches the walk's paths: "/a/b/" gives
    // root "/a/b", prefix 5, and "/a/b/c/f" becomes "c/f".
    std::string_view root = path;
    while (root.size() > 1 && root.back() == '/') {
        root.remove_suffix(1);
    }
    const std::size_t prefix = root == "/" ? 1 : root.size() + 1;
    // Whether each file was reached without leaving the folder's volume: the devices of the folders on
    // the way, by depth (the walk meets a folder before what is in it).
    std::vector<dev_t> deviceAtDepth{own.st_dev};
    auto large = std::make_shared<LargeFiles>();
    bool cut = false;
    const std::optional<std::int64_t> bytes = FS::folderSizeIn(
        folder, name, path, own,
        [&] {
            // Remembered so a walk stopped by cancellation is returned but not stored.
            cut = cancel && cancel();
            return cut;
        },
        [&](const DirWalker::Entry& entry) {
            const auto depth = static_cast<std::size_t>(entry.depth);
            // Resizing drops the devices of a branch already left, since a folder is met before
            // its contents.
            deviceAtDepth.resize(depth + 1);
            deviceAtDepth[depth] = entry.info.st_dev;
            if (!entry.isRegular() || entry.otherMount || entry.logicalBytes() < largeFileBytes_) {
                return;
            }
            // Checks only the folders between the root and the file; index 0 holds the root's own
            // device.
            for (std::size_t d = 1; d < depth; ++d) {
                if (deviceAtDepth[d] != own.st_dev) {
                    return;
                }
            }
            large->push_back({entry.path.substr(prefix), entry.logicalBytes(), entry.allocatedBytes(),
                              dateFromEpoch(entry.info.st_atim), dateFromEpoch(entry.info.st_mtim),
                              SeenFile::of(entry.info)});
        });
    // Kept only when whole, and of the folder looked at (not what was put in its place meanwhile).
    if (bytes && !cut) {
        // done set to true is what lets settled hand this tree to waiters.
        kept = Tree{true, *bytes, std::move(large)};
    }
    return bytes;
}

// Waits for a running measurement; null when the folder was never measured or its walk was
// discarded.
std::shared_ptr<const MeasuredTrees::LargeFiles> MeasuredTrees::largeFiles(const struct stat& own) {
    std::unique_lock guard(lock_);
    const Tree* tree = settled(identityOf(own), guard);
    return tree != nullptr ? tree->large : nullptr;
}

} // namespace vz
