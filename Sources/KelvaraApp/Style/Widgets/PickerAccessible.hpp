#pragma once

namespace kelvara {

// Every combo box as a screen reader should meet it: by the name it was given, saying what it sets
// ("User Caches"), with its current choice as its value. Qt's own face for a combo box names it by its
// current text on this platform, so twenty pickers would all be called "Quarantine (undo)". A combo box
// with no name of its own is named by its choice, as before. An editable one keeps Qt's face.
// `ChalkStyle::apply` installs it once, before the first combo box is made.
void namePickersByWhatTheySet();

} // namespace kelvara
