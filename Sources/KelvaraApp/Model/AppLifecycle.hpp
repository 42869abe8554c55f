#pragma once

#include <QMetaObject>

#include <chrono>

class QCoreApplication;

namespace vz {
class PrivilegedSession;
}

namespace kelvara {

// At quit the administrator session ends without waiting on the command it serves: an open password
// prompt is ended, a command waiting for the root helper's reply stops waiting, and the helper is told to
// go and its folder removed (nothing when no operation needed one). Without a session, the one the whole
// app shares.
QMetaObject::Connection endSessionAtQuit(QCoreApplication& app, vz::PrivilegedSession& session);
QMetaObject::Connection endSessionAtQuit(QCoreApplication& app);

// At quit long work stops: every child command is ended and none starts afterwards, and running scans
// stop between entries (they read `quitting()`). For the program's own quit: there is no way back.
QMetaObject::Connection stopWorkAtQuit(QCoreApplication& app);

// Whether the program has begun to quit; long work reads it between its steps.
bool quitting() noexcept;

// How long the work still running at quit may take to notice it before the process leaves without it.
inline constexpr std::chrono::milliseconds quitGrace{1000};

// Call after the event loop has ended. Work not yet started is dropped, and what runs on Qt's thread pool
// gets `grace` to finish; the application would otherwise wait for it without limit, a process without
// a window. Returns `status` when the pool is idle, so the program leaves the ordinary way; else ends the
// process at once with `status`: stores are replaced whole and the quarantine journals every move, so
// nothing is left half-written.
int leaveAfterQuit(int status, std::chrono::milliseconds grace = quitGrace);

// Ends the event loop for good: every quit entry (the menu, the tray panel, a termination signal) comes
// here. Not `QCoreApplication::quit`, which first asks each visible window to close: a window that hides
// to the tray refuses, and the quit would be dropped with the process still running.
void quitProgram();

// SIGTERM, SIGINT and SIGHUP quit the event loop, so the quit path above also runs when the desktop or a
// terminal ends the program.
void quitOnTerminationSignals(QCoreApplication& app);

#ifdef KELVARA_TEST_SEAMS
// Whole-program tests put their fake tools in front of the fixed tool folders: a colon-separated list, as
// $KELVARA_TEST_TOOL_FOLDERS holds it (nothing changes without one).
void useToolFoldersForTesting(const char* colonSeparated);
#endif

} // namespace kelvara
