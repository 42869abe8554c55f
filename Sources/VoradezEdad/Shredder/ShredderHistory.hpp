#pragma once

#include "VoradezEdad/Base/Dates.hpp"
#include "VoradezEdad/Core/Paths.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vz {

// One removal the Shredder made.
struct ShredEvent {
    std::string id; // upper-case UUID text
    Date date;
    std::string path;
    std::string rule;
    std::string reason;
    std::int64_t size = 0;
    bool restorable = false;
    std::optional<std::string> quarantineSession;
    std::optional<std::string> twinPath;

    std::string name() const;
    bool operator==(const ShredEvent&) const = default;
};

// A duplicate that waits for the user because its extension is on the skip list.
struct ShredCandidate {
    std::string path;
    std::string twinPath;
    std::int64_t size = 0;
    std::string rule;
    std::string reason;
    Date detectedAt;

    const std::string& id() const noexcept { return path; }
    std::string name() const;
    std::string twinName() const;
    bool operator==(const ShredCandidate&) const = default;
};

struct ShredStats {
    std::int64_t count = 0;
    std::int64_t bytes = 0;
    std::map<std::string, std::int64_t> byRule;
    std::optional<std::string> busiestDay; // "yyyy-MM-dd", local time

    bool operator==(const ShredStats&) const = default;
};

// `now` minus `days` whole days of 86,400 seconds, saturating for absurd settings.
Date daysBefore(Date now, std::int64_t days);

void to_json(nlohmann::json& j, const ShredEvent& value);
void from_json(const nlohmann::json& j, ShredEvent& value);
void to_json(nlohmann::json& j, const ShredCandidate& value);
void from_json(const nlohmann::json& j, ShredCandidate& value);

// The append-only journal `shredder-history.jsonl`. The agent and the application both append, so each
// event goes out as one O_APPEND write: lines never interleave and the file is never rewritten.
class ShredHistory {
public:
    explicit ShredHistory(const Paths& paths);
    // Never reports a failure.
    void append(const ShredEvent& event);
    // The decodable events among the last `limit` lines, newest first, read from the end only as far as
    // those lines.
    std::vector<ShredEvent> events(std::int64_t limit) const;
    // Events at or after now - days (inclusive), tallied by rule and by local day. Reads from the end
    // only back to the cut-off, so the cost follows the window, not the whole history.
    ShredStats stats(std::int64_t days, std::optional<Date> now = std::nullopt) const;
    const std::string& url() const noexcept { return url_; }

private:
    std::string url_;
    std::mutex lock_;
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

    std::string url_;
    std::mutex lock_;
};

} // namespace vz
