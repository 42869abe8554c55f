/*
 * Finds large local copies of cloud files that have gone unused and offers each for eviction.
 * `scan` walks every root from `cloudRoots` in turn, reports each visited path to the status
 * callback, and keeps only regular files of at least `minimumSize` allocated bytes whose last-used
 * date is strictly before the cutoff. Each kept file becomes a safe eviction item whose reason
 * names its service through `provider`. Cancellation ends the current walk and skips the remaining
 * roots. Items come back largest first, with equal sizes kept in walk order.
 */
#include "VoradezEdad/Scanning/Scanners/CloudLocalCopiesScanner.hpp"

#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Platform/DirWalker.hpp"

#include <algorithm>
#include <chrono>

namespace vz {

namespace {

std::string mobileDocumentsFolder(const Paths& paths) {
    return paths.lib("Mobile Documents");
}
std::string storageFolder(const Paths& paths) {
    return paths.lib("CloudStorage");
}

} // namespace

std::vector<ScanItem> CloudLocalCopiesScanner::scan(const ScanContext& context) const {
    // The cutoff is measured from the scan's own start time, so every root shares one cutoff.
    const Date cutoff = context.now - std::chrono::seconds{unusedSeconds};
    const CleanCategory cat = category();
    std::vector<ScanItem> items;
    bool cancelled = false;
    for (const std::string& root : cloudRoots(context.paths)) {
        // Hidden files and package contents are included; links are listed but never followed.
        const bool finished = DirWalker::walk(root, [&](const DirWalker::Entry& entry) {
            if (context.cancelled()) {
                cancelled = true;
                return DirWalker::Step::stop;
            }
            context.status(cat, entry.path);
            if (!entry.isRegular()) {
                return DirWalker::Step::proceed;
            }
            // A file whose content lives only in the cloud occupies almost nothing here.
            const std::int64_t size = entry.allocatedBytes();
            if (size < minimumSize) {
                return DirWalker::Step::proceed;
            }
            const auto lastUsed = FS::lastUsedDate(entry.path);
            // A file with no readable last-used date, or one used exactly at the cutoff, is not
            // offered.
            if (!lastUsed || !(*lastUsed < cutoff)) {
                return DirWalker::Step::proceed;
            }
            items.emplace_back(std::nullopt, ItemTarget::evict(entry.path), size, cat, Risk::safe,
                               provider(entry.path, context.paths) +
                                   ": stays in the cloud, re-downloads when opened",
                               lastUsed);
            return DirWalker::Step::proceed;
        });
        // Once a walk stops early or is cancelled, the remaining roots are not walked.
        if (!finished || cancelled) {
            break;
        }
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const ScanItem& a, const ScanItem& b) { return a.size > b.size; });
    return items;
}

std::vector<std::string> CloudLocalCopiesScanner::cloudRoots(const Paths& paths) {
    std::vector<std::string> roots{mobileDocumentsFolder(paths)};
    for (const std::string& child : FS::children(storageFolder(paths))) {
        if (FS::isDirectory(child)) {
            roots.push_back(child);
        }
    }
    return roots;
}

std::string CloudLocalCopiesScanner::provider(const std::string& path, const Paths& paths) {
    if (Text::startsWith(path, mobileDocumentsFolder(paths))) {
        return "iCloud Drive";
    }
    const std::string storage = storageFolder(paths) + "/";
    std::string rest;
    rest.reserve(path.size());
    // Every occurrence of the storage prefix is cut out. For example,
    // ".../CloudStorage/Dropbox-Personal/a.mov" leaves "Dropbox-Personal/a.mov", whose first '/'
    // piece and then first '-' piece give "Dropbox".
    for (std::size_t at = 0; at < path.size();) {
        if (path.compare(at, storage.size(), storage) == 0) {
            at += storage.size();
        } else {
            rest += path[at++];
        }
    }
    const std::string folder = Text::firstPiece(rest, '/').value_or("Cloud");
    return Text::firstPiece(folder, '-').value_or(folder);
}

} // namespace vz
