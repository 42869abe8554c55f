#pragma once

// What the audit log holds, in a form tests compare whole.

#include "VoradezEdad/Core/Paths.hpp"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vz::test {

// The action, target, success and message of one logged entry.
struct Logged {
    std::string action;
    std::string target;
    bool success;
    std::optional<std::string> message;
    bool operator==(const Logged&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Logged& l);

// Every logged entry, oldest first.
std::vector<Logged> logged(const Paths& paths);

} // namespace vz::test
