#pragma once

#include <string_view>

namespace kelvara {

// Puts `raw` on the desktop's clipboard as plain text, exactly as the program holds it: a path or a
// reason as the file system or the tool gave it, never as a window draws it. What the windows add to
// show a name (direction isolates and marks, "~" for the home folder, places to wrap) would go into a
// terminal or a search with it, where the copied path would name nothing. Every copy action of the app
// comes here.
void copyRawText(std::string_view raw);

} // namespace kelvara
