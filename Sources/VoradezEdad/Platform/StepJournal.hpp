#pragma once

// What a remover is about to do to an entry, written down before it does it: a take-aside within its folder
// or a move to another folder (the Trash, the quarantine, back out of it). A process killed between the
// rename and the look that follows leaves its record, and the next start settles it: what is not the
// judged item, or anything still under a private aside name, goes back under its own name.

#include "VoradezEdad/Platform/VerifiedFolder.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vz::StepJournal {

enum class Kind : std::uint8_t { aside = 1, move = 2 };

using Purpose = MoveFor;

// One step: from where, to where, and what was judged there.
struct Step {
    Kind kind = Kind::aside;
    Purpose purpose = Purpose::removal;
    std::string fromFolder;
    FileID fromID;
    std::string name;
    std::string toFolder; // the same as `fromFolder` for a take-aside
    FileID toID;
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

// The record's bytes (a binary form: paths need not be UTF-8), and back; absent when they are not one.
std::string encode(const Step& step);
std::optional<Step> decode(std::string_view bytes);

// Where this process writes its records, "" for nowhere (the default: steps are then not written down).
// Each thread writes its own small file there, created at its first step and removed at its end.
void keepIn(const std::string& folder);
bool keeping() noexcept;

// The record of one step of this thread: written when made, cleared when it goes. Throws Error (with the
// errno) when it cannot be written; then the step is not to be made. Writes nothing when not keeping.
class Record {
public:
    explicit Record(const Step& step);
    ~Record();
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

private:
    int fd_ = -1;
};

// What settling one record left behind did.
struct Settled {
    enum class Outcome {
        putBack,       // the entry is back in its folder, under `nowName`
        folderChanged, // a folder of the step is another one now: nothing was done
        notPutBack,    // it could not be put back: `reason` says why
        damaged,       // the record could not be read, and was dropped
    };
    Outcome outcome = Outcome::damaged;
    Step step;
    bool wasJudged = false; // what was put back was the judged item
    std::string nowName;
    std::string reason;
    std::string record; // the record file's path
};

// Settles every record in `folder` whose process no longer runs (a record another process holds is its
// own, in hand), each then deleted: a take-aside's entry goes back under its own name (beside what took
// that name meanwhile, "name 2"...), and what a move took that is not the judged item goes back where it
// came from. A step that found nothing to do is not reported. Never throws.
std::vector<Settled> settle(const std::string& folder);

// Whether `name` is the private name an entry has while it is taken aside.
bool isAsideName(std::string_view name) noexcept;
// A fresh private aside name for this process.
std::string asideName();

} // namespace vz::StepJournal
