/*
 * Turns permission kinds and states into their keys and display texts through two constant tables
 * indexed by the enum's integer, and probes the system for the current state of some permissions.
 * Full Disk Access is judged by whether the privacy database in the user's Library can be opened
 * and memory-mapped. Automation is judged by running an osascript against System Events and
 * reading its status and output. The remaining calls give the settings pane for each kind and post
 * a test notification.
 */
#include "VoradezEdad/Core/Permissions.hpp"

#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/Notifier.hpp"
#include "VoradezEdad/Core/Shell.hpp"
#include "VoradezEdad/Platform/FileReader.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vz {

namespace {

struct KindInfo {
    PermissionKind kind;
    const char* key;
    const char* title;
    const char* icon;
    bool required;
};

// Rows must follow PermissionKind's declaration order: kindInfo picks a row by the enum's integer,
// so adminBatch (4) reads the fifth row.
constexpr KindInfo kinds[] = {
    {PermissionKind::fullDisk, "fullDisk", "Full Disk Access", "externaldrive.badge.person.crop", true},
    {PermissionKind::automation, "automation", "Control other apps", "app.connected.to.app.below.fill",
     false},
    {PermissionKind::notifications, "notifications", "Notifications", "bell.badge", false},
    {PermissionKind::agent, "agent", "Background agent", "bolt.circle", false},
    {PermissionKind::adminBatch, "adminBatch", "Administrator access", "key.horizontal", false},
};

// Picks a row directly by the enum's integer value, without searching the table.
const KindInfo& kindInfo(PermissionKind kind) {
    return kinds[static_cast<int>(kind)];
}

struct StateInfo {
    const char* key;
    const char* label;
};

// Row i belongs to the PermissionState whose integer is i, so off (3) maps to "off" and "Off".
constexpr StateInfo states[] = {
    {"granted", "On"},
    {"denied", "Not granted"},
    {"unknown", "Not checked"},
    {"off", "Off"},
};

// Reads the whole file through a memory map, as a real reader of the database would; the contents
// are not looked at.
bool canReadWholeFile(const std::string& path) {
    // A pipe or a device put in the database's place is no database, and opening it must not block.
    const int fd = FileReader::open(path);
    // A path that cannot be opened counts as unreadable, which fullDiskAccess reports as denied.
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    // A zero-length file is never mapped, so once fstat succeeds it counts as readable.
    if (ok && st.st_size > 0) {
        void* map = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        ok = map != MAP_FAILED;
        if (ok) {
            ::munmap(map, static_cast<size_t>(st.st_size));
        }
    }
    ::close(fd);
    // False when fstat or mmap failed; the descriptor is closed in either case.
    return ok;
}

} // namespace

std::string rawValue(PermissionKind kind) {
    return kindInfo(kind).key;
}

// Exact, case-sensitive comparison with each key, so "FullDisk" gives nullopt.
std::optional<PermissionKind> permissionKindFromRaw(std::string_view text) {
    for (const auto& k : kinds) {
        if (text == k.key) {
            return k.kind;
        }
    }
    return std::nullopt;
}

std::string title(PermissionKind kind) {
    return kindInfo(kind).title;
}
std::string icon(PermissionKind kind) {
    return kindInfo(kind).icon;
}
bool required(PermissionKind kind) {
    return kindInfo(kind).required;
}

std::string detail(PermissionKind kind) {
    switch (kind) {
    case PermissionKind::fullDisk:
        return "Lets the scan see Mail, Safari, app containers and leftovers macOS hides by default. Without "
               "it, "
               "scans miss real space.";
    case PermissionKind::automation:
        return "Used to list login items and to quit an app before uninstalling it. macOS asks once.";
    case PermissionKind::notifications:
        return "Tells you when a scheduled clean finishes, when space runs low, or when a new background "
               "item "
               "appears.";
    case PermissionKind::agent:
        return "Runs schedules, records the disk forecast and watches for new startup items. Low priority, "
               "idle-only by default.";
    case PermissionKind::adminBatch:
        // Only this text includes the product name, which it takes from AppInfo.
        return std::string("Some leftovers live in system folders. ") + AppInfo::name +
               " collects them and asks for your password once, not file by file.";
    }
    // Reached only for a value outside the listed kinds.
    return {};
}

std::string rawValue(PermissionState state) {
    return states[static_cast<int>(state)].key;
}

std::optional<PermissionState> permissionStateFromRaw(std::string_view text) {
    // The bound 4 is the number of rows in the state table, and i is cast back to the matching
    // state.
    for (int i = 0; i < 4; ++i) {
        if (text == states[i].key) {
            return static_cast<PermissionState>(i);
        }
    }
    return std::nullopt;
}

std::string label(PermissionState state) {
    return states[static_cast<int>(state)].label;
}

namespace SystemPermissions {

PermissionState fullDiskAccess(const Paths& paths) {
    const std::string db = paths.lib("Application Support/com.apple.TCC/TCC.db");
    // A missing database gives unknown rather than denied, since there is nothing to test.
    if (!FS::exists(db)) {
        return PermissionState::unknown;
    }
    return canReadWholeFile(db) ? PermissionState::granted : PermissionState::denied;
}

std::string settingsURL(PermissionKind kind) {
    switch (kind) {
    case PermissionKind::fullDisk:
        return "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";
    case PermissionKind::automation:
        return "x-apple.systempreferences:com.apple.preference.security?Privacy_Automation";
    case PermissionKind::notifications:
        return "x-apple.systempreferences:com.apple.Notifications-Settings.extension";
    case PermissionKind::agent:
    // These two kinds have no pane of their own and both open the general security settings.
    case PermissionKind::adminBatch:
        return "x-apple.systempreferences:com.apple.preference.security";
    }
    return {};
}

PermissionState requestAutomation() {
    const auto result =
        Shell::run("osascript", {"-e", "tell application \"System Events\" to count processes"}, 30);
    if (result.ok()) {
        return PermissionState::granted;
    }
    // Joins both streams and lowercases them, so the match ignores case and which stream carried
    // the message. Any other failure, such as a time-out, gives unknown.
    const std::string text = Text::lowercased(result.err + result.out);
    if (Text::contains(text, "not allowed") || Text::contains(text, "-1743")) {
        return PermissionState::denied;
    }
    return PermissionState::unknown;
}

void sendTestNotification() {
    // Posts a fixed title and body through Notifier.
    Notifier::post("ztv Kelvara is set up", "This is what a cleanup summary will look like.");
}

} // namespace SystemPermissions

} // namespace vz
