/*
 * Turns Shredder settings, statistics and review candidates into the strings, promise lines and
 * tiles the Shredder cards show. Each function builds its result only from its arguments. Icons
 * and colours are returned as names, which the screen maps to symbols and `Chalk` colours. Rule
 * names are matched as exact strings, so "Duplicate download" must be spelled identically in
 * `statTiles` and `historyIcon`.
 */
#include "KelvaraApp/Screens/Shredder/ShredderTexts.hpp"

#include "KelvaraApp/Model/Counted.hpp"
#include "KelvaraApp/Model/ShownName.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/Models.hpp"

namespace kelvara::ShredderTexts {

namespace {

QString number(std::int64_t value) {
    return QString::number(value);
}

// Each folder is shown through `shownName`, with ", " between them; an empty list gives an empty
// string, so the line reads "Watched: " alone.
QString joined(const std::vector<std::string>& folders) {
    QStringList parts;
    for (const auto& folder : folders) {
        parts << shownName(folder);
    }
    return parts.join(QStringLiteral(", "));
}

// Zero means the rule is off. For example, 30 gives "Installers after 30 days" and 0 gives
// "Installers: never". Any other value, negatives included, is printed as a number.
QString daysLabel(std::int64_t days, const char* never, const char* before, const char* after) {
    if (days == 0) {
        return QString::fromUtf8(never);
    }
    return QString::fromUtf8(before) + number(days) + QString::fromUtf8(after);
}

} // namespace

// The duplicates and limits lines are always present; installers and trash appear only for one day
// or more, and quarantine only when `quarantineFirst` is set. With installers 0, trash 30 and
// quarantine off, the result is three lines: duplicates, trash, limits.
std::vector<Promise> consentPromises(const vz::ShredderSettings& settings, std::int64_t retentionDays) {
    std::vector<Promise> lines;
    lines.push_back({"duplicates", "doc.on.doc", "pink",
                     "Removes a file the moment it's byte-identical to one you already have in that folder. "
                     "The original is always kept."});
    if (settings.shredInstallersAfterDays >= 1) {
        lines.push_back({"installers", "shippingbox", "coral",
                         "Removes disk images and installers after " +
                             number(settings.shredInstallersAfterDays) + " days."});
    }
    if (settings.emptyTrashAfterDays >= 1) {
        lines.push_back({"trash", "trash", "sand",
                         "Empties items that have been in the Trash for " +
                             number(settings.emptyTrashAfterDays) + "+ days."});
    }
    if (settings.quarantineFirst) {
        lines.push_back(
            {"quarantine", "arrow.uturn.backward", "mint",
             "Everything goes to quarantine first, restorable for " + number(retentionDays) + " days."});
    }
    lines.push_back({"limits", "lock.shield", "sky",
                     "Only the folders you list. Never anything above " +
                         number(wholeGigabytes(settings.maxAutoSizeMB)) +
                         " GB. Never your protected paths."});
    return lines;
}

QString watchedLine(const std::vector<std::string>& folders) {
    return "Watched: " + joined(folders);
}

QString foldersLine(const std::vector<std::string>& folders) {
    return "Folders: " + joined(folders);
}

// Integer division rounds down: 2047 MB gives 1 GB, and anything under 1024 MB gives 0.
std::int64_t wholeGigabytes(std::int64_t megabytes) {
    return megabytes / 1024;
}

// "Duplicates caught" is the count under the "Duplicate download" rule, or 0 if that rule has no
// entry. The watcher reads "Live" (apple) when running, otherwise "Starting" when enabled or
// "Off", both in dust.
std::vector<Tile> statTiles(const vz::ShredStats& stats, bool running, bool enabled) {
    const auto duplicates = stats.byRule.find("Duplicate download");
    const std::int64_t caught = duplicates == stats.byRule.end() ? 0 : duplicates->second;
    return {
        {"Shredded this month", number(stats.count), "files", "pink"},
        {"Space reclaimed", QString::fromStdString(vz::ByteFormat::string(stats.bytes)), "", "mint"},
        {"Duplicates caught", number(caught), "copies", "lemon"},
        {"Watcher", running ? "Live" : (enabled ? "Starting" : "Off"), "", running ? "apple" : "dust"},
    };
}

// `counted` is given both the singular and the plural phrase for the count.
QString reviewCountLine(std::size_t count) {
    return QString::fromStdString(counted(count, "identical pair", "identical pairs") +
                                  " of a type you keep versions of");
}

// Only the part after the last slash is searched, so dots in folder names are ignored.
// "/a/x.y/Clip.MP4" gives ".mp4", "archive.tar.gz" gives ".gz", and a name without a dot gives
// just ".".
QString typeBadge(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    return "." + QString::fromStdString(extension).toLower();
}

QString sameBytesLine(const vz::ShredCandidate& candidate) {
    return "Same bytes as " + shownName(candidate.twinName()) + QString::fromUtf8(" · ") +
           QString::fromStdString(vz::ByteFormat::string(candidate.size));
}

QString installersLabel(std::int64_t days) {
    return daysLabel(days, "Installers: never", "Installers after ", " days");
}

QString trashLabel(std::int64_t days) {
    return daysLabel(days, "Trash: never", "Empty Trash after ", " days");
}

QString screenshotsLabel(std::int64_t days) {
    return daysLabel(days, "Screenshots: never", "Screenshots after ", " days");
}

// Unlike the day labels there is no "never" case; values under 1024 MB read "0 GB".
QString sizeLimitLabel(std::int64_t megabytes) {
    return "Never touch anything over " + number(wholeGigabytes(megabytes)) + " GB";
}

QString settleLabel(std::int64_t seconds) {
    return "Wait " + number(seconds) + "s after a file stops changing";
}

QString keepNewestLabel(bool keepNewest) {
    return keepNewest ? "Keep the newest copy" : "Keep the copy you had first";
}

// Any rule name not listed here, exactly as spelled, gets the generic scissors icon.
QString historyIcon(const std::string& rule) {
    if (rule == "Duplicate download") {
        return "doc.on.doc";
    }
    if (rule == "Old installer") {
        return "shippingbox";
    }
    if (rule == "Trash") {
        return "trash";
    }
    if (rule == "Old screenshot") {
        return "camera.viewfinder";
    }
    return "scissors";
}

QString historyEmptyText(bool approved) {
    return approved ? "Nothing shredded yet. Download something twice and watch this list."
                    : "History starts once the Shredder is armed.";
}

} // namespace kelvara::ShredderTexts
