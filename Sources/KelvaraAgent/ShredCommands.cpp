#include "ShredCommands.hpp"

#include "ScheduleCommands.hpp"

#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/AppConfig.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/Models.hpp"
#include "VoradezEdad/Core/Notifier.hpp"
#include "VoradezEdad/Shredder/ShredderEngine.hpp"
#include "VoradezEdad/Shredder/ShredderWatcher.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace vz::agent {

namespace {

constexpr std::chrono::seconds sweepInterval{900};
constexpr std::int64_t historyLength = 40;
constexpr const char* shredHistoryCutShort =
    "The history was cut short at its reading limit: older shredded items are not listed.";

// Test builds may shorten the watcher's quiet period and the timer, so the agent's tests run in seconds.
std::chrono::milliseconds durationSetting(const char* name, std::chrono::milliseconds fallback) {
#ifdef KELVARA_TEST_SEAMS
    if (const char* text = std::getenv(name); text != nullptr && *text != '\0') {
        return std::chrono::milliseconds(std::strtoll(text, nullptr, 10));
    }
#else
    (void)name;
#endif
    return fallback;
}

int shredHistory(const Invocation& inv, Terminal& out, Terminal& err) {
    bool cutShort = false;
    for (const auto& e : ShredHistory(inv.paths).events(historyLength, &cutShort)) {
        out.fields({dateDescription(e.date) + ' ' + ByteFormat::string(e.size), e.rule,
                    Text::nameForDisplay(e.name())});
    }
    if (cutShort) {
        // The reader stops at its bound: say that older events may be missing rather than imply none.
        err.line(shredHistoryCutShort);
    }
    return 0;
}

// The Shredder's settings and the app's, both read afresh. A sweep runs only when the Shredder is on and
// everything in both read: a setting that did not read may have narrowed what it removes.
struct SweepSettings {
    ShredderLoad shredder;
    ConfigLoad config;

    bool isOn() const { return shredder.settings.isOn(); }
    // "" when a sweep may run; otherwise the one line that says why it removes nothing.
    std::string refusal() const {
        const std::string refused = config.refusal();
        return refused.empty() ? shredder.refusal() : refused;
    }
};

SweepSettings readSweepSettings(const Paths& paths) {
    return SweepSettings{ShredderStore(paths).read(), ConfigStore(paths).read()};
}

int shredNow(const Invocation& inv, Terminal& out, Terminal& err) {
    const SweepSettings settings = readSweepSettings(inv.paths);
    if (!settings.isOn()) {
        if (const std::string notice = settings.shredder.notice(); !notice.empty()) {
            err.line(notice);
        }
        out.line("Nothing to shred.");
        return 0;
    }
    if (const std::string refusal = settings.refusal(); !refusal.empty()) {
        out.line(refusal);
        return 1;
    }
    ShredderEngine engine(inv.paths, settings.config.config, settings.shredder.settings);
    const ShredSweep sweep = engine.sweepReporting(std::chrono::system_clock::now());
    if (sweep.events.empty() && sweep.ok()) {
        out.line("Nothing to shred.");
        return 0;
    }
    for (const auto& e : sweep.events) {
        out.line(Text::nameForDisplay(e.name()) + " — " + Text::nameForDisplay(e.reason) + " (" +
                 ByteFormat::string(e.size) + ")");
    }
    // An item left where it was, or a removal the history does not show, is a sweep that did not do all it
    // set out to: said after what went, and the command fails, as a clean that left an item does.
    for (const auto& failure : sweep.failures) {
        out.line("  failed: " + Text::nameForDisplay(FS::lastComponent(failure.path)) + ": " +
                 failure.message);
    }
    if (sweep.historyError) {
        out.line(*sweep.historyError);
    }
    return sweep.ok() ? 0 : 1;
}

// SIGTERM and SIGINT arrive through a descriptor that the run loop polls next to its timer. They are
// blocked before any thread starts, so every thread inherits the mask and none is interrupted.
class StopSignals {
public:
    StopSignals() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGTERM);
        sigaddset(&set_, SIGINT);
        pthread_sigmask(SIG_BLOCK, &set_, nullptr);
        fd_ = ::signalfd(-1, &set_, SFD_CLOEXEC);
    }
    // The mask stays: a second SIGTERM during shutdown must not cut the clean exit short.
    ~StopSignals() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int fd() const { return fd_; }

private:
    sigset_t set_{};
    int fd_ = -1;
};

class RepeatingTimer {
public:
    explicit RepeatingTimer(std::chrono::milliseconds interval) {
        fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
        itimerspec spec{};
        spec.it_interval.tv_sec = static_cast<time_t>(interval.count() / 1000);
        spec.it_interval.tv_nsec = static_cast<long>((interval.count() % 1000) * 1'000'000);
        spec.it_value = spec.it_interval;
        if (fd_ >= 0) {
            ::timerfd_settime(fd_, 0, &spec, nullptr);
        }
    }
    ~RepeatingTimer() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

int shredWatch(const Invocation& inv, Terminal& out, Terminal& err) {
    const SweepSettings settings = readSweepSettings(inv.paths);
    if (!settings.isOn()) {
        if (const std::string notice = settings.shredder.notice(); !notice.empty()) {
            err.line(notice);
        }
        out.stamp("Shredder is off; exiting.");
        return 0;
    }
    // Ends with a failure, so the launch service starts the watch again and it reads the files afresh.
    if (const std::string refusal = settings.refusal(); !refusal.empty()) {
        out.stamp(refusal);
        return 1;
    }
    StopSignals signals;
    ShredderEngine engine(inv.paths, settings.config.config, settings.shredder.settings);
    std::string names;
    for (const auto& folder : engine.watchedURLs()) {
        names += (names.empty() ? "" : ", ") + Text::nameForDisplay(FS::lastComponent(folder));
    }
    std::mutex outLock; // the watcher's thread and the main thread share the output

    ShredderWatcher watcher(engine,
                            durationSetting("KELVARA_TEST_SHRED_DEBOUNCE_MS", std::chrono::seconds(5)));
    watcher.startWatching([&](const std::vector<ShredEvent>& events) {
        if (events.empty()) {
            return;
        }
        std::int64_t total = 0;
        {
            std::lock_guard guard(outLock);
            for (const auto& e : events) {
                out.stamp("shredded " + Text::nameForDisplay(e.name()) + " — " +
                          Text::nameForDisplay(e.reason));
                total += e.size;
            }
        }
        std::string body = Text::nameForDisplay(events.front().name());
        if (events.size() > 1) {
            body += " and " + std::to_string(events.size() - 1) + " more";
        }
        body += " — " + Text::nameForDisplay(events.front().reason);
        Notifier::post("Shredder: " + ByteFormat::string(total) + " reclaimed", body);
    });
    // The start-up and timer sweeps are silent: the engine records them in the history and the activity log.
    engine.sweep(std::chrono::system_clock::now());
    // Said only now that it is true: the folders' watches are armed and the start-up sweep is done, so a
    // file that arrives after this line is the watcher's to take, and its line follows.
    {
        std::lock_guard guard(outLock);
        out.stamp("Shredder watching: " + names);
    }

    RepeatingTimer timer(durationSetting("KELVARA_TEST_SHRED_INTERVAL_MS", sweepInterval));
    int status = 0;
    for (;;) {
        pollfd fds[2] = {{signals.fd(), POLLIN, 0}, {timer.fd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            signalfd_siginfo info{};
            (void)::read(signals.fd(), &info, sizeof info); // consumed, or unblocking it later would kill us
            break; // asked to stop: close the watches and leave cleanly
        }
        if ((fds[1].revents & POLLIN) != 0) {
            std::uint64_t ticks = 0;
            (void)::read(timer.fd(), &ticks, sizeof ticks);
            auto current = readSweepSettings(inv.paths);
            if (!current.isOn()) {
                break;
            }
            if (const std::string refusal = current.refusal(); !refusal.empty()) {
                std::lock_guard guard(outLock);
                out.stamp(refusal);
                status = 1;
                break;
            }
            // Waits for a running watcher sweep: settings never change under a sweep.
            engine.setSettings(std::move(current.shredder.settings));
            engine.sweep(std::chrono::system_clock::now());
        }
    }
    watcher.stopWatching();
    out.flush();
    return status;
}

} // namespace

std::optional<int> runShredCommand(const Invocation& inv, Terminal& out, Terminal& err) {
    if (inv.command == "shred-watch") {
        return shredWatch(inv, out, err);
    }
    if (inv.command == "shred-now") {
        return shredNow(inv, out, err);
    }
    if (inv.command == "shred-history") {
        return shredHistory(inv, out, err);
    }
    return std::nullopt;
}

} // namespace vz::agent
