#pragma once

#include <QMetaObject>

class QCoreApplication;

namespace vz {
class PrivilegedSession;
}

namespace kelvara {

// At quit the administrator session ends: its root helper is told to go and its folder removed (nothing
// when no operation needed one). Without a session, the one the whole app shares.
QMetaObject::Connection endSessionAtQuit(QCoreApplication& app, vz::PrivilegedSession& session);
QMetaObject::Connection endSessionAtQuit(QCoreApplication& app);

// SIGTERM, SIGINT and SIGHUP quit the event loop, so the quit path above also runs when the desktop or a
// terminal ends the program.
void quitOnTerminationSignals(QCoreApplication& app);

#ifdef KELVARA_TEST_SEAMS
// Whole-program tests put their fake tools in front of the fixed tool folders: a colon-separated list, as
// $KELVARA_TEST_TOOL_FOLDERS holds it (nothing changes without one).
void useToolFoldersForTesting(const char* colonSeparated);
#endif

} // namespace kelvara
