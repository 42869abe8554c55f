#pragma once

// What a remover is about to do to an entry, written down before it does it: a take-aside within its folder
// or a move to another folder (the Trash, the quarantine, back out of it). A process killed between the
// rename and the look that follows leaves its record, and the next start settles it: what is not the
// judged item, or anything still under a private aside name, goes back under its own name.
//
// A record is input like any other file: the next start reads only its own user's records, only in the
// folder the caller reached on the support folder's road, and only when every byte is the one written (a
// checksum over it: `StepForm`). It settles them wherever their folders are, found by identity
// (`StepFolders`). The room the records need is made when the process starts keeping them (`StepRoom`),
// so a full disk can still be cleaned.

#include "VoradezEdad/Platform/VerifiedFolder.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vz::StepJournal {

enum class Kind : std::uint8_t { aside = 1, move = 2 };

using Purpose = MoveFor;

// One step: from where, to where, and what was judged there.
struct Step {
    Kind kind = Kind::aside;
    Purpose purpose = Purpose::removal;
    std::string fromFolder;
    FileID fromID;
    std::uint64_t fromBirth = 0; // when the folder was made (`VerifiedFolder::birth`), 0 when not known
    std::string name;
    std::string toFolder; // the same as `fromFolder` for a take-aside
    FileID toID;
    std::uint64_t toBirth = 0;
    std::string toName; // the private aside name, for a take-aside
    FileID judgedID;
    std::uint32_t type = 0; // S_IFMT bits, 0 when not judged
    bool byContent = false;
    std::int64_t length = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;

    void judging(const Judged& judged) noexcept;
    Judged judged() const noexcept;
    bool operator==(const Step&) const = default;
};

// The record's bytes (a binary form: paths need not be UTF-8), and back; absent when they are not one of
// ours (a take-aside to a name that is not a private aside name, or to another folder, is not).
std::string encode(const Step& step);
std::optional<Step> decode(std::string_view bytes);
// The bytes a record file starts with for `step`: its length, `encode`'s bytes, and their checksum.
std::string frame(const Step& step);

// Keeps this process's records in `folder` (held open; the caller reached it on the support folder's road)
// from now on, and makes their room there: a few record files written out in full, this process's while it
// runs, and a reserve to give up when the volume fills. Without room, a step fails as it is made.
void keepIn(const VerifiedFolder& folder);
// The same, for a folder that `reach` makes and reaches at the first step (a home where nothing was kept
// yet gets no folder of ours before there is something to keep). `reach` throws Error when it cannot.
void keepOnceReached(std::function<VerifiedFolder()> reach);
// Keeps no records, though steps are to be written down: each step is refused with `error` (the records'
// folder could not be had, or is not this user's).
void cannotKeep(int error);
// Writes no more records (the default: steps are then not written down). Records in hand stay written.
void stopKeeping() noexcept;
bool keeping() noexcept;

// The record of one step: written when made, cleared when it goes. Throws Error (with the errno) when it
// cannot be written; then the step is not to be made. Writes nothing when not keeping.
class Record {
public:
    explicit Record(const Step& step);
    ~Record();
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

private:
    void giveBack() noexcept;

    int fd_ = -1;
    std::uint64_t generation_ = 0;
};

// What settling one record left behind did.
struct Settled {
    enum class Outcome {
        putBack,       // the entry is back in `folder`, under `nowName`
        folderChanged, // the folder a move went to is found nowhere: what it took may lie as `step.toName` there
        originGone,    // what a move took that is not the judged item stays where it went: the folder it
                       // came from is found nowhere
        notPutBack,    // it could not be put back now (`reason`): the record stays for the next start
        lost,          // the entry's folder is found nowhere: it may lie as `step.toName` where it went
        damaged,       // the record is not whole, or not one of ours, and was dropped
        refused,       // the record is not one this process may act on (`reason`); nothing was done
    };
    Outcome outcome = Outcome::damaged;
    Step step;
    bool wasJudged = false; // what was put back was the judged item
    std::string folder;     // where the entry is now, when it was put back (its folder may have moved)
    std::string nowName;
    std::string reason;
    std::string record; // the record file's path
    FileID recordID;    // and which file it is
    bool stays = false; // the record (or the file refused) stays where it is, for the next start
};

// The home a settle acts in: a folder a record names in it is reached from it one folder at a time without
// a link, and a folder that moved is looked for in it; a move's store must be the home's Trash or lie in
// its quarantine.
struct Home {
    const VerifiedFolder& folder;
    std::string trashWay;      // ".Trash"
    std::string quarantineWay; // "Library/Application Support/<name>/Quarantine"
};

// Called with each outcome before its record goes, so that a settle killed midway has said what it did.
// False when it could not be said: the record then stays for the next start.
using Report = std::function<bool(const Settled&)>;

// Settles every record in `folder` whose process no longer runs (a record another process holds is its
// own, in hand): a take-aside's entry goes back under its own name (beside what took that name meanwhile,
// "name 2"...), and what a move took that is not the judged item goes back where it came from, wherever
// those folders are (in the home or not). A folder renamed or moved within the home since is found by its
// identity, in one walk of the home for all records. A folder that is only out of reach keeps its record.
// A step that found nothing to do is not reported. A record of another user, or one that is not a regular
// file, is refused and left where it is. `canReport`, asked once before the first record is acted on: whether
// outcomes can be said now; when not, every record stays as it is for the next start. Never throws.
void settle(const VerifiedFolder& folder, const Home& home, const Report& report,
            const std::function<bool()>& canReport = {});

// Test seam: called with each step once its record is written, before the step is made. An empty function
// ends it.
void setRecordedHookForTesting(std::function<void(const Step&)> hook);
// Test seam: called after each record was settled (reported, then cleared or kept). An empty function
// ends it.
void setSettledHookForTesting(std::function<void()> hook);
// Test seam: called each time a settle walks the home for folders that moved. An empty function ends it.
void setSearchHookForTesting(std::function<void()> hook);

// Whether `name` is the private name an entry has while it is taken aside.
bool isAsideName(std::string_view name) noexcept;
// A fresh private aside name for this process.
std::string asideName();

} // namespace vz::StepJournal
