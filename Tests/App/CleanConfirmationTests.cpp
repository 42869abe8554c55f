/*
 * Checks the title, action button, destructive flag and message of the confirmation built from a
 * Cleaner plan. Each test makes ScanItems under a temporary home, plans them with a chosen
 * AppConfig and compares the dialog's text with exact strings. The disposalOverrides in the config
 * choose each category's disposal, so the same items can give different lines. Synced and
 * offloaded items switch the action to other wording and decide whether the dialog is marked
 * destructive.
 */
#include "KelvaraApp/Screens/Shared/CleanConfirmation.hpp"
#include "Support/TestHome.hpp"
#include "VoradezEdad/Removal/Cleaner.hpp"

#include <gtest/gtest.h>

namespace kelvara {
namespace {

using vz::CleanCategory;
using vz::ItemTarget;
using vz::Risk;
using vz::ScanItem;

// Every item is safe, targets a path, has no identifier and has a fixed reason, so each test
// varies only path, size and category.
ScanItem pathItem(const std::string& path, std::int64_t size, CleanCategory category) {
    return ScanItem(std::nullopt, ItemTarget::path(path), size, category, Risk::safe, "reason");
}

// The dialog for the cleaner's plan of these items, made over a temporary home.
CleanConfirmation confirm(const vz::test::TestHome& temp, const std::vector<ScanItem>& items, bool offload,
                          const vz::AppConfig& config) {
    // The same config reaches both the Cleaner and make, so the disposal overrides shape the
    // plan's groups and the wording together.
    return CleanConfirmation::make(vz::Cleaner(temp.paths(), config).plan(items), offload, config);
}

// Three trash items of 1000 bytes and two log items of 2000 and 3000 bytes. That gives 3000 for
// trash, 5000 for logs and 8000 overall, which the expected strings are built from.
std::vector<ScanItem> trashAndQuarantine(const std::string& home) {
    return {pathItem(home + "/.Trash/a", 1000, CleanCategory::trash),
            pathItem(home + "/.Trash/b", 1000, CleanCategory::trash),
            pathItem(home + "/.Trash/c", 1000, CleanCategory::trash),
            pathItem(home + "/Library/Logs/x", 2000, CleanCategory::logs),
            pathItem(home + "/Library/Logs/y", 3000, CleanCategory::logs)};
}

TEST(CleanConfirmation, DisposalLinesAreSortedAndEndWithTheRestoreSentence) {
    const vz::test::TestHome temp;
    vz::AppConfig config;
    config.disposalOverrides["logs"] = vz::Disposal::quarantine;
    config.disposalOverrides["trash"] = vz::Disposal::trash;
    const auto c = confirm(temp, trashAndQuarantine(temp.home()), false, config);
    EXPECT_EQ(c.title, "Clean 5 items (" + vz::ByteFormat::string(8000) + ")?");
    EXPECT_EQ(c.action, "Clean");
    // No item lies in synced storage, so the dialog is not destructive even though it removes
    // files.
    EXPECT_FALSE(c.destructive);
    // The restore sentence follows because a quarantine line is present. Trash comes before
    // quarantine whatever order the items arrive in.
    EXPECT_EQ(c.message, "Move to Trash: 3 items, " + vz::ByteFormat::string(3000) + "\n" +
                             "Quarantine (undo): 2 items, " + vz::ByteFormat::string(5000) + "\n" +
                             "Quarantined items can be restored for 7 days.");
    EXPECT_EQ(c.items.size(), 5u);
}

TEST(CleanConfirmation, NoRestoreSentenceWithoutQuarantinedItems) {
    const vz::test::TestHome temp;
    vz::AppConfig config;
    config.disposalOverrides["logs"] = vz::Disposal::deleteNow;
    config.disposalOverrides["trash"] = vz::Disposal::trash;
    const auto c = confirm(temp, trashAndQuarantine(temp.home()), false, config);
    // With no quarantine line the message ends at its last disposal line, with no trailing
    // newline. The delete line for the logs comes before the trash line even though the log items
    // come last in the list.
    EXPECT_EQ(c.message, "Delete immediately: 2 items, " + vz::ByteFormat::string(5000) + "\n" +
                             "Move to Trash: 3 items, " + vz::ByteFormat::string(3000));
}

// Across both cases, the action is "Delete everywhere" and the dialog is destructive as soon as
// any item lies in a synced folder, even when local items are mixed in.
TEST(CleanConfirmation, SyncedItemsWarnAndNameEachProviderOnce) {
    struct Case {
        const char* name;
        std::vector<ScanItem> items;
        std::string message;
    };
    const vz::test::TestHome temp;
    const std::string& home = temp.home();
    const std::string drive = home + "/Library/Mobile Documents/com~apple~CloudDocs/";
    const std::string dropbox = home + "/Library/CloudStorage/Dropbox/";
    const std::string warning =
        "Removing them here removes them from every device signed in to that account — "
        "this is not just a local copy, and undo on this Mac cannot bring them back.\n\n";
    const Case cases[] = {
        {"all synced",
         {pathItem(drive + "a", 1, CleanCategory::oldDownloads),
          pathItem(drive + "b", 1, CleanCategory::oldDownloads)},
         "2 of these live in iCloud Drive.\n\n" + warning + "The other 0 items are handled normally."},
        {"two providers and a local item",
         {pathItem(drive + "a", 1, CleanCategory::oldDownloads),
          pathItem(dropbox + "b", 1, CleanCategory::largeOldFiles),
          pathItem(dropbox + "c", 1, CleanCategory::largeOldFiles),
          pathItem(home + "/Downloads/d", 1, CleanCategory::oldDownloads),
          ScanItem("Clear", ItemTarget::command({"/usr/bin/true"}), 1, CleanCategory::logs, Risk::safe, "")},
         "3 of these live in Dropbox and iCloud Drive.\n\n" + warning +
             "The other 2 items are handled normally."},
    };
    for (const auto& c : cases) {
        const auto confirmation = confirm(temp, c.items, false, vz::AppConfig{});
        EXPECT_EQ(confirmation.action, "Delete everywhere") << c.name;
        EXPECT_TRUE(confirmation.destructive) << c.name;
        EXPECT_EQ(confirmation.message, c.message) << c.name;
    }
}

TEST(CleanConfirmation, ProvidersNamedByTheirFolderAreShownAsNames) {
    // A provider's name is read from its folder under CloudStorage, which anything may create.
    const vz::test::TestHome temp;
    const std::string storage = temp.home() + "/Library/CloudStorage/";
    const std::vector<ScanItem> items = {
        pathItem(storage + "Drive\u202Egpj.exe-ann/a", 1, CleanCategory::oldDownloads),
        pathItem(storage + "Two\nLines-ann/b", 1, CleanCategory::oldDownloads)};
    const auto confirmation = confirm(temp, items, false, vz::AppConfig{});
    // Only the text before the first ".\n\n" is compared. Each name is wrapped in isolate marks
    // (U+2068 and U+2069), the right-to-left override becomes U+FFFD and the newline becomes
    // U+23CE. The "-ann" suffix is dropped, so a folder name cannot reorder or split the sentence
    // around it.
    EXPECT_EQ(confirmation.message.substr(0, confirmation.message.find(".\n\n")),
              "2 of these live in \u2068Drive\uFFFDgpj.exe\u2069 and \u2068Two\u23CELines\u2069");
}

TEST(CleanConfirmation, OffloadKeepsItsSentenceAndTurnsDestructiveForSyncedItems) {
    const vz::test::TestHome temp;
    const std::string& home = temp.home();
    const std::string drive = home + "/Library/Mobile Documents/com~apple~CloudDocs/a";
    const std::string sentence =
        "Local copies are removed. Files stay in the cloud and download again when you open them.";
    // A plain path outside any synced folder gives the offload action and sentence without a
    // destructive flag.
    const auto local =
        confirm(temp, {pathItem(home + "/x", 5, CleanCategory::cloudLocalCopies)}, true, vz::AppConfig{});
    EXPECT_EQ(local.action, "Offload to cloud");
    EXPECT_FALSE(local.destructive);
    EXPECT_EQ(local.message, sentence);
    // An evict target inside iCloud Drive keeps the same action and sentence; only the destructive
    // flag changes.
    const auto synced = confirm(temp,
                                {ScanItem(std::nullopt, ItemTarget::evict(drive), 5,
                                          CleanCategory::cloudLocalCopies, Risk::safe, "")},
                                true, vz::AppConfig{});
    EXPECT_EQ(synced.action, "Offload to cloud");
    EXPECT_TRUE(synced.destructive);
    EXPECT_EQ(synced.message, sentence);
}

} // namespace
} // namespace kelvara
