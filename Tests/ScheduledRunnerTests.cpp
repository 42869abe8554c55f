/*
 * Pins down ScheduledRunner::summarize, which turns a CleanReport into the one-line result stored
 * as a rule's lastResult. A helper fills the four byte counts and a number of placeholder
 * failures, and the cases fix which parts appear, their order, and how a dry run words each one.
 */
#include "VoradezEdad/Automation/ScheduledRunner.hpp"

#include <gtest/gtest.h>

namespace vz {
namespace {

// Only the number of failures matters to the summary, so each failure gets a placeholder id and
// reason.
CleanReport report(std::int64_t freed, std::int64_t quarantined, std::int64_t trashed, std::int64_t evicted,
                   int failures) {
    CleanReport r;
    r.freedBytes = freed;
    r.quarantinedBytes = quarantined;
    r.trashedBytes = trashed;
    r.evictedBytes = evicted;
    for (int i = 0; i < failures; ++i) {
        r.failures.push_back({"item" + std::to_string(i), "no"});
    }
    return r;
}

// Zero parts are left out and the rest are joined with ", " in this order: freed, quarantine,
// Trash, cloud, failures. A report with nothing, or a negative freed count, reads "Nothing to
// clean" in both modes.
TEST(ScheduledRunner, SummarizeNamesEachNonZeroPartInOrder) {
    struct Case {
        CleanReport report;
        bool dryRun;
        std::string expected;
    };
    const std::string mb = ByteFormat::string(2'000'000);
    const std::string kb = ByteFormat::string(5'000);
    const Case cases[] = {
        {report(0, 0, 0, 0, 0), false, "Nothing to clean"},
        {report(0, 0, 0, 0, 0), true, "Nothing to clean"},
        {report(2'000'000, 0, 0, 0, 0), false, "Freed " + mb},
        {report(2'000'000, 0, 0, 0, 0), true, "Would free " + mb},
        {report(2'000'000, 5'000, 5'000, 2'000'000, 2), false,
         "Freed " + mb + ", " + kb + " to quarantine, " + kb + " to Trash, " + mb +
             " offloaded to cloud, 2 failed"},
        {report(-5, 0, 0, 0, 0), false, "Nothing to clean"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScheduledRunner::summarize(c.report, c.dryRun), c.expected);
    }
}

// A dry run acted on nothing: every part of its sentence says what the clean would do, none what it did.
TEST(ScheduledRunner, EveryPartOfADryRunsSummarySaysWould) {
    // Each part is checked alone, then all together, so every clause has its dry-run wording.
    struct Case {
        CleanReport report;
        std::string real;
        std::string dry;
    };
    const std::string mb = ByteFormat::string(2'000'000);
    const std::string kb = ByteFormat::string(5'000);
    const Case cases[] = {
        {report(2'000'000, 0, 0, 0, 0), "Freed " + mb, "Would free " + mb},
        {report(0, 5'000, 0, 0, 0), kb + " to quarantine", kb + " would go to quarantine"},
        {report(0, 0, 5'000, 0, 0), kb + " to Trash", kb + " would go to Trash"},
        {report(0, 0, 0, 2'000'000, 0), mb + " offloaded to cloud", mb + " would be offloaded to cloud"},
        {report(0, 0, 0, 0, 1), "1 failed", "1 would fail"},
        {report(2'000'000, 5'000, 5'000, 2'000'000, 2),
         "Freed " + mb + ", " + kb + " to quarantine, " + kb + " to Trash, " + mb +
             " offloaded to cloud, 2 failed",
         "Would free " + mb + ", " + kb + " would go to quarantine, " + kb + " would go to Trash, " + mb +
             " would be offloaded to cloud, 2 would fail"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScheduledRunner::summarize(c.report, false), c.real);
        EXPECT_EQ(ScheduledRunner::summarize(c.report, true), c.dry);
    }
}

} // namespace
} // namespace vz
