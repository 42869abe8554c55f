#pragma once

// Another user than the one the tests run as (root, here and in CI): a fixture folder handed to them, and
// the listing a tree is compared by before and after a run that must change nothing in it.

#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace vz::test {

// "nobody" on every system the tests run on; no file of the machine is theirs.
inline constexpr uid_t otherUser = 65534;

// Hands `path` and everything below it to `user` (the group of the same number), links themselves.
// False when that is not allowed (not root).
bool giveTo(const std::string& path, uid_t user);

// Lets other users search their way to `folder` (never list what is on it): our own temporary folders on
// the way ("kelvara-…", made 0700) get the others' search bit, nothing else is touched. False when another
// folder bars the way.
bool openWayTo(const std::string& folder);
// In a child process: drops root for `user` (no other groups, the group of the same number). False when
// that failed, and the child must not go on.
bool becomeUser(uid_t user) noexcept;

// Every entry below `root` and `root` itself, links not followed, one sorted line each: its path below
// `root`, owner, group, mode, size, and a digest of a file's bytes or a link's target. Two listings are
// equal for trees equal entry for entry and byte for byte.
std::vector<std::string> treeListing(const std::string& root);
// The lines of `before` that `after` lacks ("- …"), then those it adds ("+ …"); empty when they are equal.
std::vector<std::string> treeChanges(const std::vector<std::string>& before,
                                     const std::vector<std::string>& after);

} // namespace vz::test

#define REQUIRE_ROOT()                                                                                       \
    do {                                                                                                     \
        if (::geteuid() != 0) {                                                                              \
            GTEST_SKIP() << "acting with another user's files needs root";                                   \
        }                                                                                                    \
    } while (false)
