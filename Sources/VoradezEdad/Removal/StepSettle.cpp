#include "VoradezEdad/Removal/StepSettle.hpp"

#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/SupportFolder.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"
#include "VoradezEdad/Platform/PathText.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <unordered_set>

namespace vz::StepSettle {

namespace {

struct Gate {
    std::mutex lock;
    std::condition_variable opened;
    int held = 0; // guarded by `lock`
};

Gate& gate() {
    static Gate shared;
    return shared;
}

// Where a move had taken what it should not have, and so where it came back from.
std::string whence(StepJournal::Purpose purpose) {
    switch (purpose) {
    case StepJournal::Purpose::trash:
        return " from the Trash: a removal cut short had moved it there";
    case StepJournal::Purpose::quarantine:
        return " from the quarantine: a removal cut short had moved it there";
    case StepJournal::Purpose::restore:
        return " into the quarantine: a restore cut short had moved it out";
    default:
        return ": a move cut short had taken it away";
    }
}

} // namespace

std::string sentence(const StepJournal::Settled& settled) {
    using Outcome = StepJournal::Settled::Outcome;
    const StepJournal::Step& step = settled.step;
    const std::string name = Text::curlyQuoted(step.name);
    const bool aside = step.kind == StepJournal::Kind::aside;
    switch (settled.outcome) {
    case Outcome::putBack: {
        std::string said = "Put back " + name +
                           (aside ? std::string(": a removal cut short had taken it aside")
                                  : whence(step.purpose) + ", though it was not the item that was checked") +
                           ".";
        const std::string& folder = aside ? step.toFolder : step.fromFolder;
        if (!settled.folder.empty() && settled.folder != folder) {
            said += " Its folder is now " + Text::curlyQuoted(settled.folder) + ".";
        }
        if (settled.nowName != step.name) {
            said += " It is now " + Text::curlyQuoted(settled.nowName) + ".";
        }
        return said;
    }
    case Outcome::folderChanged:
    case Outcome::lost:
        // The step may have been cut short before it took the entry: nothing says it lies there.
        return name + " may lie as " + Text::curlyQuoted(step.toName) + " in the folder that was " +
               Text::curlyQuoted(step.toFolder) + ": a removal cut short was " +
               (aside ? "taking it aside" : "moving it there") + ", and that folder can no longer be found.";
    case Outcome::originGone:
        return "Left " + name + " as " + Text::curlyQuoted(step.toName) + " in " +
               Text::curlyQuoted(settled.folder.empty() ? step.toFolder : settled.folder) +
               ": a removal cut short had moved it there, though it was not the item that was checked, and "
               "the folder it came from can no longer be found.";
    case Outcome::notPutBack:
        return "Couldn\u2019t put back " + name + " from " + Text::curlyQuoted(step.toName) + " in " +
               Text::curlyQuoted(settled.folder.empty() ? step.toFolder : settled.folder) + ": " +
               settled.reason + ". The next start tries again.";
    case Outcome::refused:
        return "Ignored a record of a removal cut short: " + settled.reason + ".";
    case Outcome::damaged:
    default:
        return "Dropped a record of a removal cut short: it could not be read.";
    }
}

AuditEntry entryFor(const StepJournal::Settled& settled) {
    using Outcome = StepJournal::Settled::Outcome;
    const StepJournal::Step& step = settled.step;
    std::string target = settled.record;
    if (settled.outcome == Outcome::putBack) {
        target = PathText::join(settled.folder, settled.nowName);
    } else if (settled.outcome != Outcome::damaged && settled.outcome != Outcome::refused) {
        target = PathText::join(settled.folder.empty() ? step.toFolder : settled.folder, step.toName);
    }
    return AuditEntry::make("settle", std::move(target), 0, std::nullopt, TriggerSource::manual(),
                            settled.outcome == Outcome::putBack, sentence(settled));
}

namespace {

// The way below the home to a folder of the home's ("Library/…/Quarantine").
std::string wayBelow(const Paths& paths, const std::string& folder) {
    return PathText::isInside(folder, paths.home)
               ? folder.substr(paths.home == "/" ? 1 : paths.home.size() + 1)
               : folder;
}

// What the starts have said of records and files that stay (a record kept for the next start, a file
// refused), so that each reason is said once rather than at every start: a key for each line, kept in
// the support folder. Only this start's lines are kept, so a record or file that went is forgotten.
class Told {
public:
    explicit Told(const VerifiedFolder& support) : support_(support) {
        if (!support_.isOpen()) {
            return;
        }
        const std::string kept = AtomicFile::read(support_, std::string(toldName), toldBytes).value_or("");
        std::string_view rest(kept);
        while (rest.size() >= keyDigits) {
            std::uint64_t key = 0;
            const auto [end, error] = std::from_chars(rest.data(), rest.data() + keyDigits, key, 16);
            if (error == std::errc() && end == rest.data() + keyDigits) {
                before_.insert(key);
            }
            rest.remove_prefix(std::min(rest.size(), keyDigits + 1));
        }
    }

    // Whether `line` about the file `id` was said at an earlier start; it counts as said at this one.
    bool toldBefore(const FileID& id, const std::string& line) {
        const std::uint64_t key = keyOf(id, line);
        now_.insert(key);
        return before_.contains(key);
    }
    // Takes back a line that could not be said after all.
    void unsaid(const FileID& id, const std::string& line) { now_.erase(keyOf(id, line)); }

    // Keeps what this start said, when it differs from what was kept.
    void keep() {
        if (!support_.isOpen() || now_ == before_ || now_.size() > toldBytes / (keyDigits + 1)) {
            return;
        }
        std::string bytes;
        for (const std::uint64_t key : now_) {
            char digits[keyDigits + 1];
            const auto end = std::to_chars(digits, digits + keyDigits, key, 16).ptr;
            bytes.append(keyDigits - static_cast<std::size_t>(end - digits), '0').append(digits, end) += '\n';
        }
        try {
            AtomicFile::write(support_, std::string(toldName), bytes, 0600);
        } catch (const Error&) {
            // Unsaved: the next start says these reasons once more.
        }
    }

private:
    static constexpr std::string_view toldName = "steps-told";
    static constexpr std::size_t keyDigits = 16;
    static constexpr std::int64_t toldBytes = 64 * 1024;

    static std::uint64_t keyOf(const FileID& id, const std::string& line) {
        const std::string about = std::to_string(id.device) + ":" + std::to_string(id.inode) + ":" + line;
        return XXH3_64bits(about.data(), about.size());
    }

    const VerifiedFolder& support_;
    std::unordered_set<std::uint64_t> before_;
    std::unordered_set<std::uint64_t> now_;
};

// Its line, written at once: a start killed midway has said what it did. A reason about a record or file
// that stays (`about`), said at an earlier start, is not said again. Whether it is said (or was before).
bool say(AuditLog& log, std::vector<AuditEntry>& lines, Told& told, const FileID* about, AuditEntry line) {
    const std::string message = line.message.value_or("");
    if (about != nullptr && told.toldBefore(*about, message)) {
        return true;
    }
    if (!log.append({line})) {
        if (about != nullptr) {
            told.unsaid(*about, message);
        }
        return false;
    }
    lines.push_back(std::move(line));
    return true;
}

// What an earlier build left open in the support folder and the logs' folder, closed; what another user's
// entries leave open there, to be said.
std::vector<SupportFolder::LeftOpen> makePrivate(const Paths& paths, const VerifiedFolder& support) {
    std::vector<SupportFolder::LeftOpen> left = SupportFolder::makePrivate(support);
    try {
        for (auto& open : SupportFolder::makePrivate(SupportFolder::openLogs(paths, false))) {
            left.push_back(std::move(open));
        }
    } catch (const Error&) {
        // No logs' folder yet: it is made private.
    }
    return left;
}

} // namespace

std::vector<AuditEntry> atStart(const Paths& paths) {
    std::vector<AuditEntry> lines;
    try {
        AuditLog log(paths);
        VerifiedFolder home;
        VerifiedFolder support;
        VerifiedFolder steps;
        std::vector<SupportFolder::LeftOpen> leftOpen;
        // Said after the settle's own lines, once each, where the log and the support folder take them.
        const auto sayLeftOpen = [&](Told& told) {
            for (const auto& open : leftOpen) {
                say(log, lines, told, &open.id,
                    AuditEntry::make("settle", open.path, 0, std::nullopt, TriggerSource::manual(), false,
                                     SupportFolder::leftOpenSentence(open.path)));
            }
        };
        try {
            home = VerifiedFolder::openRoot(paths.home);
            // Another user's home (root run with their HOME) holds no records of ours, and gets none: a
            // folder made there would be one its owner's own starts refuse.
            if (home.belongsToAnotherUser()) {
                StepJournal::cannotKeep(EACCES);
                return lines;
            }
            support = SupportFolder::open(home, "", false);
            leftOpen = makePrivate(paths, support);
            // A takeover of the log killed before its copy took the log's place left that copy.
            AuditLog::sweepCopies(support);
            steps = SupportFolder::reach(support, "Steps", true);
        } catch (const Error& error) {
            if (error.code() == ENOENT) {
                // Nothing was kept in this home yet (it may not be a Mac's): the folder is made for the first
                // step, on the same road.
                StepJournal::keepOnceReached([paths] { return SupportFolder::open(paths, "Steps", true); });
            } else {
                // Without its folder no step is written down, so none is made.
                StepJournal::cannotKeep(error.code());
                if (support.isOpen()) {
                    Told told(support);
                    sayLeftOpen(told);
                    told.keep();
                }
            }
            return lines;
        }
        Told told(support);
        struct stat info {};
        if (::fstat(steps.descriptor(), &info) != 0 || info.st_uid != ::geteuid()) {
            StepJournal::cannotKeep(EACCES);
            const FileID folder = steps.id();
            say(log, lines, told, &folder,
                AuditEntry::make("settle", steps.path(), 0, std::nullopt, TriggerSource::manual(), false,
                                 "Ignored the records of removals cut short: their folder belongs to "
                                 "another user."));
            sayLeftOpen(told);
            told.keep();
            return lines;
        }
        const StepJournal::Home bounds{home, wayBelow(paths, paths.trashDir()),
                                       wayBelow(paths, paths.quarantineDir())};
        // Nothing is done that cannot be said: with a log that cannot be written, the records wait.
        StepJournal::settle(
            steps, bounds,
            [&](const StepJournal::Settled& settled) {
                return say(log, lines, told, settled.stays ? &settled.recordID : nullptr, entryFor(settled));
            },
            [&] { return log.canAppend(); });
        sayLeftOpen(told);
        told.keep();
        StepJournal::keepIn(steps);
    } catch (const std::exception&) {
        // Out of memory at start: what is left is settled by the next start.
    }
    return lines;
}

void hold() noexcept {
    std::lock_guard guard(gate().lock);
    ++gate().held;
}

void release() noexcept {
    {
        std::lock_guard guard(gate().lock);
        if (gate().held > 0) {
            --gate().held;
        }
    }
    gate().opened.notify_all();
}

void await() {
    std::unique_lock guard(gate().lock);
    gate().opened.wait(guard, [] { return gate().held == 0; });
}

} // namespace vz::StepSettle
