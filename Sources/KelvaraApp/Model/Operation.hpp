#pragma once

#include "VoradezEdad/Core/Models.hpp"

#include <compare>
#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace kelvara {

// What kind of work is in flight. A busy query asks about one kind (`runningAny(Operation::clean)`) or
// one exact operation (`running(OperationKey::boost())`).
enum class Operation { scan, clean, smartCare, boost, freeMemory, uninstall, quit, shredderSweep };

// One operation in flight: its kind and the payload that tells two of that kind apart (the categories of a
// scan, the tag of a clean, the bundle of an uninstall, the process of a quit). Built only through the
// named constructors below, so every key is spelled here once; `text()` is what the activity log and the
// tests read ("clean:1F3A", "uninstall:/Applications/Foo.app").
class OperationKey {
public:
    // "scan:" and the categories' raw values, sorted as texts and joined by ",".
    static OperationKey scan(const std::set<vz::CleanCategory>& categories);
    // A clean of the chosen items; `tag` tells concurrent cleans apart.
    static OperationKey clean(const std::string& tag);
    // The administrator queue's run, counted as a clean.
    static OperationKey adminClean();
    static OperationKey smartCare();
    static OperationKey boost();
    static OperationKey freeMemory();
    static OperationKey uninstall(const std::string& bundlePath);
    static OperationKey quit(std::int64_t pid);
    static OperationKey shredderSweep();

    Operation operation() const noexcept { return operation_; }
    const std::string& payload() const noexcept { return payload_; }
    std::string text() const;

    auto operator<=>(const OperationKey&) const = default;

private:
    OperationKey(Operation operation, std::string payload)
        : operation_(operation), payload_(std::move(payload)) {}

    Operation operation_;
    std::string payload_;
};

// The operations in flight, each with the label the activity strip shows.
using OperationTable = std::map<OperationKey, std::string>;

} // namespace kelvara
