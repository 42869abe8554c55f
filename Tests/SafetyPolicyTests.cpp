/*
 * Tests SafetyPolicy, which judges a path for removal as allowed, needs admin, a synced cloud
 * folder or blocked with a reason. It also tests normalize, and judge, which also returns the
 * target object the verdict is about. check gives the same verdict. A LinkResolver, and optionally
 * FolderLooks, can be passed so many paths share one resolution of their folders; those verdicts
 * must equal verdicts on each path alone. The writable test that decides between allowed and needs
 * admin outside the home is replaced through a seam, and the cases build real links in a test home
 * to show that links are judged by where they lead.
 */
#include "VoradezEdad/Core/SafetyPolicy.hpp"

#include "Support/TestHome.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <string>

using vz::Paths;
using vz::SafetyPolicy;
using Verdict = SafetyPolicy::Verdict;

namespace {

// Turns a verdict into one string so table cases can compare text; any alternative not named above
// counts as needsAdmin.
std::string describe(const Verdict& v) {
    if (auto b = v.as<Verdict::Blocked>()) {
        return "blocked: " + b->reason;
    }
    if (auto c = v.as<Verdict::SyncedCloud>()) {
        return "cloud: " + c->provider;
    }
    return v.is<Verdict::Allowed>() ? "allowed" : "needsAdmin";
}

// The writable tests passed through the seam keep verdicts on system folders from depending on the
// permissions of the machine running the tests.
bool alwaysWritable(const std::string&) {
    return true;
}
bool neverWritable(const std::string&) {
    return false;
}

// The seam is installed in the constructor and reset to nullptr in the destructor, so one test's
// choice does not carry into the next. The nested scope in the Applications test relies on this
// order.
struct WritableSeam {
    explicit WritableSeam(SafetyPolicy::WritableTest test) { SafetyPolicy::setWritableTestForTesting(test); }
    ~WritableSeam() { SafetyPolicy::setWritableTestForTesting(nullptr); }
};

} // namespace

TEST(SafetyPolicy, VerdictsForATableOfPaths) {
    const SafetyPolicy policy(Paths("/Users/u"), {"~/Projects/keep"});
    struct Case {
        const char* path;
        const char* expected;
    };
    // Taken together, these cases show the rules. Trailing "/", "." and ".." are resolved before
    // judging. Matching is by whole path components, so Library/Mai and .sshkeys are allowed.
    // Protecting .config covers that folder only, not what is inside it. A folder that holds a
    // protected entry (Projects) is blocked too, while keeper is not. A name starting with
    // .kelvara-aside- blocks itself and everything inside it.
    const Case cases[] = {
        {"/Users/u/Library/Caches/com.example.app", "allowed"},
        {"~/Library/Caches/com.example.app", "allowed"},
        {"/Users/u/Library/Caches", "blocked: Top-level folder"},
        {"/Users/u/Library/Caches/", "blocked: Top-level folder"},
        {"/Users/u/Library/./Caches/../Caches", "blocked: Top-level folder"},
        {"/Users/u", "blocked: Top-level folder"},
        {"~", "blocked: Top-level folder"},
        {"/Users/u/.Trash", "blocked: Top-level folder"},
        {"Library/Caches/x", "blocked: Not an absolute path"},
        {"", "blocked: Not an absolute path"},
        {"/Users/u/Library/Mail/V10/x.emlx", "blocked: Protected personal data"},
        {"/Users/u/.config", "blocked: Protected personal data"},
        {"/Users/u/.config/other", "allowed"},
        {"/Users/u/Library/Application Support/ztv Kelvara/config.json", "blocked: Protected personal data"},
        {"/Users/u/Library/LaunchAgents/com.ztv.kelvara.agent.plist", "blocked: Protected personal data"},
        {"/Users/u/.ssh", "blocked: Protected personal data"},
        {"/Users/u/.docker", "blocked: Protected personal data"},
        {"/Users/u/.sshkeys/id", "allowed"},
        {"/Users/u/Library/Mai", "allowed"},
        {"/Users/u/Projects", "blocked: Protected by your rules (/Users/u/Projects/keep)"},
        {"/Users/u/Projects/keep/build", "blocked: Protected by your rules (/Users/u/Projects/keep)"},
        {"/Users/u/Projects/keeper", "allowed"},
        {"/Users/u/Pictures/Photos Library.photoslibrary/originals/a.jpg", "blocked: Photos library"},
        {"/Users/u/Library/Mobile Documents/com~apple~CloudDocs/a.txt", "cloud: iCloud Drive"},
        {"/Users/u/Library/CloudStorage/GoogleDrive-me@x.com/f.txt", "cloud: GoogleDrive"},
        {"/usr/local/bin/tool", "blocked: System location"},
        {"/Volumes/Other/file", "blocked: System location"},
        {"/private/var/db/x", "blocked: System location"},
        {"/Library/Caches", "blocked: Outside allowed locations"},
        {"/Library/Caches/com.example", "needsAdmin"},
        {"/Library/Fonts/x.ttf", "blocked: Outside allowed locations"},
        {"/Applications", "blocked: Top-level folder"},
        {"/tmp", "blocked: Top-level folder"},
        {"/", "blocked: Top-level folder"},
        {"/Users/other/file", "blocked: Outside allowed locations"},
        {"/Users/u/Downloads/.kelvara-aside-12-0", "blocked: Taken aside by a removal in hand"},
        {"/Users/u/Library/Caches/.kelvara-aside-12-3/cache.db", "blocked: Taken aside by a removal in hand"},
        {"/Users/u/Library/Caches/x.kelvara-aside-12-3", "allowed"},
    };
    // With neverWritable, an item under /Library/Caches gets needsAdmin while /Library/Caches
    // itself stays blocked as outside.
    WritableSeam seam(&neverWritable);
    for (const auto& c : cases) {
        EXPECT_EQ(describe(policy.check(c.path)), c.expected) << c.path;
    }
}

TEST(SafetyPolicy, ApplicationsAreAllowedOnlyWhenTheUserCanWriteThem) {
    const SafetyPolicy policy(Paths("/Users/u"), {});
    {
        WritableSeam seam(&alwaysWritable);
        EXPECT_EQ(describe(policy.check("/Applications/Foo.app")), "allowed");
    }
    WritableSeam seam(&neverWritable);
    // The same app, once the user cannot write it, needs admin instead of being allowed.
    EXPECT_EQ(describe(policy.check("/Applications/Foo.app")), "needsAdmin");
}

TEST(SafetyPolicy, AnEmptyProtectedPathBlocksEverything) {
    // An empty entry blocks every path, inside the home or not, and the reason shows its empty
    // text.
    const SafetyPolicy policy(Paths("/Users/u"), {""});
    EXPECT_EQ(describe(policy.check("/Users/u/Library/Caches/x")), "blocked: Protected by your rules ()");
    EXPECT_EQ(describe(policy.check("/Library/Caches/x")), "blocked: Protected by your rules ()");
}

TEST(SafetyPolicy, NormalizeExpandsTildeAndDropsTrailingSlashes) {
    struct Case {
        const char* in;
        const char* out;
    };
    // "~" expands only at the start, so "/a/~" stays as it is. ".." above the root stays at "/".
    // Relative and empty paths are tidied but stay relative or empty.
    const Case cases[] = {
        {"~", "/Users/u"},
        {"~/Documents/", "/Users/u/Documents"},
        {"/a/b//c/./d/../e///", "/a/b/c/e"},
        {"/", "/"},
        {"/..", "/"},
        {"relative/./x/", "relative/x"},
        {"", ""},
        {"/Users/u/Documents", "/Users/u/Documents"},
        {"relative", "relative"},
        {"/a/~", "/a/~"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SafetyPolicy::normalize(c.in, "/Users/u"), c.out) << c.in;
        std::string storage;
        // The variant that writes into caller-supplied storage must give the same text as
        // normalize.
        EXPECT_EQ(SafetyPolicy::normalized(c.in, "/Users/u", storage), c.out) << c.in;
    }
}

TEST(SafetyPolicy, LinkedFoldersAreJudgedByWhereTheyLead) {
    vz::test::TestHome home;
    home.folder("Library/Caches/app");
    home.fileWithText(".ssh/id_rsa", "secret");
    home.folder("elsewhere-real");
    const std::string outside = home.root() + "/outside";
    std::filesystem::create_directories(outside);
    home.symlink("Library/Caches/out", outside);
    home.symlink("Library/Caches/inside", home.path("elsewhere-real"));
    home.symlink("link", home.path(".ssh"));
    // The link is made before Library/Mail exists, so it is resolved when judged, not when it is
    // made.
    home.symlink("mail", home.path("Library/Mail"));
    home.folder("Library/Mail");
    home.folder("Protected/keep");
    home.symlink("Library/Caches/keepLink", home.path("Protected/keep"));

    const SafetyPolicy policy(home.paths(), {"~/Protected/keep"});
    EXPECT_EQ(describe(policy.check(home.path("Library/Caches/out/file"))),
              "blocked: Symlinked folder leads outside your home folder");
    EXPECT_EQ(describe(policy.check(home.path("Library/Caches/inside/file"))), "allowed");
    // The link item itself is judged where it stands.
    EXPECT_EQ(describe(policy.check(home.path("Library/Caches/out"))), "allowed");
    EXPECT_EQ(describe(policy.check(home.path("link/id_rsa"))), "blocked: Protected personal data");
    EXPECT_EQ(describe(policy.check(home.path("mail/V10"))), "blocked: Protected personal data");
    EXPECT_EQ(describe(policy.check(home.path("Library/Caches/keepLink/x"))),
              "blocked: Protected by your rules (" + home.path("Protected/keep") + ")");
}

TEST(SafetyPolicy, OnlyAllowedAndNeedsAdminAreSafeForAutomation) {
    EXPECT_TRUE(Verdict::allowed().safeForAutomation());
    EXPECT_TRUE(Verdict::needsAdmin().safeForAutomation());
    EXPECT_FALSE(Verdict::syncedCloud("iCloud Drive").safeForAutomation());
    EXPECT_FALSE(Verdict::blocked("x").safeForAutomation());
}

// Links, a trailing "/" and ".." after a link: the verdict is on the object a removal would act on, and
// the target names that object (never through a final link).
TEST(SafetyPolicy, JudgesTheObjectARemovalWouldActOn) {
    vz::test::TestHome home;
    home.fileWithText(".ssh/id_rsa", "secret");
    home.fileWithText("Documents/report.txt", "report");
    home.folder("Library/Caches/app");
    home.symlink("Library/Caches/h", home.home());
    home.symlink("Library/Caches/app/lnk", home.path("Library"));
    home.symlink("homelink", home.home());
    const SafetyPolicy policy(home.paths(), {});
    struct Case {
        std::string path;
        std::string expected;
        std::string target;
    };
    const Case cases[] = {
        // The link itself, never what it leads to.
        {home.path("Library/Caches/h/"), "allowed", home.path("Library/Caches/h")},
        {home.path("Library/Caches/h"), "allowed", home.path("Library/Caches/h")},
        // ".." after a link leads to the real ~/.ssh, not to a folder inside the caches.
        {home.path("Library/Caches/app/lnk/../.ssh"), "blocked: Protected personal data", home.path(".ssh")},
        // The top-level rule sees through a link to the home folder.
        {home.path("homelink/Documents"), "blocked: Top-level folder", home.path("Documents")},
        {home.path("homelink/Documents/report.txt"), "allowed", home.path("Documents/report.txt")},
        {home.path("homelink/.ssh/id_rsa"), "blocked: Protected personal data", home.path(".ssh/id_rsa")},
        {home.path("Library/Caches/h/Library/Caches"), "blocked: Top-level folder",
         home.path("Library/Caches")},
        {home.path("Library/Caches/app/.."), "blocked: Top-level folder", home.path("Library/Caches")},
    };
    for (const Case& c : cases) {
        const auto judged = policy.judge(c.path);
        EXPECT_EQ(describe(judged.verdict), c.expected) << c.path;
        EXPECT_EQ(judged.target, c.target) << c.path;
        EXPECT_EQ(policy.check(c.path), judged.verdict) << c.path;
    }
}

// A clean judges all its items with one resolver, each folder resolved once: every verdict and target is
// the one a policy gives the path alone, whatever was judged before it, links and ".." included.
TEST(SafetyPolicy, ManyPathsJudgedWithOneResolverGetTheVerdictsOfPathsJudgedAlone) {
    vz::test::TestHome home;
    home.fileWithText("Library/Caches/app/data", "d");
    home.fileWithText(".ssh/id_rsa", "secret");
    home.fileWithText("Music/song.mp3", "m");
    const std::string outside = home.root() + "/outside";
    std::filesystem::create_directories(outside + "/deep");
    std::filesystem::create_directories(outside + "/Movies");
    home.symlink("Library/Caches/out", outside);
    home.symlink("Library/Caches/toSsh", home.path(".ssh"));
    // Category roots with a link in their place: one leading out of the home, one onto personal data.
    home.symlink("Movies", outside + "/Movies");
    home.symlink("Library/Logs", home.path(".ssh"));
    const SafetyPolicy policy(home.paths(), {});
    struct Case {
        std::string path;
        std::string expected;
        std::string target;
    };
    const std::string leadsOut = "blocked: Symlinked folder leads outside your home folder";
    // Each folder is first met as a real one, then again behind a link or a "..".
    const Case cases[] = {
        {home.path("Library/Caches/app/data"), "allowed", home.path("Library/Caches/app/data")},
        {home.path("Library/Caches/out/deep"), leadsOut, outside + "/deep"},
        {home.path("Library/Caches/out"), "allowed", home.path("Library/Caches/out")},
        {home.path("Library/Caches/toSsh/id_rsa"), "blocked: Protected personal data",
         home.path(".ssh/id_rsa")},
        {home.path("Music/song.mp3"), "allowed", home.path("Music/song.mp3")},
        {home.path("Movies/film.mov"), leadsOut, outside + "/Movies/film.mov"},
        {home.path("Movies"), "blocked: Top-level folder", home.path("Movies")},
        {home.path("Library/Logs/app.log"), "blocked: Protected personal data", home.path(".ssh/app.log")},
        {home.path("Library/Caches/app/../toSsh/id_rsa"), "blocked: Protected personal data",
         home.path(".ssh/id_rsa")},
        {home.path("Library/Caches/app/.."), "blocked: Top-level folder", home.path("Library/Caches")},
        {home.path("Library/Caches/out/../outside/deep"), "blocked: Outside allowed locations",
         outside + "/deep"},
        {outside + "/deep/file", "blocked: Outside allowed locations", outside + "/deep/file"},
        {"/usr/local/bin/tool", "blocked: System location", "/usr/local/bin/tool"},
        {"/Library/Caches/com.example", "needsAdmin", "/Library/Caches/com.example"},
        {home.path("Library/Caches/app/data"), "allowed", home.path("Library/Caches/app/data")},
    };
    vz::LinkResolver links;
    for (int pass = 0; pass < 2; ++pass) {
        for (const Case& c : cases) {
            const auto judged = policy.judge(c.path, links);
            EXPECT_EQ(describe(judged.verdict), c.expected) << c.path << ", pass " << pass;
            EXPECT_EQ(judged.target, c.target) << c.path << ", pass " << pass;
            EXPECT_EQ(judged, policy.judge(c.path)) << c.path << ", pass " << pass;
            EXPECT_EQ(policy.check(c.path, links), judged.verdict) << c.path << ", pass " << pass;
        }
    }
}

TEST(SafetyPolicy, AHomeOfSlashOrNoFolderBlocksEverything) {
    // Paths makes every home absolute; these all come out as "/".
    for (const char* homeFolder : {"/", "//", "/..", "/./"}) {
        // Each of these spellings becomes "/", a home that cannot be used, so every path is
        // blocked with the same reason.
        const SafetyPolicy policy(Paths(homeFolder), {});
        for (const char* path : {"/etc/passwd", "/Library/Caches/x", "/Applications/A.app", "/tmp/x/y"}) {
            EXPECT_EQ(describe(policy.check(path)),
                      std::string("blocked: ") + SafetyPolicy::unusableHomeReason)
                << "home " << homeFolder << ", " << path;
        }
    }
}

// A protected folder is known by which folder it is: whatever spelling, link or letter case the entry or
// the item take, the item is blocked when it is the folder, lies in it or holds it, with the entry's text
// as the reason. An entry that names no place (relative, "$HOME/…") blocks everything. Another letter
// case on a case-insensitive volume is emulated here, where names are case-sensitive, by a link of that
// spelling: both lead the system to the one folder.
TEST(SafetyPolicy, AProtectedFolderIsKnownByIdentityWhateverSpellingOrLinkLeadsToIt) {
    vz::test::TestHome home;
    const std::string keep = home.folder("Library/Caches/com.keep");
    home.fileWithText("Library/Caches/com.keep/data", "kept");
    home.folder("Library/Caches/com.holder/inner");
    home.folder("Library/Caches/com.other");
    home.symlink("Documents/keep-alias", keep);
    home.symlink("Documents/inner-alias", home.path("Library/Caches/com.holder/inner"));
    home.symlink("Library/Caches/COM.KEEP", keep);
    const std::string homeLink = home.root() + "/home-link";
    std::filesystem::create_symlink(home.home(), homeLink);
    struct Case {
        const char* label;
        std::string entry;
        bool homeThroughLink; // the policy's home folder is a link to the real one
        const char* item;     // in the home folder, as the policy's home spells it
        bool blocked;
    };
    const Case cases[] = {
        {"the home through a link, the entry the real path", keep, true, "Library/Caches/com.keep", true},
        {"the same, an item inside", keep, true, "Library/Caches/com.keep/data", true},
        {"the same, a folder holding it", home.path("Library/Caches/com.holder/inner"), true,
         "Library/Caches/com.holder", true},
        {"a link the user made to it", "~/Documents/keep-alias", false, "Library/Caches/com.keep", true},
        {"the same, an item inside", "~/Documents/keep-alias", false, "Library/Caches/com.keep/data", true},
        {"a link to a folder the item holds", "~/Documents/inner-alias", false, "Library/Caches/com.holder",
         true},
        {"another letter case", "~/Library/Caches/COM.KEEP", false, "Library/Caches/com.keep", true},
        {"the item through the other case", "~/Library/Caches/com.keep", false,
         "Library/Caches/COM.KEEP/data", true},
        {"a folder not yet there, by its text", "~/Library/Caches/com.later", false,
         "Library/Caches/com.later/x", true},
        {"another folder", "~/Documents/keep-alias", false, "Library/Caches/com.other", false},
        {"another folder, the home through a link", keep, true, "Library/Caches/com.other", false},
        {"a relative entry", "Library/Caches/com.keep", false, "Library/Caches/com.other", true},
        {"an entry with a variable", "$HOME/Library/Caches/com.keep", false, "Library/Caches/com.other",
         true},
    };
    for (const Case& c : cases) {
        const std::string policyHome = c.homeThroughLink ? homeLink : home.home();
        const SafetyPolicy policy(Paths(policyHome), {c.entry});
        const std::string item = policyHome + "/" + c.item;
        // The expected reason is the entry's text after normalize against the policy's home, never
        // the path it resolves to.
        const std::string expected = c.blocked ? "blocked: Protected by your rules (" +
                                                     SafetyPolicy::normalize(c.entry, policyHome) + ")"
                                               : "allowed";
        EXPECT_EQ(describe(policy.check(item)), expected) << c.label;
        // A clean's judgement, its folders looked at once for many items, is the same.
        vz::LinkResolver links;
        vz::FolderLooks folders;
        // A shared LinkResolver and FolderLooks must reach the same verdict as a check with
        // nothing shared.
        EXPECT_EQ(describe(policy.check(item, links, folders)), expected) << c.label;
    }
}
