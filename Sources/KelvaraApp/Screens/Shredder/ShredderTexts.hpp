#pragma once

// The words and figures of the Shredder screen, built apart from the widgets so that every text can be
// checked without a window. Counts are plain decimal integers without grouping.

#include "KelvaraApp/Style/Widgets/Stepper.hpp"
#include "VoradezEdad/Shredder/ShredEvent.hpp"
#include "VoradezEdad/Shredder/ShredderSettings.hpp"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvara::ShredderTexts {

// The consent card's promises, in order. `key` names the promise so the card can colour it.
struct Promise {
    QString key;    // "duplicates", "installers", "trash", "quarantine", "limits"
    QString icon;   // symbol name
    QString colour; // stick name
    QString text;
};
// A promise whose rule is switched off (days below 1, quarantine off) is left out rather than stated.
std::vector<Promise> consentPromises(const vz::ShredderSettings& settings, std::int64_t retentionDays);
QString watchedLine(const std::vector<std::string>& folders); // "Watched: ~/Downloads, ~/Desktop"
QString foldersLine(const std::vector<std::string>& folders); // "Folders: …", the rules card's line
std::int64_t wholeGigabytes(std::int64_t megabytes);          // drops the fraction

// One statistics tile.
struct Tile {
    QString title;
    QString value;
    QString unit;   // empty for none
    QString colour; // stick name: "pink", "mint", "lemon", "apple" or "dust"
};
std::vector<Tile> statTiles(const vz::ShredStats& stats, bool running, bool enabled);

// A file name as the cards draw it: a line break shows as a sign, and nothing in the name can reorder it
// or the text around it.
QString shownName(const std::string& name);

// The review card.
QString reviewCountLine(std::size_t count); // "12 identical pairs of a type you keep versions of"
QString typeBadge(const std::string& path); // "." + the lower-cased extension, "." alone without one
QString sameBytesLine(const vz::ShredCandidate& candidate);
inline constexpr std::size_t reviewRowLimit = 8;

// The rules card's labels.
QString installersLabel(std::int64_t days);
QString trashLabel(std::int64_t days);
QString screenshotsLabel(std::int64_t days);
QString sizeLimitLabel(std::int64_t megabytes);
QString settleLabel(std::int64_t seconds);
QString keepNewestLabel(bool keepNewest);

// The rules' steppers: bounds and step.
using StepRange = Stepper::Range;
inline constexpr StepRange dayRange{0, 180, 1};
inline constexpr StepRange sizeRange{256, 51200, 256};
inline constexpr StepRange settleRange{10, 3600, 10};
// The value after one click up (+1) or down (-1); the value itself where the click has nowhere to go.
// A hand-edited value outside the range comes back inside it by the first click towards it.
inline std::int64_t stepped(std::int64_t value, int direction, StepRange range) {
    return Stepper::stepped(value, direction, range);
}

// The history card.
QString historyIcon(const std::string& rule); // exact, case-sensitive match; "scissors" otherwise
QString historyEmptyText(bool approved);
inline constexpr std::size_t historyRowLimit = 60;
inline constexpr int appearIndexCap = 8;
inline int historyAppearIndex(std::size_t row) {
    return row < appearIndexCap ? int(row) : appearIndexCap;
}

// Cuts `items` into consecutive rows of `perRow` in their order; no items give no rows.
template <class Item>
std::vector<std::vector<Item>> flowRows(const std::vector<Item>& items, std::size_t perRow = 4) {
    std::vector<std::vector<Item>> rows;
    for (std::size_t i = 0; i < items.size(); i += perRow) {
        const auto end = std::min(items.size(), i + perRow);
        rows.emplace_back(items.begin() + std::ptrdiff_t(i), items.begin() + std::ptrdiff_t(end));
    }
    return rows;
}

} // namespace kelvara::ShredderTexts
