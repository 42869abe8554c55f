#include "VoradezEdad/Shredder/ShredderHistory.hpp"

#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Base/Json.hpp"
#include "VoradezEdad/Base/Saturating.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/JSONStore.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"
#include "VoradezEdad/Platform/Descriptor.hpp"
#include "VoradezEdad/Platform/LineFile.hpp"
#include "VoradezEdad/Platform/LockWait.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <unistd.h>
#include <unordered_map>

namespace vz {

std::string ShredEvent::name() const {
    return FS::lastComponent(path);
}
std::string ShredCandidate::name() const {
    return FS::lastComponent(path);
}
std::string ShredCandidate::twinName() const {
    return FS::lastComponent(twinPath);
}

void to_json(nlohmann::json& j, const ShredEvent& v) {
    j = nlohmann::json::object();
    j["id"] = v.id;
    j["date"] = Json::dateValue(v.date);
    j["path"] = v.path;
    j["rule"] = v.rule;
    j["reason"] = v.reason;
    j["size"] = v.size;
    j["restorable"] = v.restorable;
    Json::putOptional(j, "quarantineSession", v.quarantineSession);
    Json::putOptional(j, "twinPath", v.twinPath);
}

void from_json(const nlohmann::json& j, ShredEvent& v) {
    ShredEvent e;
    e.id = Json::string(j, "id");
    e.date = Json::date(j, "date");
    e.path = Json::string(j, "path");
    e.rule = Json::string(j, "rule");
    e.reason = Json::string(j, "reason");
    e.size = Json::int64(j, "size");
    e.restorable = Json::boolean(j, "restorable");
    e.quarantineSession = Json::optionalString(j, "quarantineSession");
    e.twinPath = Json::optionalString(j, "twinPath");
    v = std::move(e);
}

void to_json(nlohmann::json& j, const ShredCandidate& v) {
    j = nlohmann::json::object();
    j["path"] = v.path;
    j["twinPath"] = v.twinPath;
    j["size"] = v.size;
    j["rule"] = v.rule;
    j["reason"] = v.reason;
    j["detectedAt"] = Json::dateValue(v.detectedAt);
}

void from_json(const nlohmann::json& j, ShredCandidate& v) {
    ShredCandidate c;
    c.path = Json::string(j, "path");
    c.twinPath = Json::string(j, "twinPath");
    c.size = Json::int64(j, "size");
    c.rule = Json::string(j, "rule");
    c.reason = Json::string(j, "reason");
    c.detectedAt = Json::date(j, "detectedAt");
    v = std::move(c);
}

namespace {

std::string localDayText(Date date) {
    const std::time_t t = std::chrono::system_clock::to_time_t(date);
    std::tm parts{};
    localtime_r(&t, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return text;
}

std::vector<ShredCandidate> readQueue(const SupportFile& file) {
    return JSONStore::load<std::vector<ShredCandidate>>(file).value_or(std::vector<ShredCandidate>{});
}

} // namespace

Date daysBefore(Date now, std::int64_t days) {
    // Settings are never clamped: a cut-off beyond a few centuries saturates instead of overflowing.
    return addingSeconds(now, saturatingMul(days, -86'400));
}

// ---- ShredHistory ---------------------------------------------------------------------------------------

namespace {

// The history, read in the support folder as its road reaches it.
SupportFile historyFile(const Paths& paths) {
    return SupportFile{paths, "shredder-history.jsonl"};
}

} // namespace

ShredHistory::ShredHistory(const Paths& paths) : paths_(paths), url_(historyFile(paths).path()) {}

ShredHistory::~ShredHistory() {
    (void)flush();
}

SupportFile ShredHistory::file() const {
    return historyFile(paths_);
}

std::optional<std::string> ShredHistory::append(const ShredEvent& event) {
    std::lock_guard guard(lock_);
    try {
        // A name with stray bytes is recorded with them replaced: the line is only ever shown.
        kept_.keep(nlohmann::json(event).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                   "\n");
    } catch (...) {
        // an event that cannot be encoded has no line to keep; the lines kept before it still go out
    }
    return writeKept();
}

std::optional<std::string> ShredHistory::flush() {
    std::lock_guard guard(lock_);
    return writeKept();
}

std::optional<std::string> ShredHistory::writeKept() {
    if (kept_.empty()) {
        return std::nullopt;
    }
    // A line left torn before is ended first, so the lines written now stay readable.
    AtomicFile::LineAppender file(url_, SupportFolder::opener(paths_));
    const int error = kept_.writeTo(file).error;
    if (error == 0) {
        return std::nullopt;
    }
    return "Couldn\u2019t write to the Shredder history \u201c" + url_ + "\u201d: " + std::strerror(error) +
           ".";
}

std::size_t ShredHistory::keptLines() const {
    std::lock_guard guard(lock_);
    return kept_.size();
}

std::vector<ShredEvent> ShredHistory::events(std::int64_t limit, bool* cutShort) const {
    return JSONStore::newestLines<ShredEvent>(historyFile(paths_), limit, cutShort);
}

ShredStats ShredHistory::stats(std::int64_t days, std::optional<Date> now) const {
    const Date cutoff = daysBefore(now.value_or(std::chrono::system_clock::now()), days);
    ShredStats stats;
    std::unordered_map<std::string, std::int64_t> perDay;
    // Events are appended as they happen, so the window is the file's tail: reading from the end stops
    // at the first event before the cut-off instead of parsing years of history. (A clock set back
    // while events were recorded can hide the events written before it from the window.)
    const Descriptor history{JSONStore::openForReading(historyFile(paths_))};
    LineFile::eachFromEnd(history.fd, [&](std::string_view line) {
        ShredEvent event;
        try {
            event = Json::parseBounded(line).get<ShredEvent>();
        } catch (...) {
            return LineFile::Step::next; // a damaged line is skipped
        }
        if (event.date < cutoff) {
            return LineFile::Step::stop;
        }
        stats.count = saturatingAdd(stats.count, 1);
        stats.bytes = saturatingAdd(stats.bytes, event.size);
        stats.byRule[event.rule] = saturatingAdd(stats.byRule[event.rule], 1);
        perDay[localDayText(event.date)] += 1;
        return LineFile::Step::next;
    });
    std::int64_t best = 0;
    for (const auto& [day, tally] : perDay) {
        if (tally > best || (tally == best && stats.busiestDay && day < *stats.busiestDay)) {
            best = tally;
            stats.busiestDay = day;
        }
    }
    return stats;
}

// ---- ShredReviewQueue -----------------------------------------------------------------------------------

ShredReviewQueue::ShredReviewQueue(const Paths& paths)
    : file_{paths, "shredder-review.json"}, url_(file_.path()) {}

std::vector<ShredCandidate> ShredReviewQueue::all() const {
    auto list = readQueue(file_);
    std::erase_if(list, [](const ShredCandidate& c) { return !FS::exists(c.path); });
    std::stable_sort(list.begin(), list.end(), [](const ShredCandidate& a, const ShredCandidate& b) {
        return a.detectedAt > b.detectedAt;
    });
    return list;
}

template <class Change>
void ShredReviewQueue::change(Change&& body) {
    std::lock_guard guard(lock_);
    int fd = -1;
    std::optional<VerifiedFolder> folder;
    try {
        folder = SupportFolder::open(file_.paths, true);
        fd = ::openat(folder->descriptor(), (file_.name + ".lock").c_str(),
                      O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    } catch (...) {
        fd = -1;
    }
    // Without the lock the change still runs: losing the lock is better than losing the candidate. It is
    // waited for only as long as a change of ours holds it; past that, another user holds it (a lock file an
    // earlier build left open).
    if (fd >= 0) {
        (void)LockWait::exclusive(fd);
    }
    auto list = readQueue(file_);
    if (body(list)) {
        try {
            JSONStore::save(list, file_);
        } catch (...) {
            // a failed write keeps the previous whole file
        }
    }
    if (fd >= 0) {
        ::flock(fd, LOCK_UN);
        ::close(fd);
    }
}

void ShredReviewQueue::add(const ShredCandidate& candidate) {
    change([&](std::vector<ShredCandidate>& list) {
        if (std::any_of(list.begin(), list.end(), [&](const auto& c) { return c.path == candidate.path; })) {
            return false;
        }
        list.push_back(candidate);
        if (list.size() > limit) {
            list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - limit));
        }
        return true;
    });
}

void ShredReviewQueue::remove(const std::string& path) {
    change([&](std::vector<ShredCandidate>& list) {
        std::erase_if(list, [&](const ShredCandidate& c) { return c.path == path; });
        return true; // saved even when nothing changed, leaving an empty array for a missing file
    });
}

void ShredReviewQueue::clear() {
    change([&](std::vector<ShredCandidate>&) {
        // An error is ignored, also a road refused (another user's home among them): nothing is removed
        // elsewhere. The lock above made the folder on the same road.
        try {
            const VerifiedFolder folder = SupportFolder::open(file_.paths, true);
            ::unlinkat(folder.descriptor(), file_.name.c_str(), 0);
        } catch (const Error&) {
        }
        return false;
    });
}

} // namespace vz
