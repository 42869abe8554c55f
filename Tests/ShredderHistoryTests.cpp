/*
 * Exercises the Shredder's append-only journal (ShredHistory) and its review queue
 * (ShredReviewQueue), each against a fresh temporary home. The history tests append events, then
 * read them back through events(), newest first, and stats(), over a window of days. They check
 * that torn lines, sparse stretches of zero bytes, lines beyond LineFile::maxScanBytes, parallel
 * appenders and sizes at the int64 limit still give the right results. The queue tests check add,
 * all, remove and clear, a cap of 300 entries, and concurrent adds from separate objects.
 */
#include "Support/StoreFiles.hpp"
#include "Support/TestHome.hpp"

#include "VoradezEdad/Core/JSONStore.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"
#include "VoradezEdad/Platform/LineFile.hpp"
#include "VoradezEdad/Shredder/ShredderHistory.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <thread>

namespace vz {
namespace {

using namespace std::chrono_literals;

// Builds an event whose id and path come from n, so n=7 gives "ID-7" and "/h/Downloads/f7". Size
// 100 makes stats bytes 100 per event, and wholeSeconds trims the date so a decoded event can
// compare equal.
ShredEvent event(int n, Date date, std::string rule = "Duplicate download") {
    return ShredEvent{"ID-" + std::to_string(n),
                      wholeSeconds(date),
                      "/h/Downloads/f" + std::to_string(n),
                      std::move(rule),
                      "r",
                      100,
                      true,
                      "S",
                      std::nullopt};
}

TEST(ShredHistory, EventsAreTheLastLinesNewestFirst) {
    test::TestHome home;
    ShredHistory history(home.paths());
    const Date now = test::fixedNow();
    // One hundred events one second apart, ids ID-0 through ID-99, one line each.
    for (int i = 0; i < 100; ++i) {
        history.append(event(i, now + std::chrono::seconds(i)));
    }
    // Only the last 40 lines are taken, newest first: ID-99 down to ID-60, since 99 - 39 = 60.
    const auto events = history.events(40);
    ASSERT_EQ(events.size(), 40u);
    EXPECT_EQ(events.front().id, "ID-99");
    EXPECT_EQ(events.back().id, "ID-60");
    // Full equality shows every field survives the journal round trip.
    EXPECT_EQ(events.front(), event(99, now + 99s));
}

TEST(ShredHistory, DamagedLastLineIsCutBeforeDecoding) {
    test::TestHome home;
    ShredHistory history(home.paths());
    history.append(event(1, test::fixedNow()));
    // Appends a line that is not valid JSON after the good one.
    std::ofstream(history.url(), std::ios::app) << "{broken\n";
    // The limit counts lines read from the end, not decoded events: with 1, only the broken line
    // is taken and dropped; with 2, the good line is reached.
    EXPECT_TRUE(history.events(1).empty());
    ASSERT_EQ(history.events(2).size(), 1u);
}

TEST(ShredHistory, AHistoryBeyondSixtyFourMegabytesStillGivesItsStatsAndEvents) {
    test::TestHome home;
    ShredHistory history(home.paths());
    // Real time here because stats() windows are measured back from now.
    const Date now = wholeSeconds(std::chrono::system_clock::now());
    // Forty days old: outside a 30-day window but inside a 100-day one.
    history.append(event(1, now - 40 * 24h));
    // A sparse stretch of 65 MB of zero bytes and a torn line: neither hides the events after them.
    test::growSparse(history.url(), 65 * 1024 * 1024);
    // An unfinished line ending in a cut multi-byte character, with no closing newline.
    std::ofstream(history.url(), std::ios::app) << "\n{\"id\":\"ID-9\",\"path\":\"/h/caf\xC3";
    history.append(event(2, now - 2h));
    history.append(event(3, now - 1h, "Old installer"));
    // Only ID-2 and ID-3 fall in the 30-day window, so bytes are 2 × 100 = 200.
    const auto stats = history.stats(30, now);
    EXPECT_EQ(stats.count, 2);
    EXPECT_EQ(stats.bytes, 200);
    EXPECT_EQ(stats.byRule,
              (std::map<std::string, std::int64_t>{{"Duplicate download", 1}, {"Old installer", 1}}));
    EXPECT_EQ(history.stats(100, now).count, 3);
    const auto events = history.events(10);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].id, "ID-3");
    EXPECT_EQ(events[2].id, "ID-1");
}

TEST(ShredHistory, AHistoryWithoutLineBreaksIsReadOnlyToItsBound) {
    test::TestHome home;
    ShredHistory history(home.paths());
    const Date now = wholeSeconds(std::chrono::system_clock::now());
    history.append(event(1, now - 2h));
    // One line longer than the scan bound, then a sparse gap of 64 GiB (64 << 30), so ID-1 sits
    // beyond what a read will cover.
    std::ofstream(history.url(), std::ios::app) << std::string(LineFile::maxScanBytes + 1, 'x') << '\n';
    test::growSparse(history.url(), 64LL << 30);
    std::ofstream(history.url(), std::ios::app) << '\n';
    history.append(event(2, now - 1h));
    bool cutShort = false;
    // cutShort reports that the backward scan stopped at its bound. Only ID-2, after the long
    // line, is found.
    const auto events = history.events(10, &cutShort);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, "ID-2");
    EXPECT_TRUE(cutShort);
    // Stats share the bound: ID-1 is only two hours old but is not counted.
    EXPECT_EQ(history.stats(30, now).count, 1);
}

TEST(ShredHistory, MissingJournalIsEmpty) {
    test::TestHome home;
    ShredHistory history(home.paths());
    EXPECT_TRUE(history.events(40).empty());
    // With no journal file, stats equal a default-constructed ShredStats.
    EXPECT_EQ(history.stats(30), ShredStats{});
}

TEST(ShredHistory, OptionalKeysAreLeftOutAndNullDecodesAsAbsent) {
    auto e = event(1, test::fixedNow());
    e.twinPath.reset();
    e.quarantineSession.reset();
    // Unset optionals are left out of the JSON, and an explicit null decodes back to an empty
    // optional, so the event compares equal.
    const nlohmann::json j = e;
    EXPECT_FALSE(j.contains("twinPath"));
    EXPECT_FALSE(j.contains("quarantineSession"));
    auto withNull = j;
    withNull["twinPath"] = nullptr;
    EXPECT_EQ(withNull.get<ShredEvent>(), e);
}

TEST(ShredHistory, AppendsNeverRewriteTheJournal) {
    test::TestHome home;
    ShredHistory history(home.paths());
    std::vector<std::thread> writers;
    // Four writers × 25 appends = 100 lines. Any append that rewrote the file could drop another
    // writer's lines.
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            ShredHistory own(home.paths()); // separate objects, as two programs would have
            for (int i = 0; i < 25; ++i) {
                own.append(event(t * 100 + i, test::fixedNow()));
            }
        });
    }
    for (auto& w : writers) {
        w.join();
    }
    // A limit of 1000 is above the total, so every line is returned.
    EXPECT_EQ(history.events(1000).size(), 100u);
}

TEST(ShredHistory, StatsCountFromAnInclusiveCutoffByLocalDay) {
    // Keeps the old TZ so it can be restored. Tokyo time puts the local day apart from UTC for
    // part of each day.
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    ::setenv("TZ", "Asia/Tokyo", 1);
    ::tzset();
    test::TestHome home;
    ShredHistory history(home.paths());
    const Date now = wholeSeconds(std::chrono::system_clock::now());
    // Thirty-one days back is outside the window.
    history.append(event(1, now - 31 * 24h));
    history.append(event(2, now - 30 * 24h)); // exactly at the cut-off: counted
    history.append(event(3, now - 2h));
    history.append(event(4, now - 2h));
    history.append(event(5, now - 2h, "Old installer"));
    const auto stats = history.stats(30, now);
    // Events 2 to 5 count: 4 events, 400 bytes, three of them under the default rule.
    EXPECT_EQ(stats.count, 4);
    EXPECT_EQ(stats.bytes, 400);
    EXPECT_EQ(stats.byRule.at("Duplicate download"), 3);
    EXPECT_EQ(stats.byRule.at("Old installer"), 1);
    ASSERT_TRUE(stats.busiestDay);
    // The busiest day is the local calendar date of the three events at now - 2h, formatted as
    // YYYY-MM-DD.
    const std::time_t t = std::chrono::system_clock::to_time_t(now - 2h);
    std::tm parts{};
    localtime_r(&t, &parts);
    char day[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", &parts);
    EXPECT_EQ(*stats.busiestDay, day);
    // Restores or removes TZ and calls tzset again, so later tests in the process see the original
    // zone.
    if (old) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

TEST(ShredHistory, StatsSaturateAndOddNamesAreRecordedRepaired) {
    test::TestHome home;
    ShredHistory history(home.paths());
    const Date now = wholeSeconds(std::chrono::system_clock::now());
    for (int n = 1; n <= 2; ++n) {
        ShredEvent huge = event(n, now - 1h);
        // Two sizes at the int64 maximum: their sum would overflow, and the test expects bytes to
        // stay at the maximum.
        huge.size = std::numeric_limits<std::int64_t>::max();
        // A 0xFF byte is not valid UTF-8 in a path.
        huge.path = "/h/Downloads/b\xff.bin";
        history.append(huge);
    }
    const auto stats = history.stats(30, now);
    EXPECT_EQ(stats.count, 2);
    EXPECT_EQ(stats.bytes, std::numeric_limits<std::int64_t>::max());
    const auto events = history.events(10);
    ASSERT_EQ(events.size(), 2u);
    // The invalid byte is stored as U+FFFD (EF BF BD), not dropped and not failing the line.
    EXPECT_EQ(events[0].path, "/h/Downloads/b\xEF\xBF\xBD.bin");
}

// The candidate's twin path is path + ".twin", its size is 5000, and its time is trimmed to whole
// seconds.
ShredCandidate candidate(const std::string& path, Date at, std::string reason = "r") {
    return ShredCandidate{
        path, path + ".twin", 5000, "Duplicate download", std::move(reason), wholeSeconds(at)};
}

TEST(ShredReviewQueue, AddKeepsTheQueuedEntryAndAllShowsExistingNewestFirst) {
    test::TestHome home;
    ShredReviewQueue queue(home.paths());
    const auto a = home.file("Downloads/a", 10);
    const auto b = home.file("Downloads/b", 10);
    const Date now = test::fixedNow();
    queue.add(candidate(a, now - 10s, "first"));
    queue.add(candidate(b, now));
    // A second add for path a keeps the entry already queued, with reason "first", not this one.
    queue.add(candidate(a, now, "second"));
    queue.add(candidate(home.path("Downloads/gone"), now + 5s));
    // all() leaves out paths that no longer exist and orders by time, newest first: b at now
    // before a at now - 10s.
    const auto all = queue.all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].path, b);
    EXPECT_EQ(all[1].reason, "first");
    // The file itself still lists the missing path: 3 entries.
    EXPECT_EQ(JSONStore::load<std::vector<ShredCandidate>>(queue.url())->size(), 3u); // gone one still listed
    queue.remove(a);
    EXPECT_EQ(queue.all().size(), 1u);
    // clear deletes the file, so read returns an empty optional. A later remove on the missing
    // file writes "[]".
    queue.clear();
    EXPECT_FALSE(AtomicFile::read(queue.url()));
    queue.remove(a);
    EXPECT_EQ(*AtomicFile::read(queue.url()), "[]");
}

TEST(ShredReviewQueue, HoldsAtMost300DroppingTheOldest) {
    test::TestHome home;
    ShredReviewQueue queue(home.paths());
    std::vector<ShredCandidate> list;
    for (int i = 0; i < 300; ++i) {
        list.push_back(candidate("/p/" + std::to_string(i), test::fixedNow()));
    }
    // The support directory must exist before JSONStore::save writes into it.
    AtomicFile::makeDirectories(home.paths().supportDir());
    JSONStore::save(list, queue.url());
    // At 300 entries, adding one drops the oldest, /p/0, and appends the new one at the back.
    queue.add(candidate("/p/new", test::fixedNow()));
    const auto stored = *JSONStore::load<std::vector<ShredCandidate>>(queue.url());
    ASSERT_EQ(stored.size(), 300u);
    EXPECT_EQ(stored.front().path, "/p/1");
    EXPECT_EQ(stored.back().path, "/p/new");
}

TEST(ShredReviewQueue, ConcurrentWritersLoseNoCandidate) {
    test::TestHome home;
    std::vector<std::thread> writers;
    // Four writers × 10 distinct paths = 40. A load-modify-save race between objects would lose
    // some of them.
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            ShredReviewQueue own(home.paths()); // one object per writer, as the engine and the app have
            for (int i = 0; i < 10; ++i) {
                own.add(candidate("/p/" + std::to_string(t * 100 + i), test::fixedNow()));
            }
        });
    }
    for (auto& w : writers) {
        w.join();
    }
    EXPECT_EQ(JSONStore::load<std::vector<ShredCandidate>>(ShredReviewQueue(home.paths()).url())->size(),
              40u);
}

} // namespace
} // namespace vz
