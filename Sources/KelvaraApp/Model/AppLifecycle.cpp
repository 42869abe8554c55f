#include "KelvaraApp/Model/AppLifecycle.hpp"
#include "KelvaraApp/Model/Detached.hpp"

#include "VoradezEdad/Core/PrivilegedSession.hpp"
#include "VoradezEdad/Core/Shell.hpp"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThreadPool>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace kelvara {

namespace {

int signalPipe[2] = {-1, -1};

std::atomic<bool> quitBegun{false};

// Only async-signal-safe work here: one byte down the pipe; the event loop does the rest.
void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

QMetaObject::Connection endSessionAtQuit(QCoreApplication& app, vz::PrivilegedSession& session) {
    return QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&session] { session.endAtQuit(); });
}

QMetaObject::Connection endSessionAtQuit(QCoreApplication& app) {
    return endSessionAtQuit(app, vz::PrivilegedSession::shared());
}

QMetaObject::Connection stopWorkAtQuit(QCoreApplication& app) {
    return QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [] {
        quitBegun.store(true, std::memory_order_relaxed);
        vz::Shell::stopAll();
    });
}

bool quitting() noexcept {
    return quitBegun.load(std::memory_order_relaxed);
}

int leaveAfterQuit(int status, std::chrono::milliseconds grace) {
    QThreadPool* const pool = &workPool();
    // Nothing new starts at quit: a task that never began has nothing to finish.
    pool->clear();
    if (pool->waitForDone(static_cast<int>(grace.count()))) {
        return status;
    }
    // Some call cannot be stopped (a transfer, a long walk without a cancel test); its result has nobody
    // to go to any more.
    std::fflush(nullptr);
    std::_Exit(status);
}

void quitProgram() {
    QCoreApplication::exit(0);
}

void quitOnTerminationSignals(QCoreApplication& app) {
    if (signalPipe[0] >= 0 || ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char byte = 0;
        while (::read(signalPipe[0], &byte, 1) > 0) {
        }
        quitProgram();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(sig, &action, nullptr);
    }
}

#ifdef KELVARA_TEST_SEAMS
void useToolFoldersForTesting(const char* colonSeparated) {
    vz::Shell::useSearchFoldersForTesting(colonSeparated);
}
#endif

} // namespace kelvara
