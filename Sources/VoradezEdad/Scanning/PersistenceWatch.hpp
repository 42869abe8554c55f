#pragma once

#include "VoradezEdad/Core/Paths.hpp"
#include "VoradezEdad/Core/SupportFolder.hpp"
#include "VoradezEdad/Scanning/PersistenceInspector.hpp"

#include <string>
#include <vector>

namespace vz {

// Remembers the fingerprint of every background item seen at the last check and reports what is new
// or changed since. The baseline file is its only memory between runs.
class PersistenceWatch {
public:
    struct Change {
        PersistenceItem item; // as it is now
        bool isNew = false;   // false: the path was known with another fingerprint
        bool operator==(const Change&) const = default;
    };

    explicit PersistenceWatch(const Paths& paths);

    // The baseline file, "persistence-baseline.json" in the support folder.
    const std::string& url() const noexcept { return url_; }

    // Compares `current` with the baseline, then stores `current` as the new baseline. Without a
    // readable baseline nothing is reported. Extensions rated below medium are recorded but never
    // reported. Never fails; a failed write is ignored.
    std::vector<Change> check(const std::vector<PersistenceItem>& current) const;
    // The same, over a reading whose login items could not be read: the baseline keeps the login items
    // it knew, so that they are not announced as new once they read again.
    std::vector<Change> check(const PersistenceInspector::PersistenceReading& reading) const;

private:
    std::vector<Change> check(const std::vector<PersistenceItem>& current, bool keepLoginItems) const;

    SupportFile file_;
    std::string url_;
};

} // namespace vz
