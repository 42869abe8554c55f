#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace kelvara {

// What a screen says in place of, or above, a list it could not wholly read ("Couldn't read the process
// list: ps timed out after 10s"): one line each, an orange warning sign before plain text that wraps. The
// words come from tools, so they are never read as markup; the sign only decorates them.
QWidget* readingFailures(const QStringList& lines, QWidget* parent = nullptr);

} // namespace kelvara
