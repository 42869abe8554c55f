#pragma once

#include "VoradezEdad/Core/Paths.hpp"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vz::agent {

// One start of the agent: the command word and what follows it.
struct Invocation {
    Paths paths;
    std::string command;           // "help" when none was given
    std::vector<std::string> args; // the arguments after the command word

    // From the program's arguments without the program name.
    static Invocation parse(Paths paths, const std::vector<std::string>& arguments);

    // The argument after the first `name`; absent when `name` is missing or last.
    std::optional<std::string> option(const std::string& name) const;
    bool flag(const std::string& name) const;
};

// Runs the command, writing its lines to `out`; returns the exit status.
int run(const Invocation& invocation, std::ostream& out);

// The four lines of the help text.
std::string helpText();
// `text` cut or padded with spaces to exactly `width` characters.
std::string fitted(const std::string& text, std::size_t width);

} // namespace vz::agent
