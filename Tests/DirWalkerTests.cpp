#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Platform/DirWalker.hpp"

#include "Support/Isolated.hpp"
#include "Support/TestHome.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

using vz::test::TestHome;
namespace DirWalker = vz::DirWalker;
using Step = DirWalker::Step;

namespace {

// tree/
//   a/ x  b/ y
//   file
//   linkToOutside -> outside/   (holds "secret")
struct Tree {
    TestHome home;
    std::string root;
    Tree() {
        root = home.folder("tree");
        home.file("tree/a/x", 1);
        home.file("tree/a/b/y", 1);
        home.file("tree/file", 1);
        home.file("outside/secret", 1);
        home.symlink("tree/linkToOutside", home.path("outside"));
    }
    std::string rel(const std::string& path) const { return path.substr(root.size() + 1); }
};

} // namespace

TEST(DirWalker, VisitsParentsBeforeChildrenAndNeverEntersLinks) {
    Tree tree;
    std::vector<std::string> order;
    std::map<std::string, int> depth;
    std::map<std::string, char> kind;
    const bool finished = DirWalker::walk(tree.root, [&](const DirWalker::Entry& e) {
        const std::string rel = tree.rel(e.path);
        EXPECT_EQ(e.name, rel.substr(rel.rfind('/') + 1));
        order.push_back(rel);
        depth[rel] = e.depth;
        kind[rel] = e.isSymlink() ? 'l' : e.isDirectory() ? 'd' : e.isRegular() ? 'f' : '?';
        return Step::proceed;
    });
    EXPECT_TRUE(finished);
    std::vector<std::string> all = order;
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"a", "a/b", "a/b/y", "a/x", "file", "linkToOutside"}));
    const auto at = [&](const std::string& rel) {
        return std::find(order.begin(), order.end(), rel) - order.begin();
    };
    EXPECT_LT(at("a"), at("a/x"));
    EXPECT_LT(at("a"), at("a/b"));
    EXPECT_LT(at("a/b"), at("a/b/y"));
    // Depth first: everything below "a" comes in one run.
    for (std::size_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(order.at(static_cast<std::size_t>(at("a")) + i).rfind("a/", 0), 0u);
    }
    EXPECT_EQ(depth["a"], 1);
    EXPECT_EQ(depth["a/b/y"], 3);
    EXPECT_EQ(kind["linkToOutside"], 'l');
    EXPECT_EQ(kind["a/b"], 'd');
    EXPECT_EQ(kind["file"], 'f');
}

TEST(DirWalker, SkipChildrenStopAndMaxDepth) {
    Tree tree;
    std::vector<std::string> seen;
    DirWalker::walk(tree.root, [&](const DirWalker::Entry& e) {
        seen.push_back(tree.rel(e.path));
        return e.name == "a" ? Step::skipChildren : Step::proceed;
    });
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "file", "linkToOutside"}));

    int visits = 0;
    EXPECT_FALSE(DirWalker::walk(
        tree.root, [&](const DirWalker::Entry&) { return ++visits == 2 ? Step::stop : Step::proceed; }));
    EXPECT_EQ(visits, 2);

    int deepest = 0;
    DirWalker::walk(
        tree.root,
        [&](const DirWalker::Entry& e) {
            deepest = std::max(deepest, e.depth);
            return Step::proceed;
        },
        2);
    EXPECT_EQ(deepest, 2);
}

TEST(DirWalker, DeepTreeUnderALowDescriptorLimitIsWalkedWhole) {
    TestHome home;
    // 400 levels, a file of one block on each: far more levels than a 256-descriptor limit lets stay open.
    constexpr int levels = 400;
    std::string relative = "deep";
    for (int i = 0; i < levels; ++i) {
        relative += "/d";
        home.file(relative + "/f", 1);
    }
    std::int64_t expected = 0;
    std::string path = home.path("deep");
    for (int i = 0; i < levels; ++i) {
        path += "/d";
        struct stat info {};
        ASSERT_EQ(::lstat((path + "/f").c_str(), &info), 0);
        expected += static_cast<std::int64_t>(info.st_blocks) * 512;
    }
    const auto walkedWhole = [&] {
        const rlimit low{256, 256};
        if (::setrlimit(RLIMIT_NOFILE, &low) != 0) {
            return false;
        }
        int entries = 0;
        int deepest = 0;
        DirWalker::walk(home.path("deep"), [&](const DirWalker::Entry& e) {
            ++entries;
            deepest = std::max(deepest, e.depth);
            return Step::proceed;
        });
        return entries == 2 * levels && deepest == levels + 1 &&
               vz::FS::allocatedSize(home.path("deep")) == expected;
    };
    // The time bounds only a walk that hangs: the deep walk is no speed check, and a loaded machine runs
    // it many times slower than the default budget allows.
    vz::test::Budget budget;
    budget.time = std::chrono::seconds(600);
    const auto outcome = vz::test::runIsolated(walkedWhole, budget);
    EXPECT_TRUE(outcome.passed()) << outcome;
}

// A chain 40 folders deep, more than the walk holds open at once, each level holding a file, a leaf folder
// with a file and the next level: every folder is set aside and opened again on the way back.
std::string deepChain(TestHome& home, const std::string& top) {
    std::string relative = top;
    for (int i = 0; i < 40; ++i) {
        home.file(relative + "/f" + std::to_string(i), 1);
        home.file(relative + "/leaf/g", 1);
        relative += "/next";
    }
    return home.path(top);
}

// What the walk meets in `order`, as paths relative to `root`.
std::vector<std::string> met(const std::string& root, DirWalker::Order order) {
    std::vector<std::string> paths;
    DirWalker::walk(
        root,
        [&](const DirWalker::Entry& e) {
            paths.push_back(e.path.substr(root.size() + 1));
            return Step::proceed;
        },
        0, order);
    return paths;
}

// Every entry of `folder` in the listing's order, then each subfolder's the same way, the last listed first.
void folderThenSubfolders(const std::string& root, const std::string& folder, std::vector<std::string>& out) {
    std::vector<std::string> subfolders;
    DirWalker::list(folder, [&](std::string_view name, DirWalker::Kind kind) {
        const std::string path = folder + "/" + std::string(name);
        out.push_back(path.substr(root.size() + 1));
        if (kind == DirWalker::Kind::folder) {
            subfolders.push_back(path);
        }
    });
    for (auto sub = subfolders.rbegin(); sub != subfolders.rend(); ++sub) {
        folderThenSubfolders(root, *sub, out);
    }
}

TEST(DirWalker, AfterTheFolderMeetsAFoldersEntriesBeforeItsSubfoldersTheLastMetFirst) {
    TestHome home;
    const std::string root = deepChain(home, "deep");
    std::vector<std::string> expected;
    folderThenSubfolders(root, root, expected);
    ASSERT_EQ(expected.size(), 40u * 4 - 1);
    EXPECT_EQ(met(root, DirWalker::Order::afterTheFolder), expected);
    // The same entries as met in the other order.
    auto asMet = met(root, DirWalker::Order::asMet);
    std::sort(asMet.begin(), asMet.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(asMet, expected);
}

// A folder held open is walked whole, deeper than the walk holds open, though its path now leads through a
// link to another folder: the entries are the held folder's, named by the path given.
TEST(DirWalker, AnOpenFolderIsWalkedWhereverItsPathLeadsNow) {
    TestHome home;
    const std::string root = deepChain(home, "deep");
    std::vector<std::string> expected = met(root, DirWalker::Order::asMet);
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::rename(root.c_str(), home.path("moved").c_str()), 0);
    home.file("elsewhere/secret", 1);
    home.symlink("deep", home.path("elsewhere"));

    std::vector<std::string> walked;
    DirWalker::walkOpen(fd, root, [&](const DirWalker::Entry& e) {
        walked.push_back(e.path.substr(root.size() + 1));
        return Step::proceed;
    });
    ::close(fd);
    EXPECT_EQ(walked, expected);
}

TEST(DirWalker, RootForms) {
    Tree tree;
    std::vector<std::string> paths;
    const auto collect = [&](const DirWalker::Entry& e) {
        paths.push_back(e.path);
        return Step::skipChildren;
    };
    DirWalker::walk(tree.root + "/", collect);
    for (const std::string& p : paths) {
        EXPECT_EQ(p.find("//"), std::string::npos) << p;
        EXPECT_EQ(p.rfind(tree.root + "/", 0), 0u) << p;
    }
    EXPECT_EQ(paths.size(), 3u);

    // A root that is a link, a file or missing is not walked.
    for (const std::string& root : {tree.home.path("tree/linkToOutside"), tree.home.path("tree/file"),
                                    tree.home.path("missing"), std::string()}) {
        paths.clear();
        EXPECT_TRUE(DirWalker::walk(root, collect)) << root;
        EXPECT_TRUE(paths.empty()) << root;
    }

    paths.clear();
    DirWalker::walk("/", [&](const DirWalker::Entry& e) {
        paths.push_back(e.path);
        return Step::stop;
    });
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0].rfind('/'), 0u) << paths[0];
}

TEST(DirWalker, ListingLeavesFolderAccessDatesAlone) {
    vz::test::TestHome home;
    const std::string folder = home.folder("Library/Saved Application State/com.example.savedState");
    home.file("Library/Saved Application State/com.example.savedState/window.data", 10);
    const auto old = vz::test::fixedNow() - std::chrono::hours(24 * 400);
    vz::test::TestHome::setDates(folder, old, old);
    vz::DirWalker::walk(home.path("Library"),
                        [](const vz::DirWalker::Entry&) { return vz::DirWalker::Step::proceed; });
    (void)vz::FS::children(folder);
    EXPECT_EQ(vz::FS::accessDate(folder), old);
}

TEST(DirWalker, ListingTellsNamesAndKindsWithoutFollowingALinkAtTheFolder) {
    Tree tree;
    ASSERT_EQ(::mkfifo(tree.home.path("tree/pipe").c_str(), 0644), 0);
    std::map<std::string, DirWalker::Kind> listed;
    EXPECT_TRUE(DirWalker::list(
        tree.root + "/", [&](std::string_view name, DirWalker::Kind kind) { listed.emplace(name, kind); }));
    // A file system that does not tell a kind leaves it to the caller to look.
    for (auto& [name, kind] : listed) {
        if (kind == DirWalker::Kind::unknown) {
            struct stat own {};
            ASSERT_EQ(::lstat((tree.root + "/" + name).c_str(), &own), 0);
            kind = S_ISDIR(own.st_mode)   ? DirWalker::Kind::folder
                   : S_ISLNK(own.st_mode) ? DirWalker::Kind::link
                   : S_ISREG(own.st_mode) ? DirWalker::Kind::file
                                          : DirWalker::Kind::other;
        }
    }
    EXPECT_EQ(listed, (std::map<std::string, DirWalker::Kind>{{"a", DirWalker::Kind::folder},
                                                              {"file", DirWalker::Kind::file},
                                                              {"linkToOutside", DirWalker::Kind::link},
                                                              {"pipe", DirWalker::Kind::other}}));

    struct Case {
        std::string folder;
    };
    const Case refused[] = {{tree.home.path("tree/linkToOutside")},
                            {tree.home.path("tree/file")},
                            {tree.home.path("missing")},
                            {""}};
    for (const Case& c : refused) {
        bool visited = false;
        EXPECT_FALSE(DirWalker::list(c.folder, [&](std::string_view, DirWalker::Kind) { visited = true; }))
            << c.folder;
        EXPECT_FALSE(visited) << c.folder;
    }
}
