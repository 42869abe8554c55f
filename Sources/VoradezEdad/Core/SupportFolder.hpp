#pragma once

#include "VoradezEdad/Core/Paths.hpp"
#include "VoradezEdad/Platform/Descriptor.hpp"
#include "VoradezEdad/Platform/VerifiedFolder.hpp"

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vz {

// The names of the support folder's files that Paths also spells out as whole paths.
namespace SupportNames {
inline constexpr const char* config = "config.json";
inline constexpr const char* rules = "rules.json";
inline constexpr const char* lock = "agent.lock";
inline constexpr const char* audit = "audit.jsonl";
inline constexpr const char* turn = ".replacing.lock"; // see SupportFolder::holdForReplacing
} // namespace SupportNames

// A file of the support folder: a store or a log, named by the home it belongs to and its own name there.
struct SupportFile {
    Paths paths;
    std::string name; // one component

    std::string path() const { return paths.support(name); }
    bool operator==(const SupportFile&) const = default;
};

// The one road to the folders the system keeps its stores and logs in, taken the way every verified
// folder is reached: the home opened as a root, then each folder below it one at a time, never through a
// link and never onto another volume. A link swapped onto the road (~/Library exchanged for a link to
// another folder) is refused, so nothing meant for our files lands in another folder's. Writers open and
// rename relative to the folder it gives.
//
// Writers take the road with `create`, readers without. In a home that belongs to another user than the
// one this process acts as (root started with a user's HOME, or a user with another's), a road taken with
// `create` is refused (Error EACCES, its sentence `foreignHomeSentence`): nothing of ours is made or
// changed there, since a file or folder this process made would be one its owner's own runs cannot write.
// Reading goes on as anywhere.
namespace SupportFolder {

// "ztv Kelvara changes nothing in “/home/u”: that home folder belongs to another user."
std::string foreignHomeSentence(const std::string& home);
// That sentence when the home of `paths` belongs to another user than the one this process acts as;
// absent when it is this user's or cannot be opened. A program says it once at its start.
std::optional<std::string> foreignHome(const Paths& paths) noexcept;

// The folder `way` ("a/b", "" for `from` itself) below the open folder `from`, one folder at a time, never
// through a link and never onto another volume. With `create`, a folder missing on the road is made in the
// folder above it, and only there, with `mode` (the process's umask applied): 0700 for the folders we keep,
// which are the user's alone; 0777 for a folder of the user's made again (a restore's), as `mkdir -p` makes
// it. Throws Error with the errno behind the refusal: ENOENT when a folder is missing (and not to be made),
// ELOOP for a link on the road, ENOTDIR for a file, EXDEV for a folder on another volume; its sentence is
// the removal road's, naming the folder it stopped at.
VerifiedFolder reach(const VerifiedFolder& from, std::string_view way, bool create, mode_t mode = 0700);

// The support folder ("~/Library/Application Support/ztv Kelvara"), reached from the home. Throws Error
// as `reach` does, its sentence naming the whole folder ("Couldn’t reach “/Users/u/Library/…”: …").
VerifiedFolder open(const Paths& paths, bool create);
// The folder `way` ("Quarantine", "a/b") below the support folder, the same way.
VerifiedFolder open(const Paths& paths, std::string_view way, bool create);
// The same from the home folder held open (`home`), with the sentences of `reach`.
VerifiedFolder open(const VerifiedFolder& home, std::string_view way, bool create);
// The folder of the agent's logs ("~/Library/Logs/ztv Kelvara"), the same way.
VerifiedFolder openLogs(const Paths& paths, bool create);
// The folder `way` ("Library/Logs") below the home, the same way.
VerifiedFolder openFromHome(const Paths& paths, std::string_view way, bool create);
// The turn of a program that replaces a file another user left in the support folder (the activity log,
// the run lock): it holds the turn from its first look at that file to its replacement, so two programs
// never both replace it, also where neither may open the file to lock it. It is two locks (flock). The
// support folder's own, which earlier builds take too; a folder an earlier build left open may be locked
// by anyone, so it is waited for `LockWait::patience()` at the most, and held longer it is someone
// else's. And a lock file of the user's alone (`SupportNames::turn`), made 0600 and never open to anyone
// else, which only this user's programs can hold: it orders them when the folder's lock is held by
// another, so the work goes on without that lock rather than being dropped. The folder's lock is always
// taken first and never waited for while the other is held, so no two programs wait on each other.
struct Turn {
    Descriptor folder; // the folder's lock, when it was had
    Descriptor own;    // the user's own lock file, when it was had
    // Whether the turn is this program's: by one lock or the other (closing them lets go).
    bool held() const noexcept { return folder.fd >= 0 || own.fd >= 0; }
};
Turn holdForReplacing(const VerifiedFolder& folder);
// `open(paths, true)` as a function, for a log that opens its folder whenever it opens the log.
std::function<VerifiedFolder()> opener(const Paths& paths);

// What we keep is the user's alone, as a Mac keeps ~/Library: folders 0700, files 0600. An entry another
// user can still read or list, which this user cannot close since it belongs to another user (a folder a
// run as root made), with the folders above it open to them.
struct LeftOpen {
    std::string path;
    FileID id;
    bool operator==(const LeftOpen&) const = default;
};
// "“/Users/u/Library/…/Quarantine” stays open to other users: it belongs to another user, so only they
// or an administrator can close it."
std::string leftOpenSentence(const std::string& path);
// Closes what an earlier build left open in `folder` (the support folder or the logs' folder, held open)
// and below it: every folder and file of this user's loses the others' bits, never through a link and never
// onto another mount (told by its mount id: a bind mount of the user's own folders shares the device). The
// quarantine's stored copies keep their own modes: the folders above them are what close them. Another user's
// entries are left as they are; those still open to others are returned. Never throws.
std::vector<LeftOpen> makePrivate(const VerifiedFolder& folder) noexcept;

} // namespace SupportFolder

} // namespace vz
