/*
 * Watches one folder with inotify on a background jthread. The thread polls the inotify descriptor
 * and an eventfd together, and each successful read of pending events, however many it holds,
 * makes one call to the handler. `open` creates both descriptors and hands their ownership to the
 * watcher. The destructor requests a stop, writes to the eventfd to break the poll, joins the
 * thread, and only then closes both descriptors, so the thread never polls a closed one.
 */
#include "VoradezEdad/Platform/FolderWatcher.hpp"

#include <cerrno>
#include <poll.h>
#include <stop_token>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

namespace vz {

namespace {

constexpr std::uint32_t watchedEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;

class InotifyWatcher final : public FolderWatcher {
public:
    InotifyWatcher(std::string folder, int inotifyFd, int wakeFd, Handler onChange)
        : folder_(std::move(folder)), inotifyFd_(inotifyFd), wakeFd_(wakeFd), onChange_(std::move(onChange)) {
        // The thread starts last, once every member it reads is set.
        worker_ = std::jthread([this](std::stop_token stop) { loop(stop); });
    }

    ~InotifyWatcher() override {
        worker_.request_stop();
        const std::uint64_t one = 1;
        (void)::write(wakeFd_, &one, sizeof one); // wakes the poll; a full counter already wakes it
        worker_.join();
        ::close(inotifyFd_);
        ::close(wakeFd_);
    }

    const std::string& folder() const noexcept override { return folder_; }

private:
    void loop(const std::stop_token& stop) {
        alignas(inotify_event) char buffer[16 * 1024];
        while (!stop.stop_requested()) {
            pollfd fds[2] = {{inotifyFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
            // A timeout of -1 waits with no end. Any error other than an interruption ends the
            // thread silently, and no handler call follows.
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            // The wake descriptor wins even when folder events are pending, so those events are
            // dropped once a stop is asked for.
            if (stop.stop_requested() || (fds[1].revents & POLLIN) != 0) {
                return;
            }
            if ((fds[0].revents & POLLIN) == 0) {
                continue;
            }
            // The events' contents are never looked at. More than 16 KiB pending is read on the
            // next round, which makes a second handler call.
            const ssize_t n = ::read(inotifyFd_, buffer, sizeof buffer);
            if (n <= 0) {
                continue;
            }
            onChange_();
        }
    }

    std::string folder_;
    int inotifyFd_;
    int wakeFd_;
    Handler onChange_;
    std::jthread worker_;
};

} // namespace

std::unique_ptr<FolderWatcher> FolderWatcher::open(const std::string& folder, Handler onChange) {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    // IN_ONLYDIR makes a path that is not a folder fail here, and IN_DONT_FOLLOW does the same for
    // a symbolic link in the folder's place.
    if (::inotify_add_watch(fd, folder.c_str(), watchedEvents | IN_ONLYDIR | IN_DONT_FOLLOW) < 0) {
        ::close(fd);
        return nullptr;
    }
    const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<InotifyWatcher>(folder, fd, wake, std::move(onChange));
}

} // namespace vz
