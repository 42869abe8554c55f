/*
 * Checks the FS helpers and the Volumes mount-table parser, using real files, folders and symbolic
 * links made inside a TestHome scratch folder. Each test builds a small tree through the fixture
 * and sets dates with TestHome::setDates where they matter. It then compares each FS query with
 * expected values, often from a table of cases tagged with SCOPED_TRACE. The mount tests parse a
 * table passed in as text, so they do not depend on how the machine itself is mounted.
 */
#include "VoradezEdad/Core/FS.hpp"

#include "Support/TestHome.hpp"
#include "VoradezEdad/Platform/Volumes.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using vz::Date;
using vz::test::fixedNow;
using vz::test::TestHome;
namespace FS = vz::FS;

namespace {

// Takes the vector by value and sorts that copy, so comparisons do not depend on the order the
// file system lists a folder in.
std::vector<std::string> sorted(std::vector<std::string> items) {
    std::sort(items.begin(), items.end());
    return items;
}

} // namespace

TEST(FS, ExistenceAndKindNeverFollowTheLastLink) {
    TestHome home;
    const std::string file = home.file("f.txt", 10);
    const std::string folder = home.folder("d");
    home.symlink("linkToFolder", folder);
    home.symlink("dangling", home.path("nothing-here"));
    struct Case {
        std::string path;
        bool exists, reachable, directory, symlink, regular;
    };
    // Columns are exists, reachable, directory, symlink and regular. A dangling link still exists
    // and is a symlink, because the link itself is examined, not its target. The over-long name is
    // not known to exist, yet counts as reachable because the error does not prove absence. The
    // empty path is false everywhere.
    const Case cases[] = {
        {file, true, true, false, false, true},
        {folder, true, true, true, false, false},
        {home.path("linkToFolder"), true, true, false, true, false},
        {home.path("dangling"), true, true, false, true, false},
        {home.path("missing"), false, false, false, false, false},
        {file + "/below-a-file", false, false, false, false, false},          // ENOTDIR
        {home.path(std::string(300, 'n')), false, true, false, false, false}, // ENAMETOOLONG: cannot tell
        {"", false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FS::exists(c.path), c.exists);
        EXPECT_EQ(FS::isReachable(c.path), c.reachable);
        EXPECT_EQ(FS::isDirectory(c.path), c.directory);
        EXPECT_EQ(FS::isSymlink(c.path), c.symlink);
        EXPECT_EQ(FS::isRegularFile(c.path), c.regular);
    }
}

TEST(FS, ChildrenLeaveOutFinderFilesAndNeverFollowLinks) {
    TestHome home;
    const std::string folder = home.folder("d");
    home.file("d/.DS_Store", 1);
    home.file("d/.localized", 1);
    home.file("d/.hidden", 1);
    home.folder("d/sub");
    home.symlink("link", folder);
    // .DS_Store and .localized are dropped, but other dot files such as .hidden are kept; each
    // result is the folder path joined with the entry name.
    EXPECT_EQ(sorted(FS::children(folder)), (std::vector<std::string>{folder + "/.hidden", folder + "/sub"}));
    // A trailing slash on the folder must give the same paths, with no doubled slash.
    EXPECT_EQ(sorted(FS::children(folder + "/")), sorted(FS::children(folder)));
    // A link to a folder, a regular file and a missing path all list nothing.
    EXPECT_TRUE(FS::children(home.path("link")).empty());
    EXPECT_TRUE(FS::children(home.path("d/.hidden")).empty());
    EXPECT_TRUE(FS::children(home.path("missing")).empty());
    EXPECT_EQ(sorted(FS::childNames(folder)), (std::vector<std::string>{".hidden", "sub"}));
    EXPECT_TRUE(FS::childNames(home.path("link")).empty());
}

// A listing holds what children lists, and looks at each entry from its folder: a link is looked at
// itself, and an entry gone since the listing cannot be looked at.
TEST(FS, AListingLooksAtEachEntryItselfAndNotAtOneGoneSince) {
    TestHome home;
    const std::string folder = home.folder("d");
    home.file("d/.DS_Store", 1);
    home.file("d/file", 5000);
    home.file("d/gone", 1);
    home.symlink("d/link", home.file("target", 1));
    // The listing is taken before "gone" is removed, so its paths still hold that entry and only
    // look can tell it has vanished.
    FS::Listing listing(folder);
    EXPECT_EQ(sorted(listing.paths()), sorted(FS::children(folder)));
    std::filesystem::remove(home.path("d/gone"));
    for (std::size_t i = 0; i < listing.paths().size(); ++i) {
        const std::string name = FS::lastComponent(listing.paths()[i]);
        struct stat own {};
        // look fills own for entry i. Matching the inode from lstat, and a link mode for "link",
        // shows the entry is examined without following it.
        const bool looked = listing.look(i, own);
        EXPECT_EQ(looked, name != "gone") << name;
        if (looked) {
            struct stat expected {};
            ASSERT_EQ(::lstat(listing.paths()[i].c_str(), &expected), 0) << name;
            EXPECT_EQ(own.st_ino, expected.st_ino) << name;
            EXPECT_EQ(S_ISLNK(own.st_mode), name == "link") << name;
        }
    }
    // A missing folder gives an empty listing rather than an error.
    EXPECT_TRUE(FS::Listing(home.path("missing")).paths().empty());
}

TEST(FS, AllocatedSizeCountsBlocksOnDiskAndNoLinks) {
    TestHome home;
    // The file must report 64 MiB logically but take under 1 MiB on disk, so the two sizes really
    // differ.
    const std::string sparse = home.file("tree/sparse.bin", 64 << 20, true);
    const std::string dense = home.file("tree/dense.bin", 300000);
    home.file("big/inside.bin", 2 << 20);
    const std::string linkToBig = home.symlink("tree/linkToBig", home.path("big"));
    const std::string linkToFile = home.symlink("tree/linkToDense", dense);
    home.folder("tree/empty");
    // The hard link gives dense.bin a second path inside tree.
    ASSERT_EQ(::link(dense.c_str(), home.path("tree/hardlink.bin").c_str()), 0);

    EXPECT_EQ(FS::logicalSize(sparse), 64 << 20);
    EXPECT_LT(FS::allocatedSize(sparse), 1 << 20);
    EXPECT_GE(FS::allocatedSize(dense), 300000);
    EXPECT_EQ(FS::logicalSize(dense), 300000);
    // Links count as zero for both sizes, whether they point at a folder or a file.
    EXPECT_EQ(FS::allocatedSize(linkToBig), 0);
    EXPECT_EQ(FS::allocatedSize(linkToFile), 0);
    EXPECT_EQ(FS::logicalSize(linkToFile), 0);
    EXPECT_EQ(FS::allocatedSize(home.path("tree/empty")), 0);
    EXPECT_EQ(FS::allocatedSize(home.path("missing")), 0);
    // The link to the big folder adds nothing; the hard link counts again, once per path.
    EXPECT_EQ(FS::allocatedSize(home.path("tree")), FS::allocatedSize(sparse) + 2 * FS::allocatedSize(dense));
    // The big folder is counted when asked for directly, so zero in the tree total comes only from
    // not following the link.
    EXPECT_GE(FS::allocatedSize(home.path("big")), 2 << 20);
}

TEST(FS, AllocatedSizeAsksToCancelEvery2000Entries) {
    TestHome home;
    const std::string folder = home.folder("many");
    for (int i = 0; i < 4500; ++i) {
        // Plain calls: the fixture's general helper is too slow for thousands of files.
        const std::string file = folder + "/f" + std::to_string(i);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "k", 1), 1);
        ::close(fd);
    }
    // each is the on-disk size of one one-byte file, and the totals below assume every file takes
    // the same.
    const std::int64_t each = FS::allocatedSize(folder + "/f0");

    int asked = 0;
    // The callback is asked every 2000 entries. Returning true on the second ask stops the walk,
    // and the size summed up to that point, 3999 files, is returned rather than zero.
    EXPECT_EQ(FS::allocatedSize(folder, [&] { return ++asked == 2; }), 3999 * each);
    EXPECT_EQ(asked, 2);

    asked = 0;
    // The comma operator counts the ask and then returns false. With 4500 files the callback is
    // asked exactly twice and the full total comes back.
    EXPECT_EQ(FS::allocatedSize(folder, [&] { return ++asked, false; }), 4500 * each);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(FS::allocatedSize(folder), 4500 * each);
}

TEST(FS, AFileDatedBeyondTheClockIsInTheFarFuture) {
    TestHome home;
    const std::string file = home.file("from-2400", 1);
    // Both the access and modification times are set to a value the name calls year 2400, beyond
    // what the test expects Date to hold.
    const timespec year2400[2] = {{13'569'465'600, 0}, {13'569'465'600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), year2400, AT_SYMLINK_NOFOLLOW), 0);
    // Such a date is clamped to Date::max rather than overflowing or failing.
    EXPECT_EQ(FS::modificationDate(file), Date::max());
    EXPECT_EQ(FS::accessDate(file), Date::max());
}

TEST(FS, DatesComeFromTheItemItself) {
    TestHome home;
    const std::string older = home.file("older-access", 1);
    const std::string newer = home.file("newer-access", 1);
    const std::string link = home.symlink("link", older);
    const Date now = fixedNow();
    // setDates takes modification then access: older is modified 24 h ago and read 48 h ago; newer
    // has the two swapped.
    TestHome::setDates(older, now - 24h, now - 48h);
    TestHome::setDates(newer, now - 48h, now - 24h);
    TestHome::setDates(link, now - 72h, now - 72h);

    EXPECT_EQ(FS::modificationDate(older), now - 24h);
    EXPECT_EQ(FS::accessDate(older), now - 48h);
    // lastUsedDate is the later of modification and access, so both files give now - 24h.
    EXPECT_EQ(FS::lastUsedDate(older), now - 24h);
    EXPECT_EQ(FS::lastUsedDate(newer), now - 24h);
    EXPECT_EQ(FS::accessDate(newer), now - 24h);
    // The link reports its own 72 h, not its target's 24 h.
    EXPECT_EQ(FS::modificationDate(link), now - 72h);

    // Birth time is kept by some file systems only; when it is, it is the creation just now.
    if (const auto added = FS::addedToFolderDate(older)) {
        // Birth time is not set by setDates, so it is checked against the real clock, not
        // fixedNow.
        EXPECT_LT(std::chrono::abs(*added - std::chrono::system_clock::now()), 10min);
    }
    const std::string missing = home.path("missing");
    // A missing path gives no date from any of the four queries.
    EXPECT_EQ(FS::modificationDate(missing), std::nullopt);
    EXPECT_EQ(FS::accessDate(missing), std::nullopt);
    EXPECT_EQ(FS::lastUsedDate(missing), std::nullopt);
    EXPECT_EQ(FS::addedToFolderDate(missing), std::nullopt);
}

TEST(FS, NewestModificationLooksAtMostAtTheLimit) {
    TestHome home;
    const Date now = fixedNow();
    const std::string file = home.file("tree/a/deep.txt", 1);
    const std::string other = home.file("elsewhere.txt", 1);
    const std::string link = home.symlink("tree/link", other);
    const std::string linkToTree = home.symlink("linkToTree", home.path("tree"));
    TestHome::setDates(other, now, now);
    TestHome::setDates(file, now - 1h, now - 1h);
    TestHome::setDates(link, now - 50h, now - 50h);
    TestHome::setDates(home.path("tree/a"), now - 2h, now - 2h);
    TestHome::setDates(home.path("tree"), now - 3h, now - 3h);
    TestHome::setDates(linkToTree, now - 4h, now - 4h);

    // With a limit of 100, the walk sees tree (3 h), a (2 h), deep.txt (1 h) and the link's own 50
    // h. The newest is 1 h, and the target modified now is never reached.
    EXPECT_EQ(FS::newestModification(home.path("tree"), 100), now - 1h); // the link's target is not looked at
    // A limit of 0, or a negative one, looks only at the starting item, so the result is tree's
    // own 3 h.
    EXPECT_EQ(FS::newestModification(home.path("tree"), 0), now - 3h);
    EXPECT_EQ(FS::newestModification(home.path("tree"), -1), now - 3h);
    EXPECT_EQ(FS::newestModification(file, 100), now - 1h);
    // A link is not descended into; its own 4 h date is the answer.
    EXPECT_EQ(FS::newestModification(linkToTree, 100), now - 4h);
    EXPECT_EQ(FS::newestModification(home.path("missing"), 100), std::nullopt);
}

TEST(FS, VolumeSpaceDerivedValues) {
    // VolumeSpace is {total, free}. A zero total counts as fully free instead of dividing by zero;
    // for {100, 40}, used is 100 - 40 = 60 and the free fraction is 40 / 100 = 0.4.
    EXPECT_EQ((FS::VolumeSpace{0, 0}.freeFraction()), 1.0);
    EXPECT_EQ((FS::VolumeSpace{100, 40}.used()), 60);
    EXPECT_DOUBLE_EQ((FS::VolumeSpace{100, 40}.freeFraction()), 0.4);
}

TEST(FS, VolumeQueries) {
    TestHome home;
    const std::string file = home.file("f", 1);
    const std::string link = home.symlink("link", file);
    // The volume holding the test home must report a positive total and a free amount between zero
    // and the total.
    const auto space = FS::volumeSpace(home.home());
    ASSERT_TRUE(space.has_value());
    EXPECT_GT(space->total, 0);
    EXPECT_GE(space->free, 0);
    EXPECT_LE(space->free, space->total);
    EXPECT_TRUE(FS::freeSpace(home.home()).has_value());
    EXPECT_EQ(FS::volumeSpace(home.path("missing")), std::nullopt);
    EXPECT_EQ(FS::freeSpace(home.path("missing")), std::nullopt);

    EXPECT_TRUE(FS::volumeID(file).has_value());
    EXPECT_EQ(FS::volumeID(link), FS::volumeID(file));
    EXPECT_EQ(FS::volumeID(home.path("missing")), std::nullopt);
    EXPECT_TRUE(FS::sameVolume(home.home(), file));
    // sameVolume is false whenever either side cannot be looked up.
    EXPECT_FALSE(FS::sameVolume(home.path("missing"), file));
    EXPECT_FALSE(FS::sameVolume(file, home.path("missing")));
    // A missing path is reported as not remote.
    EXPECT_FALSE(FS::isRemoteVolume(home.path("missing")));
}

TEST(Volumes, MountTableLongestPrefixAndNetworkTypes) {
    // Lines follow the Linux mountinfo layout: ID, parent ID, major:minor, root, mount point,
    // options, optional fields, a "-" separator, then type and source. "\040" is the octal escape
    // for a space, and the malformed line must be skipped without failing the parse.
    const std::string table = "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
                              "40 27 0:50 / /mnt/share rw,relatime shared:5 - nfs4 server:/x rw\n"
                              "41 27 0:51 / /mnt/sh rw - fuse.sshfs host: rw\n"
                              "42 27 8:17 / /media/My\\040Disk rw - vfat /dev/sdb1 rw\n"
                              "43 27 0:52 / /mnt/share rw - tmpfs tmpfs rw\n"
                              "malformed line\n";
    struct Case {
        const char* path;
        const char* point;
        const char* type;
    };
    const Case cases[] = {
        {"/home/u/file", "/", "ext4"},
        {"/mnt/share", "/mnt/share", "tmpfs"}, // the later mount on the same point is on top
        {"/mnt/shared/x", "/", "ext4"},        // a prefix only at a "/" boundary
        {"/mnt/sh/a", "/mnt/sh", "fuse.sshfs"},
        {"/media/My Disk/photo.jpg", "/media/My Disk", "vfat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto mount = vz::Volumes::mountFor(table, c.path);
        ASSERT_TRUE(mount.has_value());
        EXPECT_EQ(mount->point, c.point);
        EXPECT_EQ(mount->type, c.type);
    }
    // device is taken from the major:minor column.
    EXPECT_EQ(vz::Volumes::mountFor(table, "/media/My Disk")->device, "8:17");
    // An empty table finds no mount.
    EXPECT_EQ(vz::Volumes::mountFor("", "/x"), std::nullopt);

    for (const char* type :
         {"nfs", "nfs4", "cifs", "smb3", "smbfs", "sshfs", "fuse.sshfs", "9p", "afs", "ceph", "glusterfs"}) {
        EXPECT_TRUE(vz::Volumes::isNetworkType(type)) << type;
    }
    for (const char* type : {"ext4", "btrfs", "xfs", "tmpfs", "overlay", "vfat", "fuseblk", "apfs"}) {
        EXPECT_FALSE(vz::Volumes::isNetworkType(type)) << type;
    }
}

TEST(Volumes, TheTestFolderIsLocal) {
    TestHome home;
    // isLocal may return no answer, so the test accepts true or unknown and fails only on false.
    EXPECT_NE(vz::Volumes::isLocal(home.home()), std::optional<bool>(false));
    EXPECT_EQ(vz::Volumes::isLocal(home.path("missing")), std::nullopt);
}

TEST(FS, PathTextHelpers) {
    struct Case {
        const char* path;
        const char* last;
        const char* parent;
        const char* extension;
    };
    // A trailing slash is ignored. Root is its own last component and parent. A leading-dot name
    // or a trailing dot gives no extension, a dot in a folder name does not count, and a bare
    // relative name has an empty parent.
    const Case cases[] = {
        {"/a/b/c.txt", "c.txt", "/a/b", "txt"},
        {"/a/b/", "b", "/a", ""},
        {"/Apps/Mail.app/", "Mail.app", "/Apps", "app"},
        {"/a", "a", "/", ""},
        {"/", "/", "/", ""},
        {"/x/.bashrc", ".bashrc", "/x", ""},
        {"/x/archive.tar.gz", "archive.tar.gz", "/x", "gz"},
        {"/x/name.", "name.", "/x", ""},
        {"/x.d/name", "name", "/x.d", ""},
        {"a/b", "b", "a", ""},
        {"a", "a", "", ""},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FS::lastComponent(c.path), c.last);
        EXPECT_EQ(FS::parentPath(c.path), c.parent);
        EXPECT_EQ(FS::extension(c.path), c.extension);
    }
    // join adds exactly one slash between the parts, and an empty part yields the other part
    // unchanged.
    EXPECT_EQ(FS::join("/a", "b"), "/a/b");
    EXPECT_EQ(FS::join("/a/", "b"), "/a/b");
    EXPECT_EQ(FS::join("/", "b"), "/b");
    EXPECT_EQ(FS::join("/a", "b/c"), "/a/b/c");
    EXPECT_EQ(FS::join("/a", ""), "/a");
    EXPECT_EQ(FS::join("", "b"), "b");
}
