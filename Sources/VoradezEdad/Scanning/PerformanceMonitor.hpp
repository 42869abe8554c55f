#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vz {

// One process as `ps` lists it.
struct ProcessInfoRow {
    std::int32_t pid = 0;
    double cpu = 0;               // percent of one core
    std::int64_t memoryBytes = 0; // resident size
    std::string name;             // the outermost application bundle's name, else the executable's
    std::string path;             // the command as `ps` prints it
    std::string user;             // the owner as `ps` prints it (possibly cut short)

    std::int32_t id() const noexcept { return pid; }
    // Whether the row is probably the user's own process: equal names, or one a prefix of the other
    // (`ps` cuts long names short); an empty name matches every row. Only good for choosing between an
    // ordinary signal and the administrator session, never as a permission check: the kernel decides
    // who may signal a process.
    bool belongsTo(std::string_view user) const noexcept;
    bool operator==(const ProcessInfoRow&) const = default;
};

// One memory sample, in bytes.
struct MemoryStats {
    std::int64_t total = 0;
    std::int64_t used = 0; // active, wired and compressor-occupied pages
    std::int64_t compressed = 0;
    std::int64_t swapUsed = 0;
    std::optional<int> pressurePercent; // 0–100; absent when it cannot be read

    bool operator==(const MemoryStats&) const = default;
};

// A reading of the process list: `failure` says why `ps` could not be read (Shell::failureReason with the
// tool "ps", or "ps gave an answer that could not be read"); absent when it was read.
struct ProcessReading {
    std::vector<ProcessInfoRow> rows;
    std::optional<std::string> failure;
    bool operator==(const ProcessReading&) const = default;
};

// Processes and memory from the system's own tools (`ps`, `vm_stat`, `sysctl`, `memory_pressure`), and
// the signals that quit a process. Every call blocks until its tools have ended.
namespace PerformanceMonitor {

// The heaviest processes by resident memory (then processor use), at most `limit`; empty when `ps` fails.
std::vector<ProcessInfoRow> processes(int limit);
// The same, saying why when `ps` could not be read.
ProcessReading readProcesses(int limit);
// Absent when `vm_stat` fails or prints none of the counters of memory in use. An unreadable swap figure
// counts as 0; an unreadable pressure is absent.
std::optional<MemoryStats> memory();
// SIGKILL when `force`, else SIGTERM; true when the signal was delivered. Refuses pids below 2, which
// `kill` would take for a process group or every process.
bool quit(std::int32_t pid, bool force);
// The login of the user this process runs as (its effective user); empty when it has no passwd entry.
std::string currentLogin();
// The name a row for `pid` would carry now, from the same `ps` columns; absent when `ps` lists no such
// process (or fails). Lets a caller check that a pid taken from an older sample still names the same
// program before it signals it.
std::optional<std::string> processName(std::int32_t pid);
// Whether the process has ended (Processes::isGone): a signal-0 probe says no such process (ESRCH), or
// it is a zombie waiting to be collected. A probe refused for want of rights (EPERM) means the process
// lives on under another user; pids below 2 are never probed.
bool isGone(std::int32_t pid);
// Test seam: the error the signal-0 probe reports instead of asking the kernel (0 for a delivered
// probe); absent restores the real probe.
void setProbeErrorForTesting(std::optional<int> error);

// Lines of `ps -axo pid=,%cpu=,rss=,user=,comm=`; unreadable lines are dropped.
std::vector<ProcessInfoRow> parsePS(std::string_view text);
// `vm_stat` counters by name, in bytes (pages × the page size its header names, else 16384).
std::map<std::string, std::int64_t> parseVMStat(std::string_view text);

} // namespace PerformanceMonitor

} // namespace vz
