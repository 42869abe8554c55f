#include "VoradezEdad/Scanning/PersistenceWatch.hpp"

#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/JSONStore.hpp"

#include <map>

namespace vz {

namespace {

using Baseline = std::map<std::string, std::string>;

// The baseline when the file holds an object whose every member is text.
std::optional<Baseline> readBaseline(const SupportFile& path) {
    const auto json = JSONStore::loadJson(path);
    if (!json || !json->is_object()) {
        return std::nullopt;
    }
    Baseline baseline;
    for (const auto& [key, value] : json->items()) {
        if (!value.is_string()) {
            return std::nullopt;
        }
        baseline.emplace(key, value.get<std::string>());
    }
    return baseline;
}

void writeBaseline(const Baseline& baseline, const SupportFile& path) {
    try {
        JSONStore::saveJson(nlohmann::json(baseline), path);
    } catch (...) {
        // A baseline that cannot be written only means the next check compares with the older one.
    }
}

} // namespace

PersistenceWatch::PersistenceWatch(const Paths& paths)
    : file_{paths, "persistence-baseline.json"}, url_(file_.path()) {}

std::vector<PersistenceWatch::Change>
PersistenceWatch::check(const std::vector<PersistenceItem>& current) const {
    return check(current, false);
}

std::vector<PersistenceWatch::Change>
PersistenceWatch::check(const PersistenceInspector::PersistenceReading& reading) const {
    return check(reading.items, reading.loginItemsFailure.has_value());
}

std::vector<PersistenceWatch::Change> PersistenceWatch::check(const std::vector<PersistenceItem>& current,
                                                              bool keepLoginItems) const {
    // A path or program that is not UTF-8 cannot be stored as JSON text, and a baseline that is never
    // written would keep every new item unannounced: both are compared and kept repaired.
    const auto key = [](const PersistenceItem& item) {
        return Text::repairUtf8(item.path);
    };
    const auto fingerprint = [](const PersistenceItem& item) {
        return Text::repairUtf8(item.fingerprint);
    };
    Baseline now;
    for (const auto& item : current) {
        now.emplace(key(item), fingerprint(item)); // the first item of a path wins
    }
    const auto before = readBaseline(file_);
    std::vector<Change> changes;
    if (before) {
        for (const auto& item : current) {
            if (item.kind == PersistenceKind::browserExtension && item.severity < Severity::medium) {
                continue;
            }
            const auto known = before->find(key(item));
            if (known == before->end()) {
                changes.push_back({item, true});
            } else if (known->second != fingerprint(item)) {
                changes.push_back({item, false});
            }
        }
    }
    if (before && keepLoginItems) {
        // A reading that missed the login items keeps the login items the baseline knew: one is dropped
        // only once a whole reading shows it gone. What else it no longer saw is gone.
        for (const auto& [path, print] : *before) {
            if (Text::startsWith(print, "login|")) {
                now.emplace(path, print);
            }
        }
    }
    writeBaseline(now, file_);
    return changes;
}

} // namespace vz
