#include "VoradezEdad/Automation/FileLock.hpp"
#include "VoradezEdad/Core/Notifier.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"
#include "VoradezEdad/Platform/Descriptor.hpp"
#include "VoradezEdad/Platform/LockWait.hpp"

#include "Support/FakeTools.hpp"
#include "Support/Isolated.hpp"
#include "Support/OtherUser.hpp"
#include "Support/TestHome.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

using vz::FileLock;
using vz::test::FakeTools;
using vz::test::TestHome;

TEST(FileLock, CreatesTheFolderAndALockFileOnlyItsUserMayOpen) {
    TestHome home;
    const mode_t previous = ::umask(077);
    auto lock = FileLock::acquire(home.paths().lockFile());
    ::umask(previous);
    ASSERT_TRUE(lock);
    EXPECT_GE(lock->fd(), 0);
    struct stat st {};
    ASSERT_EQ(::stat(home.paths().lockFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    // A tool started while the lock is held must not inherit it.
    EXPECT_TRUE(::fcntl(lock->fd(), F_GETFD) & FD_CLOEXEC);
    lock->release();
    EXPECT_EQ(::access(home.paths().lockFile().c_str(), F_OK), 0); // the file stays
}

TEST(FileLock, TwoLocksInOneProcessExcludeEachOther) {
    TestHome home;
    const std::string path = home.paths().lockFile();
    auto first = FileLock::acquire(path);
    ASSERT_TRUE(first);
    EXPECT_FALSE(FileLock::acquire(path)); // not re-entrant either
    first->release();
    first->release(); // a second release does nothing
    auto second = FileLock::acquire(path);
    ASSERT_TRUE(second);
    second.reset(); // discarding the holder lets the lock go as well
    EXPECT_TRUE(FileLock::acquire(path));
}

TEST(FileLock, AnotherProcessHoldingTheLockKeepsUsOut) {
    TestHome home;
    const std::string path = home.paths().lockFile();
    int locked[2];
    int finish[2];
    ASSERT_EQ(::pipe(locked), 0);
    ASSERT_EQ(::pipe(finish), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child takes the lock, says so, waits for the word and exits without releasing.
        auto lock = FileLock::acquire(path);
        const char held = lock ? 'y' : 'n';
        (void)!::write(locked[1], &held, 1);
        char word = 0;
        (void)!::read(finish[0], &word, 1);
        ::_exit(0);
    }
    ::close(locked[1]);
    ::close(finish[0]);
    char held = 0;
    ASSERT_EQ(::read(locked[0], &held, 1), 1);
    EXPECT_EQ(held, 'y');
    EXPECT_FALSE(FileLock::acquire(path));

    (void)!::write(finish[1], "x", 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(locked[0]);
    ::close(finish[1]);
    EXPECT_TRUE(FileLock::acquire(path)); // the holder's exit ended its lock
}

TEST(FileLock, UnopenableFileGivesNoLock) {
    TestHome home;
    home.fileWithText("blocker", "a file where the folder should be");
    EXPECT_FALSE(FileLock::acquire(home.path("blocker/agent.lock")));
}

// A link in the lock's place is never followed: the key it points to keeps its mode, and the lock counts
// as held.
TEST(FileLock, ALinkInTheLocksPlaceIsHeldAndItsTargetUntouched) {
    TestHome home;
    const std::string key = home.fileWithText(".ssh/id_rsa", "secret");
    ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
    home.symlink("Library/Application Support/ztv Kelvara/agent.lock", key);
    ASSERT_EQ(home.paths().lockFile(), home.path("Library/Application Support/ztv Kelvara/agent.lock"));

    EXPECT_FALSE(FileLock::acquire(home.paths().lockFile()));

    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A lock file a run as root left (mode 600, which the user may not even read) is replaced by one of the
// user's in the support folder's turn. Another local user who holds that folder's lock (a folder an
// earlier build left open) never keeps a pass waiting nor out: once the wait runs out the replacement goes
// on in the turn only the user's programs can hold, and the pass takes the run lock.
TEST(FileLock, ALockAnotherUserHoldsOnTheSupportFolderNeverKeepsAPassWaiting) {
    REQUIRE_ROOT();
    TestHome home;
    vz::AtomicFile::makeDirectories(home.paths().supportDir());
    ASSERT_TRUE(vz::test::giveTo(home.home(), vz::test::otherUser));
    ASSERT_TRUE(vz::test::openWayTo(home.root()));
    const int left = ::open(home.paths().lockFile().c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(left, 0);
    ::close(left);
    const vz::Descriptor folder{
        ::open(home.paths().supportDir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    ASSERT_GE(folder.fd, 0);
    ASSERT_EQ(::flock(folder.fd, LOCK_EX), 0);
    const auto pass = [&](int wanted) {
        return vz::test::runIsolated([&] {
            if (!vz::test::becomeUser(vz::test::otherUser)) {
                return false;
            }
            vz::LockWait::setPatienceForTesting(std::chrono::milliseconds(200));
            int why = -1;
            const auto lock = FileLock::acquire(vz::SupportFile{home.paths(), vz::SupportNames::lock}, &why);
            return (lock != nullptr) == (wanted == 0) && why == wanted;
        });
    };
    const auto taken = pass(0);
    EXPECT_TRUE(taken.passed()) << taken;
    struct stat info {};
    ASSERT_EQ(::stat(home.paths().lockFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, vz::test::otherUser);
    EXPECT_EQ(::flock(folder.fd, LOCK_UN), 0) << "the folder's lock was held all along";
}

TEST(Notifier, StatementEscapesQuotesAndBackslashes) {
    struct Case {
        std::string title;
        std::string body;
        std::string statement;
    };
    const Case cases[] = {
        {"ztv Kelvara", "Freed 1.2 GB", R"(display notification "Freed 1.2 GB" with title "ztv Kelvara")"},
        {R"(Rule "Nightly")", R"(Said "hi")",
         R"(display notification "Said \"hi\"" with title "Rule \"Nightly\"")"},
        {"T", R"(C:\temp\)", R"(display notification "C:\\temp\\" with title "T")"},
        {"T", R"(a\"b)", R"(display notification "a\\\"b" with title "T")"},
        {"Two\nlines", "x\ny", "display notification \"x\ny\" with title \"Two\nlines\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vz::Notifier::statement(c.title, c.body), c.statement);
    }
}

TEST(Notifier, PostsThroughOsascriptOrElseNotifySend) {
    TestHome home;
    {
        FakeTools tools(home.root() + "/tools");
        tools.add("osascript", "");
        tools.add("notify-send", "");
        vz::Notifier::post("Done", "Freed \"1 GB\"");
        EXPECT_EQ(tools.calls("osascript"),
                  std::vector<std::string>{R"(-e display notification "Freed \"1 GB\"" with title "Done")"});
        EXPECT_TRUE(tools.calls("notify-send").empty());
    }
    {
        FakeTools tools(home.root() + "/tools2");
        tools.add("notify-send", "");
        vz::Notifier::post("A & B", "<b>x</b> & y");
        EXPECT_EQ(tools.calls("notify-send"), std::vector<std::string>{"-- A & B &lt;b>x&lt;/b> &amp; y"});
    }
    {
        FakeTools tools(home.root() + "/tools3");
        vz::Notifier::post("Nobody", "listens"); // no tool at all: returns quietly
    }
}
