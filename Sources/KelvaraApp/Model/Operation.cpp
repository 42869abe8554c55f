/*
 * Builds each kind of OperationKey from its payload and spells a key as text: the kind's prefix,
 * then, for kinds that always carry a payload, a ":" and the payload, so a boost reads "boost" and
 * a quit of pid 42 reads "quit:42".
 */
#include "KelvaraApp/Model/Operation.hpp"

#include <algorithm>
#include <vector>

namespace kelvara {

namespace {

// The prefix of each kind's text; the payload follows after a ":" where there is one.
const char* prefix(Operation operation) {
    switch (operation) {
    case Operation::scan:
        return "scan";
    case Operation::clean:
        return "clean";
    case Operation::smartCare:
        return "smartcare";
    case Operation::boost:
        return "boost";
    case Operation::freeMemory:
        return "ram";
    case Operation::uninstall:
        return "uninstall";
    case Operation::quit:
        return "quit";
    case Operation::shredderSweep:
        return "shred";
    }
    return "";
}

// Kinds whose text always carries a payload part, even an empty one ("scan:").
bool hasPayload(Operation operation) {
    switch (operation) {
    case Operation::scan:
    case Operation::clean:
    case Operation::uninstall:
    case Operation::quit:
        return true;
    default:
        return false;
    }
}

} // namespace

OperationKey OperationKey::scan(const std::set<vz::CleanCategory>& categories) {
    std::vector<std::string> raw;
    for (auto category : categories) {
        raw.push_back(vz::rawValue(category));
    }
    // Orders the values by their raw text rather than by the set's enumerator order: raw values
    // "b" and "a" join as "a,b".
    std::sort(raw.begin(), raw.end());
    std::string joined;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // A comma goes before every value but the first; an empty set leaves the payload empty, so
        // the text is "scan:".
        joined += (i == 0 ? "" : ",") + raw[i];
    }
    return {Operation::scan, joined};
}

OperationKey OperationKey::clean(const std::string& tag) {
    return {Operation::clean, tag};
}

OperationKey OperationKey::adminClean() {
    // Shares the clean kind, so a busy query for any clean also sees the administrator run; the
    // payload "admin" tells it apart from tagged cleans.
    return {Operation::clean, "admin"};
}

OperationKey OperationKey::smartCare() {
    return {Operation::smartCare, ""};
}

OperationKey OperationKey::boost() {
    return {Operation::boost, ""};
}

OperationKey OperationKey::freeMemory() {
    return {Operation::freeMemory, ""};
}

OperationKey OperationKey::uninstall(const std::string& bundlePath) {
    return {Operation::uninstall, bundlePath};
}

OperationKey OperationKey::quit(std::int64_t pid) {
    return {Operation::quit, std::to_string(pid)};
}

OperationKey OperationKey::shredderSweep() {
    return {Operation::shredderSweep, ""};
}

std::string OperationKey::text() const {
    std::string text = prefix(operation_);
    // The kinds without a payload are always built with an empty one, so they print their prefix
    // alone.
    if (hasPayload(operation_)) {
        text += ":" + payload_;
    }
    return text;
}

} // namespace kelvara
