/*
 * Builds the processes and process listings that the quit and performance tests use. It formats
 * one `ps` line and writes a fake `ps` script over a list file. It writes a launch agent plist and
 * a shell that polls until a release file appears. Sleeper spawns a real `/bin/sleep` with
 * posix_spawn and hands it to a jthread that blocks in waitpid, so `ended_` turns true only once
 * the child has been reaped.
 */
#include "App/Support/FakeProcesses.hpp"

#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Scanning/PerformanceMonitor.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kelvara::test {

std::string login() {
    return vz::PerformanceMonitor::currentLogin();
}

std::string psLine(std::int64_t pid, std::int64_t kilobytes, const std::string& user,
                   const std::string& command) {
    // The %cpu column is always 0.5; only pid, resident kilobytes, user and command vary. For
    // example, psLine(42, 1024, "me", "Mail") gives "42 0.5 1024 me Mail".
    return std::to_string(pid) + " 0.5 " + std::to_string(kilobytes) + " " + user + " " + command;
}

void fakePs(vz::test::FakeTools& tools, vz::test::TestHome& home, const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line + "\n";
    }
    const std::string list = home.fileWithText("ps-list.txt", text);
    // A call whose first argument is `-p` goes to the real /bin/ps, with `tr -s ' '` squeezing
    // runs of spaces. Every other call prints the written list, whatever its arguments.
    tools.addScript("ps", "if [ \"$1\" = -p ]; then /bin/ps \"$@\" | /usr/bin/tr -s ' '; exit 0; fi\n"
                          "/bin/cat " +
                              vz::Text::shellQuoted(list) + "\n");
}

std::string userLaunchAgent(vz::test::TestHome& home, const std::string& label, const std::string& program) {
    return home.fileWithText("Library/LaunchAgents/" + label + ".plist",
                             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                             "<key>Label</key><string>" +
                                 label +
                                 "</string>"
                                 "<key>ProgramArguments</key><array><string>" +
                                 program +
                                 "</string></array>"
                                 "</dict></plist>\n");
}

std::string waitingShell(vz::test::TestHome& home, const std::string& release) {
    const std::string shell =
        home.fileWithText("waiting-shell", "#!/bin/sh\nwhile [ ! -e " + vz::Text::shellQuoted(release) +
                                               " ]; do sleep 0.02; done\n");
    ::chmod(shell.c_str(), 0755);
    return shell;
}

Sleeper::Sleeper(bool ignoreTerm) {
    // An ignored signal stays ignored in the child.
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    if (ignoreTerm) {
        ::sigaction(SIGTERM, &ignore, &previous);
    }
    const char* argv[] = {"/bin/sleep", "30", nullptr};
    EXPECT_EQ(::posix_spawn(&pid_, "/bin/sleep", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    // Puts back this process's own SIGTERM disposition once the child has inherited the ignore;
    // only the spawn itself needs it.
    if (ignoreTerm) {
        ::sigaction(SIGTERM, &previous, nullptr);
    }
    // The lambda captures `this`, so the Sleeper must not move. In the destructor the kill runs
    // before `reaper_` is destroyed, so the jthread's join finds waitpid already returning.
    reaper_ = std::jthread([this] {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ended_ = true;
    });
}

Sleeper::~Sleeper() {
    if (!ended_) {
        ::kill(pid_, SIGKILL);
    }
}

} // namespace kelvara::test
