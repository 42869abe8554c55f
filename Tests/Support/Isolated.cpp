/*
 * Runs a test body in a forked child and polls it from the parent every 2 ms. Polling stops when
 * the child exits, or when its resident size above the parent's at fork time, or its running time,
 * passes the budget, and then the child is killed. The outcome records how it ended, and
 * operator<< words it for failure messages.
 */
#include "Support/Isolated.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace vz::test {

namespace {

// The resident size of a process in bytes, from /proc/<pid>/statm; 0 when it cannot be read.
std::int64_t residentBytes(pid_t pid) {
    // The first two statm fields are total and resident size in pages; e.g. 5000 resident pages of
    // 4096 bytes give 20,480,000 bytes.
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    std::int64_t size = 0;
    std::int64_t resident = 0;
    if (!(statm >> size >> resident)) {
        return 0;
    }
    return resident * ::sysconf(_SC_PAGESIZE);
}

} // namespace

std::ostream& operator<<(std::ostream& out, const Isolated& outcome) {
    switch (outcome.end) {
    case Isolated::End::passed:
        return out << "passed";
    case Isolated::End::failed:
        return out << "failed its checks";
    case Isolated::End::crashed:
        return out << "crashed (signal " << outcome.signal << ")";
    case Isolated::End::overTime:
        return out << "ran out of time";
    case Isolated::End::overMemory:
        return out << "grew past its memory budget";
    }
    return out;
}

Isolated runIsolated(const std::function<bool()>& body, Budget budget) {
    // This is measured before fork because the child starts as a copy of the parent, so only
    // growth past this counts against the budget.
    const std::int64_t baseline = residentBytes(::getpid());
    const pid_t child = ::fork();
    if (child == 0) {
        bool ok = false;
        // An exception from body counts as a failure rather than leaving the child inside the test
        // framework.
        try {
            ok = body();
        } catch (...) {
            ok = false;
        }
        ::_exit(ok ? 0 : 1); // no exit handlers: the parent's leak check and test state stay the parent's
    }
    Isolated outcome;
    if (child < 0) {
        // When fork fails, the outcome keeps its defaults: crashed, signal 0.
        return outcome;
    }
    const auto deadline = std::chrono::steady_clock::now() + budget.time;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) {
            if (WIFEXITED(status)) {
                outcome.end = WEXITSTATUS(status) == 0 ? Isolated::End::passed : Isolated::End::failed;
            } else if (WIFSIGNALED(status)) {
                // end keeps its default, crashed, so only the signal needs setting.
                outcome.signal = WTERMSIG(status);
            }
            return outcome;
        }
        // When statm cannot be read, residentBytes gives 0, the difference is negative, and the
        // child is never judged too big.
        const bool tooBig = residentBytes(child) - baseline > budget.memoryBytes;
        const bool tooLong = std::chrono::steady_clock::now() > deadline;
        if (tooBig || tooLong) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            // Memory is reported when both limits trip at once; the blocking waitpid above reaps
            // the killed child.
            outcome.end = tooBig ? Isolated::End::overMemory : Isolated::End::overTime;
            return outcome;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace vz::test
