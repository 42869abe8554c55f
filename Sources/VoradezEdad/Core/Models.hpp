#pragma once

#include "VoradezEdad/Base/Dates.hpp"
#include "VoradezEdad/Base/SharedString.hpp"

#include <nlohmann/json_fwd.hpp>

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vz {

// ---- Vocabularies -------------------------------------------------------------------------------------

enum class CategoryGroup { system, developer, personal, clutter, cloud, security, apps };
inline constexpr std::array allCategoryGroups{
    CategoryGroup::system, CategoryGroup::developer, CategoryGroup::personal, CategoryGroup::clutter,
    CategoryGroup::cloud,  CategoryGroup::security,  CategoryGroup::apps};
std::string rawValue(CategoryGroup group); // its title, "System Junk"
std::optional<CategoryGroup> categoryGroupFromRaw(std::string_view text);

enum class Risk : int { safe = 0, review = 1, caution = 2 };
inline constexpr std::array allRisks{Risk::safe, Risk::review, Risk::caution};
constexpr int rawValue(Risk risk) noexcept {
    return static_cast<int>(risk);
}
std::optional<Risk> riskFromRaw(std::int64_t value);
std::string label(Risk risk);
constexpr bool operator<(Risk a, Risk b) noexcept {
    return rawValue(a) < rawValue(b);
}
constexpr bool operator<=(Risk a, Risk b) noexcept {
    return rawValue(a) <= rawValue(b);
}
constexpr bool operator>(Risk a, Risk b) noexcept {
    return rawValue(a) > rawValue(b);
}
constexpr bool operator>=(Risk a, Risk b) noexcept {
    return rawValue(a) >= rawValue(b);
}

enum class Disposal { quarantine, trash, deleteNow };
inline constexpr std::array allDisposals{Disposal::quarantine, Disposal::trash, Disposal::deleteNow};
std::string rawValue(Disposal disposal); // "quarantine", "trash", "delete"
std::optional<Disposal> disposalFromRaw(std::string_view text);
std::string label(Disposal disposal);

enum class CleanCategory {
    userCaches,
    logs,
    crashReports,
    trash,
    savedAppState,
    mailDownloads,
    iosBackups,
    iosUpdates,
    oldDownloads,
    installers,
    largeOldFiles,
    xcode,
    simulators,
    projectArtifacts,
    packageCaches,
    docker,
    duplicates,
    similarPhotos,
    cloudLocalCopies,
    securityThreats,
    appBundle,
    appLeftovers,
    orphanedLeftovers,
};
inline constexpr int cleanCategoryCount = 23;
const std::vector<CleanCategory>& allCleanCategories(); // the screens' order
std::string rawValue(CleanCategory category);           // its key, "userCaches"
std::optional<CleanCategory> cleanCategoryFromRaw(std::string_view text);
std::string displayName(CleanCategory category);
std::string systemImage(CleanCategory category);
CategoryGroup group(CleanCategory category);
Disposal defaultDisposal(CleanCategory category);
bool isRegenerable(CleanCategory category);
bool selectedByDefault(CleanCategory category);

namespace ByteFormat {
// The one formatter of byte counts for every message: decimal units, "Zero KB" for nothing.
std::string string(std::int64_t bytes);
} // namespace ByteFormat

// ---- Records ------------------------------------------------------------------------------------------

struct CommandSpec {
    std::string executable;
    std::vector<std::string> arguments;

    CommandSpec() = default;
    CommandSpec(std::string executable, std::vector<std::string> arguments = {})
        : executable(std::move(executable)), arguments(std::move(arguments)) {}
    // The executable and each argument joined by single spaces, unquoted.
    std::string display() const;
    bool operator==(const CommandSpec&) const = default;
};

// What removal acts on: one of four cases.
struct ItemTarget {
    struct Path {
        SharedString path;
        bool operator==(const Path&) const = default;
    };
    struct Command {
        // Held apart and shared by copies: commands are few, and the path cases stay one pointer wide.
        std::shared_ptr<const CommandSpec> spec;
        bool operator==(const Command& other) const {
            return spec == other.spec || (spec && other.spec && *spec == *other.spec);
        }
    };
    struct AdminPath {
        SharedString path;
        bool operator==(const AdminPath&) const = default;
    };
    struct Evict {
        SharedString path;
        bool operator==(const Evict&) const = default;
    };
    using Value = std::variant<Path, Command, AdminPath, Evict>;
    Value value;

    static ItemTarget path(SharedString p) { return {Path{std::move(p)}}; }
    static ItemTarget command(CommandSpec spec) {
        return {Command{std::make_shared<const CommandSpec>(std::move(spec))}};
    }
    static ItemTarget adminPath(SharedString p) { return {AdminPath{std::move(p)}}; }
    static ItemTarget evict(SharedString p) { return {Evict{std::move(p)}}; }

    template <class Case>
    bool is() const noexcept {
        return std::holds_alternative<Case>(value);
    }
    template <class Case>
    const Case* as() const noexcept {
        return std::get_if<Case>(&value);
    }
    // The path payload of `path` and `adminPath` targets, as held; null for the others.
    const SharedString* filePath() const noexcept {
        if (const auto* p = as<Path>()) {
            return &p->path;
        }
        if (const auto* p = as<AdminPath>()) {
            return &p->path;
        }
        return nullptr;
    }

    bool operator==(const ItemTarget&) const = default;
};

// What a scan saw of a file or folder it offered: which file it was (device, inode, and the mount it was
// seen on, 0 where the look did not tell) and, for a file, its length and when its content last changed.
// A clean compares it with what stands there then, so that only what the scan judged goes.
struct SeenFile {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t mount = 0;
    std::int64_t size = 0; // logical bytes (st_size), not the allocated size the item counts
    Date modified{};

    // The record of a look (lstat, or statx with the mount it tells).
    static SeenFile of(const struct stat& info, std::uint64_t mount = 0) noexcept;
    bool operator==(const SeenFile&) const = default;
};

// Lists of these run to hundreds of thousands, and are copied whole (a plan, Smart Care), so the texts
// are shared: a path item's `id` is its target's path, held once, a scanner's sentence is held once for
// all the items it explains, and a copy of an item copies none of its characters.
struct ScanItem {
    SharedString id;
    SharedString title;
    ItemTarget target;
    std::int64_t size = 0;
    CleanCategory category = CleanCategory::userCaches;
    Risk risk = Risk::safe;
    SharedString reason;
    std::optional<Date> lastUsed;
    // The copy that stays when this item goes (a duplicate's kept file, a look-alike's kept photo); the
    // reason sentence names it and a clean never removes an item together with its kept copy.
    std::optional<SharedString> keptCopy;
    // What the scan saw of the item and of its kept copy; absent in items stored before scans recorded
    // it, whose clean then checks what it still can.
    std::optional<SeenFile> seen;
    std::optional<SeenFile> keptSeen;

    ScanItem() = default;
    // Derives `id` from the target and, when no title is given, the title.
    ScanItem(std::optional<std::string> title, ItemTarget target, std::int64_t size, CleanCategory category,
             Risk risk, SharedString reason, std::optional<Date> lastUsed = std::nullopt);

    // The payload of `path` and `adminPath` targets.
    std::optional<std::string> path() const;
    // The payload of `path`, `adminPath` and `evict` targets.
    std::optional<std::string> anyPath() const;

    bool operator==(const ScanItem&) const = default;
};

// The items' sizes added, holding at the largest size rather than wrapping.
std::int64_t totalSize(const std::vector<ScanItem>& items) noexcept;

struct CategoryResult {
    CleanCategory category = CleanCategory::userCaches;
    std::vector<ScanItem> items;
    std::optional<std::string> error;

    std::int64_t totalSize() const noexcept;
    bool operator==(const CategoryResult&) const = default;
};

struct CleanFailure {
    std::string itemID;
    std::string message;
    bool operator==(const CleanFailure&) const = default;
};

struct CleanReport {
    std::int64_t freedBytes = 0;
    std::int64_t evictedBytes = 0;
    std::int64_t quarantinedBytes = 0;
    std::int64_t trashedBytes = 0;
    std::int64_t itemsProcessed = 0;
    // Of `itemsProcessed`, those no longer on disk when the clean reached them (taken by another remover).
    std::int64_t itemsAlreadyGone = 0;
    // Bytes of the files this clean removed that other names (hard links) still hold: removed, not freed.
    std::int64_t stillLinkedBytes = 0;
    std::vector<CleanFailure> failures;
    std::optional<std::string> quarantineSessionID;
    std::vector<std::string> skippedProtected;
    std::int64_t deferredAdmin = 0;
    // Why some of this clean's lines are missing from the activity log, when they are.
    std::optional<std::string> logError;

    std::int64_t totalHandledBytes() const noexcept;
    // The items this clean itself removed, moved or evicted: those processed less those already gone.
    std::int64_t itemsRemoved() const noexcept { return itemsProcessed - itemsAlreadyGone; }
    bool operator==(const CleanReport&) const = default;
};

// Who started an action.
struct TriggerSource {
    struct Manual {
        bool operator==(const Manual&) const = default;
    };
    struct Schedule {
        std::string ruleName;
        bool operator==(const Schedule&) const = default;
    };
    struct Uninstall {
        std::string appName;
        bool operator==(const Uninstall&) const = default;
    };
    using Value = std::variant<Manual, Schedule, Uninstall>;
    Value value;

    static TriggerSource manual() { return {Manual{}}; }
    static TriggerSource schedule(std::string ruleName) { return {Schedule{std::move(ruleName)}}; }
    static TriggerSource uninstall(std::string appName) { return {Uninstall{std::move(appName)}}; }

    template <class Case>
    bool is() const noexcept {
        return std::holds_alternative<Case>(value);
    }
    template <class Case>
    const Case* as() const noexcept {
        return std::get_if<Case>(&value);
    }

    // "Manual", "Schedule: <rule>", "Uninstall: <app>".
    std::string label() const;
    bool operator==(const TriggerSource&) const = default;
};

// JSON forms. Decoders are strict and throw nlohmann::json exceptions (a decoding error) on bad input.
void to_json(nlohmann::json& j, CleanCategory value);
void from_json(const nlohmann::json& j, CleanCategory& value);
void to_json(nlohmann::json& j, Risk value);
void from_json(const nlohmann::json& j, Risk& value);
void to_json(nlohmann::json& j, Disposal value);
void from_json(const nlohmann::json& j, Disposal& value);
void to_json(nlohmann::json& j, CategoryGroup value);
void from_json(const nlohmann::json& j, CategoryGroup& value);
void to_json(nlohmann::json& j, const CommandSpec& value);
void from_json(const nlohmann::json& j, CommandSpec& value);
void to_json(nlohmann::json& j, const ItemTarget& value);
void from_json(const nlohmann::json& j, ItemTarget& value);
void to_json(nlohmann::json& j, const SeenFile& value);
void from_json(const nlohmann::json& j, SeenFile& value);
void to_json(nlohmann::json& j, const ScanItem& value);
void from_json(const nlohmann::json& j, ScanItem& value);
void to_json(nlohmann::json& j, const CleanFailure& value);
void from_json(const nlohmann::json& j, CleanFailure& value);
void to_json(nlohmann::json& j, const CleanReport& value);
void from_json(const nlohmann::json& j, CleanReport& value);
void to_json(nlohmann::json& j, const TriggerSource& value);
void from_json(const nlohmann::json& j, TriggerSource& value);

} // namespace vz
