/*
 * Finds this user's processes whose executable lies inside a folder, and tells whether a process
 * has ended. Process records come from a /proc-style tree when its root holds a "self" entry: each
 * numeric subfolder gives a real user id from its status file and a path from its exe link.
 * Otherwise they come from parsing `ps` output. ownRunningFrom filters the records by pid, user id
 * and folder. isGone probes with signal 0 and then checks for a zombie, by the stat state letter
 * or through `ps`. The root folder lives in a mutex-guarded static, so a test can swap it while
 * other threads read it.
 */
#include "VoradezEdad/Core/Processes.hpp"

#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/Shell.hpp"
#include "VoradezEdad/Platform/PathText.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace vz::Processes {

namespace {

// A function-local static, so the lock exists before its first use from any thread; procRoot and
// setProcRootForTesting both take it.
std::mutex& rootLock() {
    static std::mutex lock;
    return lock;
}

std::optional<std::string>& rootOverride() {
    static std::optional<std::string> root;
    return root;
}

// Returns a copy made under the lock, so a caller keeps one root for its whole scan even if the
// override changes meanwhile.
std::string procRoot() {
    std::lock_guard guard(rootLock());
    return rootOverride().value_or("/proc");
}

template <class Number>
std::optional<Number> parseNumber(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Refuses partial parses as well as errors: "12abc" stops at 'a', so `end` falls short and the
    // result is absent; empty text and out-of-range values are absent too.
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The real user id from /proc/<pid>/status ("Uid:" real, effective, saved, file system).
std::optional<uid_t> realUid(const std::string& processFolder) {
    std::ifstream status(processFolder + "/status");
    for (std::string line; std::getline(status, line);) {
        if (Text::startsWith(line, "Uid:")) {
            // Dropping the four characters of "Uid:" leaves tab-separated fields that the stream
            // skips over: "Uid:\t501\t501\t501\t501" yields 501, the real id.
            std::istringstream fields(line.substr(4));
            std::string first;
            fields >> first;
            return parseNumber<uid_t>(first);
        }
    }
    return std::nullopt;
}

std::optional<std::string> executableOf(const std::string& processFolder) {
    std::string buffer(4096, '\0');
    const std::string link = processFolder + "/exe";
    const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    // readlink neither terminates nor reports truncation, so a length that fills the whole buffer
    // may be cut short; it is refused along with errors.
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) {
        return std::nullopt;
    }
    buffer.resize(static_cast<std::size_t>(length));
    // A program whose file was replaced or removed while it runs still came from there.
    constexpr std::string_view deleted = " (deleted)";
    if (Text::endsWith(buffer, deleted)) {
        buffer.resize(buffer.size() - deleted.size());
    }
    return buffer;
}

struct Process {
    pid_t pid = 0;
    uid_t uid = 0;
    std::string executable;
};

std::vector<Process> fromProc(const std::string& root) {
    std::vector<Process> out;
    // Names that are not numbers, such as "self", are skipped; a process that ends mid-scan loses
    // its status or exe and is dropped by the check below.
    for (const std::string& entry : FS::children(root)) {
        const auto pid = parseNumber<pid_t>(FS::lastComponent(entry));
        if (!pid) {
            continue;
        }
        const auto uid = realUid(entry);
        const auto executable = executableOf(entry);
        if (uid && executable) {
            out.push_back({*pid, *uid, *executable});
        }
    }
    return out;
}

// `ps` prints the executable's path as the command name on systems without /proc.
std::vector<Process> fromPs() {
    std::vector<Process> out;
    // The "=" after each column suppresses the header line; comm comes last so that a path holding
    // spaces is the whole rest of the line.
    const Shell::Result result = Shell::run("ps", {"-axo", "pid=,uid=,comm="}, 10);
    if (!result.ok()) {
        return out;
    }
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string pidText;
        std::string uidText;
        if (!(fields >> pidText >> uidText)) {
            continue;
        }
        std::string rest;
        // Everything after the uid, trimmed below: "  42  501 /Apps/My Tool" gives "/Apps/My
        // Tool".
        std::getline(fields, rest);
        const auto pid = parseNumber<pid_t>(pidText);
        const auto uid = parseNumber<uid_t>(uidText);
        const std::string executable = Text::trim(rest);
        if (pid && uid && !executable.empty()) {
            out.push_back({*pid, *uid, executable});
        }
    }
    return out;
}

// The state letter of /proc/<pid>/stat ("1234 (name) Z ..."), after the name, which may hold ")" itself;
// absent without /proc or without that process.
std::optional<char> procState(const std::string& root, pid_t pid) {
    std::ifstream stat(root + "/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return std::nullopt;
    }
    // The last ")" is taken because the name may itself hold one; the state letter follows ") ",
    // two places on, and a line ending before it yields nothing.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) {
        return std::nullopt;
    }
    return line[close + 2];
}

bool isZombie(pid_t pid) {
    const std::string root = procRoot();
    // The same "self" test as ownRunningFrom chooses between /proc and `ps`.
    if (FS::exists(root + "/self")) {
        return procState(root, pid) == 'Z';
    }
    const Shell::Result result = Shell::run("ps", {"-o", "stat=", "-p", std::to_string(pid)}, 5);
    return result.ok() && Text::startsWith(Text::trim(result.out), "Z");
}

bool inside(const std::string& path, const std::string& folder) {
    // Needs the folder as a prefix, a "/" right after it and something beyond: "/a/bc" is not
    // inside "/a/b", and neither is "/a/b/".
    return path.size() > folder.size() + 1 && Text::startsWith(path, folder) && path[folder.size()] == '/';
}

} // namespace

std::vector<pid_t> ownRunningFrom(const std::string& folder) {
    std::string written = PathText::standardize(folder);
    // An empty folder or "/" is refused, since every executable lies inside "/".
    if (written.empty() || written == "/") {
        return {};
    }
    // Both spellings are tried, because an exe link reports the resolved path while `ps` may
    // report the path as launched.
    const std::string resolved = PathText::resolveLinks(written).value_or(written);
    const std::string root = procRoot();
    const std::vector<Process> processes = FS::exists(root + "/self") ? fromProc(root) : fromPs();
    const uid_t me = ::getuid();
    const pid_t self = ::getpid();
    std::vector<pid_t> out;
    for (const Process& process : processes) {
        if (process.pid < 2 || process.pid == self || process.uid != me) {
            continue;
        }
        if (inside(process.executable, resolved) || inside(process.executable, written)) {
            out.push_back(process.pid);
        }
    }
    return out;
}

bool isGone(pid_t pid) {
    if (pid < 2) {
        return false;
    }
    // Signal 0 delivers nothing; only ESRCH counts as gone, while success or EPERM leaves the
    // zombie check to decide.
    if (::kill(pid, 0) != 0 && errno == ESRCH) {
        return true;
    }
    return isZombie(pid);
}

bool waitUntilGone(pid_t pid, std::chrono::milliseconds grace) {
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (!isGone(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // The loop can run past the deadline by one pause plus the time of one isGone call, which
        // may itself run `ps`.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

void setProcRootForTesting(std::optional<std::string> root) {
    std::lock_guard guard(rootLock());
    rootOverride() = std::move(root);
}

} // namespace vz::Processes
