#pragma once

#include "VoradezEdad/Core/Models.hpp"
#include "VoradezEdad/Core/Paths.hpp"
#include "VoradezEdad/Core/Shell.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vz {

// One available update of installed software. Only looked at, never stored.
struct UpdateInfo {
    enum class Source { sparkle, homebrew, appStore, macOS };

    std::string name;                     // application, formula or cask, App Store title, system update
    std::optional<std::string> installed; // the installed version, when known
    std::string available;                // the version on offer
    Source source = Source::sparkle;
    std::optional<std::string> downloadURL; // update feeds only; always an http or https address
    std::optional<std::string> appPath;     // update feeds only
    std::optional<CommandSpec> command;     // Homebrew and App Store only

    // The source's raw value, ":" and the name ("Homebrew:wget").
    std::string id() const;
    bool operator==(const UpdateInfo&) const = default;
};

std::string rawValue(UpdateInfo::Source source); // "Developer", "Homebrew", "App Store", "macOS"
std::optional<UpdateInfo::Source> updateSourceFromRaw(std::string_view text);

// The newest usable entry of an update feed.
struct AppcastEntry {
    std::optional<std::string> shortVersion; // the marketing version
    std::string build;                       // the build version (the short version when only that is given)
    std::optional<std::string> url;          // the download address, as the feed wrote it
    std::optional<std::string> notes;        // the entry's title
    std::optional<std::string> minimumSystem;
    bool operator==(const AppcastEntry&) const = default;
};

// One check of every source: what was found, and which sources could not be read this time (their tool
// failed or answered what does not read), so that a caller can keep what it knew of them.
struct UpdateCheck {
    std::vector<UpdateInfo> updates; // sorted by name, as checkAll gives them
    std::set<UpdateInfo::Source> unread;
    // Why, for each source in `unread`, and for the update feeds also when only some of them could not be
    // read (then the source is not in `unread`: the others were).
    std::map<UpdateInfo::Source, std::string> reasons;
    // The tool's name for each source whose tool is not on this system ("mas"). Such a source is also in
    // `unread` with its reason, yet no second check reads it until the tool is installed.
    std::map<UpdateInfo::Source, std::string> notInstalled;
    bool operator==(const UpdateCheck&) const = default;
};

// What one source gave: `failure` says why it could not be read (its tool's failure as
// Shell::failureReason words it with the tool named, or "<tool> gave an answer that could not be read");
// absent when it was read, also when it has nothing to offer.
struct UpdateSourceReading {
    std::vector<UpdateInfo> updates;
    std::optional<std::string> failure = std::nullopt;
    bool partial = false; // `failure` concerns only part of the source (some update feeds); the rest read
    // The tool's name when the runner found no such tool (Shell::Result::notFound): `failure` then says it
    // is missing. An installed tool that fails, whatever its status, is a failed reading with its own words.
    std::optional<std::string> notInstalled = std::nullopt;
    bool operator==(const UpdateSourceReading&) const = default;
};

// Which installed software has a newer version: application update feeds, Homebrew, the App Store
// (through `mas`) and the system's `softwareupdate`. Looks only; installs nothing. Every call blocks.
namespace UpdateChecker {

// The four sources at once, merged and sorted by name (the user's locale, ignoring case; equal names
// in the order their sources finished). A failing source contributes nothing; never fails as a whole.
std::vector<UpdateInfo> checkAll(const Paths& paths);
// The same, saying which sources did not read and why: Homebrew and the App Store when `brew outdated` or
// `mas outdated` fails or Homebrew's answer is not its JSON document, the system's updates when
// `softwareupdate` gave no answer of its own (Shell::answered), the update feeds when none could be read.
UpdateCheck check(const Paths& paths);
// checkAll's order: by name in the user's locale, ignoring case; equal names keep their order.
void sortByName(std::vector<UpdateInfo>& updates);

// The bundle names ("<token>.app") of the applications Homebrew installed as casks.
std::set<std::string> homebrewCaskApps();
// Updates announced by the feeds of installed applications whose bundle name is not in `skipping`
// (exact, case-sensitive), in completion order.
std::vector<UpdateInfo> sparkleUpdates(const Paths& paths, const std::set<std::string>& skipping);
std::vector<UpdateInfo> homebrewUpdates();
std::vector<UpdateInfo> appStoreUpdates();
std::vector<UpdateInfo> macOSUpdates();
// Each source's reading with the reason it failed. The feeds' failure is "The update feed of Editor could
// not be read" for one app, "The update feeds of 3 apps could not be read" for several (partial when
// another feed was read).
UpdateSourceReading readSparkle(const Paths& paths, const std::set<std::string>& skipping);
UpdateSourceReading readHomebrewSource();
UpdateSourceReading readAppStoreSource();
UpdateSourceReading readMacOS();

// What is said of a source whose tool is not on this system: "App Store: Not installed (mas)".
std::string notInstalledLine(UpdateInfo::Source source, const std::string& tool);

// What the user reads when an update's command failed: "Update failed: " and the first 120 characters of
// why (Shell::failureReason: its error output, else its output, else its status), never a bare
// "Update failed: ".
std::string updateFailedText(const Shell::Result& result, const std::string& home);

// The text of a feed document (UTF-8, invalid bytes replaced), whatever the HTTP status; absent when
// the address is not an http or https address, or nothing arrived within 20 seconds.
std::optional<std::string> fetch(const std::string& url);
// The newest entry that is not published to a channel; among equal versions the first in the document.
// Absent when the text is not an XML document or has no usable entry.
std::optional<AppcastEntry> latestAppcastVersion(std::string_view xml);
// Natural order: runs of digits compare by value, everything else character by character, so "1.10"
// is newer than "1.9". Equal texts are not newer.
bool isNewer(std::string_view a, std::string_view b);
// The same order as a three-way result: negative, zero or positive.
int compareVersions(std::string_view a, std::string_view b);

} // namespace UpdateChecker

} // namespace vz

template <>
struct std::hash<vz::UpdateInfo> {
    std::size_t operator()(const vz::UpdateInfo& info) const noexcept;
};
