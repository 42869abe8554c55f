/*
 * Provides a throwaway home folder for tests. The constructor makes a unique folder with mkdtemp,
 * resolves it to its canonical spelling, and sets Paths on its "home" subfolder. The builders take
 * paths relative to home, create parents as needed, and return the full path. The date helpers set
 * times on an item itself, not on a link's target. The destructor gives back owner rights and
 * removes the whole tree.
 */
#include "Support/TestHome.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace vz::test {

Date fixedNow() {
    // 2026-06-01T12:00:00Z
    return Date{std::chrono::seconds{1780315200}};
}

TestHome::TestHome() {
    // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable, nul-terminated buffer
    // rather than c_str().
    std::string pattern = (fs::temp_directory_path() / "kelvara-test-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    // The temporary folder may itself sit behind a link (macOS /var -> /private/var); resolve it so
    // that tests comparing paths see one spelling.
    root_ = fs::canonical(buffer.data()).string();
    fs::create_directories(root_ + "/home");
    paths_ = Paths(root_ + "/home");
}

TestHome::~TestHome() {
    std::error_code ec;
    // Folders made unreadable by a test would stop the removal; give them back their rights first.
    for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Links are skipped so that only folders inside the tree get rights added.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    // Errors go into ec rather than throwing, since the destructor must not throw.
    fs::remove_all(root_, ec);
}

std::string TestHome::path(const std::string& relative) const {
    // An empty relative path gives home itself, with no trailing slash.
    return relative.empty() ? paths_.home : paths_.home + "/" + relative;
}

std::string TestHome::file(const std::string& relative, std::int64_t size, bool sparse) {
    const std::string p = path(relative);
    fs::create_directories(fs::path(p).parent_path());
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw std::runtime_error("cannot create " + p);
    }
    if (sparse) {
        // On failure the descriptor is closed before throwing, and the same happens for a failed
        // dense write.
        if (::ftruncate(fd, size) != 0) {
            ::close(fd);
            throw std::runtime_error("cannot size " + p);
        }
    } else {
        // Dense files are written in 64 KiB chunks of 'k'. For size 150000 that is two full chunks
        // of 65536 and then 18928 bytes.
        std::vector<char> chunk(1 << 16, 'k');
        std::int64_t left = size;
        while (left > 0) {
            auto n =
                static_cast<size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(chunk.size())));
            if (::write(fd, chunk.data(), n) != static_cast<ssize_t>(n)) {
                ::close(fd);
                throw std::runtime_error("cannot write " + p);
            }
            left -= static_cast<std::int64_t>(n);
        }
    }
    ::close(fd);
    return p;
}

std::string TestHome::fileWithText(const std::string& relative, const std::string& text) {
    const std::string p = path(relative);
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    return p;
}

std::string TestHome::folder(const std::string& relative) {
    const std::string p = path(relative);
    fs::create_directories(p);
    return p;
}

std::string TestHome::symlink(const std::string& relative, const std::string& target) {
    const std::string p = path(relative);
    fs::create_directories(fs::path(p).parent_path());
    fs::create_symlink(target, p);
    return p;
}

std::string TestHome::oldLogFolder(const std::string& name) {
    const std::string folder = path("Library/Logs/" + name);
    // The log is created before any date is set, because creating it updates the folder's
    // modification time. The folder is dated last for that reason.
    const std::string log = fileWithText("Library/Logs/" + name + "/old.log", "old lines of " + name);
    setAge(log, std::chrono::hours(240));
    setAge(folder, std::chrono::hours(240));
    return folder;
}

void TestHome::setDates(const std::string& path, Date modified, Date accessed) {
    auto toSpec = [](Date d) {
        // Division truncates toward zero, so a negative remainder is moved into range. For 1.5 s
        // before the epoch, ns is -1500000000, giving tv_sec -1 and tv_nsec -500000000. That
        // becomes tv_sec -2 and tv_nsec 500000000.
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d.time_since_epoch()).count();
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(ns / 1000000000);
        ts.tv_nsec = static_cast<long>(ns % 1000000000);
        if (ts.tv_nsec < 0) {
            ts.tv_nsec += 1000000000;
            ts.tv_sec -= 1;
        }
        return ts;
    };
    // utimensat takes the access time first, then the modification time.
    const timespec times[2] = {toSpec(accessed), toSpec(modified)};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        throw std::runtime_error("cannot set dates of " + path);
    }
}

void TestHome::setAge(const std::string& path, std::chrono::seconds age) {
    // The age counts back from the real clock, not from fixedNow.
    const Date when = std::chrono::system_clock::now() - age;
    setDates(path, when, when);
}

} // namespace vz::test
