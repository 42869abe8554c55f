/*
 * Gives each CleanCategory its fixed attributes from one table, turns groups, risks and disposals
 * into their stored texts and labels, formats byte counts for display, builds scan records, and
 * reads and writes all of them as JSON. Lookups by category index the table by the enumerator's
 * value, which compile-time checks tie to declaration order, while parsing from text scans it row
 * by row. Enumerated cases are stored as a one-member object named by the case, holding an object
 * whose "_0" member carries the payload. Each record's decoder fills a local copy and assigns it
 * to the output only after every member has been read.
 */
#include "VoradezEdad/Core/Models.hpp"

#include "VoradezEdad/Base/Json.hpp"
#include "VoradezEdad/Base/Saturating.hpp"
#include "VoradezEdad/Core/FS.hpp"

#include <fmt/format.h>

namespace vz {

using Json::json;

// ---- Categories ---------------------------------------------------------------------------------------

namespace {

// One row per category: the key stored in JSON, the screen name, the symbol name, the group, the
// disposal applied unless chosen otherwise, and the two flags that isRegenerable and
// selectedByDefault answer.
struct CategoryInfo {
    CleanCategory category;
    const char* key;
    const char* displayName;
    const char* systemImage;
    CategoryGroup group;
    Disposal defaultDisposal;
    bool regenerable;
    bool selectedByDefault;
};

namespace table {
using enum CleanCategory;
// Shorthands for the rows below; no row has Disposal::trash as its default.
constexpr Disposal Q = Disposal::quarantine;
constexpr Disposal D = Disposal::deleteNow;

// In the screens' order; the groups are contiguous but not in the order of allCategoryGroups.
constexpr CategoryInfo categoryTable[] = {
    {userCaches, "userCaches", "User Caches", "archivebox", CategoryGroup::system, D, true, true},
    {logs, "logs", "Logs", "doc.text", CategoryGroup::system, D, true, true},
    {crashReports, "crashReports", "Crash & Diagnostic Reports", "exclamationmark.triangle",
     CategoryGroup::system, D, true, true},
    {trash, "trash", "Trash", "trash", CategoryGroup::system, D, false, true},
    {savedAppState, "savedAppState", "Saved Window State", "macwindow", CategoryGroup::system, D, true, true},
    {mailDownloads, "mailDownloads", "Mail Attachments Cache", "envelope", CategoryGroup::system, D, true,
     true},
    {iosBackups, "iosBackups", "iPhone/iPad Backups", "iphone", CategoryGroup::personal, Q, false, false},
    {iosUpdates, "iosUpdates", "iOS Firmware Files", "arrow.down.app", CategoryGroup::personal, Q, false,
     false},
    {oldDownloads, "oldDownloads", "Old Downloads", "arrow.down.circle", CategoryGroup::personal, Q, false,
     false},
    {installers, "installers", "Leftover Installers (.dmg/.pkg)", "shippingbox", CategoryGroup::personal, Q,
     false, false},
    {largeOldFiles, "largeOldFiles", "Large & Forgotten Files", "externaldrive", CategoryGroup::personal, Q,
     false, false},
    {xcode, "xcode", "Xcode Build Data", "hammer", CategoryGroup::developer, D, true, true},
    {simulators, "simulators", "Simulators & Device Support", "ipad.and.iphone", CategoryGroup::developer, D,
     true, true},
    {projectArtifacts, "projectArtifacts", "Stale Project Dependencies", "folder.badge.gearshape",
     CategoryGroup::developer, D, true, true},
    {packageCaches, "packageCaches", "Package Manager Caches", "cube.box", CategoryGroup::developer, D, true,
     true},
    {docker, "docker", "Docker", "server.rack", CategoryGroup::developer, D, true, true},
    {duplicates, "duplicates", "Duplicate Files", "doc.on.doc", CategoryGroup::clutter, Q, false, false},
    {similarPhotos, "similarPhotos", "Similar Photos", "photo.on.rectangle.angled", CategoryGroup::clutter, Q,
     false, false},
    {cloudLocalCopies, "cloudLocalCopies", "Cloud Files Stored Locally", "icloud.and.arrow.up",
     CategoryGroup::cloud, D, false, false},
    {securityThreats, "securityThreats", "Suspicious Background Items", "shield.lefthalf.filled",
     CategoryGroup::security, Q, false, false},
    {appBundle, "appBundle", "Applications", "app", CategoryGroup::apps, Q, false, false},
    {appLeftovers, "appLeftovers", "App Leftovers", "app.badge", CategoryGroup::apps, Q, false, false},
    {orphanedLeftovers, "orphanedLeftovers", "Orphaned Files (deleted apps)", "questionmark.folder",
     CategoryGroup::apps, Q, false, false},
};
} // namespace table
using table::categoryTable;
// A category added to the enumeration without a row, or a row too many, fails compilation here.
static_assert(std::size(categoryTable) == cleanCategoryCount);

// Row i must hold the category whose value is i, which is what lets info() index the table
// directly; a row moved out of place fails the static_assert below.
constexpr bool tableFollowsEnumeration() {
    for (std::size_t i = 0; i < std::size(categoryTable); ++i) {
        if (static_cast<std::size_t>(categoryTable[i].category) != i) {
            return false;
        }
    }
    return true;
}
static_assert(tableFollowsEnumeration(), "categoryTable must list the categories in declaration order");

// The index is not checked, so the argument must be one of the declared enumerators.
const CategoryInfo& info(CleanCategory category) {
    return categoryTable[static_cast<std::size_t>(category)];
}

// Indexed by CategoryGroup's value, so the titles must follow that enumeration's declaration
// order; the assert below checks only their count. These titles are also the raw values stored in
// JSON.
constexpr const char* groupTitles[] = {"System Junk", "Developer", "Personal Files", "Clutter", "Cloud",
                                       "Security",    "Apps"};
static_assert(std::size(groupTitles) == allCategoryGroups.size());

} // namespace

std::string rawValue(CategoryGroup group) {
    return groupTitles[static_cast<std::size_t>(group)];
}

// Exact, case-sensitive match against the titles; any other text, "" included, gives no value.
std::optional<CategoryGroup> categoryGroupFromRaw(std::string_view text) {
    for (CategoryGroup group : allCategoryGroups) {
        if (text == groupTitles[static_cast<std::size_t>(group)]) {
            return group;
        }
    }
    return std::nullopt;
}

// Only 0, 1 and 2 are accepted, and the cast gives the enumerator with that value: 2 becomes a
// Risk, while 3 or -1 gives no value.
std::optional<Risk> riskFromRaw(std::int64_t value) {
    if (value < 0 || value > 2) {
        return std::nullopt;
    }
    return static_cast<Risk>(value);
}

// The trailing return is reached only for a value outside the enumeration.
std::string label(Risk risk) {
    switch (risk) {
    case Risk::safe:
        return "Safe";
    case Risk::review:
        return "Review";
    case Risk::caution:
        return "Caution";
    }
    return {};
}

// These are the stored texts that disposalFromRaw matches; deleteNow is stored as "delete", not
// under its enumerator's name.
std::string rawValue(Disposal disposal) {
    switch (disposal) {
    case Disposal::quarantine:
        return "quarantine";
    case Disposal::trash:
        return "trash";
    case Disposal::deleteNow:
        return "delete";
    }
    return {};
}

// Matches by comparing against rawValue of each disposal, so a new disposal needs only its case in
// rawValue to be read back.
std::optional<Disposal> disposalFromRaw(std::string_view text) {
    for (Disposal disposal : allDisposals) {
        if (text == rawValue(disposal)) {
            return disposal;
        }
    }
    return std::nullopt;
}

std::string label(Disposal disposal) {
    switch (disposal) {
    case Disposal::quarantine:
        return "Quarantine (undo)";
    case Disposal::trash:
        return "Move to Trash";
    case Disposal::deleteNow:
        return "Delete immediately";
    }
    return {};
}

// Built once, on the first call, from the table rows, so the list is in table order, which the
// static_assert fixes as declaration order.
const std::vector<CleanCategory>& allCleanCategories() {
    static const std::vector<CleanCategory> all = [] {
        std::vector<CleanCategory> list;
        for (const auto& row : categoryTable) {
            list.push_back(row.category);
        }
        return list;
    }();
    return all;
}

std::string rawValue(CleanCategory category) {
    return info(category).key;
}

// Case-sensitive: "logs" gives CleanCategory::logs, while "Logs" (a display name) gives no value.
std::optional<CleanCategory> cleanCategoryFromRaw(std::string_view text) {
    for (const auto& row : categoryTable) {
        if (text == row.key) {
            return row.category;
        }
    }
    return std::nullopt;
}

std::string displayName(CleanCategory category) {
    return info(category).displayName;
}

std::string systemImage(CleanCategory category) {
    return info(category).systemImage;
}

CategoryGroup group(CleanCategory category) {
    return info(category).group;
}

Disposal defaultDisposal(CleanCategory category) {
    return info(category).defaultDisposal;
}

bool isRegenerable(CleanCategory category) {
    return info(category).regenerable;
}

bool selectedByDefault(CleanCategory category) {
    return info(category).selectedByDefault;
}

// ---- Byte counts --------------------------------------------------------------------------------------

namespace ByteFormat {

namespace {

// Digits of a non-negative whole number with "," between groups of three.
std::string grouped(unsigned long long value) {
    // Commas are inserted from the right, so each insert shifts only characters that were already
    // grouped: "1234567" becomes "1234,567" at index 4, then "1,234,567" at index 1.
    std::string digits = std::to_string(value);
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) {
        digits.insert(static_cast<std::size_t>(i), 1, ',');
    }
    return digits;
}

} // namespace

// Zero is shown in kilobytes rather than as "0 bytes".
std::string string(std::int64_t bytes) {
    if (bytes == 0) {
        return "Zero KB";
    }
    // Work on the magnitude in 128 bits so that the smallest int64 needs no special case.
    const bool negative = bytes < 0;
    // Negating in 128 bits keeps the smallest int64, whose magnitude 9,223,372,036,854,775,808 has
    // no int64 negation, exact.
    const unsigned __int128 magnitude =
        negative ? static_cast<unsigned __int128>(-(static_cast<__int128>(bytes))) : bytes;
    const std::string sign = negative ? "-" : "";
    // Below 1,000 bytes the plain count is shown: 1 gives "1 byte", 999 gives "999 bytes" and -5
    // gives "-5 bytes".
    if (magnitude < 1000) {
        return sign + std::to_string(static_cast<unsigned>(magnitude)) +
               (magnitude == 1 ? " byte" : " bytes");
    }

    struct Unit {
        const char* name;
        int fractionDigits;
    };
    // File style: decimal units; KB whole, MB with one decimal, GB and above with two.
    static constexpr Unit units[] = {{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}};
    static constexpr int unitCount = static_cast<int>(std::size(units));

    // Moves up while the count reaches the next unit and stops at EB: 1,500,000 bytes reaches
    // 1,000,000 but not 1,000,000,000, so it is shown in MB.
    int index = 0;
    unsigned __int128 unitSize = 1000;
    while (index + 1 < unitCount && magnitude >= unitSize * 1000) {
        unitSize *= 1000;
        ++index;
    }
    // The unit is chosen by the exact count, then the number is rounded half up to the unit's decimals
    // with trailing zeros dropped; rounding may reach 1,000 of a unit ("1,000 KB" for 999,999 bytes),
    // as the platform's formatter shows it.
    unsigned __int128 scale = 1;
    for (int i = 0; i < units[index].fractionDigits; ++i) {
        scale *= 10;
    }
    // Rounds half up at the unit's decimals: 1,500,000 bytes in MB gives (15,000,000 + 500,000) /
    // 1,000,000 = 15, so whole 1 and fraction 5, "1.5 MB"; 1,234,567,890 bytes in GB gives 123, so
    // "1.23 GB". The product stays far inside 128 bits.
    const unsigned __int128 scaled = (magnitude * scale + unitSize / 2) / unitSize;
    const auto whole = static_cast<unsigned long long>(scaled / scale);
    const auto fraction = static_cast<unsigned long long>(scaled % scale);
    std::string text = sign + grouped(whole);
    if (fraction != 0) {
        // The fraction is zero-padded to the unit's decimals before trailing zeros are dropped, so
        // 1.05 GB keeps its "05" while 1.50 GB shrinks to "1.5".
        std::string fractionText = fmt::format("{:0{}}", fraction, units[index].fractionDigits);
        while (!fractionText.empty() && fractionText.back() == '0') {
            fractionText.pop_back();
        }
        text += "." + fractionText;
    }
    return text + " " + units[index].name;
}

} // namespace ByteFormat

// ---- Records ------------------------------------------------------------------------------------------

std::string CommandSpec::display() const {
    // Arguments are joined with one space each, without quoting or escaping; the text serves as a
    // command item's default title and, after "cmd:", as its id.
    std::string text = executable;
    for (const auto& argument : arguments) {
        text += ' ';
        text += argument;
    }
    return text;
}

// The parameter `title` is the optional given by the caller and `this->title` the member set from
// it. A command item's id is "cmd:" followed by its display text, an Evict item's is "evict:"
// followed by its path, and any other target's is its path; without a given title, a path item
// "/tmp/a/b.log" is titled "b.log".
ScanItem::ScanItem(std::optional<std::string> title, ItemTarget target, std::int64_t size,
                   CleanCategory category, Risk risk, SharedString reason, std::optional<Date> lastUsed)
    : target(std::move(target)), size(size), category(category), risk(risk), reason(std::move(reason)),
      lastUsed(lastUsed) {
    std::visit(
        [&](const auto& c) {
            using Case = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<Case, ItemTarget::Command>) {
                id = "cmd:" + c.spec->display();
                this->title = title ? *title : c.spec->display();
            } else {
                // A path's identity is the path itself: the two share its characters.
                id = std::is_same_v<Case, ItemTarget::Evict> ? SharedString("evict:" + c.path) : c.path;
                this->title = title ? *title : FS::lastComponent(c.path);
            }
        },
        this->target.value);
}

// Only the mount number comes from the caller, since stat does not give it; the modification time
// keeps the nanoseconds of st_mtim.
SeenFile SeenFile::of(const struct stat& info, std::uint64_t mount) noexcept {
    return SeenFile{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino), mount,
                    static_cast<std::int64_t>(info.st_size), dateFromEpoch(info.st_mtim)};
}

std::optional<std::string> ScanItem::path() const {
    if (const SharedString* p = target.filePath()) {
        return p->str();
    }
    return std::nullopt;
}

// An Evict target answers with its path here; every other target answers as path() does.
std::optional<std::string> ScanItem::anyPath() const {
    if (const auto* p = target.as<ItemTarget::Evict>()) {
        return p->path;
    }
    return path();
}

// Adds through saturatingAdd rather than plain +; an empty list gives 0.
std::int64_t totalSize(const std::vector<ScanItem>& items) noexcept {
    std::int64_t total = 0;
    for (const auto& item : items) {
        total = saturatingAdd(total, item.size);
    }
    return total;
}

std::int64_t CategoryResult::totalSize() const noexcept {
    return vz::totalSize(items);
}

// The sum of freed, quarantined, trashed and evicted bytes; stillLinkedBytes is not part of it.
std::int64_t CleanReport::totalHandledBytes() const noexcept {
    return saturatingAdd(saturatingAdd(freedBytes, quarantinedBytes),
                         saturatingAdd(trashedBytes, evictedBytes));
}

std::string TriggerSource::label() const {
    return std::visit(
        [](const auto& c) -> std::string {
            using Case = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<Case, Manual>) {
                return "Manual";
            } else if constexpr (std::is_same_v<Case, Schedule>) {
                return "Schedule: " + c.ruleName;
            } else {
                return "Uninstall: " + c.appName;
            }
        },
        value);
}

// ---- JSON ---------------------------------------------------------------------------------------------

void to_json(json& j, CleanCategory value) {
    j = rawValue(value);
}

// The text is looked up among the table keys; an unknown key is handed to Json::fail with the
// offending text in the message.
void from_json(const json& j, CleanCategory& value) {
    const std::string key = Json::asString(j, "category");
    const auto category = cleanCategoryFromRaw(key);
    if (!category) {
        Json::fail("Cannot initialize CleanCategory from invalid String value " + key + ".");
    }
    value = *category;
}

void to_json(json& j, Risk value) {
    j = rawValue(value);
}

// Risk is read back as a whole number, and riskFromRaw decides the range, so a stored 3 is
// rejected.
void from_json(const json& j, Risk& value) {
    const std::int64_t number = Json::asInt64(j, "risk");
    const auto risk = riskFromRaw(number);
    if (!risk) {
        Json::fail("Cannot initialize Risk from invalid Int value " + std::to_string(number) + ".");
    }
    value = *risk;
}

void to_json(json& j, Disposal value) {
    j = rawValue(value);
}

void from_json(const json& j, Disposal& value) {
    const std::string key = Json::asString(j, "disposal");
    const auto disposal = disposalFromRaw(key);
    if (!disposal) {
        Json::fail("Cannot initialize Disposal from invalid String value " + key + ".");
    }
    value = *disposal;
}

void to_json(json& j, CategoryGroup value) {
    j = rawValue(value);
}

void from_json(const json& j, CategoryGroup& value) {
    const std::string title = Json::asString(j, "group");
    const auto group = categoryGroupFromRaw(title);
    if (!group) {
        Json::fail("Cannot initialize CategoryGroup from invalid String value " + title + ".");
    }
    value = *group;
}

void to_json(json& j, const CommandSpec& value) {
    j = json{{"executable", value.executable}, {"arguments", value.arguments}};
}

void from_json(const json& j, CommandSpec& value) {
    value.executable = Json::string(j, "executable");
    value.arguments = Json::stringList(j, "arguments");
}

namespace {

// The case names singleCase may find; each one's object carries its payload under "_0", as to_json
// below writes it.
const std::vector<std::string> targetCases{"path", "command", "adminPath", "evict"};
const std::vector<std::string> triggerCases{"manual", "schedule", "uninstall"};

} // namespace

// A path target is written as {"path":{"_0":"/tmp/x"}}; a command nests its CommandSpec object
// under "_0" instead of a string.
void to_json(json& j, const ItemTarget& value) {
    std::visit(
        [&](const auto& c) {
            using Case = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<Case, ItemTarget::Path>) {
                j = json{{"path", {{"_0", c.path}}}};
            } else if constexpr (std::is_same_v<Case, ItemTarget::Command>) {
                j = json{{"command", {{"_0", json(*c.spec)}}}};
            } else if constexpr (std::is_same_v<Case, ItemTarget::AdminPath>) {
                j = json{{"adminPath", {{"_0", c.path}}}};
            } else {
                j = json{{"evict", {{"_0", c.path}}}};
            }
        },
        value.value);
}

// A command decodes "_0" as a CommandSpec object; every other case reads it as a string path, and
// any name other than "command", "path" and "adminPath" becomes an Evict target.
void from_json(const json& j, ItemTarget& value) {
    const auto [name, payload] = Json::singleCase(j, targetCases);
    const json& content = Json::member(*payload, "_0");
    if (name == "command") {
        value = ItemTarget::command(content.get<CommandSpec>());
        return;
    }
    std::string path = Json::asString(content, "_0");
    if (name == "path") {
        value = ItemTarget::path(std::move(path));
    } else if (name == "adminPath") {
        value = ItemTarget::adminPath(std::move(path));
    } else {
        value = ItemTarget::evict(std::move(path));
    }
}

namespace {

// Device, inode and mount numbers use the whole unsigned range.
std::uint64_t unsignedMember(const json& j, const char* key) {
    // Accepts a JSON integer stored unsigned, or stored signed but not negative: 5 passes, while
    // -1 and 5.0 (a floating number) are rejected.
    const json& value = Json::member(j, key);
    if (!value.is_number_integer() || (!value.is_number_unsigned() && value.get<std::int64_t>() < 0)) {
        Json::fail(std::string("Expected a whole number of at least 0 for \"") + key + "\".");
    }
    return value.get<std::uint64_t>();
}

} // namespace

// The modification time is kept to the nanosecond, as the file system tells it, so that a file touched
// within the same second still reads as changed.
void to_json(json& j, const SeenFile& value) {
    // Stored as a nanosecond count since the epoch in one int64.
    j = json{
        {"device", value.device},
        {"inode", value.inode},
        {"mount", value.mount},
        {"size", value.size},
        {"modified",
         std::chrono::duration_cast<std::chrono::nanoseconds>(value.modified.time_since_epoch()).count()}};
}

void from_json(const json& j, SeenFile& value) {
    SeenFile seen;
    seen.device = unsignedMember(j, "device");
    seen.inode = unsignedMember(j, "inode");
    seen.mount = unsignedMember(j, "mount");
    seen.size = Json::int64(j, "size");
    // The stored nanoseconds are converted to Date's own duration with duration_cast, which
    // truncates if that duration is coarser.
    seen.modified = Date(
        std::chrono::duration_cast<Date::duration>(std::chrono::nanoseconds(Json::int64(j, "modified"))));
    value = seen;
}

// The seven fixed members come first; the dates, kept copy and seen files follow through the
// optional helpers.
void to_json(json& j, const ScanItem& value) {
    j = json{{"id", value.id},
             {"title", value.title},
             {"target", json(value.target)},
             {"size", value.size},
             {"category", json(value.category)},
             {"risk", json(value.risk)},
             {"reason", value.reason}};
    Json::putOptionalDate(j, "lastUsed", value.lastUsed);
    Json::putOptional(j, "keptCopy", value.keptCopy);
    Json::putOptional(j, "seen", value.seen);
    Json::putOptional(j, "keptSeen", value.keptSeen);
}

namespace {

// Duplicates stored before items carried their kept copy name it only in the reason sentence
// ("Identical to ~/a/b (kept)"); reading it back keeps the clean's guard working for them.
std::optional<std::string> keptCopyInReason(const ScanItem& item) {
    // Only a duplicate qualifies, and its reason must be longer than head and tail together, so at
    // least one character of path lies between them; "Identical to  (kept)" alone gives no value.
    constexpr std::string_view head = "Identical to ";
    constexpr std::string_view tail = " (kept)";
    const std::string& reason = item.reason;
    if (item.category != CleanCategory::duplicates || reason.size() <= head.size() + tail.size() ||
        reason.compare(0, head.size(), head) != 0 ||
        reason.compare(reason.size() - tail.size(), tail.size(), tail) != 0) {
        return std::nullopt;
    }
    return reason.substr(head.size(), reason.size() - head.size() - tail.size());
}

} // namespace

void from_json(const json& j, ScanItem& value) {
    // Every fixed member is required; the optional ones are read only when present.
    ScanItem item;
    item.id = Json::string(j, "id");
    item.title = Json::string(j, "title");
    item.target = Json::member(j, "target").get<ItemTarget>();
    item.size = Json::int64(j, "size");
    item.category = Json::member(j, "category").get<CleanCategory>();
    item.risk = Json::member(j, "risk").get<Risk>();
    item.reason = Json::string(j, "reason");
    item.lastUsed = Json::optionalDate(j, "lastUsed");
    item.keptCopy = Json::optionalString(j, "keptCopy");
    // The reason is searched only when the stored item has no keptCopy member of its own.
    if (!item.keptCopy) {
        item.keptCopy = keptCopyInReason(item);
    }
    if (const json* seen = Json::optionalMember(j, "seen")) {
        item.seen = seen->get<SeenFile>();
    }
    if (const json* seen = Json::optionalMember(j, "keptSeen")) {
        item.keptSeen = seen->get<SeenFile>();
    }
    // Read apart, a path's identity and the path itself are held once again as when the item was made.
    if (const SharedString* path = item.target.filePath(); path && *path == item.id) {
        item.id = *path;
    }
    value = std::move(item);
}

void to_json(json& j, const CleanFailure& value) {
    j = json{{"itemID", value.itemID}, {"message", value.message}};
}

void from_json(const json& j, CleanFailure& value) {
    value.itemID = Json::string(j, "itemID");
    value.message = Json::string(j, "message");
}

void to_json(json& j, const CleanReport& value) {
    // The eight fixed members are always written, even when 0 or empty.
    j = json{{"freedBytes", value.freedBytes},
             {"evictedBytes", value.evictedBytes},
             {"quarantinedBytes", value.quarantinedBytes},
             {"trashedBytes", value.trashedBytes},
             {"itemsProcessed", value.itemsProcessed},
             {"failures", json(value.failures)},
             {"skippedProtected", value.skippedProtected},
             {"deferredAdmin", value.deferredAdmin}};
    // Written only when there were such items or bytes, so a report without them keeps its eight members.
    if (value.itemsAlreadyGone != 0) {
        j["itemsAlreadyGone"] = value.itemsAlreadyGone;
    }
    if (value.stillLinkedBytes != 0) {
        j["stillLinkedBytes"] = value.stillLinkedBytes;
    }
    Json::putOptional(j, "quarantineSessionID", value.quarantineSessionID);
    Json::putOptional(j, "logError", value.logError);
}

void from_json(const json& j, CleanReport& value) {
    // Failures, skippedProtected and deferredAdmin are read as required members, while the session
    // ID and log error are optional.
    CleanReport report;
    report.freedBytes = Json::int64(j, "freedBytes");
    report.evictedBytes = Json::int64(j, "evictedBytes");
    report.quarantinedBytes = Json::int64(j, "quarantinedBytes");
    report.trashedBytes = Json::int64(j, "trashedBytes");
    report.itemsProcessed = Json::int64(j, "itemsProcessed");
    // Absent from reports written before they were counted, and from those where they are 0.
    report.itemsAlreadyGone = Json::optionalInt64(j, "itemsAlreadyGone").value_or(0);
    report.stillLinkedBytes = Json::optionalInt64(j, "stillLinkedBytes").value_or(0);
    report.failures = Json::list<CleanFailure>(j, "failures");
    report.quarantineSessionID = Json::optionalString(j, "quarantineSessionID");
    report.skippedProtected = Json::stringList(j, "skippedProtected");
    report.deferredAdmin = Json::int64(j, "deferredAdmin");
    report.logError = Json::optionalString(j, "logError");
    value = std::move(report);
}

void to_json(json& j, const TriggerSource& value) {
    std::visit(
        [&](const auto& c) {
            using Case = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<Case, TriggerSource::Manual>) {
                // The manual case carries no data, so its payload is an empty object.
                j = json{{"manual", json::object()}};
            } else if constexpr (std::is_same_v<Case, TriggerSource::Schedule>) {
                j = json{{"schedule", {{"ruleName", c.ruleName}}}};
            } else {
                j = json{{"uninstall", {{"appName", c.appName}}}};
            }
        },
        value.value);
}

void from_json(const json& j, TriggerSource& value) {
    const auto [name, payload] = Json::singleCase(j, triggerCases);
    // Every case's payload must be an object, the manual one included: {"manual":{}} reads as
    // manual, while {"manual":null} goes to Json::fail.
    if (!payload->is_object()) {
        Json::fail("Expected an object for the case \"" + name + "\".");
    }
    if (name == "manual") {
        value = TriggerSource::manual();
    } else if (name == "schedule") {
        value = TriggerSource::schedule(Json::string(*payload, "ruleName"));
    } else {
        value = TriggerSource::uninstall(Json::string(*payload, "appName"));
    }
}

} // namespace vz
