#include "VoradezEdad/Removal/StepSettle.hpp"

#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Platform/PathText.hpp"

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
    switch (settled.outcome) {
    case Outcome::putBack: {
        std::string said = "Put back " + name +
                           (step.kind == StepJournal::Kind::aside
                                ? std::string(": a removal cut short had taken it aside")
                                : whence(step.purpose) + ", though it was not the item that was checked") +
                           ".";
        if (settled.nowName != step.name) {
            said += " It is now " + Text::curlyQuoted(settled.nowName) + ".";
        }
        return said;
    }
    case Outcome::folderChanged:
        return "Left " + name + " as " + Text::curlyQuoted(step.toName) +
               ": a removal cut short had taken it there, and its folder changed since.";
    case Outcome::notPutBack:
        return "Couldn\u2019t put back " + name + " from " + Text::curlyQuoted(step.toName) + ": " +
               settled.reason;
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
        const std::string& folder = step.kind == StepJournal::Kind::aside ? step.toFolder : step.fromFolder;
        target = PathText::join(folder, settled.nowName);
    } else if (settled.outcome != Outcome::damaged) {
        target = PathText::join(step.toFolder, step.toName);
    }
    return AuditEntry::make("settle", std::move(target), 0, std::nullopt, TriggerSource::manual(),
                            settled.outcome == Outcome::putBack, sentence(settled));
}

std::vector<AuditEntry> atStart(const Paths& paths) {
    std::vector<AuditEntry> lines;
    try {
        StepJournal::keepIn(paths.stepsDir());
        for (const StepJournal::Settled& settled : StepJournal::settle(paths.stepsDir())) {
            lines.push_back(entryFor(settled));
        }
        if (!lines.empty()) {
            AuditLog(paths).append(lines); // a log that cannot be written loses the lines, not the start
        }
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
