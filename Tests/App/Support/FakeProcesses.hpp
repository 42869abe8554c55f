#pragma once

// Processes for the quit and performance tests: a real `sleep` child reaped the moment it ends, and a fake
// `ps` whose list the test writes while `ps -p` still asks the real one.

#include "Support/FakeTools.hpp"
#include "Support/TestHome.hpp"

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace kelvara::test {

// The login of the user running the tests.
std::string login();

// One line of `ps -axo pid=,%cpu=,rss=,user=,comm=`.
std::string psLine(std::int64_t pid, std::int64_t kilobytes, const std::string& user,
                   const std::string& command);

// `ps -axo …` prints `lines`; `ps -p …` runs the real one, squeezed to single spaces so its names read as
// the list's do.
void fakePs(vz::test::FakeTools& tools, vz::test::TestHome& home, const std::vector<std::string>& lines);

// A user launch agent `label` that runs `program`, in the home's Library/LaunchAgents; the plist's path.
std::string userLaunchAgent(vz::test::TestHome& home, const std::string& label, const std::string& program);

// A shell for maintenance tasks that waits until a file exists at `release`, so a test sees a task running.
std::string waitingShell(vz::test::TestHome& home, const std::string& release);

// A `sleep 30` child, reaped by its own thread as soon as it ends, so a signal-0 probe finds it gone (a
// child nobody waits for stays a zombie that still answers). Killed at the end if still running.
class Sleeper {
public:
    // With `ignoreTerm` the child shrugs off SIGTERM from its very start.
    explicit Sleeper(bool ignoreTerm = false);
    ~Sleeper();
    Sleeper(const Sleeper&) = delete;
    Sleeper& operator=(const Sleeper&) = delete;

    pid_t pid() const { return pid_; }
    bool ended() const { return ended_; }

private:
    pid_t pid_ = 0;
    std::atomic<bool> ended_{false};
    std::jthread reaper_;
};

} // namespace kelvara::test
