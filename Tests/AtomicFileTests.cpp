#include "Support/StoreFiles.hpp"
#include "Support/TestHome.hpp"

#include "VoradezEdad/Platform/AtomicFile.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace vz {
namespace {

// A log with a link in its place: the link is set aside and a fresh log takes the lines, while the file the
// link names stays as it was (or stays missing).
TEST(AtomicFile, AppendsNeverGoThroughALinkInTheLogsPlace) {
    struct Case {
        const char* name;
        std::function<bool(const std::string& path, const std::string& lines)> append;
        bool dangling; // the link names nothing yet
    };
    const Case cases[] = {
        {"append", [](const std::string& p, const std::string& l) { return AtomicFile::append(p, l); },
         false},
        {"appendLines",
         [](const std::string& p, const std::string& l) { return AtomicFile::appendLines(p, l).error == 0; },
         false},
        {"append, dangling link",
         [](const std::string& p, const std::string& l) { return AtomicFile::append(p, l); }, true},
        {"appendLines, dangling link",
         [](const std::string& p, const std::string& l) { return AtomicFile::appendLines(p, l).error == 0; },
         true},
    };
    for (const auto& c : cases) {
        test::TestHome home;
        const std::string victim =
            c.dangling ? home.path("victim.txt") : home.fileWithText("victim.txt", "mine\n");
        const std::string log = home.path("logs/audit.jsonl");
        std::filesystem::create_directories(home.path("logs"));
        std::filesystem::create_symlink(victim, log);

        EXPECT_TRUE(c.append(log, "{\"line\":1}\n")) << c.name;

        EXPECT_EQ(AtomicFile::read(victim), c.dangling ? std::nullopt : std::optional<std::string>("mine\n"))
            << c.name;
        EXPECT_FALSE(std::filesystem::is_symlink(log)) << c.name;
        EXPECT_EQ(AtomicFile::read(log), "{\"line\":1}\n") << c.name;
        const auto aside = test::keptAside(log);
        ASSERT_EQ(aside.size(), 1u) << c.name;
        EXPECT_EQ(std::filesystem::read_symlink(aside[0]), victim) << c.name;
    }
}

// A log held open from one batch to the next: each batch lands in the file the path names, on a line of its
// own, whatever happened to the file in between, and never through a link.
TEST(AtomicFile, AHeldLogTakesEachBatchInTheFileItsPathNamesNow) {
    using Between = std::function<void(const std::string& log, const std::string& victim)>;
    struct Case {
        const char* name;
        Between between;
        const char* expected; // the log after both batches
        const char* first;    // where the first batch's file went, what it holds then (nullptr: nowhere)
    };
    const Case cases[] = {
        {"nothing", [](const std::string&, const std::string&) {}, "first\nsecond\n", nullptr},
        {"another writer's line",
         [](const std::string& log, const std::string&) { ASSERT_TRUE(AtomicFile::append(log, "other\n")); },
         "first\nother\nsecond\n", nullptr},
        {"a line torn by a full disk",
         [](const std::string& log, const std::string&) { ASSERT_TRUE(AtomicFile::append(log, "{\"cut")); },
         "first\n{\"cut\nsecond\n", nullptr},
        {"removed", [](const std::string& log, const std::string&) { std::filesystem::remove(log); },
         "second\n", nullptr},
        {"moved aside",
         [](const std::string& log, const std::string&) { std::filesystem::rename(log, log + ".old"); },
         "second\n", "first\n"},
        {"replaced by a file as long as it",
         [](const std::string& log, const std::string&) {
             ASSERT_TRUE(AtomicFile::append(log + ".new", "other\n"));
             std::filesystem::rename(log + ".new", log);
         },
         "other\nsecond\n", nullptr},
        {"a link in its place",
         [](const std::string& log, const std::string& victim) {
             std::filesystem::rename(log, log + ".old");
             std::filesystem::create_symlink(victim, log);
         },
         "second\n", "first\n"},
    };
    for (const auto& c : cases) {
        test::TestHome home;
        const std::string victim = home.fileWithText("victim.txt", "mine\n");
        const std::string log = home.path("logs/audit.jsonl");
        AtomicFile::LineAppender held(log);
        ASSERT_EQ(held.append("first\n").error, 0) << c.name;
        c.between(log, victim);
        ASSERT_EQ(held.append("second\n").error, 0) << c.name;

        EXPECT_FALSE(std::filesystem::is_symlink(log)) << c.name;
        EXPECT_EQ(AtomicFile::read(log), c.expected) << c.name;
        EXPECT_EQ(AtomicFile::read(victim), "mine\n") << c.name;
        EXPECT_EQ(AtomicFile::read(log + ".old"),
                  c.first ? std::optional<std::string>(c.first) : std::nullopt)
            << c.name;
    }
}

// A file written in parts, some larger than what the writer gathers before it writes: the old file stays
// whole until the commit, and a writer given up leaves it as it was and no temporary file beside it.
TEST(AtomicFile, AWriterPutsItsPartsInPlaceOnlyAtItsCommit) {
    test::TestHome home;
    const std::string path = home.fileWithText("records/store.json", "old");
    const std::string parts[] = {std::string(100'000, 'a'), std::string(300'000, 'b'), "end"};
    {
        AtomicFile::Writer given(path);
        given.add(parts[0]);
    }
    EXPECT_EQ(AtomicFile::read(path), "old");
    AtomicFile::Writer writer(path);
    for (const auto& part : parts) {
        writer.add(part);
        EXPECT_EQ(AtomicFile::read(path), "old");
    }
    writer.commit();
    EXPECT_EQ(AtomicFile::read(path), parts[0] + parts[1] + parts[2]);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path("records")),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(AtomicFile, ReadsNoStoreThroughALink) {
    test::TestHome home;
    const std::string target = home.fileWithText("elsewhere.json", "{}");
    const std::string store = home.path("store.json");
    std::filesystem::create_symlink(target, store);
    EXPECT_EQ(AtomicFile::read(target), "{}");
    EXPECT_EQ(AtomicFile::read(store), std::nullopt);
}

} // namespace
} // namespace vz
