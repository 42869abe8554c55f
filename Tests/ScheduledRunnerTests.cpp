#include "VoradezEdad/Automation/ScheduledRunner.hpp"

#include <gtest/gtest.h>

namespace vz {
namespace {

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
        {report(0, 5'000, 0, 0, 0), true, kb + " to quarantine"},
        {report(2'000'000, 5'000, 5'000, 2'000'000, 2), false,
         "Freed " + mb + ", " + kb + " to quarantine, " + kb + " to Trash, " + mb +
             " offloaded to cloud, 2 failed"},
        {report(0, 0, 0, 0, 1), true, "1 failed"},
        {report(-5, 0, 0, 0, 0), false, "Nothing to clean"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScheduledRunner::summarize(c.report, c.dryRun), c.expected);
    }
}

} // namespace
} // namespace vz
