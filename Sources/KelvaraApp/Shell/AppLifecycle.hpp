#pragma once

#include <QMetaObject>

class QCoreApplication;

namespace vz {
class PrivilegedSession;
}

namespace kelvara {

// At quit the administrator session ends: its root helper is told to go and its folder removed (nothing
// when no operation needed one).
QMetaObject::Connection endSessionAtQuit(QCoreApplication& app, vz::PrivilegedSession& session);

// SIGTERM, SIGINT and SIGHUP quit the event loop, so the quit path above also runs when the desktop or a
// terminal ends the program.
void quitOnTerminationSignals(QCoreApplication& app);

} // namespace kelvara
