#pragma once

#include "VoradezEdad/Core/Models.hpp"
#include "VoradezEdad/Core/Paths.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vz {

// What a background item is. The raw value is also the label the screens show.
enum class PersistenceKind { userLaunchAgent, systemLaunchAgent, launchDaemon, loginItem, browserExtension };
inline constexpr std::array allPersistenceKinds{
    PersistenceKind::userLaunchAgent, PersistenceKind::systemLaunchAgent, PersistenceKind::launchDaemon,
    PersistenceKind::loginItem, PersistenceKind::browserExtension};
std::string rawValue(PersistenceKind kind); // "Launch Agent (you)", ...
std::optional<PersistenceKind> persistenceKindFromRaw(std::string_view text);

// How worrying a background item looks; ordered by its raw value.
enum class Severity : int { info = 0, low = 1, medium = 2, high = 3 };
inline constexpr std::array allSeverities{Severity::info, Severity::low, Severity::medium, Severity::high};
constexpr int rawValue(Severity severity) noexcept {
    return static_cast<int>(severity);
}
std::optional<Severity> severityFromRaw(std::int64_t value);
std::string label(Severity severity); // "Info", "Low", "Medium", "High"
constexpr bool operator<(Severity a, Severity b) noexcept {
    return rawValue(a) < rawValue(b);
}
constexpr bool operator<=(Severity a, Severity b) noexcept {
    return rawValue(a) <= rawValue(b);
}
constexpr bool operator>(Severity a, Severity b) noexcept {
    return rawValue(a) > rawValue(b);
}
constexpr bool operator>=(Severity a, Severity b) noexcept {
    return rawValue(a) >= rawValue(b);
}

// One thing that starts by itself, with its rating.
struct PersistenceItem {
    PersistenceKind kind = PersistenceKind::userLaunchAgent;
    std::string path;  // the property list, the login item's application, or the extension's folder
    std::string label; // launchd label, application file name, or "<name> (<browser>)"
    std::optional<std::string> program;
    // The first authority, or "ad-hoc"; absent when unsigned, not checked (see signatureNotChecked) or not
    // examined.
    std::optional<std::string> signer;
    std::optional<std::string> teamID;
    // Why the signature could not be checked ("codesign is not on this system", "codesign timed out after
    // 10s", "codesign was stopped by signal 9", ...); absent when it was checked or not examined. An
    // unchecked signature makes no finding.
    std::optional<std::string> signatureNotChecked;
    bool runAtLoad = false;
    bool keepAlive = false;
    Severity severity = Severity::info;
    std::vector<std::string> findings; // in the order the rules produced them
    std::string fingerprint;           // changes when the item changes; a login item's starts "login|"

    const std::string& id() const noexcept { return path; }
    bool operator==(const PersistenceItem&) const = default;
};

void to_json(nlohmann::json& j, PersistenceKind value);
void from_json(const nlohmann::json& j, PersistenceKind& value);
void to_json(nlohmann::json& j, Severity value);
void from_json(const nlohmann::json& j, Severity& value);
void to_json(nlohmann::json& j, const PersistenceItem& value);
void from_json(const nlohmann::json& j, PersistenceItem& value);

// Lists and rates launch agents and daemons, login items and browser extensions. Nothing here throws:
// what cannot be read yields fewer items or a finding. Blocks for file reads and tool runs.
namespace PersistenceInspector {

inline constexpr double toolTimeout = 10;

struct Signature {
    std::optional<std::string> signer;
    std::optional<std::string> teamID;
    // Why codesign could not tell (absent, stopped, killed, unreadable answer); the code is unsigned only
    // when this and `signer` are both absent.
    std::optional<std::string> notChecked = std::nullopt;
    bool operator==(const Signature&) const = default;
};

// A reading of the login items: `failure` says why System Events' list could not be read (the tool's
// failure as Shell::failureReason words it with the tool "osascript", or "osascript gave an answer that
// could not be read"); absent when it was read, also when it lists nothing.
struct LoginItemsReading {
    std::vector<PersistenceItem> items;
    std::optional<std::string> failure;
};

// What scan() gives, with the reason the login items could not be read (absent when they were).
struct PersistenceReading {
    std::vector<PersistenceItem> items;
    std::optional<std::string> loginItemsFailure;
};

// Launch items, then login items, then browser extensions, sorted: higher severity first, then label
// descending by Unicode scalar values; ties keep that order.
std::vector<PersistenceItem> scan(const Paths& paths, bool checkSignatures);
// The same, saying when the login items could not be read.
PersistenceReading read(const Paths& paths, bool checkSignatures);
// Rates one launchd property list (XML or binary); always gives an item.
PersistenceItem inspectPlist(const std::string& path, PersistenceKind kind, bool checkSignatures);
// The user's login items as System Events lists them; none when the query fails.
std::vector<PersistenceItem> loginItems(bool checkSignatures);
// The same, saying why when the query failed.
LoginItemsReading readLoginItems(bool checkSignatures);
// The extensions of the Chromium-family browsers, one item per profile and extension.
std::vector<PersistenceItem> chromeExtensions(const Paths& paths);
// Signer and team of the code at `path` from `codesign -dvv`; both absent when codesign answers that the
// code is not signed, `notChecked` set when it gave no such answer.
Signature codeSignature(const std::string& path);

// The scan item that removes one background item; absent for login items (they go through
// removeLoginItem). `paths` is not used.
std::optional<ScanItem> removalItem(const PersistenceItem& item, const Paths& paths);
// Asks System Events to delete the login item of that name (".app" at its end dropped); true when the
// tool succeeded.
bool removeLoginItem(const std::string& name);
// The AppleScript line that removeLoginItem runs.
std::string removeLoginItemScript(const std::string& name);

// The order of scan(): higher severity first, then label descending; stable.
void sortItems(std::vector<PersistenceItem>& items);

// Test seam: the folder read in place of "/Library" for the machine-wide launch agents and daemons.
// Absent restores the real one.
void setSystemLibraryForTesting(std::optional<std::string> folder);

} // namespace PersistenceInspector

} // namespace vz
