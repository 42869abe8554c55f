/*
 * Checks that ShredStatsTally's running figures for a 30-day window always equal a whole fresh
 * read of ShredHistory at the same moment. The tests cover appends, the window moving past old
 * events, and damaged or torn lines. They also cover a history file that is replaced, cut,
 * rewritten or removed behind the tally's back. An edit made in place shows that a later update
 * reads only the bytes appended since the last one.
 */
#include "Support/TestHome.hpp"

#include "VoradezEdad/Shredder/ShredStatsTally.hpp"
#include "VoradezEdad/Shredder/ShredderHistory.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace vz {
namespace {

using namespace std::chrono_literals;

// Builds an event numbered n with a whole-second date; the id and path follow n, the rule and size
// can be given, and the other fields are fixed.
ShredEvent event(int n, Date date, std::string rule = "Duplicate download", std::int64_t size = 100) {
    return ShredEvent{"ID-" + std::to_string(n),
                      wholeSeconds(date),
                      "/h/Downloads/f" + std::to_string(n),
                      std::move(rule),
                      "r",
                      size,
                      true,
                      "S",
                      std::nullopt};
}

// One history line as the tally reads it: the event's JSON followed by a newline, so a case can
// write whole lines itself.
std::string line(const ShredEvent& e) {
    return nlohmann::json(e).dump() + "\n";
}

// Reads in binary so that offsets into the text match the bytes on disk when a case edits the file
// in place.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class ShredStatsTallyTest : public ::testing::Test {
protected:
    test::TestHome home;
    ShredHistory history{home.paths()};
    // The same 30-day window that fresh passes to history.stats, so the two figures are
    // comparable.
    ShredStatsTally tally{home.paths(), 30};
    const Date now = wholeSeconds(std::chrono::system_clock::now());

    // What a whole read of the history gives, the yardstick of the running figures.
    ShredStats fresh(Date at) const { return history.stats(30, at); }
};

TEST_F(ShredStatsTallyTest, FiguresFollowAppendsAndTheMovingWindow) {
    // At 40 days old, event 1 is already outside the window, which leaves events 2 and 3: a count
    // of 2.
    history.append(event(1, now - 40 * 24h));
    history.append(event(2, now - 29 * 24h, "Old installer", 7000));
    history.append(event(3, now - 3h));
    EXPECT_EQ(tally.update(now), fresh(now));
    // A second update with nothing appended must give the same figures.
    EXPECT_EQ(tally.update(now).count, 2);

    history.append(event(4, now - 2h, "Trash", 50));
    history.append(event(5, now - 1h));
    const ShredStats later = tally.update(now);
    EXPECT_EQ(later, fresh(now));
    EXPECT_EQ(later.count, 4);
    EXPECT_EQ(later.bytes, 7000 + 100 + 50 + 100);
    EXPECT_EQ(later.byRule.at("Duplicate download"), 2);

    // Two days on, the installer of 29 days ago has left the window.
    const Date twoDaysOn = now + 48h;
    // 29 days plus 2 days makes the installer 31 days old, past the 30-day edge.
    const ShredStats moved = tally.update(twoDaysOn);
    EXPECT_EQ(moved, fresh(twoDaysOn));
    EXPECT_EQ(moved.count, 3);
    EXPECT_FALSE(moved.byRule.contains("Old installer"));
}

TEST_F(ShredStatsTallyTest, LaterUpdatesReadOnlyWhatWasAppended) {
    for (int n = 1; n <= 6; ++n) {
        history.append(event(n, now - 2h, "Duplicate download", 100));
    }
    ASSERT_EQ(tally.update(now).bytes, 600);
    // The first line changed in place without changing its length, far from the history's end, is not read
    // again; a fresh read sees it.
    std::string text = readAll(history.url());
    // "\"size\":100" is 10 characters and its replacement is too, so the file keeps its length;
    // find hits the first line.
    text.replace(text.find("\"size\":100"), 10, "\"size\":900");
    std::fstream(history.url(), std::ios::in | std::ios::out | std::ios::binary)
        .write(text.data(), std::streamsize(text.size()));
    history.append(event(7, now - 30min, "Duplicate download", 1));
    // The tally adds only the new line, 600 + 1; a fresh read sees the edited first line, 900 + 5
    // × 100 + 1 = 1401.
    EXPECT_EQ(tally.update(now).bytes, 601);
    EXPECT_EQ(fresh(now).bytes, 1401);
}

TEST_F(ShredStatsTallyTest, ATornOrDamagedLineCountsForNothingAndHidesNothing) {
    history.append(event(1, now - 2h));
    ASSERT_EQ(tally.update(now).count, 1);
    // Appends one broken line, then an unfinished line with no newline that stops partway through
    // a UTF-8 sequence.
    std::ofstream(history.url(), std::ios::app | std::ios::binary)
        << "{broken\n{\"id\":\"ID-9\",\"path\":\"/h/caf\xC3";
    EXPECT_EQ(tally.update(now).count, 1) << "a torn append is not a line yet";
    history.append(event(2, now - 1h, "Trash", 40)); // ends the torn line first
    const ShredStats stats = tally.update(now);
    EXPECT_EQ(stats, fresh(now));
    EXPECT_EQ(stats.count, 2);
    // 100 + 40: the damaged text adds nothing, and the event appended after it is still counted.
    EXPECT_EQ(stats.bytes, 140);
}

TEST_F(ShredStatsTallyTest, AHistoryReplacedCutOrRewrittenIsReadAgain) {
    struct Case {
        const char* name;
        std::function<void(const std::string& url, Date now)> change;
        std::int64_t count;
    };
    // Each case changes the history after three events have been tallied, then gives the count a
    // fresh read should find.
    const Case cases[] = {
        {"replaced by a shorter file",
         [](const std::string& url, Date now) {
             std::ofstream(url + ".new", std::ios::binary) << line(event(7, now - 5h, "Trash", 3));
             std::filesystem::rename(url + ".new", url);
         },
         1},
        {"cut in place to its first line",
         [](const std::string& url, Date) {
             const std::string text = readAll(url);
             // Keeps the first line with its newline, so one event remains.
             std::filesystem::resize_file(url, text.find('\n') + 1);
         },
         1},
        {"rewritten in place with other events of the same length",
         [](const std::string& url, Date now) {
             std::string text;
             for (int n = 0; n < 3; ++n) {
                 // Rule, size digits and id length match the first three events, so the lines are
                 // as long as those they replace.
                 text += line(event(n + 5, now - 4h, "Duplicate download", 300));
             }
             std::ofstream(url, std::ios::binary | std::ios::trunc) << text;
         },
         3},
        {"removed", [](const std::string& url, Date) { std::filesystem::remove(url); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty history and its own tally, so no case inherits another's
        // position in the file.
        std::filesystem::remove(history.url());
        ShredStatsTally own(home.paths(), 30);
        for (int n = 0; n < 3; ++n) {
            history.append(event(n, now - 3h, "Duplicate download", 100));
        }
        ASSERT_EQ(own.update(now).count, 3);
        c.change(history.url(), now);
        const ShredStats stats = own.update(now);
        EXPECT_EQ(stats, fresh(now));
        EXPECT_EQ(stats.count, c.count);
        history.append(event(9, now - 1h, "Trash", 1));
        // After the change, a later append must be picked up incrementally again.
        EXPECT_EQ(own.update(now), fresh(now)) << "and followed again after";
    }
}

} // namespace
} // namespace vz
