#include "Support/TestHome.hpp"

#include "VoradezEdad/Platform/LinkResolver.hpp"
#include "VoradezEdad/Platform/PathText.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace vz {
namespace {

std::string shown(const std::optional<std::string>& resolved) {
    return resolved.value_or("<none>");
}

// One resolver answers a whole list of paths that share their folders, each exactly as realpath answers
// it alone: links inside the tree, a link in a folder's place, links to files, to nothing and in a loop,
// missing folders, and the forms it hands on as they are.
TEST(LinkResolver, AnswersEveryPathOfARunAsRealpathDoes) {
    test::TestHome home;
    home.fileWithText("Downloads/a.txt", "a");
    home.fileWithText("Library/Caches/app/data", "d");
    home.fileWithText(".ssh/id_rsa", "secret");
    const std::string outside = home.root() + "/outside";
    std::filesystem::create_directories(outside + "/deep");
    home.symlink("Library/Caches/out", outside);
    home.symlink("Library/Caches/toSsh", home.path(".ssh"));
    home.symlink("Library/Caches/relative", "../Logs");
    home.folder("Library/Logs/app");
    home.symlink("Library/Caches/file", home.path("Downloads/a.txt"));
    home.symlink("Library/Caches/dangling", home.path("nothing"));
    home.symlink("Library/Caches/loop", home.path("Library/Caches/loop"));
    home.symlink("homelink", home.home());
    // A category's root that is a link, looked at after a real folder beside it.
    std::filesystem::create_directories(outside + "/Movies");
    home.symlink("Movies", outside + "/Movies");

    const std::string paths[] = {
        home.path("Downloads/a.txt"),
        home.path("Downloads"),
        home.path("Library/Caches/app/data"),
        home.path("Library/Caches/app"),
        home.path("Library/Caches/out"),
        home.path("Library/Caches/out/deep"),
        home.path("Library/Caches/out/deep/missing"),
        home.path("Library/Caches/toSsh/id_rsa"),
        home.path("Library/Caches/relative/app"),
        home.path("Library/Caches/file"),
        home.path("Library/Caches/file/below"),
        home.path("Library/Caches/dangling"),
        home.path("Library/Caches/dangling/below"),
        home.path("Library/Caches/loop"),
        home.path("Library/Caches/loop/below"),
        home.path("Downloads/a.txt/below"),
        home.path("Missing/folder/x"),
        home.path("homelink/Library/Caches/out/deep"),
        home.path("Movies"),
        home.path("Movies/film.mov"),
        home.path("Library/Caches/app/../toSsh"),
        home.path("Library/Caches/out/.."),
        home.path("Library//Caches/app"),
        home.path("Library/Caches/app/"),
        home.path("Library/./Caches"),
        "relative/path",
        "",
        "/",
        "/tmp",
    };
    LinkResolver links;
    for (int pass = 0; pass < 2; ++pass) {
        for (const std::string& path : paths) {
            EXPECT_EQ(shown(links.resolve(path)), shown(PathText::resolveLinks(path)))
                << path << ", pass " << pass;
        }
    }
}

} // namespace
} // namespace vz
