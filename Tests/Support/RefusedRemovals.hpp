#pragma once

// Paths the cleaner cannot remove while this exists: each is refused as a locked file is ("Couldn’t remove
// “name”: Operation not permitted."), whoever runs the clean. Unlike `LockedItem` it needs no root and no
// file system that keeps the attribute.

#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Platform/FileOps.hpp"
#include "VoradezEdad/Removal/Cleaner.hpp"

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace vz::test {

class RefusedRemovals {
public:
    explicit RefusedRemovals(std::vector<std::string> paths) {
        Cleaner::setRemovalHookForTesting(
            [paths = std::move(paths)](const std::string& path, const std::string&) -> bool {
                if (std::find(paths.begin(), paths.end(), path) != paths.end()) {
                    throw Error(FileOps::errorSentence("remove", path, EPERM), EPERM);
                }
                return false;
            });
    }
    ~RefusedRemovals() { Cleaner::setRemovalHookForTesting({}); }
    RefusedRemovals(const RefusedRemovals&) = delete;
    RefusedRemovals& operator=(const RefusedRemovals&) = delete;
};

} // namespace vz::test
