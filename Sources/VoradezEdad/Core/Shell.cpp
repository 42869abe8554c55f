#include "VoradezEdad/Core/Shell.hpp"

#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Platform/PathText.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace vz::Shell {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The launch service starts the agent with a minimal PATH; these folders are searched first so that
// Homebrew's and the container tool's commands are still found.
constexpr std::array<const char*, 7> kFixedFolders = {"/usr/bin",
                                                      "/bin",
                                                      "/usr/sbin",
                                                      "/sbin",
                                                      "/opt/homebrew/bin",
                                                      "/usr/local/bin",
                                                      "/Applications/Docker.app/Contents/Resources/bin"};

constexpr auto kTick = 50ms;
constexpr auto kTermGrace = 2s;
// At a stop the program is quitting: a tool that ignores SIGTERM gets little time.
constexpr auto kStopGrace = 500ms;
constexpr auto kOutputGrace = 5s;
// Far beyond any real use; keeps the deadline arithmetic finite.
constexpr double kLongestTimeout = 1e9;
// Output past this much is read and dropped: a tool that prints without end until its time-out must not
// exhaust memory. Every tool we run prints far less.
constexpr std::size_t kMaxOutputBytes = 64 * 1024 * 1024;
// How much of each stream a failed tool's complaint is looked for in.
constexpr std::size_t kComplaintBytes = 64 * 1024;

std::atomic<bool> gStopAll{false};
// Test seams; 0 means unset.
std::atomic<std::size_t> gTestOutputLimit{0};
std::atomic<double> gTestTimeoutLimit{0};
std::mutex gToolLimitsMutex;
std::map<std::string, double, std::less<>> gTestToolTimeoutLimits; // by tool name

std::size_t outputLimit() {
    const std::size_t limit = gTestOutputLimit.load(std::memory_order_relaxed);
    return limit > 0 ? limit : kMaxOutputBytes;
}

// The shortest time-out a test set for every run or for this tool alone; far beyond any when none.
double testTimeoutLimit(const std::string& tool) {
    double limit = kLongestTimeout;
    if (const double all = gTestTimeoutLimit.load(std::memory_order_relaxed); all > 0) {
        limit = all;
    }
    std::lock_guard lock(gToolLimitsMutex);
    if (gTestToolTimeoutLimits.empty()) {
        return limit;
    }
    const std::string_view name = std::string_view(tool).substr(tool.rfind('/') + 1);
    for (const std::string_view key : {std::string_view(tool), name}) {
        if (const auto it = gTestToolTimeoutLimits.find(key); it != gTestToolTimeoutLimits.end()) {
            limit = std::min(limit, it->second);
        }
    }
    return limit;
}

bool stopRequested(const std::stop_token& stop) {
    return gStopAll.load(std::memory_order_relaxed) || stop.stop_requested();
}

std::string stoppedText(const std::string& tool) {
    return tool + " was stopped";
}

std::mutex gFoldersMutex;
std::optional<std::vector<std::string>> gTestFolders;

bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string errorText(int error) {
    return std::system_category().message(error);
}

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
};

// A pipe whose ends close on exec, so that a tool started by another thread at the same moment never
// inherits them (it would hold the write end open and delay our end of file). Both ends are kept
// above the standard descriptors so that dup2 onto 1 and 2 always makes a fresh copy.
int makePipe(Fd& readEnd, Fd& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return errno;
    }
    readEnd = Fd(fds[0]);
    writeEnd = Fd(fds[1]);
    for (Fd* end : {&readEnd, &writeEnd}) {
        if (end->get() <= STDERR_FILENO) {
            const int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            if (moved < 0) {
                return errno;
            }
            *end = Fd(moved);
        }
    }
    return 0;
}

// Spawn attributes: the tool starts with no blocked signals and default dispositions, whatever the
// calling thread had.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};

    SpawnSetup(int out, int err) {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
        ::posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
        ::posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        ::posix_spawnattr_setsigmask(&attributes, &none);
        sigset_t all;
        sigfillset(&all);
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        ::posix_spawnattr_setsigdefault(&attributes, &all);
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

struct Stream {
    Fd fd;
    std::string bytes;
    bool cut = false; // more arrived than the limit keeps
};

// Waits up to `wait` for output on the streams still open, reads what has arrived and closes a
// stream at its end. Sleeps when both are closed.
void drain(std::array<Stream*, 2> streams, Clock::duration wait, std::vector<char>& buffer) {
    std::array<pollfd, 2> fds{};
    std::array<Stream*, 2> polled{};
    nfds_t count = 0;
    for (Stream* stream : streams) {
        if (stream->fd.open()) {
            fds[count] = pollfd{stream->fd.get(), POLLIN, 0};
            polled[count++] = stream;
        }
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(wait, Clock::duration::zero()));
    if (count == 0) {
        std::this_thread::sleep_for(ms);
        return;
    }
    if (::poll(fds.data(), count, static_cast<int>(ms.count())) <= 0) {
        return; // time up, or interrupted: the caller looks again
    }
    for (nfds_t i = 0; i < count; ++i) {
        if (fds[i].revents == 0) {
            continue;
        }
        const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
        if (n > 0) {
            std::string& bytes = polled[i]->bytes;
            const std::size_t limit = outputLimit();
            const std::size_t room = limit - std::min(bytes.size(), limit);
            const std::size_t kept = std::min(static_cast<std::size_t>(n), room);
            polled[i]->cut = polled[i]->cut || static_cast<std::size_t>(n) > room;
            if (bytes.size() + kept > bytes.capacity()) {
                // Doubling as a string does, but never past the limit: a flood is held once, at its limit.
                bytes.reserve(std::min(limit, std::max(bytes.size() + kept, 2 * bytes.capacity())));
            }
            bytes.append(buffer.data(), kept);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            polled[i]->fd.reset();
        }
    }
}

// The started tool; killed and reaped on every way out of `run`, so no zombie is left behind.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child() {
        if (!exited_) {
            ::kill(pid_, SIGKILL);
            waitBlocking();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    bool exited() const { return exited_; }

    bool poll() {
        if (exited_) {
            return true;
        }
        pid_t r = 0;
        do {
            r = ::waitpid(pid_, &status_, WNOHANG);
        } while (r < 0 && errno == EINTR);
        // ECHILD: someone else reaped it (SIGCHLD ignored by the host program); it is gone either way.
        exited_ = r == pid_ || (r < 0 && errno == ECHILD);
        return exited_;
    }

    void waitBlocking() {
        pid_t r = 0;
        do {
            r = ::waitpid(pid_, &status_, 0);
        } while (r < 0 && errno == EINTR);
        exited_ = true;
    }

    // The number of the signal that ended it; 0 when it exited.
    int signal() const { return WIFSIGNALED(status_) ? WTERMSIG(status_) : 0; }

    // The exit status, or the number of the signal that ended it.
    int terminationStatus() const {
        if (WIFEXITED(status_)) {
            return WEXITSTATUS(status_);
        }
        if (WIFSIGNALED(status_)) {
            return WTERMSIG(status_);
        }
        return 0;
    }

private:
    pid_t pid_;
    int status_ = 0;
    bool exited_ = false;
};

Result runResolved(const std::string& tool, const std::string& executable,
                   const std::vector<std::string>& args, double timeout, const std::stop_token& stop) {
    Stream out;
    Stream err;
    Fd outWrite;
    Fd errWrite;
    if (int error = makePipe(out.fd, outWrite); error != 0) {
        return {126, "", errorText(error)};
    }
    if (int error = makePipe(err.fd, errWrite); error != 0) {
        return {126, "", errorText(error)};
    }

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char> buffer(64 * 1024);

    pid_t pid = 0;
    {
        SpawnSetup setup(outWrite.get(), errWrite.get());
        if (int error = ::posix_spawn(&pid, executable.c_str(), &setup.actions, &setup.attributes,
                                      argv.data(), environ);
            error != 0) {
            return {126, "", errorText(error)};
        }
    }
    Child child(pid);
    // Only the tool holds the write ends now; end of file comes when it (and whatever it started) closes
    // them.
    outWrite.reset();
    errWrite.reset();

    const std::array<Stream*, 2> streams{&out, &err};
    enum class Waited { exited, timedOut, stopped };
    // Drains both pipes while waiting, so a tool that writes more than a pipe holds never blocks. A stop
    // is noticed within one tick unless the wait is the stop's own grace.
    const auto waitForExit = [&](Clock::time_point limit, bool stoppable) {
        while (!child.poll()) {
            if (stoppable && stopRequested(stop)) {
                return Waited::stopped;
            }
            const auto now = Clock::now();
            if (now >= limit) {
                return Waited::timedOut;
            }
            drain(streams, std::min<Clock::duration>(kTick, limit - now), buffer);
        }
        return Waited::exited;
    };

    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    const Waited waited = waitForExit(deadline, true);
    const bool timedOut = waited == Waited::timedOut;
    const bool stopped = waited == Waited::stopped;
    if (timedOut || stopped) {
        ::kill(child.pid(), SIGTERM);
        // A stop during a time-out's grace cuts it short.
        if (waitForExit(Clock::now() + (stopped ? kStopGrace : kTermGrace), !stopped) != Waited::exited) {
            ::kill(child.pid(), SIGKILL);
            child.waitBlocking();
        }
    }

    // A background process the tool started may still hold the pipes; give it a while, then leave it.
    // At a stop nothing more is waited for.
    const auto outputLimit = Clock::now() + (stopRequested(stop) ? Clock::duration::zero() : kOutputGrace);
    while ((out.fd.open() || err.fd.open()) && Clock::now() < outputLimit) {
        drain(streams, std::min<Clock::duration>(kTick, outputLimit - Clock::now()), buffer);
    }
    const bool complete = !out.fd.open() && !err.fd.open();
    out.fd.reset();
    err.fd.reset();

    if (stopped) {
        return {stoppedStatus, Text::repairUtf8(std::move(out.bytes)), stoppedText(tool)};
    }
    const std::string timedOutText =
        tool + " timed out after " + std::to_string(static_cast<long long>(timeout)) + "s";
    if (!complete) {
        if (timedOut) {
            return {-1, "", timedOutText};
        }
        return {child.terminationStatus(), "", tool + " produced output that could not be read"};
    }
    if (timedOut) {
        return {-1, Text::repairUtf8(std::move(out.bytes)), timedOutText};
    }
    Result result{child.terminationStatus(), Text::repairUtf8(std::move(out.bytes)),
                  Text::repairUtf8(std::move(err.bytes))};
    result.outputCut = out.cut || err.cut;
    result.signal = child.signal();
    // The runner's own words say what went wrong; a tool killed mid-way rarely left a useful line.
    if (result.signal != 0) {
        result.err = tool + " was stopped by signal " + std::to_string(result.signal);
    } else if (result.outputCut) {
        result.err = tool + " printed more output than could be read";
    }
    return result;
}

} // namespace

namespace {

constexpr std::size_t kShownReasonLength = 300;

// The lines of a tool's text, trimmed, empty ones left out.
std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> found;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        if (std::string line = Text::trim(text.substr(0, end)); !line.empty()) {
            found.push_back(std::move(line));
        }
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return found;
}

// A line as a person reads it: terminal colour codes gone, other control characters blanks.
std::string cleaned(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c == 0x1b && i + 1 < line.size() && line[i + 1] == '[') {
            i += 2;
            while (i < line.size() && !(line[i] >= '@' && line[i] <= '~')) {
                ++i;
            }
            continue;
        }
        out += c < 0x20 || c == 0x7f ? ' ' : static_cast<char>(c);
    }
    return Text::trim(Text::repairUtf8(out));
}

// The tool a "not found" line names, as its file name: the runner's "<tool> not found", a shell's
// "/bin/sh: 1: <tool>: not found", "sh: <tool>: No such file or directory", "bash: <tool>: command not
// found" or "zsh:1: command not found: <tool>", with or without the " (127)" an administrator prompt adds.
std::optional<std::string> missingTool(std::string_view line) {
    if (Text::endsWith(line, " (127)")) {
        line.remove_suffix(6);
    }
    std::string_view named;
    if (const std::size_t at = line.rfind("command not found: "); at != std::string_view::npos) {
        named = line.substr(at + 19);
    } else {
        bool found = false;
        for (const std::string_view ending :
             {": command not found", ": No such file or directory", ": not found", " not found"}) {
            if (Text::endsWith(line, ending)) {
                named = line.substr(0, line.size() - ending.size());
                found = true;
                break;
            }
        }
        if (!found) {
            return std::nullopt;
        }
        if (const std::size_t colon = named.rfind(": "); colon != std::string_view::npos) {
            named.remove_prefix(colon + 2);
        }
    }
    if (const std::size_t slash = named.rfind('/'); slash != std::string_view::npos) {
        named.remove_prefix(slash + 1);
    }
    if (named.empty() || named.find_first_of(" \t") != std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(named);
}

// A complaint is short and comes first: a long answer is looked through no further than its start.
std::string_view complaintHead(const std::string& stream) {
    return std::string_view(stream).substr(0, kComplaintBytes);
}

// Both streams' starts, lowercased, to look for a complaint in.
std::string lowercasedComplaint(const Result& result) {
    return Text::lowercased(std::string(complaintHead(result.err)).append(complaintHead(result.out)));
}

} // namespace

bool isCancelledPrompt(const Result& result) {
    if (result.status == 0) {
        return false;
    }
    const std::string text = lowercasedComplaint(result);
    return Text::contains(text, "user canceled") || Text::contains(text, "user cancelled") ||
           Text::contains(text, "-128");
}

std::string failureReason(const Result& result, const std::string& home, const std::string& tool) {
    // Tools disagree on where their complaint goes: some write it to standard output.
    std::vector<std::string> said = lines(complaintHead(result.err));
    if (said.empty()) {
        said = lines(complaintHead(result.out));
    }
    for (const std::string& line : said) {
        if (result.status == 127 || Text::endsWith(line, " (127)")) {
            if (const auto missing = missingTool(line)) {
                return cleaned(*missing) + " is not on this system";
            }
        }
    }
    // A time-out, a stop, a signal and a cut are the runner's own words, not the tool's: what the tool
    // printed before them is no complaint of its own.
    const bool runnersWords =
        result.status == -1 || result.status == stoppedStatus || result.signal != 0 || result.outputCut;
    if (!runnersWords && isCancelledPrompt(result)) {
        return "the password prompt was cancelled";
    }
    const std::string text = runnersWords ? std::string() : lowercasedComplaint(result);
    for (const char* refusal : {"Operation not permitted", "Permission denied"}) {
        if (Text::contains(text, Text::lowercased(refusal))) {
            return std::string("macOS refused the request (") + refusal + ")";
        }
    }
    if (said.empty()) {
        const std::string status = "(status " + std::to_string(result.status) + ")";
        return tool.empty() ? "no reason given " + status : tool + " gave no reason " + status;
    }
    // Far more bytes than the characters kept, so the cut never shortens what is shown.
    const std::string_view first = std::string_view(said.front()).substr(0, 16 * kShownReasonLength);
    const std::string line =
        PathText::abbreviatingHomeInText(Text::leadingCharacters(cleaned(first), kShownReasonLength), home);
    if (tool.empty() || runnersWords) {
        return line;
    }
    return tool + " said \u201C" + line + "\u201D";
}

std::vector<std::string> searchFolders() {
    {
        std::lock_guard lock(gFoldersMutex);
        if (gTestFolders) {
            return *gTestFolders;
        }
    }
    std::vector<std::string> folders(kFixedFolders.begin(), kFixedFolders.end());
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest = path;
        while (true) {
            const std::size_t colon = rest.find(':');
            const std::string_view entry = rest.substr(0, colon);
            if (!entry.empty()) {
                folders.emplace_back(entry);
            }
            if (colon == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(colon + 1);
        }
    }
    return folders;
}

bool answered(const Result& result) noexcept {
    return result.status >= 0 && result.status != 126 && result.status != 127 && result.signal == 0 &&
           !result.outputCut;
}

std::string unreadableAnswer(const std::string& tool) {
    return tool + " gave an answer that could not be read";
}

void setTimeoutLimitForTesting(std::optional<double> seconds) {
    gTestTimeoutLimit.store(seconds.value_or(0), std::memory_order_relaxed);
    if (!seconds) {
        std::lock_guard lock(gToolLimitsMutex);
        gTestToolTimeoutLimits.clear();
    }
}

void setTimeoutLimitForTesting(const std::string& tool, std::optional<double> seconds) {
    std::lock_guard lock(gToolLimitsMutex);
    if (seconds) {
        gTestToolTimeoutLimits[tool] = *seconds;
    } else {
        gTestToolTimeoutLimits.erase(tool);
    }
}

void setOutputLimitForTesting(std::optional<std::size_t> bytes) {
    gTestOutputLimit.store(bytes.value_or(0), std::memory_order_relaxed);
}

void setSearchFoldersForTesting(std::optional<std::vector<std::string>> folders) {
    std::lock_guard lock(gFoldersMutex);
    gTestFolders = std::move(folders);
}

void useSearchFoldersForTesting(const char* colonSeparated) {
    if (colonSeparated == nullptr || *colonSeparated == '\0') {
        return;
    }
    std::vector<std::string> list;
    std::string rest = colonSeparated;
    for (std::size_t colon; (colon = rest.find(':')) != std::string::npos; rest.erase(0, colon + 1)) {
        list.push_back(rest.substr(0, colon));
    }
    list.push_back(rest);
    setSearchFoldersForTesting(list);
}

std::optional<std::string> which(const std::string& tool) {
    if (tool.empty()) {
        return std::nullopt;
    }
    if (tool.front() == '/') {
        return isExecutableFile(tool) ? std::optional(tool) : std::nullopt;
    }
    for (const std::string& folder : searchFolders()) {
        std::string candidate = folder + "/" + tool;
        if (isExecutableFile(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

void stopAll() noexcept {
    gStopAll.store(true, std::memory_order_relaxed);
}

Result run(const std::string& tool, const std::vector<std::string>& args, double timeout,
           std::stop_token stop) {
    if (stopRequested(stop)) {
        return {stoppedStatus, "", stoppedText(tool)};
    }
    try {
        const auto executable = which(tool);
        if (!executable) {
            Result missing{127, "", tool + " not found"};
            missing.notFound = true;
            return missing;
        }
        // Callers pass a fixed, finite, non-negative time-out; anything else is brought into range.
        if (!(timeout >= 0)) {
            timeout = 0;
        }
        timeout = std::min(timeout, kLongestTimeout);
        timeout = std::min(timeout, testTimeoutLimit(tool));
        return runResolved(tool, *executable, args, timeout, stop);
    } catch (const std::exception& error) {
        // Only an allocation can fail here; the child (if any) has been reaped by then.
        return {126, "", error.what()};
    }
}

} // namespace vz::Shell
