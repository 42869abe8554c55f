/*
 * Writes the agent's output to the wrapped stream. Every method except document first passes its
 * text through Text::lineForDisplay, and only stamp and flush push the stream out at once.
 */
#include "Terminal.hpp"

#include "VoradezEdad/Base/Dates.hpp"
#include "VoradezEdad/Base/Text.hpp"

#include <chrono>

namespace vz::agent {

void Terminal::line(std::string_view text) {
    stream_ << Text::lineForDisplay(text) << '\n';
}

void Terminal::fields(const std::vector<std::string>& fields) {
    std::vector<std::string> shown;
    shown.reserve(fields.size());
    for (const auto& field : fields) {
        shown.push_back(Text::lineForDisplay(field));
    }
    // Fields are joined only after each one is made safe, so the tabs added here stay the line's
    // only real separators.
    stream_ << Text::joined(shown, "\t") << '\n';
}

void Terminal::stamp(std::string_view message) {
    stream_ << Iso8601::format(std::chrono::system_clock::now()) << ' ' << Text::lineForDisplay(message)
            << '\n';
    stream_.flush();
}

void Terminal::document(std::string_view text) {
    stream_ << text << '\n';
}

void Terminal::flush() {
    stream_.flush();
}

} // namespace vz::agent
