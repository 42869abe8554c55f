/*
 * Carries the engine's display form of names and paths into Qt strings, and strips the surrounding
 * isolate marks for text fields that edit a name.
 */
#include "KelvaraApp/Model/ShownName.hpp"

#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Platform/PathText.hpp"

namespace kelvara {

QString shownName(std::string_view name) {
    const std::string shown = vz::Text::nameForDisplay(name);
    return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
}

QString shownName(const QString& name) {
    const std::string utf8 = name.toStdString();
    return shownName(std::string_view(utf8));
}

QString editableName(std::string_view name) {
    QString shown = shownName(name);
    const QChar isolate(0x2068);
    const QChar popIsolate(0x2069);
    // Only a pair at both ends is removed: U+2068 opens an isolate and U+2069 closes it, so a name
    // without them comes back unchanged.
    if (shown.startsWith(isolate) && shown.endsWith(popIsolate)) {
        shown = shown.mid(1, shown.size() - 2);
    }
    return shown;
}

QString shownPath(const std::string& path, const std::string& home) {
    return shownName(vz::PathText::abbreviatingHome(path, home));
}

} // namespace kelvara
