#pragma once

#include <QString>

class QWidget;

namespace kelvara {

// A text holding a name from outside (a file's, a folder's, an app's or a rule's name, a tool's words, a
// reason quoting a path) as a tooltip shows it: as written. Qt draws a tooltip as HTML whenever its first
// line holds something shaped like a tag, so "<font size=7>BIG" would show big and "<i>x.txt" would lose
// its own name; such a text comes back escaped in a paragraph that keeps its line breaks and spaces. So does
// a text with a long run of characters where no line may break (a long file or process name), which Qt
// would draw on one line off the screen: it gets invisible places to break, and wraps. A text Qt shows as
// written anyway comes back unchanged, and an empty one stays empty (no tooltip).
QString plainToolTip(const QString& text);

// Sets `text` as the widget's tooltip through `plainToolTip`. A screen reader hears a tooltip as the
// widget's description where it has none of its own: it then gets the words, not the escaped markup.
void setPlainToolTip(QWidget* widget, const QString& text);

} // namespace kelvara
