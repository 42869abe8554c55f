/*
 * Checks that FileReader and AtomicFile read a small regular file whole and honour a byte limit
 * exactly. It also checks that pipes, a link to a device, huge sparse files and folders all give
 * empty results. Each hostile read runs through test::runIsolated, and each case's outcome is
 * reported under its name.
 */
#include "VoradezEdad/Platform/AtomicFile.hpp"
#include "VoradezEdad/Platform/FileReader.hpp"

#include "Support/HostileFiles.hpp"
#include "Support/Isolated.hpp"
#include "Support/TestHome.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace vz {
namespace {

TEST(FileReader, ReadsRegularFilesWholeUpToTheLimit) {
    test::TestHome home;
    const std::string path = home.fileWithText("small.txt", "twelve bytes");
    EXPECT_EQ(FileReader::readText(path), "twelve bytes");
    // "twelve bytes" is exactly 12 bytes long, so a limit of 12 succeeds and a limit of 11 fails
    // instead of returning a cut-off text.
    EXPECT_EQ(FileReader::readText(path, 12), "twelve bytes");
    EXPECT_FALSE(FileReader::readText(path, 11));
    const auto bytes = FileReader::readAll(path);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "twelve bytes");
    EXPECT_EQ(AtomicFile::read(path), "twelve bytes");
    // An empty regular file reads as an empty string, not as a failure.
    EXPECT_EQ(FileReader::readText(home.fileWithText("empty", "")), "");
}

TEST(FileReader, WhatIsNoSmallRegularFileIsUnreadableAtOnce) {
    test::TestHome home;
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
    };
    const Case cases[] = {
        {"named pipe", test::makePipe},
        {"link to /dev/zero", test::makeZeroLink},
        {"sparse 4 GB file",
         [](const std::string& path) {
             // The shift is done on long long: 4LL << 30 is 4 GiB, which would not fit in an int.
             test::makeSparse(path, 4LL << 30);
         }},
        {"sparse 100 GB file",
         [](const std::string& path) {
             test::makeSparse(path, 100LL << 30);
         }},
        {"folder",
         [&](const std::string& path) {
             // Strips the home path and its separator, because home.folder takes a path relative
             // to home.
             home.folder(path.substr(home.home().size() + 1));
         }},
    };
    for (const auto& c : cases) {
        const std::string path = home.path(std::string("hostile/") + c.name);
        c.make(path);
        const auto outcome = test::runIsolated([&] {
            // Every one of the four reads must fail, including the one given AtomicFile's log
            // limit, so a larger limit does not let such a file through.
            return !FileReader::readAll(path) && !FileReader::readText(path) && !AtomicFile::read(path) &&
                   !AtomicFile::read(path, AtomicFile::logMaxBytes);
        });
        EXPECT_TRUE(outcome.passed()) << c.name << ": " << outcome;
    }
}

} // namespace
} // namespace vz
