#include "VoradezEdad/Platform/StepJournal.hpp"

#include "VoradezEdad/Base/TestSeam.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Platform/Descriptor.hpp"
#include "VoradezEdad/Platform/PathText.hpp"
#include "VoradezEdad/Platform/Random.hpp"
#include "VoradezEdad/Platform/StepFolders.hpp"
#include "VoradezEdad/Platform/StepForm.hpp"
#include "VoradezEdad/Platform/StepRoom.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace vz::StepJournal {

namespace {

constexpr std::string_view asidePrefix = ".kelvara-aside-";
// Records settled together, with one search for the folders of all of them that moved; a folder of records
// holds a few files a process, so a start rarely has more.
constexpr std::size_t recordsAtOnce = 512;

TestSeam<std::function<void()>>& settledHook() {
    static TestSeam<std::function<void()>> hook;
    return hook;
}

void callSettledHook() {
    if (const auto hook = settledHook().get()) {
        hook();
    }
}

FolderMark toMark(const Step& step) {
    return {step.toFolder, step.toID, step.toBirth};
}

FolderMark fromMark(const Step& step) {
    return {step.fromFolder, step.fromID, step.fromBirth};
}

// Why a record may not be acted on in this home; empty when it may. A take-aside may lie anywhere its
// user could remove something; a move's store is this home's.
std::string outOfBounds(const Step& step, const Home& home) {
    if (step.kind != Kind::move) {
        return {};
    }
    const auto toWay = wayInHome(home, step.toFolder);
    if (step.purpose == Purpose::trash && (!toWay || *toWay != home.trashWay)) {
        return "the folder it names as the Trash is not this home\u2019s Trash";
    }
    if (step.purpose == Purpose::quarantine && (!toWay || !PathText::isInside(*toWay, home.quarantineWay))) {
        return "the folder it names as the quarantine is not in this home\u2019s quarantine";
    }
    if (step.purpose == Purpose::removal) {
        return "it names a move no removal makes";
    }
    return {};
}

// Why an entry could not be put back, said once: the errno's words, or that every name beside it is taken.
std::string putBackFailure(int error) {
    return error == EEXIST ? std::string("every name it could have beside what took its own is taken")
                           : std::string(std::strerror(error != 0 ? error : EIO));
}

// One record of a start, its file held locked, and where its folders are now.
struct Pending {
    Descriptor file;
    std::string name;
    struct stat info {};
    Step step;
    bool nothingToDo = false; // it cannot have left anything to settle
    std::string refusal;      // why it may not be acted on
    FolderPlace to;
    FolderPlace from;     // looked at only for a move that took what it should not have
    struct stat entry {}; // what stands at the destination, once `to` is reached
    int entryError = 0;   // why that could not be looked at (ENOENT: nothing stands there)
};

// Whether a move's destination holds what it should not: then the folder it came from is wanted.
bool needsOrigin(const Pending& pending) {
    if (pending.step.kind != Kind::move) {
        return false;
    }
    if (pending.to.state != FolderPlace::State::reached) {
        return pending.to.state == FolderPlace::State::moved;
    }
    return pending.entryError == 0 && !pending.step.judged().isMetBy(pending.entry);
}

// Whether a move's judged item still stands under its name in the folder it came from: the move never took
// it.
bool originHoldsJudged(const Pending& pending) {
    struct stat info {};
    return pending.from.state == FolderPlace::State::reached &&
           ::fstatat(pending.from.folder.descriptor(), pending.step.name.c_str(), &info,
                     AT_SYMLINK_NOFOLLOW) == 0 &&
           pending.step.judged().isMetBy(info);
}

// Looks at what the destination holds, once it is reached.
void lookAtEntry(Pending& pending) {
    if (pending.to.state == FolderPlace::State::reached &&
        ::fstatat(pending.to.folder.descriptor(), pending.step.toName.c_str(), &pending.entry,
                  AT_SYMLINK_NOFOLLOW) != 0) {
        pending.entryError = errno;
    }
}

// Finds the record's folders where the record says they are, and asks `search` for those that moved.
void locate(Pending& pending, const Home& home, FolderSearch& search) {
    const Step& step = pending.step;
    // A restore goes into the user's own place: what stands there and is not the stored item is theirs,
    // seen where they put it, and never goes into the quarantine; the stored item is the store's to find.
    if (step.kind == Kind::move && step.purpose == Purpose::restore) {
        pending.nothingToDo = true;
        return;
    }
    pending.refusal = outOfBounds(step, home);
    if (!pending.refusal.empty()) {
        return;
    }
    pending.to = placeOf(home, toMark(step));
    if (pending.to.state == FolderPlace::State::moved) {
        search.lookFor(toMark(step));
    }
    lookAtEntry(pending);
    if (needsOrigin(pending)) {
        pending.from = placeOf(home, fromMark(step));
        if (pending.from.state == FolderPlace::State::moved) {
            search.lookFor(fromMark(step));
        }
    }
}

// Takes what the search found for the folders that moved.
void relocate(Pending& pending, const Home& home, const FolderSearch& search) {
    if (pending.to.state == FolderPlace::State::moved) {
        pending.to = search.found(home, toMark(pending.step));
        lookAtEntry(pending);
    }
    if (pending.from.state == FolderPlace::State::moved && needsOrigin(pending)) {
        pending.from = search.found(home, fromMark(pending.step));
    }
}

// What a step left, settled; absent when it left nothing to do.
std::optional<Settled> settleStep(Pending& pending) {
    const Step& step = pending.step;
    Settled done;
    done.step = step;
    const auto outcome = [&](Settled::Outcome o, std::string reason = {}) {
        done.outcome = o;
        done.reason = std::move(reason);
        return std::optional<Settled>(done);
    };
    if (pending.nothingToDo) {
        return std::nullopt;
    }
    if (!pending.refusal.empty()) {
        return outcome(Settled::Outcome::refused, pending.refusal);
    }
    const bool aside = step.kind == Kind::aside;
    switch (pending.to.state) {
    case FolderPlace::State::reached:
        break;
    case FolderPlace::State::gone:
        // A move whose judged item still stands where it was never began. Otherwise what the step took may
        // lie in its folder wherever that went.
        if (!aside && originHoldsJudged(pending)) {
            return std::nullopt;
        }
        return outcome(aside ? Settled::Outcome::lost : Settled::Outcome::folderChanged);
    default:
        return outcome(Settled::Outcome::notPutBack,
                       "its folder can\u2019t be reached now (" + pending.to.reason + ")");
    }
    const VerifiedFolder& to = pending.to.folder;
    done.folder = to.path();
    if (pending.entryError == ENOENT) {
        return std::nullopt; // the step ended, or never began
    }
    if (pending.entryError != 0) {
        return outcome(Settled::Outcome::notPutBack, putBackFailure(pending.entryError));
    }
    done.wasJudged = step.judged().isMetBy(pending.entry);
    if (!aside && done.wasJudged) {
        return std::nullopt; // moved as asked: the store it went to knows of it
    }
    if (!aside) {
        switch (pending.from.state) {
        case FolderPlace::State::reached:
            break;
        case FolderPlace::State::gone:
            return outcome(Settled::Outcome::originGone);
        default:
            return outcome(Settled::Outcome::notPutBack,
                           "the folder it came from can\u2019t be reached now (" + pending.from.reason + ")");
        }
        // The judged item still under its name: the move never took it, and what is there is not this
        // step's (a move is only written down to a name that was free).
        if (originHoldsJudged(pending)) {
            return std::nullopt;
        }
    }
    const VerifiedFolder& back = aside ? to : pending.from.folder;
    try {
        done.nowName = to.bringBack(step.toName, back, step.name);
        done.folder = back.path();
        return outcome(Settled::Outcome::putBack);
    } catch (const Error& error) {
        return outcome(Settled::Outcome::notPutBack, putBackFailure(error.code()));
    }
}

// Settles the records of `batch`, with one search of the home for every folder of theirs that moved. Once
// an outcome could not be said (`silenced`), the records left are kept as they are for the next start, so
// that no more is done without its line.
void settleBatch(std::vector<Pending>& batch, const VerifiedFolder& folder, const Home& home,
                 const Report& report, bool& silenced) {
    if (batch.empty()) {
        return;
    }
    FolderSearch search;
    for (Pending& pending : batch) {
        locate(pending, home, search);
    }
    if (!silenced) {
        search.run(home.folder);
    }
    for (Pending& pending : batch) {
        if (silenced) {
            continue;
        }
        relocate(pending, home, search);
        bool keep = false;
        if (auto settled = settleStep(pending)) {
            settled->record = PathText::join(folder.path(), pending.name);
            settled->recordID = FileID::of(pending.info);
            settled->stays = settled->outcome == Settled::Outcome::notPutBack;
            silenced = !report(*settled);
            keep = silenced || settled->stays;
        }
        if (!keep) {
            emptyOrRemove(folder.descriptor(), pending.name, pending.file.fd, pending.info);
        }
        callSettledHook();
    }
    batch.clear();
}

} // namespace

void Step::judging(const Judged& judged) noexcept {
    judgedID = judged.id;
    type = judged.type;
    byContent = judged.byContent;
    length = judged.length;
    modifiedSeconds = judged.modified.tv_sec;
    modifiedNanoseconds = judged.modified.tv_nsec;
}

Judged Step::judged() const noexcept {
    Judged out(judgedID);
    out.type = static_cast<mode_t>(type);
    out.byContent = byContent;
    out.length = length;
    out.modified.tv_sec = static_cast<time_t>(modifiedSeconds);
    out.modified.tv_nsec = static_cast<long>(modifiedNanoseconds);
    return out;
}

void settle(const VerifiedFolder& folder, const Home& home, const Report& report,
            const std::function<bool()>& canReport) {
    const int dir = folder.descriptor();
    std::vector<Pending> batch;
    bool silenced = false;
    bool asked = false;
    for (const std::string& name : namesIn(dir, {recordPrefix, newPrefix})) {
        Settled done;
        done.record = PathText::join(folder.path(), name);
        struct stat info {};
        if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            continue; // settled by another start meanwhile
        }
        done.recordID = FileID::of(info);
        if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
            done.outcome = Settled::Outcome::refused;
            done.reason = S_ISREG(info.st_mode) ? "it belongs to another user" : "it is not a file";
            done.stays = true;
            report(done);
            continue;
        }
        Descriptor file{openOwnFile(dir, name, info)};
        // Held by a running process (this one's own included), or already settled by another start.
        if (file.fd < 0 || ::flock(file.fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(file.fd, &info) != 0 ||
            info.st_nlink == 0) {
            continue;
        }
        if (Text::startsWith(name, newPrefix)) {
            ::unlinkat(dir, name.c_str(), 0); // a file its maker did not finish
            continue;
        }
        bool damaged = false;
        auto step = readRecord(file.fd, damaged);
        if (damaged) {
            // Dropped once it is said: a record that is not whole is never acted on.
            if (!silenced) {
                silenced = !report(done);
                if (!silenced) {
                    ::unlinkat(dir, name.c_str(), 0);
                }
            }
            callSettledHook();
            continue;
        }
        if (!step) {
            continue; // room for the next steps
        }
        if (!asked) {
            asked = true;
            silenced = silenced || (canReport && !canReport());
        }
        Pending& pending = batch.emplace_back();
        pending.file.fd = file.release();
        pending.name = name;
        pending.info = info;
        pending.step = std::move(*step);
        if (batch.size() >= recordsAtOnce) {
            settleBatch(batch, folder, home, report, silenced);
        }
    }
    settleBatch(batch, folder, home, report, silenced);
}

void setSettledHookForTesting(std::function<void()> hook) {
    settledHook().set(std::move(hook));
}

bool isAsideName(std::string_view name) noexcept {
    return Text::startsWith(name, asidePrefix);
}

// The process's own token beside its number: a number a process before it had is not enough to make the
// name one no earlier step left.
std::string asideName() {
    static const std::string process = std::to_string(::getpid()) + "-" + Random::hexToken(8) + "-";
    static std::atomic<std::uint64_t> next{0};
    return std::string(asidePrefix) + process + std::to_string(next.fetch_add(1));
}

} // namespace vz::StepJournal
