/*
 * Hands the raw UTF-8 bytes to Qt's clipboard as plain text, unchanged.
 */
#include "KelvaraApp/Platform/Clipboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QString>

namespace kelvara {

void copyRawText(std::string_view raw) {
    QGuiApplication::clipboard()->setText(QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size())));
}

} // namespace kelvara
