#include "VoradezEdad/Removal/StepSettle.hpp"

#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/SupportFolder.hpp"
#include "VoradezEdad/Platform/PathText.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>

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
        return "Left " + name + " as " + Text::curlyQuoted(step.toName) +
               ": a removal cut short had taken it there, and its folder changed since.";
    case Outcome::notPutBack:
        return "Couldn\u2019t put back " + name + " from " + Text::curlyQuoted(step.toName) + " in " +
               Text::curlyQuoted(settled.folder.empty() ? step.toFolder : settled.folder) + ": " +
               settled.reason + ". The next start tries again.";
    case Outcome::lost:
        return name + " lies as " + Text::curlyQuoted(step.toName) + " in the folder that was " +
               Text::curlyQuoted(step.toFolder) +
               ": a removal cut short had taken it aside, and that folder is no longer in this home.";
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

// Its line, written at once: a start killed midway has said what it did.
void say(AuditLog& log, std::vector<AuditEntry>& lines, AuditEntry line) {
    log.append({line}); // a log that cannot be written loses the line, not the start
    lines.push_back(std::move(line));
}

} // namespace

std::vector<AuditEntry> atStart(const Paths& paths) {
    std::vector<AuditEntry> lines;
    try {
        AuditLog log(paths);
        VerifiedFolder home;
        VerifiedFolder steps;
        try {
            home = VerifiedFolder::openRoot(paths.home);
            // Another user's home (root run with their HOME) holds no records of ours, and gets none: a
            // folder made there would be one its owner's own starts refuse.
            struct stat owner {};
            if (::fstat(home.descriptor(), &owner) != 0 || owner.st_uid != ::geteuid()) {
                StepJournal::cannotKeep(EACCES);
                return lines;
            }
            steps = SupportFolder::reach(SupportFolder::open(home, "", false), "Steps", true);
        } catch (const Error& error) {
            if (error.code() == ENOENT) {
                // Nothing was kept in this home yet (it may not be a Mac's): the folder is made for the first
                // step, on the same road.
                StepJournal::keepOnceReached([paths] { return SupportFolder::open(paths, "Steps", true); });
            } else {
                // Without its folder no step is written down, so none is made.
                StepJournal::cannotKeep(error.code());
            }
            return lines;
        }
        struct stat info {};
        if (::fstat(steps.descriptor(), &info) != 0 || info.st_uid != ::geteuid()) {
            StepJournal::cannotKeep(EACCES);
            say(log, lines,
                AuditEntry::make("settle", steps.path(), 0, std::nullopt, TriggerSource::manual(), false,
                                 "Ignored the records of removals cut short: their folder belongs to "
                                 "another user."));
            return lines;
        }
        const StepJournal::Home bounds{home, wayBelow(paths, paths.trashDir()),
                                       wayBelow(paths, paths.quarantineDir())};
        StepJournal::settle(steps, bounds,
                            [&](const StepJournal::Settled& settled) { say(log, lines, entryFor(settled)); });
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
