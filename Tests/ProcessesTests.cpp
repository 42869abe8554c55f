/*
 * Tests for Processes::ownRunningFrom, which returns the pids of the current user's programs whose
 * executable lies inside a given folder. The fixture builds a fake process table under the test
 * home and points Processes at it with setProcRootForTesting, and TearDown clears it again. Each
 * fake pid gets a status file and an exe link. The table-reading tests create a "self" entry, and
 * the one without it expects ps to be run instead. The last test clears the override and uses the
 * real /proc with a spawned child.
 */
#include "Support/FakeTools.hpp"
#include "Support/TestHome.hpp"

#include "VoradezEdad/Core/Processes.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

// Passed to posix_spawn so the child inherits this test's environment.
extern char** environ;

namespace vz {
namespace {

// A process table in the fixture, read in place of /proc or of `ps`.
class ProcessesTest : public ::testing::Test {
protected:
    void SetUp() override {
        proc = home.root() + "/proc";
        std::filesystem::create_directories(proc);
        Processes::setProcRootForTesting(proc);
        bundle = home.path("Applications/Foo.app");
    }
    void TearDown() override { Processes::setProcRootForTesting(std::nullopt); }

    // Writes a status file whose Uid line repeats the uid four times, plus an exe link whose
    // target need not exist.
    void process(const std::string& pid, uid_t uid, const std::string& executable) {
        const std::string folder = proc + "/" + pid;
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/status") << "Name:\tx\nUmask:\t0022\nUid:\t" << uid << "\t" << uid << "\t"
                                          << uid << "\t" << uid << "\nGid:\t0\t0\t0\t0\n";
        std::filesystem::create_symlink(executable, folder + "/exe");
    }

    // Results are compared after sorting, so any order from ownRunningFrom matches.
    static std::vector<pid_t> sorted(std::vector<pid_t> pids) {
        std::sort(pids.begin(), pids.end());
        return pids;
    }

    test::TestHome home;
    std::string proc;
    std::string bundle;
    const uid_t me = ::getuid();
};

TEST_F(ProcessesTest, OnlyTheUsersProgramsInsideTheFolderAreFound) {
    std::filesystem::create_directories(proc + "/self");
    const std::string app = bundle + "/Contents/MacOS/Foo";
    process("101", me, app);
    process("102", me, bundle + "/Contents/Helpers/Foo Helper.app/Contents/MacOS/Foo Helper");
    // A " (deleted)" suffix on the link target must still count as inside the folder.
    process("103", me, app + " (deleted)");              // replaced while running
    process("201", me + 1, app);                         // someone else's
    // Sharing a string prefix with the folder is not enough; "Foo.app2" lies outside "Foo.app".
    process("202", me, bundle + "2/Contents/MacOS/Foo"); // "Foo.app2"
    process("203", me, "/usr/bin/vim");                  // a command line may name the bundle; no matter
    process("204", me, bundle);                          // the folder itself is no program inside it
    // Pid 1 and this test's own pid are left out even though their executables match.
    process("1", me, app);
    process(std::to_string(::getpid()), me, app);
    std::filesystem::create_directories(proc + "/sys"); // not a process
    // Of everything above, only the user's own executables under the folder count, helpers nested
    // in it included.
    EXPECT_EQ(sorted(Processes::ownRunningFrom(bundle)), (std::vector<pid_t>{101, 102, 103}));
    EXPECT_EQ(sorted(Processes::ownRunningFrom(bundle + "/")), (std::vector<pid_t>{101, 102, 103}));
    // The root folder and an empty path both give nothing rather than every process.
    EXPECT_TRUE(Processes::ownRunningFrom("/").empty());
    EXPECT_TRUE(Processes::ownRunningFrom("").empty());
}

TEST_F(ProcessesTest, ALinkedFolderIsComparedWhereItLeads) {
    std::filesystem::create_directories(proc + "/self");
    std::filesystem::create_directories(bundle);
    const std::string link = home.symlink("Linked.app", bundle);
    process("300", me, bundle + "/Contents/MacOS/Foo");
    // The link is resolved before comparing, so the real bundle path matches.
    EXPECT_EQ(Processes::ownRunningFrom(link), (std::vector<pid_t>{300}));
}

TEST_F(ProcessesTest, WithoutAProcessFolderTheProcessListIsAskedFor) {
    test::FakeTools tools(home.root() + "/tools");
    const std::string uid = std::to_string(me);
    const std::string other = std::to_string(me + 1);
    // Each line is pid, uid and command; only 401 and 406 qualify. Pids -1, 0 and 1, the
    // non-numeric "x" and the line without a command are skipped, and the command is kept whole
    // despite its space.
    tools.add("ps", "  401 " + uid + " " + bundle + "/Contents/MacOS/Foo Bar\n" +   // a name with a space
                        "  402 " + other + " " + bundle + "/Contents/MacOS/Foo\n" + //
                        "   -1 " + uid + " " + bundle + "/Contents/MacOS/Foo\n" +   //
                        "    0 " + uid + " " + bundle + "/Contents/MacOS/Foo\n" +   //
                        "    1 " + uid + " " + bundle + "/Contents/MacOS/Foo\n" +   //
                        "  403 " + uid + " " + bundle + "2/Contents/MacOS/Foo\n" +  //
                        "  404 " + uid + " /bin/sleep\n" +                          //
                        "  x " + uid + " " + bundle + "/Contents/MacOS/Foo\n" +     //
                        "  405 " + uid + "\n" +                                     //
                        "  406 " + uid + " " + bundle + "/Contents/MacOS/Foo\n");
    EXPECT_EQ(sorted(Processes::ownRunningFrom(bundle)), (std::vector<pid_t>{401, 406}));
    // ps is run exactly once with these arguments.
    EXPECT_EQ(tools.calls("ps"), std::vector<std::string>{"-axo pid=,uid=,comm="});

    // A ps that fails with status 1 and prints nothing yields an empty list.
    tools.add("ps", "", 1);
    EXPECT_TRUE(Processes::ownRunningFrom(bundle).empty());
}

TEST_F(ProcessesTest, TheRealProcessTableFindsAChildRunningFromAFolder) {
    Processes::setProcRootForTesting(std::nullopt);
    if (!std::filesystem::exists("/proc/self/exe")) {
        GTEST_SKIP() << "no /proc here";
    }
    // A copy of a system program inside a folder of the fixture, started as a child of this test.
    const std::string folder = home.folder("Tools");
    const std::string program = folder + "/sleeper";
    // canonical copies the real file in case /bin/sleep is itself a link.
    std::filesystem::copy_file(std::filesystem::canonical("/bin/sleep"), program);
    // owner_all makes the copy executable for its owner.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    std::string name = "sleeper";
    std::string seconds = "30";
    char* argv[] = {name.data(), seconds.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ), 0);
    // Until the child runs the copied program rather than this test's.
    std::error_code ignored;
    // Before exec, the child's exe link still points at the test binary. This waits up to 500 × 10
    // ms = 5 s for it to show the copy.
    for (int i = 0; i < 500 && std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe",
                                                             ignored) != program;
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    EXPECT_EQ(Processes::ownRunningFrom(folder), std::vector<pid_t>{child});
    // This test's own program lies in its build folder; a folder holding no program finds nothing.
    EXPECT_TRUE(Processes::ownRunningFrom(home.folder("Empty")).empty());

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

} // namespace
} // namespace vz
