/*
 * Checks the model vocabulary and records. This covers the category table with each category's
 * attributes, the raw-value lookups for groups, disposals and risks, and byte-count formatting. It
 * also covers how a ScanItem derives its identity and title from its target and shares its path
 * with it, plus every JSON form and how strictly each is decoded. decodingError turns the JSON
 * library's exception into its message so cases can compare error texts. oneKey is the message
 * expected when a payload enumeration's object names no case or more than one.
 */
#include "VoradezEdad/Base/Json.hpp"
#include "VoradezEdad/Core/Models.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <set>

using namespace vz;
using nlohmann::json;

namespace {

// The message of the decoding error that decoding `text` as T throws; empty when it decodes.
template <class T>
std::string decodingError(const std::string& text) {
    // A parse error is also a json::exception, so malformed text reports a message here as well.
    try {
        (void)json::parse(text).get<T>();
        // An empty message means the text decoded as T.
        return {};
    } catch (const json::exception& e) {
        return e.what();
    }
}

// The message expected whenever the members naming a case number other than one.
const std::string oneKey = "Invalid number of keys found, expected one.";

} // namespace

// ---- Categories ---------------------------------------------------------------------------------------

TEST(Models, CategoryTableHoldsEveryRowInTheScreensOrder) {
    // One expected table row; the rows are listed in the table's own order.
    struct Row {
        const char* key;
        const char* name;
        const char* image;
        CategoryGroup group;
        Disposal disposal;
        bool regenerable;
        bool selected;
    };
    using G = CategoryGroup;
    // Short aliases keep each row on one line; only quarantine and deleteNow ever appear as
    // defaults.
    const Disposal Q = Disposal::quarantine, D = Disposal::deleteNow;
    const Row rows[] = {
        {"userCaches", "User Caches", "archivebox", G::system, D, true, true},
        {"logs", "Logs", "doc.text", G::system, D, true, true},
        {"crashReports", "Crash & Diagnostic Reports", "exclamationmark.triangle", G::system, D, true, true},
        {"trash", "Trash", "trash", G::system, D, false, true},
        {"savedAppState", "Saved Window State", "macwindow", G::system, D, true, true},
        {"mailDownloads", "Mail Attachments Cache", "envelope", G::system, D, true, true},
        {"iosBackups", "iPhone/iPad Backups", "iphone", G::personal, Q, false, false},
        {"iosUpdates", "iOS Firmware Files", "arrow.down.app", G::personal, Q, false, false},
        {"oldDownloads", "Old Downloads", "arrow.down.circle", G::personal, Q, false, false},
        {"installers", "Leftover Installers (.dmg/.pkg)", "shippingbox", G::personal, Q, false, false},
        {"largeOldFiles", "Large & Forgotten Files", "externaldrive", G::personal, Q, false, false},
        {"xcode", "Xcode Build Data", "hammer", G::developer, D, true, true},
        {"simulators", "Simulators & Device Support", "ipad.and.iphone", G::developer, D, true, true},
        {"projectArtifacts", "Stale Project Dependencies", "folder.badge.gearshape", G::developer, D, true,
         true},
        {"packageCaches", "Package Manager Caches", "cube.box", G::developer, D, true, true},
        {"docker", "Docker", "server.rack", G::developer, D, true, true},
        {"duplicates", "Duplicate Files", "doc.on.doc", G::clutter, Q, false, false},
        {"similarPhotos", "Similar Photos", "photo.on.rectangle.angled", G::clutter, Q, false, false},
        {"cloudLocalCopies", "Cloud Files Stored Locally", "icloud.and.arrow.up", G::cloud, D, false, false},
        {"securityThreats", "Suspicious Background Items", "shield.lefthalf.filled", G::security, Q, false,
         false},
        {"appBundle", "Applications", "app", G::apps, Q, false, false},
        {"appLeftovers", "App Leftovers", "app.badge", G::apps, Q, false, false},
        {"orphanedLeftovers", "Orphaned Files (deleted apps)", "questionmark.folder", G::apps, Q, false,
         false},
    };
    const auto& all = allCleanCategories();
    ASSERT_EQ(all.size(), std::size(rows));
    // The count is pinned on its own too, so adding a row to both the table and this list still
    // fails.
    ASSERT_EQ(all.size(), 23u);
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(rows[i].key);
        const CleanCategory c = all[i];
        // The raw key works in both directions: rawValue gives it, and cleanCategoryFromRaw maps
        // it back to the same category.
        EXPECT_EQ(rawValue(c), rows[i].key);
        EXPECT_EQ(cleanCategoryFromRaw(rows[i].key), c);
        EXPECT_EQ(displayName(c), rows[i].name);
        EXPECT_EQ(systemImage(c), rows[i].image);
        EXPECT_EQ(group(c), rows[i].group);
        EXPECT_EQ(defaultDisposal(c), rows[i].disposal);
        EXPECT_EQ(isRegenerable(c), rows[i].regenerable);
        EXPECT_EQ(selectedByDefault(c), rows[i].selected);
        // A category's JSON form is its raw key as a plain string.
        EXPECT_EQ(json(c), json(rows[i].key));
        // No category defaults to moving its items to the Trash.
        EXPECT_NE(defaultDisposal(c), Disposal::trash);
    }
}

// Lookups are exact and case-sensitive. A group's raw value is its display title, and deleteNow's
// raw value is "delete". Only the risks 0 to 2 exist.
TEST(Models, RawValuesMatchExactlyAndCaseSensitively) {
    EXPECT_EQ(cleanCategoryFromRaw("Logs"), std::nullopt);
    EXPECT_EQ(cleanCategoryFromRaw("logs"), CleanCategory::logs);
    EXPECT_EQ(cleanCategoryFromRaw(""), std::nullopt);
    EXPECT_EQ(categoryGroupFromRaw("System Junk"), CategoryGroup::system);
    EXPECT_EQ(categoryGroupFromRaw("system"), std::nullopt);
    EXPECT_EQ(disposalFromRaw("delete"), Disposal::deleteNow);
    EXPECT_EQ(disposalFromRaw("deleteNow"), std::nullopt);
    EXPECT_EQ(disposalFromRaw("Trash"), std::nullopt);
    EXPECT_EQ(riskFromRaw(0), Risk::safe);
    EXPECT_EQ(riskFromRaw(2), Risk::caution);
    EXPECT_EQ(riskFromRaw(3), std::nullopt);
    EXPECT_EQ(riskFromRaw(-1), std::nullopt);
}

TEST(Models, VocabulariesKeepTheirOrderTitlesAndLabels) {
    // Raw values of the seven groups in their listed order; the JSON form is the same string.
    const char* groupTitles[] = {"System Junk", "Developer", "Personal Files", "Clutter", "Cloud",
                                 "Security",    "Apps"};
    ASSERT_EQ(allCategoryGroups.size(), 7u);
    for (std::size_t i = 0; i < allCategoryGroups.size(); ++i) {
        EXPECT_EQ(rawValue(allCategoryGroups[i]), groupTitles[i]);
        EXPECT_EQ(json(allCategoryGroups[i]), json(groupTitles[i]));
    }
    EXPECT_EQ(json("Developer").get<CategoryGroup>(), CategoryGroup::developer);

    // Risk is ordered, from safe through review to caution.
    EXPECT_TRUE(Risk::safe < Risk::review);
    EXPECT_TRUE(Risk::review < Risk::caution);
    EXPECT_EQ(label(Risk::safe), "Safe");
    EXPECT_EQ(label(Risk::review), "Review");
    EXPECT_EQ(label(Risk::caution), "Caution");

    // Raw keys and labels for the disposals, in the order of allDisposals.
    const char* keys[] = {"quarantine", "trash", "delete"};
    const char* labels[] = {"Quarantine (undo)", "Move to Trash", "Delete immediately"};
    for (std::size_t i = 0; i < allDisposals.size(); ++i) {
        EXPECT_EQ(rawValue(allDisposals[i]), keys[i]);
        EXPECT_EQ(label(allDisposals[i]), labels[i]);
        EXPECT_EQ(json(allDisposals[i]), json(keys[i]));
        EXPECT_EQ(json(keys[i]).get<Disposal>(), allDisposals[i]);
    }
}

// Risk is written as its bare number. Decoding rejects out-of-range integers, a float even when
// whole, a bool, a numeric string and null.
TEST(Models, RiskIsWrittenAsItsNumberAndReadStrictly) {
    EXPECT_EQ(json(Risk::review).dump(), "1");
    EXPECT_EQ(json(2).get<Risk>(), Risk::caution);
    for (const char* bad : {"3", "-1", "1.0", "true", "\"1\"", "null"}) {
        SCOPED_TRACE(bad);
        EXPECT_NE(decodingError<Risk>(bad), "");
    }
}

// ---- Byte counts --------------------------------------------------------------------------------------

TEST(Models, ByteFormatFollowsTheFileStyle) {
    struct Case {
        std::int64_t bytes;
        const char* text;
    };
    // Units step by 1000, and the unit is chosen from the exact count before rounding. KB shows
    // whole numbers, MB one decimal, and GB and above two, with trailing zeros dropped: 1,050,000
    // gives 1.05, which rounds to "1.1 MB", and 1,040,000 gives 1.0, shown as "1 MB". For 999,500
    // the count is still under a million, so it stays in KB and rounds to "1,000 KB". Zero reads
    // "Zero KB", a lone byte is singular, and negatives mirror positives down to the int64
    // minimum.
    const Case cases[] = {
        {0, "Zero KB"},
        {1, "1 byte"},
        {2, "2 bytes"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {1500, "2 KB"},
        {999'499, "999 KB"},
        {999'500, "1,000 KB"}, // the unit follows the exact count, not the rounded one
        {999'999, "1,000 KB"},
        {1'000'000, "1 MB"},
        {1'040'000, "1 MB"},
        {1'050'000, "1.1 MB"},
        {1'500'000, "1.5 MB"},
        {12'345'678, "12.3 MB"},
        {999'949'999, "999.9 MB"},
        {999'950'000, "1,000 MB"},
        {1'000'000'000, "1 GB"},
        {1'234'567'890, "1.23 GB"},
        {1'200'000'000, "1.2 GB"},
        {1'005'000'000, "1.01 GB"},
        {1'000'000'000'000, "1 TB"},
        {999'995'000'000'000, "1,000 TB"},
        {2'560'000'000'000'000, "2.56 PB"},
        {std::numeric_limits<std::int64_t>::max(), "9.22 EB"},
        {-1, "-1 byte"},
        {-500, "-500 bytes"},
        {-1'500'000, "-1.5 MB"},
        {std::numeric_limits<std::int64_t>::min(), "-9.22 EB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ByteFormat::string(c.bytes), c.text) << c.bytes;
    }
}

// ---- Records ------------------------------------------------------------------------------------------

TEST(Models, ScanItemDerivesIdentityAndTitleFromItsTarget) {
    struct Case {
        std::optional<std::string> title;
        ItemTarget target;
        const char* id;
        const char* expectedTitle;
    };
    // Each case gives an optional title, a target, the expected id and the expected title. The id
    // is the path for path and adminPath, "evict:" plus the path for evict, and "cmd:" plus the
    // command's display text for a command. An absent title becomes the last path component,
    // ignoring a trailing slash ("/" stays "/"), or the command's display text. A given title,
    // even an empty one, is kept.
    const Case cases[] = {
        {std::nullopt, ItemTarget::path("/Users/a/Library/Caches/com.example.app/"),
         "/Users/a/Library/Caches/com.example.app/", "com.example.app"},
        {std::nullopt, ItemTarget::path("/Users/a/file.txt"), "/Users/a/file.txt", "file.txt"},
        {std::nullopt, ItemTarget::adminPath("/Users/a/file.txt"), "/Users/a/file.txt", "file.txt"},
        {std::nullopt, ItemTarget::evict("/Users/a/doc.pages"), "evict:/Users/a/doc.pages", "doc.pages"},
        {std::nullopt, ItemTarget::command(CommandSpec("docker", {"system", "prune"})),
         "cmd:docker system prune", "docker system prune"},
        {std::nullopt, ItemTarget::command(CommandSpec("brew")), "cmd:brew", "brew"},
        {std::string(), ItemTarget::path("/x/y"), "/x/y", ""}, // a given empty title stays empty
        {std::string("Named"), ItemTarget::evict("/x/y"), "evict:/x/y", "Named"},
        {std::nullopt, ItemTarget::path("/"), "/", "/"},
        {std::nullopt, ItemTarget::path("relative"), "relative", "relative"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // Every other constructor argument is copied as given, and lastUsed stays unset when it is
        // not passed.
        const ScanItem item(c.title, c.target, 42, CleanCategory::logs, Risk::review, "why");
        EXPECT_EQ(item.id, c.id);
        EXPECT_EQ(item.title, c.expectedTitle);
        EXPECT_EQ(item.size, 42);
        EXPECT_EQ(item.category, CleanCategory::logs);
        EXPECT_EQ(item.risk, Risk::review);
        EXPECT_EQ(item.reason, "why");
        EXPECT_EQ(item.lastUsed, std::nullopt);
    }
}

// A path item's identity is its path, held once by both; it stays what it was made as when the target
// changes afterwards, and a decoded item holds it once again.
TEST(Models, APathItemHoldsItsPathOnceAndKeepsItsIdentity) {
    struct Case {
        ItemTarget target;
        bool shared;
    };
    // `shared` says whether the id and the target's file path are one shared string: true for path
    // and adminPath, false for evict and command.
    const Case cases[] = {
        {ItemTarget::path("/Users/a/Library/Caches/com.example.app"), true},
        {ItemTarget::adminPath("/Library/Caches/com.example.app"), true},
        {ItemTarget::evict("/Users/a/doc.pages"), false},
        {ItemTarget::command(CommandSpec("docker", {"system", "prune"})), false},
    };
    for (const Case& c : cases) {
        ScanItem item(std::nullopt, c.target, 1, CleanCategory::userCaches, Risk::safe, "why");
        const std::string id = item.id;
        SCOPED_TRACE(id);
        // The target's own path string, when it has one, is tested for sharing storage with the
        // id.
        const SharedString* held = item.target.filePath();
        EXPECT_EQ(held != nullptr && item.id.sharesWith(*held), c.shared);

        // Decoding builds the sharing again instead of keeping two separate copies.
        const ScanItem decoded = json(item).get<ScanItem>();
        EXPECT_EQ(decoded, item);
        const SharedString* decodedPath = decoded.target.filePath();
        EXPECT_EQ(decodedPath != nullptr && decoded.id.sharesWith(*decodedPath), c.shared);

        // Replacing the target afterwards leaves the id as it was made.
        item.target = ItemTarget::path("/elsewhere");
        EXPECT_EQ(item.id, id);
    }
}

TEST(Models, CommandItemsCompareByTheirCommand) {
    const auto make = [](CommandSpec spec) {
        return ScanItem(std::nullopt, ItemTarget::command(std::move(spec)), 0, CleanCategory::docker,
                        Risk::review, "why");
    };
    // Two command items with the same executable and arguments compare equal, and different
    // arguments compare unequal.
    EXPECT_EQ(make(CommandSpec("docker", {"system", "prune"})),
              make(CommandSpec("docker", {"system", "prune"})));
    EXPECT_NE(make(CommandSpec("docker", {"system", "prune"})),
              make(CommandSpec("docker", {"image", "prune"})));
    // A command and a path with the same text are still different targets.
    EXPECT_NE(ItemTarget::command(CommandSpec("x")), ItemTarget::path("x"));
}

// path() answers only for path and adminPath targets; anyPath() also answers for evict; a command
// has neither.
TEST(Models, ScanItemPathsDependOnTheTargetCase) {
    auto make = [](ItemTarget t) {
        return ScanItem(std::nullopt, std::move(t), 0, CleanCategory::logs, Risk::safe, "");
    };
    EXPECT_EQ(make(ItemTarget::path("/p")).path(), "/p");
    EXPECT_EQ(make(ItemTarget::adminPath("/p")).path(), "/p");
    EXPECT_EQ(make(ItemTarget::evict("/p")).path(), std::nullopt);
    EXPECT_EQ(make(ItemTarget::command(CommandSpec("x"))).path(), std::nullopt);
    EXPECT_EQ(make(ItemTarget::path("/p")).anyPath(), "/p");
    EXPECT_EQ(make(ItemTarget::adminPath("/p")).anyPath(), "/p");
    EXPECT_EQ(make(ItemTarget::evict("/p")).anyPath(), "/p");
    EXPECT_EQ(make(ItemTarget::command(CommandSpec("x"))).anyPath(), std::nullopt);
    EXPECT_NE(ItemTarget::path("/p"), ItemTarget::adminPath("/p"));
}

TEST(Models, DerivedTotalsAndLabels) {
    // A default result has no items, so its total is 0; with items of 10 and 32 bytes the total is
    // 42.
    EXPECT_EQ(CategoryResult{}.totalSize(), 0);
    CategoryResult result{CleanCategory::logs, {}, std::nullopt};
    result.items.push_back(
        ScanItem(std::nullopt, ItemTarget::path("/a"), 10, CleanCategory::logs, Risk::safe, ""));
    result.items.push_back(
        ScanItem(std::nullopt, ItemTarget::path("/b"), 32, CleanCategory::logs, Risk::safe, ""));
    EXPECT_EQ(result.totalSize(), 42);

    CleanReport report;
    report.freedBytes = 1;
    report.quarantinedBytes = 20;
    report.trashedBytes = 300;
    report.evictedBytes = 4000;
    report.deferredAdmin = 50000; // not bytes
    // 1 + 20 + 300 + 4000 gives 4321; deferredAdmin counts items, so it is left out of the sum.
    EXPECT_EQ(report.totalHandledBytes(), 4321);

    EXPECT_EQ(TriggerSource::manual().label(), "Manual");
    EXPECT_EQ(TriggerSource::schedule("Nightly").label(), "Schedule: Nightly");
    EXPECT_EQ(TriggerSource::uninstall("Foo").label(), "Uninstall: Foo");
    EXPECT_EQ(CommandSpec("docker", {"system", "prune", "-f"}).display(), "docker system prune -f");
}

// ---- JSON forms ---------------------------------------------------------------------------------------

TEST(Models, EnumerationsWithPayloadUseOneMemberObjects) {
    struct Case {
        ItemTarget target;
        const char* text;
    };
    // A target is a one-member object named for its case, with the payload under "_0". The command
    // payload's members come out alphabetically in the dump, as the JSON library's default object
    // keeps keys sorted.
    const Case cases[] = {
        {ItemTarget::path("/x"), R"({"path":{"_0":"/x"}})"},
        {ItemTarget::adminPath("/x"), R"({"adminPath":{"_0":"/x"}})"},
        {ItemTarget::evict("/x"), R"({"evict":{"_0":"/x"}})"},
        {ItemTarget::command(CommandSpec("docker", {"system", "prune"})),
         R"({"command":{"_0":{"arguments":["system","prune"],"executable":"docker"}}})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json(c.target).dump(), c.text);
        EXPECT_EQ(json::parse(c.text).get<ItemTarget>(), c.target);
    }
    struct TriggerCase {
        TriggerSource trigger;
        const char* text;
    };
    // Trigger cases carry named members instead of "_0"; manual carries an empty object.
    const TriggerCase triggers[] = {
        {TriggerSource::manual(), R"({"manual":{}})"},
        {TriggerSource::schedule("Nightly"), R"({"schedule":{"ruleName":"Nightly"}})"},
        {TriggerSource::uninstall("Foo"), R"({"uninstall":{"appName":"Foo"}})"},
    };
    for (const auto& c : triggers) {
        EXPECT_EQ(json(c.trigger).dump(), c.text);
        EXPECT_EQ(json::parse(c.text).get<TriggerSource>(), c.trigger);
    }
}

TEST(Models, EnumerationsWithPayloadDecodeStrictly) {
    // Members that name no case are ignored.
    EXPECT_EQ(json::parse(R"({"manual":{},"note":1})").get<TriggerSource>(), TriggerSource::manual());
    EXPECT_EQ(json::parse(R"({"manual":{"extra":true}})").get<TriggerSource>(), TriggerSource::manual());
    EXPECT_EQ(json::parse(R"({"x":1,"evict":{"_0":"/e"}})").get<ItemTarget>(), ItemTarget::evict("/e"));

    struct Case {
        const char* text;
        bool oneKeyRule;
    };
    // Cases marked true must fail with exactly the one-key message: two cases, none, an unknown
    // name, or the wrong letter case. The rest must fail some other way, such as a missing or
    // mistyped payload member, a payload that is not an object, or a value that is not an object
    // at all.
    const Case triggerCases[] = {
        {R"({"manual":{},"schedule":{"ruleName":"n"}})", true},
        {R"({})", true},
        {R"({"other":{}})", true},
        {R"({"Manual":{}})", true},
        {R"({"schedule":{}})", false},
        {R"({"schedule":{"ruleName":3}})", false},
        {R"({"uninstall":{"ruleName":"x"}})", false},
        {R"({"manual":null})", false},
        {R"({"manual":[]})", false},
        {R"("manual")", false},
        {R"(null)", false},
    };
    for (const auto& c : triggerCases) {
        SCOPED_TRACE(c.text);
        const std::string error = decodingError<TriggerSource>(c.text);
        EXPECT_NE(error, "");
        if (c.oneKeyRule) {
            EXPECT_EQ(error, oneKey);
        }
    }
    // The same rules for targets: "_0" must be present and be a string, and a command payload must
    // be an object whose arguments form an array of strings.
    const Case targetCases[] = {
        {R"({"path":{"_0":"/a"},"adminPath":{"_0":"/a"}})", true},
        {R"({"Path":{"_0":"/a"}})", true},
        {R"({"path":{}})", false},
        {R"({"path":{"_1":"/a"}})", false},
        {R"({"path":{"_0":7}})", false},
        {R"({"path":"/a"})", false},
        {R"({"command":{"_0":{"executable":"x"}}})", false},
        {R"({"command":{"_0":{"executable":"x","arguments":[1]}}})", false},
        {R"({"command":{"_0":"x"}})", false},
        {R"([])", false},
    };
    for (const auto& c : targetCases) {
        SCOPED_TRACE(c.text);
        const std::string error = decodingError<ItemTarget>(c.text);
        EXPECT_NE(error, "");
        if (c.oneKeyRule) {
            EXPECT_EQ(error, oneKey);
        }
    }
}

TEST(Models, ScanItemRoundTripsAndKeepsItsStoredIdentity) {
    ScanItem item(std::nullopt, ItemTarget::path("/Users/a/x"), 1234, CleanCategory::oldDownloads,
                  Risk::caution, "Old.", Date{std::chrono::seconds{1714552200}});
    const json j = item;
    // Eight members, with lastUsed written as a UTC timestamp string with no fractional seconds,
    // risk as its number and category as its raw key.
    EXPECT_EQ(j.size(), 8u);
    EXPECT_EQ(j["lastUsed"], "2024-05-01T08:30:00Z");
    EXPECT_EQ(j["risk"], 2);
    EXPECT_EQ(j["category"], "oldDownloads");
    EXPECT_EQ(j.get<ScanItem>(), item);

    // Without lastUsed the member is left out entirely, and null reads back the same as absent.
    item.lastUsed.reset();
    const json without = item;
    EXPECT_FALSE(without.contains("lastUsed"));
    EXPECT_EQ(without.get<ScanItem>(), item);
    json withNull = without;
    withNull["lastUsed"] = nullptr;
    EXPECT_EQ(withNull.get<ScanItem>(), item);

    json mismatched = without;
    mismatched["id"] = "something-else";
    // Decoding keeps the stored id as it stands; it is not worked out again from the target.
    EXPECT_EQ(mismatched.get<ScanItem>().id, "something-else");
}

// The copy that stays is stored with the item; a duplicate stored before it was names it only in its
// reason, and reads back with it all the same.
TEST(Models, AScanItemKeepsItsKeptCopyAndReadsItFromAnOlderDuplicate) {
    ScanItem item(std::nullopt, ItemTarget::path("/Users/a/Pictures/b.jpg"), 12, CleanCategory::similarPhotos,
                  Risk::review, "Looks like a.jpg (kept: higher quality)");
    // A kept copy that is set is written as its own member and read back from it.
    item.keptCopy = "/Users/a/Pictures/a.jpg";
    const json j = item;
    EXPECT_EQ(j["keptCopy"], "/Users/a/Pictures/a.jpg");
    EXPECT_EQ(j.get<ScanItem>(), item);

    struct Case {
        CleanCategory category;
        std::string reason;
        std::optional<std::string> keptCopy;
    };
    // For an item stored without keptCopy, the kept copy is read from the reason only for the
    // duplicates category, and only when a path stands between "Identical to " and " (kept)".
    // similarPhotos reasons and other categories yield none.
    const Case cases[] = {
        {CleanCategory::duplicates, "Identical to ~/Documents/a.pdf (kept)", "~/Documents/a.pdf"},
        {CleanCategory::duplicates, "Identical to (kept)", std::nullopt},
        {CleanCategory::similarPhotos, "Looks like a.jpg (kept: higher quality)", std::nullopt},
        {CleanCategory::oldDownloads, "Identical to ~/Documents/a.pdf (kept)", std::nullopt},
    };
    for (const Case& c : cases) {
        const json older =
            ScanItem(std::nullopt, ItemTarget::path("/Users/a/b"), 1, c.category, Risk::review, c.reason);
        // Asserted so each case really reads the older form, with no keptCopy member.
        ASSERT_FALSE(older.contains("keptCopy"));
        EXPECT_EQ(older.get<ScanItem>().keptCopy, c.keptCopy) << c.reason;
    }
}

// What the scan saw of an item and of its kept copy travels with it, to the nanosecond and over the whole
// range of device and inode numbers; an item stored without it reads as before, and a broken one fails.
TEST(Models, AScanItemKeepsWhatItsScanSawOfItAndOfItsKeptCopy) {
    json stored = json(ScanItem(std::nullopt, ItemTarget::path("/Users/a/b.bin"), 4096,
                                CleanCategory::duplicates, Risk::review, "Identical to ~/a.bin (kept)"));
    stored["keptCopy"] = "/Users/a/a.bin";
    // device runs to the full uint64 maximum and modified counts nanoseconds, so both test the
    // edges of their number ranges.
    stored["seen"] = {{"device", std::numeric_limits<std::uint64_t>::max()},
                      {"inode", 42},
                      {"mount", 7},
                      {"size", 4000},
                      {"modified", 1714552200123456789}};
    // modified may be negative, a time before the epoch.
    stored["keptSeen"] = {{"device", 2049}, {"inode", 43}, {"mount", 0}, {"size", 4000}, {"modified", -5}};
    // Decoding and then encoding again reproduces the stored JSON exactly, member for member.
    const json written = stored.get<ScanItem>();
    EXPECT_EQ(written, stored);
    EXPECT_EQ(written.get<ScanItem>(), stored.get<ScanItem>());

    json older = stored;
    older.erase("seen");
    older.erase("keptSeen");
    // Without seen and keptSeen an item reads and writes back unchanged, and a null seen is
    // accepted as well.
    EXPECT_EQ(json(older.get<ScanItem>()), older);
    older["seen"] = nullptr;
    EXPECT_EQ(decodingError<ScanItem>(older.dump()), "");

    struct Case {
        const char* member;
        json value;
    };
    // Each member with a value of the wrong kind: a negative device, a fractional inode, a string
    // mount, a bool size, and a modified given as a timestamp string instead of nanoseconds.
    const Case cases[] = {
        {"device", -1}, {"inode", 1.5}, {"mount", "7"}, {"size", true}, {"modified", "2024-05-01T08:30:00Z"},
    };
    for (const Case& c : cases) {
        json broken = stored;
        broken["seen"][c.member] = c.value;
        EXPECT_NE(decodingError<ScanItem>(broken.dump()), "") << c.member << " = " << c.value.dump();
        broken = stored;
        // Every member of a seen record is required; leaving any one out of keptSeen must fail.
        broken["keptSeen"].erase(c.member);
        EXPECT_NE(decodingError<ScanItem>(broken.dump()), "") << "missing " << c.member;
    }
    json notAnObject = stored;
    // seen must be an object or null; a string is rejected.
    notAnObject["seen"] = "seen";
    EXPECT_NE(decodingError<ScanItem>(notAnObject.dump()), "");
}

TEST(Models, ScanItemDecodingFailsOnMissingOrWrongMembers) {
    const json good = ScanItem(std::nullopt, ItemTarget::path("/p"), 1, CleanCategory::logs, Risk::safe, "r");
    // All seven members are required, and null is not accepted in place of any of them.
    for (const char* key : {"id", "title", "target", "size", "category", "risk", "reason"}) {
        json broken = good;
        broken.erase(key);
        EXPECT_NE(decodingError<ScanItem>(broken.dump()), "") << "missing " << key;
        broken[key] = nullptr;
        EXPECT_NE(decodingError<ScanItem>(broken.dump()), "") << "null " << key;
    }
    struct Case {
        const char* key;
        json value;
    };
    // Values of the wrong kind: category must be an exact raw key string, risk an integer from 0
    // to 2, and size an integer. lastUsed, when present, must be a full timestamp string with no
    // fractional seconds.
    const Case cases[] = {
        {"category", "Logs"},
        {"category", 1},
        {"risk", 3},
        {"risk", "0"},
        {"risk", 0.5},
        {"size", 1.5},
        {"size", "1"},
        {"size", true},
        {"lastUsed", "2024-05-01"},
        {"lastUsed", "2024-05-01T08:30:00.5Z"},
        {"lastUsed", 0},
        {"title", nullptr},
    };
    for (const auto& c : cases) {
        json broken = good;
        broken[c.key] = c.value;
        EXPECT_NE(decodingError<ScanItem>(broken.dump()), "") << c.key << " = " << c.value.dump();
    }
}

TEST(Models, CleanReportWritesEightMembersWithoutASession) {
    const json empty = CleanReport{};
    // Eight members, dumped in alphabetical order; quarantineSessionID and logError are left out
    // while unset.
    EXPECT_EQ(empty.dump(),
              R"({"deferredAdmin":0,"evictedBytes":0,"failures":[],"freedBytes":0,)"
              R"("itemsProcessed":0,"quarantinedBytes":0,"skippedProtected":[],"trashedBytes":0})");
    EXPECT_EQ(empty.get<CleanReport>(), CleanReport{});

    CleanReport report;
    report.freedBytes = 5;
    report.evictedBytes = 6;
    report.quarantinedBytes = 7;
    report.trashedBytes = 8;
    report.itemsProcessed = 3;
    report.failures = {CleanFailure{"/a", "Couldn’t remove “a”."}};
    report.quarantineSessionID = "20240501-083000-ABCDEF";
    report.skippedProtected = {"/p"};
    report.deferredAdmin = 1;
    report.logError = "Couldn’t write to the activity log “/l”: No space left on device.";
    const json full = report;
    // Ten members: the eight always written, plus the session and the log error now that both are
    // set.
    EXPECT_EQ(full.size(), 10u);
    EXPECT_EQ(full["logError"], *report.logError);
    EXPECT_EQ(full["failures"][0], json::parse(R"({"itemID":"/a","message":"Couldn’t remove “a”."})"));
    EXPECT_EQ(full.get<CleanReport>(), report);

    // Items already gone and bytes other names still hold are members only when there were some.
    CleanReport gone;
    gone.itemsProcessed = 2;
    gone.itemsAlreadyGone = 1;
    gone.stillLinkedBytes = 4096;
    const json withGone = gone;
    // Eight members plus itemsAlreadyGone and stillLinkedBytes, now that both are nonzero.
    EXPECT_EQ(withGone.size(), 10u);
    EXPECT_EQ(withGone["itemsAlreadyGone"], 1);
    EXPECT_EQ(withGone["stillLinkedBytes"], 4096);
    EXPECT_EQ(withGone.get<CleanReport>(), gone);

    json nullSession = empty;
    nullSession["quarantineSessionID"] = nullptr;
    // A null session reads back as absent.
    EXPECT_EQ(nullSession.get<CleanReport>(), CleanReport{});
    json missing = empty;
    missing.erase("failures");
    // failures is required, and each failure needs both its itemID and its message.
    EXPECT_NE(decodingError<CleanReport>(missing.dump()), "");
    json badFailure = empty;
    badFailure["failures"] = json::parse(R"([{"itemID":"/a"}])");
    EXPECT_NE(decodingError<CleanReport>(badFailure.dump()), "");
}

TEST(Models, StrictHelpersRejectLenientConversions) {
    using namespace vz::Json;
    // Values at the edges: a whole-valued float, a bool, one past the int64 maximum, the int64
    // minimum, one past the int32 maximum, null, and a list mixing a string with a number.
    const json j =
        json::parse(R"({"f":1.0,"b":true,"i":7,"big":9223372036854775808,"neg":-9223372036854775808,
                                   "s":"x","n":null,"i32":2147483648,"list":["a",1]})");
    // int64 accepts only integers that fit: it rejects 1.0, true and 2^63 but takes the int64
    // minimum.
    EXPECT_THROW(int64(j, "f"), json::exception);
    EXPECT_THROW(int64(j, "b"), json::exception);
    EXPECT_THROW(int64(j, "big"), json::exception);
    EXPECT_EQ(int64(j, "neg"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(int64(j, "i"), 7);
    // int32 rejects 2^31, one past its range, and boolean rejects an integer.
    EXPECT_THROW(int32(j, "i32"), json::exception);
    EXPECT_THROW(boolean(j, "i"), json::exception);
    EXPECT_THROW(string(j, "n"), json::exception);
    EXPECT_THROW(string(j, "missing"), json::exception);
    // optionalString treats null and a missing member alike as absent, yet still rejects a value
    // of the wrong type.
    EXPECT_EQ(optionalString(j, "n"), std::nullopt);
    EXPECT_EQ(optionalString(j, "missing"), std::nullopt);
    EXPECT_THROW(optionalString(j, "i"), json::exception);
    // number also accepts an integer and reads it as a double.
    EXPECT_DOUBLE_EQ(number(j, "i"), 7.0);
    // stringList rejects a list that holds any element other than a string.
    EXPECT_THROW(stringList(j, "list"), json::exception);
    EXPECT_THROW(member(json::array(), "x"), json::exception);
    try {
        // fail throws a json::exception whose message is exactly the text given.
        fail("Plain sentence.");
    } catch (const json::exception& e) {
        EXPECT_STREQ(e.what(), "Plain sentence.");
    }
}
