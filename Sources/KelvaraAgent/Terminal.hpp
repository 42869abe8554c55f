#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace vz::agent {

// Where the agent's lines go, standard output or standard error. Every line passes through here and is
// written in the display-safe form of Text::lineForDisplay: a name or a message that quotes a path can
// never break the line, start another one, carry an escape sequence to the terminal or reorder the text.
// The activity log and the stores keep the exact names; only what is printed is made safe.
class Terminal {
public:
    explicit Terminal(std::ostream& stream) : stream_(stream) {}

    // One line.
    void line(std::string_view text);
    // One line of fields separated by tabs, each field made safe on its own (a tab inside a field is
    // shown as any other control character, so the columns stay where they are).
    void fields(const std::vector<std::string>& fields);
    // One line "<UTC time, ISO 8601> <message>", flushed at once so that it reaches the log file while the
    // agent is still running.
    void stamp(std::string_view message);
    // A document for programs (JSON), written as it is: its encoder escapes every control character, so it
    // holds no escape sequence and no line a name could forge, and a script reads the names exactly.
    void document(std::string_view text);
    void flush();

private:
    std::ostream& stream_;
};

} // namespace vz::agent
