/*
 * Runs the agent program as a child process for tests, with an environment built from scratch
 * around the fixture home and the fake tools. runAgentFor launches the agent through a measuring
 * program, optionally as another user, and collects standard output through a pipe, standard error
 * through a file and peak memory from the measurer's figures file. startAgent launches the agent
 * without waiting for it and hands back its pid. linesOf and terminalHazard then check what the
 * agent printed.
 */
#include "Support/AgentProcess.hpp"

#include "Support/OtherUser.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>

namespace vz::test {

// The path is fixed at build time, and is empty when the build does not define it.
std::string agentProgram() {
#ifdef KELVARA_AGENT_PATH
    return KELVARA_AGENT_PATH;
#else
    return {};
#endif
}

namespace {

// The agent's command line and environment, held for execve.
struct Launch {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::vector<char*> argv;
    std::vector<char*> envp;

    Launch(const TestHome& home, const FakeTools& tools, std::vector<std::string> arguments,
           const std::string& homeAs = {})
        : args(std::move(arguments)) {
        // homeAs, when given, replaces the fixture home in HOME, and the fake tools folder comes
        // first in PATH so its tools are found before the system ones.
        env = {"HOME=" + (homeAs.empty() ? home.home() : homeAs), "PATH=" + tools.folder() + ":/usr/bin:/bin",
               "KELVARA_TEST_TOOL_FOLDERS=" + tools.folder(), "TZ=UTC"};
        // Sanitizer settings are copied in because the environment is otherwise built from
        // nothing.
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) {
                env.push_back(std::string(name) + "=" + value);
            }
        }
        args.insert(args.begin(), agentProgram());
        // argv and envp point into the strings of args and env, so those vectors must stay
        // unchanged once this constructor is done.
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        // execve needs a null pointer at the end of both lists.
        argv.push_back(nullptr);
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
    }
};

} // namespace

namespace {

AgentRun runAgentFor(std::optional<uid_t> user, const TestHome& home, const FakeTools& tools,
                     std::vector<std::string> args, const std::string& homeAs) {
    Launch launch(home, tools, std::move(args), homeAs);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        // If the pipe fails, a default-constructed AgentRun comes back.
        return {};
    }
    // Standard error goes to a file, read once the agent ended: two pipes read one after the other
    // could fill and stall it.
    const std::string errFile = home.root() + "/agent-stderr";
    // The agent starts from a small measuring program: a child forked from this process and then
    // replaced by the agent would count this process's own size in the agent's peak.
    std::string measurer = KELVARA_TIMED_PATH;
    std::string figures = home.root() + "/agent-figures";
    std::vector<char*> argv{measurer.data(), figures.data()};
    // launch.argv ends in its null pointer, so the combined list is null-terminated as well.
    argv.insert(argv.end(), launch.argv.begin(), launch.argv.end());
    ::unlink(figures.c_str());
    // For another user, the figures file is created here and handed to that user, so the measurer
    // can still write it after the child drops its rights.
    if (user) {
        // The user reaches the home through its temporary folder, and the measurer writes its figures there.
        if (!openWayTo(home.root())) {
            return {};
        }
        const int made = ::open(figures.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (made < 0 || ::fchown(made, *user, *user) != 0) {
            ::close(made);
            return {};
        }
        ::close(made);
    }
    const pid_t pid = ::fork();
    // In the child, standard error goes to the file and standard output to the pipe's write end,
    // and both pipe descriptors are closed after the dup2 calls.
    if (pid == 0) {
        const int errFd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(errFd, STDERR_FILENO);
        ::close(errFd);
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        // The child exits with 126 when it cannot become the user and with 127 when execve fails,
        // so each shows up as a plain status.
        if (user && !becomeUser(*user)) {
            ::_exit(126);
        }
        ::execve(argv[0], argv.data(), launch.envp.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    AgentRun run;
    char buffer[4096];
    // Reading stops at end of file, which arrives only once every write end is closed; that is why
    // the parent closed its own copy first.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        run.out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    if (pid > 0) {
        ::waitpid(pid, &status, 0);
        // The measurer exits with the agent's status, or 128 + the signal that ended it; it writes
        // "<wall s> <cpu s> <peak MB>" once the agent has ended.
        run.status = WIFEXITED(status) && WEXITSTATUS(status) <= 128 ? WEXITSTATUS(status) : -1;
        std::ifstream figuresStream(figures);
        double wall = 0;
        double cpu = 0;
        double peakMegabytes = 0;
        if (figuresStream >> wall >> cpu >> peakMegabytes) {
            // For example, a peak of 1.5 MB becomes 1572864 bytes; a missing or short figures file
            // leaves the field untouched.
            run.peakMemoryBytes = static_cast<std::int64_t>(peakMegabytes * 1024 * 1024);
        }
    }
    std::ifstream errStream(errFile, std::ios::binary);
    run.err.assign(std::istreambuf_iterator<char>(errStream), {});
    if (run.status == -1 || run.err.find("Sanitizer") != std::string::npos) {
        std::cerr << run.err; // a sanitizer's report, say, stays in sight
    }
    return run;
}

} // namespace

AgentRun runAgent(const TestHome& home, const FakeTools& tools, std::vector<std::string> args,
                  const std::string& homeAs) {
    return runAgentFor(std::nullopt, home, tools, std::move(args), homeAs);
}

AgentRun runAgentAs(uid_t user, const TestHome& home, const FakeTools& tools, std::vector<std::string> args) {
    // This path has no homeAs override, so HOME is always the fixture home.
    return runAgentFor(user, home, tools, std::move(args), {});
}

// No measurer, no user switch and no capture here: standard error is inherited, and the caller
// must reap the returned pid, which is -1 when fork fails.
int startAgent(const TestHome& home, const FakeTools& tools, std::vector<std::string> args) {
    Launch launch(home, tools, std::move(args));
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::execve(launch.argv[0], launch.argv.data(), launch.envp.data());
        ::_exit(127);
    }
    return pid;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // Splitting is on '\n' only, so "a\n\nb\n" gives "a", "" and "b", with no empty line after the
    // final newline.
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

// The result is empty for a harmless line; otherwise it names the first hazard found, together
// with its byte offset.
std::string terminalHazard(const std::string& line, bool tabs) {
    int open = 0; // first-strong isolates not yet closed
    for (std::size_t i = 0; i < line.size();) {
        const auto lead = static_cast<unsigned char>(line[i]);
        // A lead byte from 0x80 to 0xC1 gives length 0, which rejects stray continuation bytes and
        // overlong two-byte leads.
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
        if (length == 0 || i + length > line.size()) {
            return "invalid UTF-8 at byte " + std::to_string(i);
        }
        // For example, the bytes C3 A9 give length 2, then 0xC3 & 0x1F = 0x03, then (0x03 << 6) |
        // 0x29 = 0xE9.
        std::uint32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(line[i + k]);
            if ((next & 0xC0) != 0x80) {
                return "invalid UTF-8 at byte " + std::to_string(i);
            }
            c = (c << 6) | (next & 0x3F);
        }
        const std::string at = " at byte " + std::to_string(i);
        // Tab passes only when tabs is set, while C0 controls, DEL and C1 controls are always
        // rejected.
        if ((c < 0x20 && !(tabs && c == '\t')) || (c >= 0x7F && c <= 0x9F)) {
            return "control character " + std::to_string(c) + at;
        }
        if (c == 0x2028 || c == 0x2029) {
            return "line separator" + at;
        }
        if ((c >= 0x202A && c <= 0x202E) || c == 0x2066 || c == 0x2067) {
            return "direction control" + at;
        }
        // Each 0x2068 opens an isolate and each 0x2069 closes one; a close with nothing open fails
        // at once, and any isolate still open fails at the end.
        if (c == 0x2068) {
            ++open;
        } else if (c == 0x2069 && --open < 0) {
            return "unopened isolate pop" + at;
        }
        i += length;
    }
    return open == 0 ? std::string() : "isolate left open";
}

} // namespace vz::test
