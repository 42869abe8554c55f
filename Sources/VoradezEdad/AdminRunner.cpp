#include "AdminRunner.hpp"

#include "PrivilegedSession.hpp"
#include "Text.hpp"

namespace vz::AdminRunner {

namespace {

constexpr double kPromptTimeout = 300;

} // namespace

std::string appleScriptEscaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else {
            out += c;
        }
    }
    return out;
}

std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

Shell::Result oneShot(const std::string& script, const std::string& prompt) {
    const std::string source = "do shell script \"" + appleScriptEscaped(script) +
                               "\" with administrator privileges with prompt \"" +
                               appleScriptEscaped(std::string("ztv Kelvara: ") + prompt) + "\"";
    Shell::Result result = Shell::run("osascript", {"-e", source}, kPromptTimeout);
    if (result.status == 127) {
        // No password prompt on this system (only macOS has one): say so instead of "osascript not found".
        result.err = "Administrator rights are not available: the system has no password prompt (osascript)";
    }
    return result;
}

Shell::Result remove(const std::vector<std::string>& paths) {
    if (paths.empty()) {
        return {0, "", ""};
    }
    PrivilegedSession& session = PrivilegedSession::shared();
    for (const std::string& path : paths) {
        if (Text::startsWith(path, "/Library/LaunchDaemons/") && Text::endsWith(path, ".plist")) {
            // Whether the daemon stopped does not matter: its file goes either way. A cancelled prompt,
            // though, answers for the whole batch.
            const Shell::Result result = session.run(PrivilegedSession::Operation::bootout(path));
            if (PrivilegedSession::isCancelled(result)) {
                return result;
            }
        }
    }
    return session.run(PrivilegedSession::Operation::remove(paths));
}

} // namespace vz::AdminRunner
