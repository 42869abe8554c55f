#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace kelvara {

// A file name, path or a title made of one, as every window draws it: line breaks shown as "⏎", other
// control and direction characters as U+FFFD, the whole a bidirectional isolate, so a name can neither
// break its row nor reorder itself or the text around it ("photo\u202Egpj.exe" keeps its ".exe" end).
// The engine's `vz::Text::nameForDisplay` decides; this only carries its answer into Qt. Texts built in
// the model stay `std::string` and call the engine directly.
QString shownName(std::string_view name);
QString shownName(const QString& name);
// A path with the home folder written "~", then shown as above.
QString shownPath(const std::string& path, const std::string& home);
// A stored name as a text field shows it for editing: the marks of `shownName` without the isolate around
// it, which the field, a paragraph of its own, does not need and its user would edit blind.
QString editableName(std::string_view name);

} // namespace kelvara
