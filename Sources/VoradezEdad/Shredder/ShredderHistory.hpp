#pragma once

#include "VoradezEdad/Base/Dates.hpp"
#include "VoradezEdad/Core/Paths.hpp"
#include "VoradezEdad/Core/SupportFolder.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"
#include "VoradezEdad/Shredder/ShredEvent.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vz {

// `now` minus `days` whole days of 86,400 seconds, saturating for absurd settings.
Date daysBefore(Date now, std::int64_t days);

// The append-only journal `shredder-history.jsonl`. The agent and the application both append, so each
// event goes out as one O_APPEND write: lines never interleave and the file is never rewritten.
class ShredHistory {
public:
    explicit ShredHistory(const Paths& paths);
    // Tries the kept lines a last time; those that still cannot be written can no longer be reported.
    ~ShredHistory();
    ShredHistory(const ShredHistory&) = delete;
    ShredHistory& operator=(const ShredHistory&) = delete;
    // Writes the event's line, after the lines kept from earlier appends that could not be written. A
    // line that does not reach the file (a full disk) is kept, in order, and written by the next append
    // or flush once there is room, so a history that lives on (the watch, the app) loses no event.
    // Never throws: absent when every line was written, otherwise the sentence saying why not.
    std::optional<std::string> append(const ShredEvent& event);
    // Writes the kept lines; absent when none is left, as append says.
    std::optional<std::string> flush();
    // How many lines wait to be written.
    std::size_t keptLines() const;
    // The decodable events among the last `limit` lines, newest first, read from the end only as far as
    // those lines and never further than LineFile::maxScanBytes (`cutShort` then says so, when given).
    std::vector<ShredEvent> events(std::int64_t limit, bool* cutShort = nullptr) const;
    // Events at or after now - days (inclusive), tallied by rule and by local day. Reads from the end
    // only back to the cut-off, so the cost follows the window, not the whole history, and never
    // further than LineFile::maxScanBytes.
    ShredStats stats(std::int64_t days, std::optional<Date> now = std::nullopt) const;
    const std::string& url() const noexcept { return url_; }
    // The history as a file of the support folder, for a reader that opens it as its road reaches it.
    SupportFile file() const;

private:
    std::optional<std::string> writeKept(); // under lock_

    Paths paths_;
    std::string url_;
    AtomicFile::LineBacklog kept_;
    mutable std::mutex lock_;
};

// The review queue `shredder-review.json`, at most 300 candidates in the order they were added. Both
// programs change it, so every read-modify-write runs under an advisory lock (a sidecar lock file, since
// the queue file itself is replaced on every write) and no candidate is lost.
class ShredReviewQueue {
public:
    static constexpr std::size_t limit = 300;

    explicit ShredReviewQueue(const Paths& paths);
    // Queued candidates whose file still exists, newest first; the file is not rewritten.
    std::vector<ShredCandidate> all() const;
    // Adds the candidate unless its path is already queued (the queued one stays as it is).
    void add(const ShredCandidate& candidate);
    void remove(const std::string& path);
    void clear();
    const std::string& url() const noexcept { return url_; }

private:
    template <class Change>
    void change(Change&& body);

    SupportFile file_;
    std::string url_;
    std::mutex lock_;
};

} // namespace vz
