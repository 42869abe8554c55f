#pragma once

#include "VoradezEdad/Base/Dates.hpp"
#include "VoradezEdad/Core/Paths.hpp"
#include "VoradezEdad/Core/SupportFolder.hpp"
#include "VoradezEdad/Shredder/ShredEvent.hpp"

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vz {

// The Shredder's figures of the last `days` days kept as running figures over its history: the first
// call reads the history from its end back to the window's start, every later one reads only the lines
// appended since, and events leave the figures as the window moves past them. A history that was
// replaced, cut or rewritten under the figures is read again from its end. One tally serves one reader
// (the application); it is safe to call from any thread.
class ShredStatsTally {
public:
    ShredStatsTally(const Paths& paths, std::int64_t days);

    // The figures of the window ending at `now` (the clock's time when absent), up to the history's last
    // complete line.
    ShredStats update(std::optional<Date> now = std::nullopt);

private:
    // One event the window holds: what the figures need of it and nothing more.
    struct Counted {
        Date date;
        std::int64_t size = 0;
        std::uint32_t rule = 0; // index into rules_
        std::int32_t day = 0;   // local day as yyyymmdd
    };
    // Where the figures stand in the history: the file, the offset past the last line read and the bytes
    // just before it, which must still be there for the figures to hold.
    struct Place {
        dev_t device = 0;
        ino_t inode = 0;
        std::int64_t offset = 0;
        std::string tail;
    };

    bool stillFits() const;
    void rebuild(Date cutoff);
    void catchUp(Date cutoff);
    void count(const ShredEvent& event);
    void evict(Date cutoff);
    ShredStats figures() const;

    SupportFile history_; // read in the support folder as its road reaches it
    std::int64_t days_;
    std::mutex lock_;
    std::optional<Place> place_;
    std::deque<Counted> window_; // in history order
    std::vector<std::string> rules_;
    std::map<std::string, std::uint32_t> ruleIndex_;
    std::int64_t count_ = 0;
    std::int64_t bytes_ = 0;
    std::vector<std::int64_t> perRule_;           // by rule index
    std::map<std::int32_t, std::int64_t> perDay_; // by yyyymmdd
    // Identifiers of the newest events a rebuild counted: lines appended while it read may be met
    // again by the next catch-up, and are not counted twice.
    std::set<std::string> lastRebuilt_;
};

} // namespace vz
