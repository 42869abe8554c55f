/*
 * Tests three storage layers against a temporary home. Paths derives every location of the app
 * from a normalised home folder and creates or migrates the support folders. AtomicFile replaces
 * files whole, with set permissions, readable error sentences and recursive folder creation.
 * JSONStore writes sorted, indented JSON and loads typed records, giving nothing back for anything
 * else. The local helpers use lstat, so a symbolic link is judged as itself and never by what it
 * points to, which the legacy-link cases depend on.
 */
#include "Support/TestHome.hpp"
#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Core/JSONStore.hpp"
#include "VoradezEdad/Core/Models.hpp"
#include "VoradezEdad/Core/Paths.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

using namespace vz;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// True even for a dangling link, because lstat does not follow it.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// False for a link to a folder, since only the link itself is examined.
bool isFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The names in a folder, hidden ones included.
std::vector<std::string> names(const std::string& folder) {
    std::vector<std::string> out;
    // The iterator lists hidden names but never "." or "..". Sorting makes the result comparable
    // to a literal list.
    for (const auto& entry : fs::directory_iterator(folder)) {
        out.push_back(entry.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

// ---- Paths --------------------------------------------------------------------------------------------

TEST(Paths, EveryLocationDerivesFromTheHomeFolder) {
    // A home given as a plain string is enough, so every location is checked as text alone.
    const Paths p("/Users/a");
    struct Case {
        std::string actual;
        const char* expected;
    };
    const Case cases[] = {
        {p.home, "/Users/a"},
        {p.library(), "/Users/a/Library"},
        {p.lib("Caches"), "/Users/a/Library/Caches"},
        {p.lib("Containers/com.x/Data"), "/Users/a/Library/Containers/com.x/Data"},
        {p.supportDir(), "/Users/a/Library/Application Support/ztv Kelvara"},
        {p.support("persistence-baseline.json"),
         "/Users/a/Library/Application Support/ztv Kelvara/persistence-baseline.json"},
        {p.quarantineDir(), "/Users/a/Library/Application Support/ztv Kelvara/Quarantine"},
        {p.configFile(), "/Users/a/Library/Application Support/ztv Kelvara/config.json"},
        {p.rulesFile(), "/Users/a/Library/Application Support/ztv Kelvara/rules.json"},
        {p.lockFile(), "/Users/a/Library/Application Support/ztv Kelvara/agent.lock"},
        {p.auditFile(), "/Users/a/Library/Application Support/ztv Kelvara/audit.jsonl"},
        {p.logDir(), "/Users/a/Library/Logs/ztv Kelvara"},
        {p.agentLogFile(), "/Users/a/Library/Logs/ztv Kelvara/agent.log"},
        {p.launchAgentPlist(), "/Users/a/Library/LaunchAgents/com.ztv.kelvara.agent.plist"},
        {p.trashDir(), "/Users/a/.Trash"},
        {p.legacySupportDir(), "/Users/a/Library/Application Support/Morvantle"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.actual, c.expected);
    }
    // The support folder, launch-agent file and agent label above all come from these names.
    EXPECT_STREQ(AppInfo::name, "ztv Kelvara");
    EXPECT_STREQ(AppInfo::bundleID, "com.ztv.kelvara");
    EXPECT_STREQ(AppInfo::agentLabel, "com.ztv.kelvara.agent");
}

// Trailing slashes, ".", "..", doubled slashes and ".." above the root all reduce to the same
// home. Equal homes also give equal derived files.
TEST(Paths, HomeIsStandardisedWhenMade) {
    const Paths clean("/Users/a");
    for (const char* spelling :
         {"/Users/a/", "/Users/./a", "/Users/b/../a", "//Users//a//", "/Users/a/.", "/../Users/a"}) {
        const Paths p(spelling);
        EXPECT_EQ(p, clean) << spelling;
        EXPECT_EQ(p.configFile(), clean.configFile()) << spelling;
    }
    // At the root no doubled slash appears: the Library is "/Library", not "//Library".
    EXPECT_EQ(Paths("/").home, "/");
    EXPECT_EQ(Paths("/").library(), "/Library");
    EXPECT_EQ(Paths("/").trashDir(), "/.Trash");
    // A relative home is made absolute. Only the leading slash is checked because the result
    // depends on the working folder.
    EXPECT_EQ(Paths("relative").home.front(), '/');
}

// HOME is saved first and restored only if it was set, since unsetting it again would change
// nothing.
TEST(Paths, CurrentUserComesFromHomeVariable) {
    const char* saved = std::getenv("HOME");
    const std::string restore = saved ? saved : "";
    ::setenv("HOME", "/tmp/somebody/", 1);
    // The trailing slash in the variable is normalised away.
    EXPECT_EQ(Paths::forCurrentUser().home, "/tmp/somebody");
    // Without the variable the password database answers; its entry is some absolute folder.
    ::unsetenv("HOME");
    const Paths fromDatabase = Paths::forCurrentUser();
    if (saved) {
        ::setenv("HOME", restore.c_str(), 1);
    }
    EXPECT_EQ(fromDatabase.home.front(), '/');
}

// Only the quarantine and log folders are made. LaunchAgents stays absent, and a second call over
// existing folders must not throw.
TEST(Paths, EnsureSupportDirsMakesQuarantineAndLogFolders) {
    test::TestHome home;
    const Paths& p = home.paths();
    p.ensureSupportDirs();
    EXPECT_TRUE(isFolder(p.quarantineDir()));
    EXPECT_TRUE(isFolder(p.logDir()));
    EXPECT_FALSE(exists(p.lib("LaunchAgents")));
    // Existing folders are no failure.
    EXPECT_NO_THROW(p.ensureSupportDirs());
}

// The quarantine folder still exists after the failure, so it is made before the log folder. The
// error must name the log folder's path.
TEST(Paths, EnsureSupportDirsNamesTheFolderItCannotMake) {
    test::TestHome home;
    // A file where the log folder should be: mkdir -p fails whoever runs the test (also root).
    home.fileWithText("Library/Logs/ztv Kelvara", "not a folder");
    try {
        home.paths().ensureSupportDirs();
        FAIL() << "expected an error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find(home.paths().logDir()), std::string::npos) << e.what();
    }
    EXPECT_TRUE(isFolder(home.paths().quarantineDir()));
}

// Four cases. First, the old folder alone moves whole during ensureSupportDirs, with its contents
// arriving at the new paths. Second, when both exist nothing moves or merges, and the new folder
// keeps only its own file. Third, when neither exists nothing is made. Fourth, a link in the old
// folder's place is left alone.
TEST(Paths, LegacyFolderMovesOnlyWhenTheNewOneIsMissing) {
    {
        test::TestHome home;
        const Paths& p = home.paths();
        home.fileWithText("Library/Application Support/Morvantle/config.json", "{}");
        home.fileWithText("Library/Application Support/Morvantle/Quarantine/s1/manifest.json", "[]");
        p.ensureSupportDirs();
        EXPECT_FALSE(exists(p.legacySupportDir()));
        EXPECT_EQ(*AtomicFile::read(p.configFile()), "{}");
        EXPECT_EQ(*AtomicFile::read(p.quarantineDir() + "/s1/manifest.json"), "[]");
    }
    {
        test::TestHome home;
        const Paths& p = home.paths();
        home.fileWithText("Library/Application Support/Morvantle/config.json", "old");
        home.fileWithText("Library/Application Support/ztv Kelvara/config.json", "new");
        p.migrateLegacySupportDir();
        EXPECT_EQ(*AtomicFile::read(p.legacySupportDir() + "/config.json"), "old");
        EXPECT_EQ(*AtomicFile::read(p.configFile()), "new");
        EXPECT_EQ(names(p.supportDir()), std::vector<std::string>{"config.json"});
    }
    {
        test::TestHome home;
        const Paths& p = home.paths();
        // Not even the Library folder is created when there is nothing to migrate.
        p.migrateLegacySupportDir(); // neither exists: nothing is made
        EXPECT_FALSE(exists(p.library()));
    }
    {
        // Only a folder moves: a link in the old folder's place (dangling or not) would put a link on the
        // road to every store, so it stays where it is and the support folder is made afresh.
        test::TestHome home;
        const Paths& p = home.paths();
        home.folder("elsewhere");
        // Both a dangling link and a link to a real folder are tried.
        for (const std::string& target : {std::string("/nonexistent-target"), home.path("elsewhere")}) {
            home.symlink("Library/Application Support/Morvantle", target);
            p.migrateLegacySupportDir();
            EXPECT_FALSE(fs::is_symlink(p.supportDir())) << target;
            EXPECT_TRUE(fs::is_symlink(p.legacySupportDir())) << target;
            // The link is removed so that the next iteration can create its own in the same place.
            fs::remove(p.legacySupportDir());
        }
    }
}

// ---- AtomicFile ---------------------------------------------------------------------------------------

TEST(AtomicFile, WriteReplacesTheWholeFileAndLeavesNoTemporary) {
    // A long version followed by a shorter one proves the old bytes are not left behind. The
    // folder then holds only the file, so no temporary remains.
    test::TestHome home;
    const std::string folder = home.folder("store");
    const std::string file = folder + "/data.json";
    AtomicFile::write(file, "first version, rather long");
    EXPECT_EQ(*AtomicFile::read(file), "first version, rather long");
    AtomicFile::write(file, "second");
    EXPECT_EQ(*AtomicFile::read(file), "second");
    AtomicFile::write(file, "");
    EXPECT_EQ(*AtomicFile::read(file), "");
    EXPECT_EQ(names(folder), std::vector<std::string>{"data.json"});
    // A store is its user's alone unless its writer asks for more.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // A 250-character name sits close to the usual 255-byte limit for one name, and the write must
    // still succeed.
    const std::string longName = folder + "/" + std::string(250, 'n');
    AtomicFile::write(longName, "long");
    EXPECT_EQ(*AtomicFile::read(longName), "long");
    fs::remove(longName);
    // The optional mode widens the default owner-only permissions to add group and others read.
    AtomicFile::write(folder + "/shared", "x", 0644);
    EXPECT_EQ(fs::status(folder + "/shared").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
}

TEST(AtomicFile, FailuresThrowReadableSentencesAndKeepTheOldFile) {
    test::TestHome home;
    const std::string folder = home.folder("store");
    // No folder: nothing is made.
    try {
        AtomicFile::write(home.path("missing/data.json"), "x");
        FAIL();
    } catch (const Error& e) {
        // The message wraps the path in curly quotes and ends with the system's error text and a
        // full stop.
        EXPECT_EQ(std::string(e.what()), "Couldn\u2019t save \u201c" + home.path("missing/data.json") +
                                             "\u201d: No such file or directory.");
    }
    // A missing parent folder is never created by a write.
    EXPECT_FALSE(exists(home.path("missing")));
    // A folder in the file's place: the rename fails, the folder stays, the temporary is gone.
    home.folder("store/taken/inner");
    // The failure must leave the folder in the target's place untouched and clean away the
    // temporary.
    EXPECT_THROW(AtomicFile::write(folder + "/taken", "x"), Error);
    EXPECT_TRUE(isFolder(folder + "/taken/inner"));
    EXPECT_EQ(names(folder), std::vector<std::string>{"taken"});
}

TEST(AtomicFile, ReadAndMakeDirectories) {
    test::TestHome home;
    // A missing path and a folder both read as absent rather than throwing.
    EXPECT_EQ(AtomicFile::read(home.path("nothing")), std::nullopt);
    EXPECT_EQ(AtomicFile::read(home.folder("dir")), std::nullopt);
    // 300000 bytes checks that a large file is read in full.
    const std::string big(300000, 'z');
    home.fileWithText("big", big);
    EXPECT_EQ(*AtomicFile::read(home.path("big")), big);

    // This creates folders like mkdir -p. It accepts a path already present, even with a trailing
    // slash, and follows a link to a folder partway along the path.
    AtomicFile::makeDirectories(home.path("a/b/c"));
    EXPECT_TRUE(isFolder(home.path("a/b/c")));
    AtomicFile::makeDirectories(home.path("a/b/c/")); // already there
    home.symlink("link", home.path("a"));
    AtomicFile::makeDirectories(home.path("link/b/d")); // through a link to a folder
    EXPECT_TRUE(isFolder(home.path("a/b/d")));
    home.fileWithText("plain", "x");
    // A plain file partway along the path fails, and the message names the full requested path.
    try {
        AtomicFile::makeDirectories(home.path("plain/sub"));
        FAIL();
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find(home.path("plain/sub")), std::string::npos);
    }
    // A path that is itself a plain file is also an error, not an already-existing folder.
    EXPECT_THROW(AtomicFile::makeDirectories(home.path("plain")), Error);
}

// ---- JSONStore ----------------------------------------------------------------------------------------

TEST(JSONStore, SaveMakesFoldersAndWritesSortedPrettyJson) {
    test::TestHome home;
    const std::string file = home.path("deep/er/record.json");
    // Missing parent folders are made. Keys come out sorted at every depth with a four-space
    // indent, and there is no trailing newline.
    JSONStore::saveJson(json{{"zeta", 1}, {"alpha", json{{"b", true}, {"a", nullptr}}}}, file);
    EXPECT_EQ(*AtomicFile::read(file),
              "{\n    \"alpha\": {\n        \"a\": null,\n        \"b\": true\n    },\n"
              "    \"zeta\": 1\n}");
    // encode yields the same text as saveJson without touching the disk.
    EXPECT_EQ(JSONStore::encode(json{{"b", 1}, {"a", 2}}), "{\n    \"a\": 2,\n    \"b\": 1\n}");
    // Saving over an existing file replaces it whole.
    JSONStore::saveJson(json{{"x", 1}}, file);
    EXPECT_EQ(JSONStore::loadJson(file), json({{"x", 1}}));
}

// When the folder cannot be made, the file standing in the way keeps its contents.
TEST(JSONStore, SaveFailsWithoutWritingWhenTheFolderCannotBeMade) {
    test::TestHome home;
    home.fileWithText("blocker", "x");
    EXPECT_THROW(JSONStore::saveJson(json::object(), home.path("blocker/sub/file.json")), Error);
    EXPECT_EQ(*AtomicFile::read(home.path("blocker")), "x");
    // A string that is not valid UTF-8 cannot be encoded, so saving throws and no file is created.
    EXPECT_THROW(JSONStore::saveJson(json("\xFF"), home.path("bad.json")), Error);
    EXPECT_FALSE(exists(home.path("bad.json")));
}

// load gives nothing for empty text, a non-object, broken or truncated JSON, and valid JSON with
// the wrong fields, as well as for a missing path or a folder.
TEST(JSONStore, LoadGivesAbsentForAnythingButTheRecord) {
    test::TestHome home;
    struct Case {
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {"empty", ""},
        {"null", "null"},
        {"array", "[1,2]"},
        {"text", "\"x\""},
        {"garbage", "{not json"},
        {"truncated", "{\"freedBytes\": 1"},
        {"other shape", "{\"a\": 1}"},
    };
    for (const auto& c : cases) {
        const std::string file = home.fileWithText(c.name, c.text);
        EXPECT_EQ(JSONStore::load<CleanReport>(file), std::nullopt) << c.name;
    }
    EXPECT_EQ(JSONStore::load<CleanReport>(home.path("missing")), std::nullopt);
    EXPECT_EQ(JSONStore::load<CleanReport>(home.folder("folder")), std::nullopt);
    // loadJson, unlike load, gives back any valid JSON as it stands, including a bare null.
    EXPECT_EQ(JSONStore::loadJson(home.path("null")), json(nullptr));
}

// A 750-millisecond fraction is dropped on save, so the loaded date equals its whole-second form.
// Every other field must survive unchanged.
TEST(JSONStore, RecordsRoundTripAndDatesKeepWholeSeconds) {
    test::TestHome home;
    const std::string file = home.paths().support("item.json");
    const Date when = test::fixedNow() + std::chrono::milliseconds{750};
    const ScanItem item(std::nullopt, ItemTarget::evict("/Users/a/x"), 9, CleanCategory::cloudLocalCopies,
                        Risk::review, "Stored in the cloud.", when);
    JSONStore::save(item, file);
    const auto loaded = JSONStore::load<ScanItem>(file);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->lastUsed, wholeSeconds(when));
    ScanItem expected = item;
    expected.lastUsed = wholeSeconds(when);
    EXPECT_EQ(*loaded, expected);
}
