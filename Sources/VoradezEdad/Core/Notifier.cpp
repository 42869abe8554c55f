#include "VoradezEdad/Core/Notifier.hpp"

#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/Shell.hpp"

namespace vz::Notifier {

namespace {

// An AppleScript string literal standing for `text` exactly.
std::string appleScriptString(const std::string& text) {
    return '"' + Text::appleScriptEscaped(text) + '"';
}

// notify-send reads its body as markup.
std::string markupEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

std::string statement(const std::string& title, const std::string& body) {
    return "display notification " + appleScriptString(body) + " with title " + appleScriptString(title);
}

void post(const std::string& title, const std::string& body) {
    const auto result = Shell::run("osascript", {"-e", statement(title, body)}, 10);
    if (result.status == 127) {
        // No AppleScript on this system: the desktop's own notification tool, if there is one.
        Shell::run("notify-send", {"--", title, markupEscaped(body)}, 10);
    }
}

} // namespace vz::Notifier
