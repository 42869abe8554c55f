#pragma once

#include "VoradezEdad/Core/Paths.hpp"

#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace vz::agent {

// One start of the agent: the command word and what follows it.
struct Invocation {
    Paths paths;
    std::string command;           // "help" when none was given
    std::vector<std::string> args; // the arguments after the command word

    // What `run` found in `args` against the command's grammar before it ran anything.
    std::vector<std::string> operands;          // plain arguments, in order
    std::map<std::string, std::string> options; // an option and the argument after it
    std::set<std::string> flags;

    // From the program's arguments without the program name.
    static Invocation parse(Paths paths, const std::vector<std::string>& arguments);

    // The value given with option `name`; absent when it was not given.
    std::optional<std::string> option(const std::string& name) const;
    bool flag(const std::string& name) const;
};

// Runs the command, writing its lines to `out` and usage errors and notices to `err`; returns the exit
// status. A command word, option or argument the command does not take prints the usage to `err` and
// gives 2 before anything runs.
int run(Invocation invocation, std::ostream& out, std::ostream& err);

// The four lines of the help text.
std::string helpText();
// `text` cut or padded with spaces to exactly `width` characters.
std::string fitted(const std::string& text, std::size_t width);

} // namespace vz::agent
