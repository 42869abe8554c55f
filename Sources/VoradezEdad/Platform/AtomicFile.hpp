#pragma once

#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Platform/VerifiedFolder.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vz::AtomicFile {

// "Couldn’t save “path”: <the system's reason>.", the error every failed store write reports.
Error saveFailure(const std::string& path, int error);

// Writes to a temporary file in the same folder, fsyncs it and renames it over `path`, so a reader
// or a crash sees the old or the new whole file. The folder must exist. Throws Error. What we keep is the
// user's alone unless a caller asks for more (`mode`).
void write(const std::string& path, std::string_view bytes, unsigned mode = 0600);
// The same for the file `name` in a folder held open: the temporary file, the rename and the flush all
// happen in that very folder, whatever is renamed or linked on its path meanwhile.
void write(const VerifiedFolder& folder, const std::string& name, std::string_view bytes,
           unsigned mode = 0600);
// The same for a file written in parts, never held whole in memory: the parts go to the temporary file
// as they come, and `commit` puts it in place. A writer destroyed before its commit leaves `path` as it
// was and removes its temporary file. Throws Error.
class Writer {
public:
    // Whether the temporary file holds its own lock (flock) from its making to its rename, so that a
    // start tells a live copy from one a kill left behind (`sweepCopies`).
    enum class Hold { unlocked, locked };

    explicit Writer(std::string path, unsigned mode = 0600);
    // In a folder held open, as write() above.
    Writer(const VerifiedFolder& folder, const std::string& name, unsigned mode = 0600,
           Hold hold = Hold::unlocked);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void add(std::string_view bytes);
    void commit();
    // How `commitExchanging` put the file in place.
    enum class Placed {
        exchanged,  // what stood at the name is now at `displaced()`
        placed,     // nothing stood at the name
        unsupported // something stands at the name and the file system cannot exchange: nothing was done,
                    // and `commit` (which replaces) or another try may follow
    };
    // Puts the file at the name as `commit` does, but by exchanging it with what stands there in one step,
    // so that whatever another writer put at the name meanwhile is never replaced unseen, and the name is
    // never missing: what stood there is left, still linked and unchanged, at `displaced()` in the same
    // folder, for the caller to read and then keep or remove. Throws Error.
    Placed commitExchanging();
    // The name in the folder where the exchange left what stood at the name.
    const std::string& displaced() const noexcept { return temporary_; }

private:
    void begin(unsigned mode);
    // Takes the lock of the temporary file just made, and checks that its name still leads to it. False
    // with errno (EEXIST: a sweep took it, so another name is tried).
    bool holdTemporary();
    void flush();
    [[noreturn]] void abandon(int error);

    std::string path_;      // for the messages
    std::string name_;      // the file's name in its folder
    std::string temporary_; // the temporary file's name there
    int folder_ = -1;       // the folder, held open for the whole write
    int fd_ = -1;
    Hold hold_ = Hold::unlocked;
    std::string buffer_;
};
// Removes the copies of `name` that writers holding their lock (Writer::Hold::locked) began in `folder`
// and a kill left there: each hidden temporary file of that name that is a regular file of this user's
// whose lock nobody holds, removed by its name in that very folder while its lock is held, and only while
// the name still leads to it. A copy some live program still writes is left. With `keepOthersAs`, a file of
// another user's under such a name, which only a `commitExchanging` cut short leaves there (what stood at
// the name, taken from it), is kept whole as "<name>.<keepOthersAs>-<date>". Never throws.
void sweepCopies(const VerifiedFolder& folder, const std::string& name,
                 std::string_view keepOthersAs = {}) noexcept;
// Appends `bytes` in one write(2) where the file system takes it whole, so a batch lands in one piece
// after every other process's lines (O_APPEND), creating the file (the user's alone) and its folder as
// needed. Never
// rewrites the file and never writes through a link: a link in the log's place is set aside (see
// setAside) and a fresh log begun. False when nothing could be written.
bool append(const std::string& path, std::string_view bytes) noexcept;
// What appendLines did: how many bytes of the batch reached the file, and the errno that stopped it
// (0 when all of it did).
struct Appended {
    std::size_t written = 0;
    int error = 0;
};
// Appends a batch of whole lines as append() does, first ending a line the file was left in (an append
// cut short by a full disk), so the batch never glues onto a torn line and stays readable.
Appended appendLines(const std::string& path, std::string_view lines) noexcept;
// The same for the many batches of one run, through one descriptor held open between them: a batch
// costs a look at the name and one write while nobody else has written since the last one, and the lock
// around them when somebody has, instead of an open and a close. At each batch the name must still lead
// to the open file; when it no longer does (the log set aside, replaced or removed meanwhile) the file
// is opened again as appendLines opens it, so every batch lands in the file the path names, never
// through a link.
//
// A log kept in a folder reached by a verified road is opened through it: `openFolder` opens the folder
// (throwing Error when the road is refused), and the log is opened in the folder it gives, never through a
// link. Between opens, the identity check at each batch stands for the road: a name that leads to another
// file than the one held (a link swapped onto the road leads elsewhere) makes the next batch open the log
// by the road again, which refuses the link.
class LineAppender {
public:
    using FolderOpener = std::function<VerifiedFolder()>;

    explicit LineAppender(std::string path) : path_(std::move(path)) {}
    LineAppender(std::string path, FolderOpener openFolder)
        : path_(std::move(path)), openFolder_(std::move(openFolder)) {}
    ~LineAppender() { close(); }
    LineAppender(const LineAppender&) = delete;
    LineAppender& operator=(const LineAppender&) = delete;

    // A batch cut short (a full disk) is cut back to its last whole line, so no half line is left at the
    // log's end; `written` then counts the whole lines only.
    Appended append(std::string_view lines) noexcept;
    // Closes the file; the next batch opens it again.
    void close() noexcept;
    const std::string& path() const noexcept { return path_; }

private:
    int openLog(bool readable) const;

    std::string path_;
    FolderOpener openFolder_;
    int fd_ = -1;
    // Where the file ended after this appender's last whole batch, which ended a line: while it still
    // ends there, nobody has written since and its last byte need not be read again.
    std::int64_t lastEnd_ = -1;
    std::uint64_t heldDevice_ = 0; // which file is open: its device and number
    std::uint64_t heldInode_ = 0;
};
// Whole lines waiting for their file (each with its line end), oldest first. A write sends every kept
// line in one append and keeps those that did not reach the file whole, so a full disk delays lines but
// neither loses nor reorders them while their holder lives: the next write, once there is room, sends
// them ahead of the newer ones.
class LineBacklog {
public:
    void keep(std::string line) { lines_.push_back(std::move(line)); }
    // Appends every kept line to `file` in one write; those that reached it whole leave the backlog.
    // Nothing kept writes nothing.
    Appended writeTo(LineAppender& file);
    std::size_t size() const noexcept { return lines_.size(); }
    bool empty() const noexcept { return lines_.empty(); }

private:
    std::vector<std::string> lines_;
};
// A store is a few kilobytes and a log of many years a few megabytes; beyond these sizes a file is
// damaged or not ours, and reading it whole would only exhaust memory.
inline constexpr std::int64_t storeMaxBytes = 8 * 1024 * 1024;
inline constexpr std::int64_t logMaxBytes = 64 * 1024 * 1024;

// The whole file, or absent when it cannot be read, is no regular file (a pipe is never waited on), is a
// symbolic link (never followed) or holds more than `maxBytes`.
std::optional<std::string> read(const std::string& path, std::int64_t maxBytes = storeMaxBytes) noexcept;
// The same for the file `name` in a folder held open.
std::optional<std::string> read(const VerifiedFolder& folder, const std::string& name,
                                std::int64_t maxBytes = storeMaxBytes) noexcept;
// Renames a damaged store or log, or a link found in its place, to "<path>.damaged-<date>" (the link
// itself, never its target), so that nothing written later replaces it unread. Returns the name it is
// kept under, or absent when it could not be kept.
std::optional<std::string> setAside(const std::string& path) noexcept;
// The same for the file `name` in a folder held open; the name kept is given as a whole path. `why`
// names what it is kept as: "<name>.<why>-<date>".
std::optional<std::string> setAside(const VerifiedFolder& folder, const std::string& name,
                                    std::string_view why = "damaged") noexcept;
// The name `name` is kept under in `folder` (see setAside) as no entry there has it now:
// "<name>.<why>-<date>", then "-2", "-3"... Absent when none is free.
std::optional<std::string> freeKeptName(const VerifiedFolder& folder, const std::string& name,
                                        std::string_view why) noexcept;
// Keeps the entry `entry` of the folder held open under a kept name of `name` (see setAside): `planned`
// when it is still free, else the next free one; never over anything. Returns the kept name (the name in
// the folder, not a path), or absent when it could not be kept.
std::optional<std::string> keepAs(const VerifiedFolder& folder, const std::string& entry,
                                  const std::string& name, std::string_view why,
                                  const std::string& planned) noexcept;
// Creates a folder and its parents (mkdir -p); throws Error naming the folder on failure.
void makeDirectories(const std::string& path, unsigned mode = 0700);

} // namespace vz::AtomicFile
