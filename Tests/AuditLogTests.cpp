#include "Support/TestHome.hpp"

#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"
#include "VoradezEdad/Removal/AuditLog.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

namespace vz {
namespace {

AuditEntry entry(const std::string& action, std::int64_t size, bool success = true,
                 std::optional<CleanCategory> category = CleanCategory::logs,
                 std::optional<std::string> message = std::nullopt) {
    return AuditEntry::make(action, "/tmp/" + action, size, category, TriggerSource::manual(), success,
                            message, test::fixedNow());
}

std::vector<std::string> lines(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

TEST(AuditLog, AppendingToMissingFileCreatesFolderAndFileWithTheBatch) {
    test::TestHome home;
    AuditLog log(home.paths());
    const auto a = entry("delete", 10);
    const auto b = entry("quarantine", 20, true, std::nullopt, "note");
    log.append({a, b});
    const auto written = lines(home.paths().auditFile());
    ASSERT_EQ(written.size(), 2u);
    // Compact objects, one a line, readable as the records they came from.
    EXPECT_EQ(written[0].find('\n'), std::string::npos);
    EXPECT_EQ(written[0].find("  "), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(written[0]).get<AuditEntry>(), a);
    EXPECT_EQ(nlohmann::json::parse(written[1]).get<AuditEntry>(), b);
    const auto j = nlohmann::json::parse(written[0]);
    EXPECT_EQ(j["date"], "2026-06-01T12:00:00Z");
    EXPECT_EQ(j["trigger"], nlohmann::json::parse(R"({"manual":{}})"));
    EXPECT_EQ(j["category"], "logs");
    EXPECT_FALSE(j.contains("message"));
    EXPECT_FALSE(nlohmann::json::parse(written[1]).contains("category"));
}

TEST(AuditLog, AppendingNothingLeavesAMissingFileMissing) {
    test::TestHome home;
    AuditLog(home.paths()).append({});
    EXPECT_FALSE(FS::exists(home.paths().auditFile()));
    EXPECT_FALSE(FS::exists(home.paths().supportDir()));
}

TEST(AuditLog, LaterBatchesGoAfterEarlierOnes) {
    test::TestHome home;
    AuditLog(home.paths()).append({entry("a", 1)});
    AuditLog(home.paths()).append({entry("b", 2), entry("c", 3)});
    const auto recent = AuditLog(home.paths()).recent(10);
    ASSERT_EQ(recent.size(), 3u);
    EXPECT_EQ(recent[0].action, "c");
    EXPECT_EQ(recent[1].action, "b");
    EXPECT_EQ(recent[2].action, "a");
}

TEST(AuditLog, RecentReturnsTheNewestFirstWithinTheLimit) {
    test::TestHome home;
    AuditLog log(home.paths());
    log.append({entry("A", 1), entry("B", 2), entry("C", 3)});
    const auto two = log.recent(2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].action, "C");
    EXPECT_EQ(two[1].action, "B");
    EXPECT_TRUE(log.recent(0).empty());
    EXPECT_TRUE(AuditLog(test::TestHome().paths()).recent(300).empty());
}

TEST(AuditLog, ACutOffLastLineIsSkippedAndStillUsesItsPlace) {
    test::TestHome home;
    AuditLog log(home.paths());
    log.append({entry("A", 1)});
    {
        std::ofstream out(home.paths().auditFile(), std::ios::app);
        out << "\n{\"id\":\"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\",\"date\":\"2026";
    }
    EXPECT_TRUE(log.recent(1).empty());
    const auto all = log.recent(10);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].action, "A");
}

TEST(AuditLog, CategoryAndMessageMayBeMissingOrNull) {
    const char* forms[] = {
        R"({"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","date":"2024-05-01T08:30:00Z","action":"restore",)"
        R"("target":"x","size":0,"trigger":{"manual":{}},"success":true})",
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","date":"2024-05-01T08:30:00Z","action":"restore",)"
        R"("target":"x","size":0,"category":null,"message":null,"trigger":{"manual":{}},"success":true})",
    };
    for (const char* form : forms) {
        const auto decoded = nlohmann::json::parse(form).get<AuditEntry>();
        EXPECT_EQ(decoded.id, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
        EXPECT_FALSE(decoded.category.has_value());
        EXPECT_FALSE(decoded.message.has_value());
    }
}

TEST(AuditLog, ForeignLinesAreSkipped) {
    test::TestHome home;
    AuditLog log(home.paths());
    log.append({entry("A", 1)});
    {
        std::ofstream out(home.paths().auditFile(), std::ios::app);
        out << "{\"id\":\"not-a-uuid\",\"date\":\"2024-05-01T08:30:00Z\",\"action\":\"x\",\"target\":\"x\","
               "\"size\":0,\"trigger\":{\"manual\":{}},\"success\":true}\n\nnot json\n";
    }
    log.append({entry("B", 2)});
    const auto all = log.recent(10);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].action, "B");
    EXPECT_EQ(all[1].action, "A");
}

TEST(AuditLog, LifetimeFreedCountsSuccessfulRemovalsOnly) {
    test::TestHome home;
    AuditLog log(home.paths());
    EXPECT_EQ(log.lifetimeFreed(), 0);
    log.append({entry("delete", 100), entry("purge", 50), entry("delete", 1000, false),
                entry("quarantine", 7), entry("evict", 9), entry("trash", 5), entry("command", 3),
                entry("Delete", 11)});
    EXPECT_EQ(log.lifetimeFreed(), 158);
}

TEST(AuditLog, TwoProcessesAppendingAtOnceLoseNoLine) {
    test::TestHome home;
    constexpr int batches = 150;
    constexpr int perBatch = 4;
    auto writer = [&](const std::string& tag) {
        AuditLog log(home.paths());
        for (int b = 0; b < batches; ++b) {
            std::vector<AuditEntry> batch;
            for (int k = 0; k < perBatch; ++k) {
                // Long targets make each batch a sizeable write, so the two really overlap.
                batch.push_back(
                    AuditEntry::make("delete", tag + std::to_string(b * perBatch + k) + std::string(400, 'x'),
                                     1, std::nullopt, TriggerSource::manual(), true));
            }
            log.append(batch);
        }
    };
    std::vector<pid_t> children;
    for (const std::string tag : {"first-", "second-"}) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            writer(tag);
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto all = AuditLog(home.paths()).recent(1'000'000);
    EXPECT_EQ(lines(home.paths().auditFile()).size(), 2u * batches * perBatch);
    std::set<std::string> targets;
    for (const auto& e : all) {
        targets.insert(e.target);
    }
    EXPECT_EQ(all.size(), 2u * batches * perBatch);
    EXPECT_EQ(targets.size(), 2u * batches * perBatch);
}

} // namespace
} // namespace vz
