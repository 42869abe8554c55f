#pragma once

#include "VoradezEdad/Scanning/Scanners/Scanner.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vz {

// ---- Library junk: regenerable data and what is already thrown away -----------------------------------

// Folders under ~/Library/Caches that are never offered (ours, system services that misbehave when
// their cache vanishes, and package caches that have their own scanner). Compared exactly.
const std::set<std::string, std::less<>>& cacheExclusions();

// ~/Library/Caches: one item per app cache of at least 64 KiB.
class UserCachesScanner final : public JunkScanner {
public:
    static constexpr const char* reason = "App cache; rebuilt automatically when needed";
    CleanCategory category() const override { return CleanCategory::userCaches; }
    std::vector<ScanItem> scan(const ScanContext& context) const override;
};

// ~/Library/Logs: folders and files whose newest change is older than logAgeDays.
class LogsScanner final : public JunkScanner {
public:
    // "Log files untouched for <N>+ days".
    static std::string reason(std::int64_t logAgeDays);
    CleanCategory category() const override { return CleanCategory::logs; }
    std::vector<ScanItem> scan(const ScanContext& context) const override;
};

// ~/Library/Logs/DiagnosticReports, one report each.
class CrashReportsScanner final : public JunkScanner {
public:
    static constexpr const char* reason = "Crash/diagnostic report already sent (or never needed)";
    CleanCategory category() const override { return CleanCategory::crashReports; }
    std::vector<ScanItem> scan(const ScanContext& context) const override;
};

// ~/.Trash: everything in it, fresh or empty, without cancellation or status.
class TrashScanner final : public JunkScanner {
public:
    static constexpr const char* reason = "Already in the Trash";
    CleanCategory category() const override { return CleanCategory::trash; }
    std::vector<ScanItem> scan(const ScanContext& context) const override;
};

// ~/Library/Saved Application State of apps not used for 14 days.
class SavedStateScanner final : public JunkScanner {
public:
    static constexpr const char* reason = "Window positions restored at launch; apps recreate it";
    static constexpr std::int64_t ageDays = 14;
    CleanCategory category() const override { return CleanCategory::savedAppState; }
    std::vector<ScanItem> scan(const ScanContext& context) const override;
};

// Mail's copies of opened attachments not used for 7 days.
class MailDownloadsScanner final : public JunkScanner {
public:
    static constexpr const char* reason = "Copy of an attachment you opened; the original stays in Mail";
    static constexpr std::int64_t ageDays = 7;
    CleanCategory category() const override { return CleanCategory::mailDownloads; }
    std::vector<ScanItem> scan(const ScanContext& context) const override;
};

// ---- Devices, downloads and large files: the user's own files, never offered as safe -----------------

// ~/Library/Application Support/MobileSync/Backup: one item per device backup folder.
class IOSBackupsScanner final : public JunkScanner {
public:
    // "Device backup from <date>. Keep at least one recent backup."; "unknown date" without one.
    static std::string reason(const std::optional<Date>& backupDate);
    CleanCategory category() const override { return CleanCategory::iosBackups; }
    std::vector<ScanItem> scan(const ScanContext& context) const override;
};

// Downloaded device firmware in iTunes' update folders and Apple Configurator's cache.
class IOSUpdatesScanner final : public JunkScanner {
public:
    static constexpr const char* deviceReason = "Firmware file; re-downloaded if ever needed";
    static constexpr const char* cacheReason = "Cached firmware file";
    CleanCategory category() const override { return CleanCategory::iosUpdates; }
    std::vector<ScanItem> scan(const ScanContext& context) const override;
};

// ~/Downloads not opened for oldDownloadsDays (installers excepted: they have their own scanner).
class OldDownloadsScanner final : public JunkScanner {
public:
    // "Not opened in <N>+ days".
    static std::string reason(std::int64_t oldDownloadsDays);
    CleanCategory category() const override { return CleanCategory::oldDownloads; }
    std::vector<ScanItem> scan(const ScanContext& context) const override;
};

// Disk images and packages in ~/Downloads and on the Desktop.
class InstallersScanner final : public JunkScanner {
public:
    static constexpr const char* reason =
        "Installer disk image or package; the app is usually already installed";
    CleanCategory category() const override { return CleanCategory::installers; }
    std::vector<ScanItem> scan(const ScanContext& context) const override;
};

// Files of at least largeFileMinMB not opened for largeFileAgeDays anywhere in the home folder.
class LargeOldFilesScanner final : public JunkScanner {
public:
    // Folders below the home folder at depth 12 are still listed; deeper ones are not.
    static constexpr int maxFolderDepth = 12;
    // Folder names never entered, at any depth.
    static const std::set<std::string, std::less<>>& skipDirs();
    // Lower-case extensions of package-like folders never entered.
    static const std::set<std::string, std::less<>>& skipExtensions();
    // "<size> file not opened since <date>".
    static std::string reason(std::int64_t size, Date lastUsed);
    // The smallest file offered: largeFileMinMB MiB.
    static std::int64_t minimumBytes(const AppConfig& config);
    CleanCategory category() const override { return CleanCategory::largeOldFiles; }
    std::vector<ScanItem> scan(const ScanContext& context) const override;
};

} // namespace vz
