#include "VoradezEdad/Scanning/PerformanceMonitor.hpp"

#include "VoradezEdad/Base/Saturating.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/Processes.hpp"
#include "VoradezEdad/Core/Shell.hpp"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <iterator>
#include <limits>
#include <utility>

namespace vz {

namespace {

constexpr double kPsTimeout = 10;
constexpr double kMemoryToolTimeout = 5;
constexpr std::int64_t kFallbackPageSize = 16'384;
constexpr const char* kPsColumns = "pid=,%cpu=,rss=,user=,comm=";

// The probe's simulated error; kNoSimulation while the kernel is asked.
constexpr int kNoSimulation = -1;
std::atomic<int> simulatedProbeError{kNoSimulation};

// A whole text as a decimal integer with an optional sign; nothing else around it.
template <class Integer>
std::optional<Integer> integer(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    Integer value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Up to `count` - 1 space-separated fields (runs of spaces count as one, leading ones are skipped), then
// the rest of the line after the single space that ends the last of them.
std::vector<std::string_view> splitFields(std::string_view line, std::size_t count) {
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (parts.size() + 1 < count) {
        at = line.find_first_not_of(' ', at);
        if (at == std::string_view::npos) {
            return parts;
        }
        const std::size_t end = line.find(' ', at);
        if (end == std::string_view::npos) {
            parts.push_back(line.substr(at));
            return parts;
        }
        parts.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    // The last field runs to the end of the line; the column padding before it is not part of it.
    at = line.find_first_not_of(' ', at);
    if (at != std::string_view::npos) {
        parts.push_back(line.substr(at));
    }
    return parts;
}

std::int64_t physicalMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) {
        return 0;
    }
    return saturatingMul(pages, pageSize);
}

constexpr const char* kUsedCounters[] = {"Pages active", "Pages wired down", "Pages occupied by compressor"};

std::int64_t counter(const std::map<std::string, std::int64_t>& counters, const char* name) {
    const auto found = counters.find(name);
    return found == counters.end() ? 0 : found->second;
}

// The first run of characters accepted by `accept` that directly follows `label` and is directly
// followed by `terminator`. Tool output is searched with plain code: a regular-expression matcher
// recurses once per character of its input.
template <typename Accept>
std::optional<std::string_view> between(std::string_view text, std::string_view label, Accept accept,
                                        std::string_view terminator) {
    for (std::size_t at = text.find(label); at != std::string_view::npos; at = text.find(label, at + 1)) {
        const std::size_t start = at + label.size();
        std::size_t end = start;
        while (end < text.size() && accept(text[end])) {
            ++end;
        }
        if (end > start && text.substr(end, terminator.size()) == terminator) {
            return text.substr(start, end - start);
        }
    }
    return std::nullopt;
}

std::int64_t swapUsed(const std::string& sysctlOutput) {
    // "used = 379.25M", or "used = 379,25M" where the locale writes a decimal comma.
    const auto number = between(
        sysctlOutput, "used = ", [](char c) { return Text::isDigit(c) || c == '.' || c == ','; }, "M");
    if (!number) {
        return 0;
    }
    std::string text(*number);
    std::replace(text.begin(), text.end(), ',', '.');
    const double megabytes = Text::decimalNumber(text).value_or(0);
    const double bytes = megabytes * 1'048'576.0;
    if (!(bytes < static_cast<double>(std::numeric_limits<std::int64_t>::max()))) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return static_cast<std::int64_t>(bytes);
}

// The free percentage that memory_pressure reports, as a pressure: the first run of digits before "%".
std::optional<int> pressurePercent(const std::string& output) {
    for (std::size_t percent = output.find('%'); percent != std::string::npos;
         percent = output.find('%', percent + 1)) {
        std::size_t start = percent;
        while (start > 0 && Text::isDigit(output[start - 1])) {
            --start;
        }
        if (start < percent) {
            return 100 - integer<int>(std::string_view(output).substr(start, percent - start)).value_or(100);
        }
    }
    return std::nullopt;
}

} // namespace

bool ProcessInfoRow::belongsTo(std::string_view other) const noexcept {
    return user == other || Text::startsWith(user, other) || Text::startsWith(other, user);
}

namespace PerformanceMonitor {

namespace {

// The heaviest first: by resident memory, then processor use.
bool heavier(const ProcessInfoRow& a, const ProcessInfoRow& b) {
    if (a.memoryBytes != b.memoryBytes) {
        return a.memoryBytes > b.memoryBytes;
    }
    return a.cpu > b.cpu;
}

std::optional<ProcessInfoRow> parsePSLine(std::string_view line) {
    const auto parts = splitFields(line, 5);
    if (parts.size() != 5) {
        return std::nullopt;
    }
    const auto pid = integer<std::int32_t>(parts[0]);
    const auto cpu = Text::decimalNumber(parts[1]);
    const auto rss = integer<std::int64_t>(parts[2]);
    if (!pid || !cpu || !rss) {
        return std::nullopt;
    }
    const std::string command(parts[4]);
    // Helpers deep inside an application bundle are shown under the application's name.
    const std::size_t bundle = command.find(".app/");
    const std::string name =
        FS::lastComponent(bundle == std::string::npos ? command : command.substr(0, bundle));
    return ProcessInfoRow{*pid, *cpu, saturatingMul(*rss, 1024), name, command, std::string(parts[3])};
}

// Calls `each` with every line of `text`, without holding them all.
template <class Each>
void forEachLine(std::string_view text, Each each) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        each(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
}

} // namespace

std::vector<ProcessInfoRow> parsePS(std::string_view text) {
    std::vector<ProcessInfoRow> rows;
    forEachLine(text, [&](std::string_view line) {
        if (auto row = parsePSLine(line)) {
            rows.push_back(std::move(*row));
        }
    });
    return rows;
}

namespace {

// The `keep` heaviest rows of a ps answer; `read` counts every row that read.
std::vector<ProcessInfoRow> heaviestInPS(std::string_view text, std::size_t keep, std::size_t& read) {
    // At most twice `keep` rows are held whatever the answer's length: each time the buffer fills, the
    // heaviest `keep` stay. A stable sort keeps the earlier line first among equals, as one sort of every
    // row would.
    std::vector<ProcessInfoRow> rows;
    const auto trim = [&] {
        std::stable_sort(rows.begin(), rows.end(), heavier);
        rows.resize(std::min(rows.size(), keep));
    };
    forEachLine(text, [&](std::string_view line) {
        if (auto row = parsePSLine(line)) {
            ++read;
            rows.push_back(std::move(*row));
            if (rows.size() >= 2 * keep + 1) {
                trim();
            }
        }
    });
    trim();
    return rows;
}

} // namespace

std::map<std::string, std::int64_t> parseVMStat(std::string_view text) {
    std::int64_t pageSize = kFallbackPageSize;
    if (const auto digits = between(text, "page size of ", Text::isDigit, " bytes")) {
        pageSize = integer<std::int64_t>(*digits).value_or(kFallbackPageSize);
    }

    std::map<std::string, std::int64_t> counters;
    const auto lines = Text::split(text, '\n');
    for (std::size_t index = 1; index < lines.size(); ++index) {
        const auto pieces = Text::split(lines[index], ':');
        if (pieces.size() != 2) {
            continue;
        }
        std::string value = Text::trim(pieces[1]);
        const std::size_t first = value.find_first_not_of('.');
        value = first == std::string::npos ? std::string()
                                           : value.substr(first, value.find_last_not_of('.') - first + 1);
        if (const auto pages = integer<std::int64_t>(value)) {
            counters[std::string(pieces[0])] = saturatingMul(*pages, pageSize);
        }
    }
    return counters;
}

std::vector<ProcessInfoRow> processes(int limit) {
    return readProcesses(limit).rows;
}

ProcessReading readProcesses(int limit) {
    const auto result = Shell::run("ps", {"-axo", kPsColumns}, kPsTimeout);
    if (!result.ok()) {
        return {{}, Shell::failureReason(result, {}, "ps")};
    }
    std::size_t read = 0;
    auto rows = heaviestInPS(result.out, static_cast<std::size_t>(std::max(limit, 0)), read);
    // ps lists at least itself: an answer without one row that reads is not its list.
    if (read == 0) {
        return {{}, Shell::unreadableAnswer("ps")};
    }
    return {std::move(rows), std::nullopt};
}

std::optional<MemoryStats> memory() {
    MemoryStats stats;
    stats.total = physicalMemory();
    const auto vmStat = Shell::run("vm_stat", {}, kMemoryToolTimeout);
    if (!vmStat.ok()) {
        return std::nullopt;
    }
    const auto counters = parseVMStat(vmStat.out);
    // Output without any of the counters that make up the memory in use is no reading, not zero bytes.
    const bool read = std::any_of(std::begin(kUsedCounters), std::end(kUsedCounters),
                                  [&](const char* name) { return counters.count(name) > 0; });
    if (!read) {
        return std::nullopt;
    }
    const std::int64_t compressor = counter(counters, "Pages occupied by compressor");
    stats.used = saturatingAdd(
        saturatingAdd(counter(counters, "Pages active"), counter(counters, "Pages wired down")), compressor);
    stats.compressed = compressor;
    // Neither figure is essential: their tools' statuses are not judged, only what they printed.
    stats.swapUsed = swapUsed(Shell::run("sysctl", {"-n", "vm.swapusage"}, kMemoryToolTimeout).out);
    stats.pressurePercent = pressurePercent(Shell::run("memory_pressure", {"-Q"}, kMemoryToolTimeout).out);
    return stats;
}

bool quit(std::int32_t pid, bool force) {
    if (pid < 2) {
        return false;
    }
    return ::kill(pid, force ? SIGKILL : SIGTERM) == 0;
}

std::string currentLogin() {
    const passwd* entry = ::getpwuid(::geteuid());
    return entry != nullptr && entry->pw_name != nullptr ? std::string(entry->pw_name) : std::string();
}

std::optional<std::string> processName(std::int32_t pid) {
    if (pid < 1) {
        return std::nullopt;
    }
    const auto result = Shell::run("ps", {"-p", std::to_string(pid), "-o", kPsColumns}, kPsTimeout);
    if (!result.ok()) {
        return std::nullopt;
    }
    for (const auto& row : parsePS(result.out)) {
        if (row.pid == pid) {
            return row.name;
        }
    }
    return std::nullopt;
}

bool isGone(std::int32_t pid) {
    if (pid < 2) {
        return false;
    }
    const int simulated = simulatedProbeError.load();
    if (simulated != kNoSimulation) {
        return simulated == ESRCH;
    }
    return Processes::isGone(pid);
}

void setProbeErrorForTesting(std::optional<int> error) {
    simulatedProbeError = error ? *error : kNoSimulation;
}

} // namespace PerformanceMonitor

} // namespace vz
