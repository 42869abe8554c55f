#include "VoradezEdad/Shredder/ShredStatsTally.hpp"

#include "VoradezEdad/Base/Json.hpp"
#include "VoradezEdad/Base/Saturating.hpp"
#include "VoradezEdad/Core/JSONStore.hpp"
#include "VoradezEdad/Platform/Descriptor.hpp"
#include "VoradezEdad/Platform/LineFile.hpp"
#include "VoradezEdad/Shredder/ShredderHistory.hpp"

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <limits>

namespace vz {

namespace {

// How many bytes before the offset must be unchanged for the figures to hold: a rewritten history
// almost never ends its kept part with the same line.
constexpr std::int64_t tailBytes = 256;
// How many of a rebuild's newest events are remembered against counting them twice.
constexpr std::size_t rebuiltRemembered = 64;
constexpr std::int64_t tailBlockBytes = 64 * 1024;

std::int32_t localDayNumber(Date date) {
    const std::time_t t = std::chrono::system_clock::to_time_t(date);
    std::tm parts{};
    localtime_r(&t, &parts);
    return (parts.tm_year + 1900) * 10000 + (parts.tm_mon + 1) * 100 + parts.tm_mday;
}

std::string dayText(std::int32_t day) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", day / 10000, day / 100 % 100, day % 100);
    return text;
}

std::optional<ShredEvent> decoded(std::string_view line) {
    try {
        return Json::parseBounded(line).get<ShredEvent>();
    } catch (...) {
        return std::nullopt; // a damaged or foreign line counts for nothing
    }
}

// `length` bytes of the file ending at `end`; empty when they cannot be read.
std::string bytesBefore(int fd, std::int64_t end, std::int64_t length) {
    length = std::min(length, end);
    std::string bytes(static_cast<std::size_t>(length), '\0');
    std::int64_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, bytes.data() + done, static_cast<std::size_t>(length - done),
                                  static_cast<off_t>(end - length + done));
        if (n <= 0) {
            return {};
        }
        done += n;
    }
    return bytes;
}

// The offset just past the file's last newline before `size`; 0 when it has none.
std::int64_t lastLineEnd(int fd, std::int64_t size) {
    std::int64_t end = size;
    while (end > 0) {
        const std::string block = bytesBefore(fd, end, tailBlockBytes);
        if (block.empty()) {
            return 0;
        }
        const auto newline = block.find_last_of('\n');
        if (newline != std::string::npos) {
            return end - static_cast<std::int64_t>(block.size()) + static_cast<std::int64_t>(newline) + 1;
        }
        end -= static_cast<std::int64_t>(block.size());
    }
    return 0;
}

} // namespace

ShredStatsTally::ShredStatsTally(const Paths& paths, std::int64_t days)
    : history_(ShredHistory(paths).file()), days_(days) {}

ShredStats ShredStatsTally::update(std::optional<Date> now) {
    std::lock_guard guard(lock_);
    const Date cutoff = daysBefore(now.value_or(std::chrono::system_clock::now()), days_);
    if (place_ && stillFits()) {
        catchUp(cutoff);
    } else {
        rebuild(cutoff);
    }
    evict(cutoff);
    return figures();
}

bool ShredStatsTally::stillFits() const {
    const Descriptor history{JSONStore::openForReading(history_)};
    struct stat info {};
    if (history.fd < 0 || ::fstat(history.fd, &info) != 0 || info.st_dev != place_->device ||
        info.st_ino != place_->inode || info.st_size < place_->offset) {
        return false;
    }
    return bytesBefore(history.fd, place_->offset, static_cast<std::int64_t>(place_->tail.size())) ==
           place_->tail;
}

void ShredStatsTally::rebuild(Date cutoff) {
    place_.reset();
    window_.clear();
    rules_.clear();
    ruleIndex_.clear();
    perRule_.clear();
    perDay_.clear();
    count_ = 0;
    bytes_ = 0;
    lastRebuilt_.clear();

    const Descriptor history{JSONStore::openForReading(history_)};
    struct stat info {};
    if (history.fd < 0 || ::fstat(history.fd, &info) != 0) {
        return; // no history yet (or none on the road to it): nothing to count
    }
    Place place{info.st_dev, info.st_ino, lastLineEnd(history.fd, info.st_size), {}};
    place.tail = bytesBefore(history.fd, place.offset, tailBytes);

    // Events are appended as they happen, so the window is the history's tail: reading from the end stops
    // at the first event before the cut-off, whatever the history's length.
    std::vector<ShredEvent> newestFirst;
    LineFile::eachFromEnd(history.fd, [&](std::string_view line) {
        auto event = decoded(line);
        if (!event) {
            return LineFile::Step::next;
        }
        if (event->date < cutoff) {
            return LineFile::Step::stop;
        }
        if (lastRebuilt_.size() < rebuiltRemembered) {
            lastRebuilt_.insert(event->id);
        }
        newestFirst.push_back(std::move(*event));
        return LineFile::Step::next;
    });
    for (auto event = newestFirst.rbegin(); event != newestFirst.rend(); ++event) {
        count(*event);
    }
    place_ = std::move(place);
}

void ShredStatsTally::catchUp(Date cutoff) {
    const Descriptor history{JSONStore::openForReading(history_)};
    const std::int64_t end =
        history.fd < 0
            ? -1
            : LineFile::eachFrom(history.fd, place_->offset, [&](std::string_view line, std::int64_t) {
                  const auto event = decoded(line);
                  if (event && event->date >= cutoff && !lastRebuilt_.contains(event->id)) {
                      count(*event);
                  }
              });
    if (end < 0) {
        rebuild(cutoff);
        return;
    }
    lastRebuilt_.clear();
    if (end != place_->offset) {
        place_->tail = bytesBefore(history.fd, end, tailBytes);
        place_->offset = end;
    }
}

void ShredStatsTally::count(const ShredEvent& event) {
    auto [rule, added] = ruleIndex_.try_emplace(event.rule, static_cast<std::uint32_t>(rules_.size()));
    if (added) {
        rules_.push_back(event.rule);
        perRule_.push_back(0);
    }
    const Counted counted{event.date, event.size, rule->second, localDayNumber(event.date)};
    count_ = saturatingAdd(count_, 1);
    bytes_ = saturatingAdd(bytes_, counted.size);
    perRule_[counted.rule] += 1;
    perDay_[counted.day] += 1;
    window_.push_back(counted);
}

void ShredStatsTally::evict(Date cutoff) {
    const bool saturated = bytes_ == std::numeric_limits<std::int64_t>::max();
    const auto gone = std::erase_if(window_, [&](const Counted& counted) {
        if (counted.date >= cutoff) {
            return false;
        }
        count_ -= 1;
        bytes_ -= counted.size;
        perRule_[counted.rule] -= 1;
        if (auto day = perDay_.find(counted.day); day != perDay_.end() && --day->second == 0) {
            perDay_.erase(day);
        }
        return true;
    });
    if (gone > 0 && saturated) {
        // A saturated sum cannot be taken apart: the events still in the window are added up again.
        bytes_ = 0;
        for (const Counted& counted : window_) {
            bytes_ = saturatingAdd(bytes_, counted.size);
        }
    }
}

ShredStats ShredStatsTally::figures() const {
    ShredStats stats;
    stats.count = count_;
    stats.bytes = bytes_;
    for (std::size_t rule = 0; rule < rules_.size(); ++rule) {
        if (perRule_[rule] > 0) {
            stats.byRule[rules_[rule]] = perRule_[rule];
        }
    }
    std::int64_t best = 0;
    for (const auto& [day, tally] : perDay_) {
        if (tally > best) { // days ascend, so a tie keeps the earlier day
            best = tally;
            stats.busiestDay = dayText(day);
        }
    }
    return stats;
}

} // namespace vz
