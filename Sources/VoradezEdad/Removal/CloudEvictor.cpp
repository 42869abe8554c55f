#include "VoradezEdad/Removal/CloudEvictor.hpp"

#include "VoradezEdad/Base/Saturating.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/Shell.hpp"
#include "VoradezEdad/Platform/PathText.hpp"
#include "VoradezEdad/Platform/UbiquitousItems.hpp"
#include "VoradezEdad/Scanning/Scanners/CloudLocalCopiesScanner.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vz::CloudEvictor {

std::string EvictError::errorDescription(const Value& value) {
    if (const auto* failed = std::get_if<Failed>(&value)) {
        return "Could not remove local copy: " + failed->message;
    }
    return "Not inside iCloud Drive or a cloud storage folder";
}

namespace {

// Asks the service, then its tools, to drop the local copy; throws EvictError when each refuses.
void askToEvict(const std::string& path, bool inICloud) {
    if (inICloud) {
        try {
            UbiquitousItems::evict(path);
            return;
        } catch (const std::exception& serviceError) {
            // The sync tool sometimes manages what the service refused; its own output adds nothing
            // the service's sentence does not say.
            if (Shell::run("brctl", {"evict", path}, toolTimeout).ok()) {
                return;
            }
            throw EvictError::failed(serviceError.what());
        }
    }
    const Shell::Result result = Shell::run("fileproviderctl", {"evict", path}, toolTimeout);
    if (!result.ok()) {
        throw EvictError::failed(result.err.empty() ? std::string("provider refused") : result.err);
    }
}

} // namespace

std::int64_t localBytes(const std::string& path) noexcept {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return 0;
    }
    return saturatingMul(static_cast<std::int64_t>(info.st_blocks), 512);
}

std::int64_t evict(const std::string& path, const Paths& paths) {
    const std::vector<std::string> roots = CloudLocalCopiesScanner::cloudRoots(paths);
    if (std::none_of(roots.begin(), roots.end(),
                     [&](const std::string& root) { return PathText::equalOrInside(path, root); })) {
        throw EvictError::notInCloudFolder();
    }
    const std::int64_t before = localBytes(path);
    // The first root is iCloud Drive's.
    askToEvict(path, Text::startsWith(path, roots.front()));
    // A service or tool that answers yes has done nothing until the space is given back.
    const std::int64_t after = localBytes(path);
    if (after >= before) {
        throw EvictError::failed(stillHereMessage);
    }
    return before - after;
}

} // namespace vz::CloudEvictor
