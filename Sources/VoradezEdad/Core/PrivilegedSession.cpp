#include "VoradezEdad/Core/PrivilegedSession.hpp"

#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/Paths.hpp"
#include "VoradezEdad/Core/Processes.hpp"
#include "VoradezEdad/Core/SupportFolder.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"
#include "VoradezEdad/Platform/Descriptor.hpp"
#include "VoradezEdad/Platform/PathText.hpp"
#include "VoradezEdad/Platform/Random.hpp"

#include <openssl/evp.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>

namespace vz {

namespace {

using SessionClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The system's tools spell the same request differently: base64 decodes with -D on macOS and -d with GNU
// coreutils, rm stays on one volume with -x and --one-file-system, stat prints a device with -f %d and
// -c %d. Only Linux has bind mounts, which share the device of the folders around them: there the mount
// table tells a mount point.
#if defined(__APPLE__)
constexpr const char* kBase64DecodeFlag = "-D";
constexpr const char* kOneVolumeFlag = "-x";
constexpr const char* kDeviceFormat = "-f %d";
constexpr const char* kMountTable = "";
#else
constexpr const char* kBase64DecodeFlag = "-d";
constexpr const char* kOneVolumeFlag = "--one-file-system";
constexpr const char* kDeviceFormat = "-c %d";
constexpr const char* kMountTable = "/proc/self/mountinfo";
#endif

constexpr const char* kPromptText = "ztv Kelvara needs permission once for this session.";
constexpr double kPromptTimeout = 120;
constexpr double kOneShotPromptTimeout = 300;
constexpr double kPingTimeout = 1;
constexpr double kActiveTimeout = 2;
constexpr double kQuitTimeout = 3;
constexpr auto kPingPause = 100ms;
constexpr std::chrono::milliseconds kPollSlice = 200ms;
constexpr std::size_t kReadChunk = 8192;
constexpr const char* kEndedText = "The administrator session has ended";

// What root knows of paths, for the helper and the one-time commands alike (bash 3.2, macOS's
// /bin/bash): how an argument decodes, which paths the rule allows, and how the folder that holds an
// entry is reached and held.
constexpr const char* kPathRules = R"RULES(B64_FLAG=@B64_FLAG@
ONE_VOLUME=@ONE_VOLUME@
MOUNT_TABLE=@MOUNT_TABLE@
ALLOWED_ROOTS=(@ALLOWED_ROOTS@)
unset CDPATH
set -f

# Sets P to the decoded bytes, every one of them: a command substitution alone would drop trailing
# newlines and turn "keep<newline>" into its sibling "keep", hence the "x" kept after the bytes. An
# argument that does not decode, or holds a control character, fails and leaves P empty.
decode() {
    P=$(printf '%s' "$1" | /usr/bin/base64 "$B64_FLAG" 2>/dev/null && printf x)
    case "$P" in
        *x) P="${P%x}" ;;
        *) P=""; return 1 ;;
    esac
    case "$P" in
        *[[:cntrl:]]*) P=""; return 1 ;;
    esac
    return 0
}

# Base64 on one line, whatever the system's tool wraps at.
b64() {
    printf '%s' "$1" | /usr/bin/base64 | /usr/bin/tr -d '\n'
}

# ".." as a folder of the path leads out of the roots; inside a name ("v1..2") it is only a name.
allowed() {
    local root
    case "$1/" in
        */../*) return 1 ;;
        /*) ;;
        *) return 1 ;;
    esac
    for root in "${ALLOWED_ROOTS[@]}"; do
        case "$1" in
            "$root"*) return 0 ;;
        esac
    done
    return 1
}

# Goes into the folder that holds the entry the path names, from "/" one folder at a time, refusing a
# folder that is a link, and checks where the folder it is in really lies (the system's pwd asks the
# kernel; the shell's own would resolve its remembered text again). Sets NAME to the entry's name and
# HELD to the folder's real path ("" for "/"); MISSING when a folder on the way is not there. The working
# directory stays that folder whatever is renamed or swapped on the way afterwards, so the entry is then
# acted on by its name there, never by a whole path. Call it in a subshell.
hold() {
    local rest="$1" part
    NAME=""
    HELD=""
    MISSING=""
    allowed "$1" || return 1
    while [ "${#rest}" -gt 1 ] && [ "${rest%/}" != "$rest" ]; do rest="${rest%/}"; done
    NAME="${rest##*/}"
    rest="${rest%/*}/"
    case "$NAME" in "" | . | ..) return 1 ;; esac
    cd / || return 1
    while [ -n "$rest" ]; do
        part="${rest%%/*}"
        rest="${rest#*/}"
        case "$part" in "" | .) continue ;; esac
        if [ ! -e "$part" ] && [ ! -L "$part" ]; then
            MISSING=1
            return 1
        fi
        [ ! -L "$part" ] && cd -P -- "./$part" 2>/dev/null || return 1
    done
    HELD=$(/bin/pwd -P 2>/dev/null) || return 1
    [ "$HELD" = / ] && HELD=""
    allowed "$HELD/$NAME"
}

device() {
    /usr/bin/stat @DEVICE_FORMAT@ -- "$1" 2>/dev/null
}

# The mount table writes blanks, tabs, line ends and backslashes in a path as octal escapes.
table_spelling() {
    local s="${1//\\/\\134}"
    s="${s// /\\040}"
    s="${s//$'\t'/\\011}"
    printf '%s' "${s//$'\n'/\\012}"
}
table_unspelling() {
    local s="${1//\\040/ }"
    s="${s//\\011/$'\t'}"
    s="${s//\\012/$'\n'}"
    printf '%s' "${s//\\134/\\}"
}

# What the mount table (where there is one) says of the held entry, whose device is $1: ON_ITEM when the
# entry is itself a mount point; BOUND, the part below the entry of the first mount inside it that shares
# the entry's device (a bind mount), which rm would take for the entry's own folder and empty.
look_in_table() {
    local item below _a _b _c _d point _rest
    ON_ITEM=""
    BOUND=""
    [ -n "$MOUNT_TABLE" ] && [ -r "$MOUNT_TABLE" ] || return 0
    item=$(table_spelling "$HELD/$NAME")
    while read -r _a _b _c _d point _rest; do
        case "$point" in
            "$item") ON_ITEM=1 ;;
            "$item"/*)
                below=$(table_unspelling "${point#"$item"/}")
                if [ -z "$BOUND" ] && [ "$(device "./$NAME/$below")" = "$1" ]; then BOUND="$below"; fi
                ;;
        esac
    done < "$MOUNT_TABLE"
}

# The part below the held entry, in Base64, of the first folder left in it that lies on another volume.
volume_left() {
    local own path
    own=$(device "./$NAME")
    /usr/bin/find "./$NAME" -mindepth 1 -xdev -type d -print0 2>/dev/null | while IFS= read -r -d '' path; do
        if [ "$(device "$path")" != "$own" ]; then
            b64 "${path#"./$NAME/"}"
            break
        fi
    done
}

# Removes the entry the decoded path names, by its name from the folder held for it (a link goes as a
# link) and never onto another volume, and prints what became of it: "removed"; "gone" (nothing was
# there); "refused" (by the rule, or a link on the way); "volume" (the entry is a mount point);
# "inside:" and the Base64 of the part below the entry that is another volume, left in place; "failed".
# A name never travels back: the engine knows what it sent. Call it in a subshell.
remove_one() {
    local own
    if ! hold "$1"; then
        if [ -n "$MISSING" ]; then echo gone; else echo refused; fi
        return
    fi
    if [ ! -e "./$NAME" ] && [ ! -L "./$NAME" ]; then
        echo gone
        return
    fi
    if [ ! -L "./$NAME" ]; then
        own=$(device "./$NAME")
        look_in_table "$own"
        if [ -n "$ON_ITEM" ] || [ "$own" != "$(device .)" ]; then
            echo volume
            return
        fi
        if [ -n "$BOUND" ]; then
            echo "inside:$(b64 "$BOUND")"
            return
        fi
    fi
    /bin/rm -rf "$ONE_VOLUME" -- "./$NAME" 2>/dev/null
    if [ ! -e "./$NAME" ] && [ ! -L "./$NAME" ]; then
        echo removed
        return
    fi
    own=$(volume_left)
    if [ -n "$own" ]; then echo "inside:$own"; else echo failed; fi
}

# RM: "OK" when every entry went or was not there, else "ERR", then remove_one's word for each argument
# in their order. Sets REPLY_LINE.
remove_all() {
    local a word status=OK words=""
    for a in "$@"; do
        word=refused
        decode "$a" && word=$(remove_one "$P")
        case "$word" in
            removed | gone) ;;
            "") word=failed; status=ERR ;;
            *) status=ERR ;;
        esac
        words="$words $word"
    done
    REPLY_LINE="$status$words"
}

# launchctl reads the definition by its name in the folder held for it, and never through a link; what
# it says counts whatever its status.
bootout_held() {
    hold "$1" && [ ! -L "./$NAME" ] || return 1
    /bin/launchctl bootout system "./$NAME" 2>&1
    return 0
}

# BOOTOUT: sets REPLY_LINE. A refusal names no path: the engine knows the one it sent.
boot_out() {
    local output
    if decode "$1" && output=$(bootout_held "$P"); then
        REPLY_LINE="OK $output"
    else
        REPLY_LINE="ERR refused"
    fi
}
)RULES";

// The helper. It never runs from a file: the prompt hands the text to `bash -c`, so no process of the
// user can swap it while the prompt is up. The token arrives in the 0600 file "token", which it reads and
// removes, never on a command line that other processes can see.
constexpr const char* kHelperTemplate =
    R"HELPER(# ztv Kelvara root helper: serves one command line at a time until the application is gone, it is
# told to QUIT, or it has been idle for IDLE_LIMIT seconds.
DIR="$1"
APP_PID="$2"
IDLE_LIMIT=@IDLE_LIMIT@
WAIT=@WAIT@
@PATH_RULES@
[ -n "$DIR" ] && [ -n "$APP_PID" ] || exit 1
# The session's own files are named inside its folder, held from here on: whatever is renamed on the
# way to it later, root reaches nothing else by those names.
cd -P -- "$DIR" || exit 1
TOKEN=""
if [ -f ./token ] && [ ! -L ./token ]; then
    IFS= read -r TOKEN < ./token
fi
/bin/rm -f -- ./token
[ -n "$TOKEN" ] || exit 1
# Both pipes stay open for reading and writing: reads never see end-of-file, and a reply never waits
# for the engine to listen (a late one sits in the pipe, where the engine discards it by its number).
[ -p ./cmd ] && [ ! -L ./cmd ] && [ -p ./out ] && [ ! -L ./out ] || exit 1
exec 3<>./cmd 4<>./out || exit 1

SEQ=0
reply() {
    printf '@%s %s\n' "$SEQ" "$1" >&4
}

now() { /bin/date +%s; }

LAST=$(now)
while :; do
    kill -0 "$APP_PID" 2>/dev/null || break
    [ $(( $(now) - LAST )) -ge "$IDLE_LIMIT" ] && break
    IFS= read -r -t "$WAIT" line <&3 || continue
    [ -n "$line" ] || continue
    LAST=$(now)
    words=($line)
    SEQ="${words[1]}"
    [[ "$SEQ" =~ ^[0-9]+$ ]] || SEQ=0
    if [ "${words[0]}" != "$TOKEN" ]; then
        reply "ERR bad-token"
        continue
    fi
    args=("${words[@]:3}")
    case "${words[2]}" in
        PING) reply "OK" ;;
        QUIT)
            reply "OK"
            break
            ;;
        PURGE)
            if output=$(/usr/sbin/purge 2>&1); then reply "OK $output"; else reply "ERR $output"; fi
            ;;
        KILL)
            sig="${args[0]}"
            pid="${args[1]}"
            if ! [[ "$sig" =~ ^[0-9]{1,3}$ && "$pid" =~ ^[0-9]{1,10}$ ]]; then
                reply "ERR bad-args"
            elif [ $(( 10#$pid )) -le 1 ] || [ $(( 10#$pid )) -eq $$ ]; then
                reply "ERR bad-args"
            elif output=$(/bin/kill "-$sig" "$pid" 2>&1); then
                reply "OK"
            else
                reply "ERR $output"
            fi
            ;;
        BOOTOUT)
            boot_out "${args[0]}"
            reply "$REPLY_LINE"
            ;;
        RM)
            remove_all "${args[@]}"
            reply "$REPLY_LINE"
            ;;
        SCRIPT)
            case "${args[0]}" in
                periodic-daily) reply "OK $(/usr/sbin/periodic daily 2>&1)" ;;
                periodic-weekly) reply "OK $(/usr/sbin/periodic weekly 2>&1)" ;;
                periodic-monthly) reply "OK $(/usr/sbin/periodic monthly 2>&1)" ;;
                rebuild-spotlight) reply "OK $(/usr/bin/mdutil -E / 2>&1)" ;;
                flush-dns) reply "OK $(/usr/bin/dscacheutil -flushcache 2>&1; /usr/bin/killall -HUP mDNSResponder 2>&1)" ;;
                *) reply "ERR unknown-script" ;;
            esac
            ;;
        *) reply "ERR unknown-op" ;;
    esac
done
# A newer session may have taken the folder over; only the helper whose pipe is still there clears it:
# its own entries, then the folder from its parent when nothing else is left in it.
if [ ./cmd -ef /dev/fd/3 ]; then
    exec 3<&- 4>&-
    /bin/rm -f -- ./cmd ./out ./token
    NAME="$DIR"
    while [ "${#NAME}" -gt 1 ] && [ "${NAME%/}" != "$NAME" ]; do NAME="${NAME%/}"; done
    NAME="${NAME##*/}"
    cd -P .. && /bin/rmdir -- "./$NAME" 2>/dev/null
fi
exit 0
)HELPER";

const std::vector<std::string> kFixedRoots = {"/Library/Caches/",
                                              "/Library/Logs/",
                                              "/private/var/log/",
                                              "/private/var/folders/",
                                              "/Library/LaunchDaemons/",
                                              "/Library/LaunchAgents/",
                                              "/Library/Application Support/",
                                              "/Library/Containers/",
                                              "/Applications/"};

std::string b64(const std::string& text) {
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    out.resize(static_cast<std::size_t>(std::max(length, 0)));
    return out;
}

// Writing into a pipe whose reader has just gone raises SIGPIPE, which would end the application. The
// signal is blocked on this thread for the write and a pending one is consumed afterwards.
class SigpipeGuard {
public:
    SigpipeGuard() {
        sigset_t pipeSet;
        sigemptyset(&pipeSet);
        sigaddset(&pipeSet, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipeSet, &old_);
    }
    ~SigpipeGuard() {
        if (!wasPending_) {
            sigset_t pipeSet;
            sigemptyset(&pipeSet);
            sigaddset(&pipeSet, SIGPIPE);
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                timespec zero{0, 0};
                sigtimedwait(&pipeSet, nullptr, &zero);
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    sigset_t old_{};
    bool wasPending_ = false;
};

// Writes all of `bytes` to a non-blocking descriptor before the deadline.
bool writeAllBefore(int fd, std::string_view bytes, SessionClock::time_point deadline) {
    SigpipeGuard guard;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN) {
            return false;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SessionClock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), kPollSlice.count())));
    }
    return true;
}

// What the helper's refusals mean, in words: its protocol's words never reach the user.
std::string refusal(std::string_view paths) {
    return "Outside the folders administrator rights may change:" + std::string(paths);
}

// A refused path as the refusal names it: control characters shown as "?".
std::string printable(const std::string& path) {
    std::string out = Text::repairUtf8(path);
    for (char& c : out) {
        if (Text::hasControlCharacter(std::string_view(&c, 1))) {
            c = '?';
        }
    }
    return out;
}

// Why root left a path that holds a control character: not its place, but its bytes, which the shell root
// works in would split or drop (a trailing newline vanishes and the path names its sibling).
std::string controlCharacterSentence(const std::string& path) {
    const std::string name = PathText::lastComponent(path);
    return Text::curlyQuoted(printable(name)) + " was left in place: its " +
           (Text::hasControlCharacter(name) ? "name" : "path") + " holds a control character.";
}

// The reasons root refused `paths`: each path holding a control character said as such, the others named
// together as outside the folders rights may change.
std::vector<std::string> refusals(const std::vector<std::string>& paths) {
    std::string outside;
    std::vector<std::string> reasons;
    for (const std::string& path : paths) {
        if (Text::hasControlCharacter(path)) {
            reasons.push_back(controlCharacterSentence(path));
        } else {
            outside.append(" ").append(printable(path));
        }
    }
    if (!outside.empty()) {
        reasons.insert(reasons.begin(), refusal(outside));
    }
    return reasons;
}

constexpr const char* kBadArgsText = "That process may not be signalled";
constexpr const char* notRemovedText = "Could not remove:";

std::string replyInWords(const std::string& reply) {
    if (!Text::startsWith(reply, "ERR")) {
        return reply;
    }
    const std::string rest = Text::trim(std::string_view(reply).substr(3));
    if (rest == "bad-token") {
        return "The administrator session did not accept the request";
    }
    if (rest == "bad-args") {
        return kBadArgsText;
    }
    if (rest == "unknown-op" || rest == "unknown-script") {
        return "The administrator session has no such task";
    }
    if (Text::startsWith(rest, "refused")) {
        return refusal(std::string_view(rest).substr(7));
    }
    return rest; // a tool's own output
}

Shell::Result resultFromReply(const std::string& reply) {
    if (Text::startsWith(reply, "OK")) {
        return {0, Text::trim(std::string_view(reply).substr(2)), ""};
    }
    return {1, "", replyInWords(reply)};
}

std::optional<std::string> fromB64(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::string out(text.size() / 4 * 3, '\0');
    const int length =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    const std::size_t padding = Text::endsWith(text, "==") ? 2 : Text::endsWith(text, "=") ? 1 : 0;
    if (length < 0 || static_cast<std::size_t>(length) < padding) {
        return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(length) - padding);
    return out;
}

// A removal's answer, from the helper's word for each path in the order they were sent: the paths are
// named from what the engine sent, never from bytes echoed back. "removed N" counts only what was there
// and went; what was not there is said to be already gone. Absent when the words do not fit the paths.
std::optional<Shell::Result> removalResult(const std::string& reply, const std::vector<std::string>& paths) {
    const std::vector<std::string> words = Text::split(reply, ' ');
    if (words.empty() || (words[0] != "OK" && words[0] != "ERR") || words.size() != paths.size() + 1) {
        return std::nullopt;
    }
    std::size_t removed = 0;
    std::size_t gone = 0;
    std::vector<std::string> refused;
    std::string failed;
    std::vector<std::string> volumes;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string& word = words[i + 1];
        const std::string path = printable(paths[i]);
        const std::string name = printable(PathText::lastComponent(paths[i]));
        if (word == "removed") {
            ++removed;
        } else if (word == "gone") {
            ++gone;
        } else if (word == "refused") {
            refused.push_back(paths[i]);
        } else if (word == "failed") {
            failed.append(" ").append(path);
        } else if (word == "volume") {
            volumes.push_back(VerifiedFolder::otherVolumeSentence(name));
        } else if (const auto inside =
                       Text::startsWith(word, "inside:") ? fromB64(word.substr(7)) : std::nullopt) {
            volumes.push_back(VerifiedFolder::mountInsideSentence(name, name + "/" + printable(*inside)));
        } else {
            return std::nullopt;
        }
    }
    std::vector<std::string> reasons = refusals(refused);
    if (!failed.empty()) {
        reasons.push_back(notRemovedText + failed);
    }
    reasons.insert(reasons.end(), volumes.begin(), volumes.end());
    if (!reasons.empty()) {
        return Shell::Result{1, "", Text::joined(reasons, "\n")};
    }
    std::string out = "removed " + std::to_string(removed);
    if (gone > 0) {
        out += ", " + std::to_string(gone) + " already gone";
    }
    return Shell::Result{0, out, ""};
}

// The helper's reply to `op` as a result. A refusal names the path the engine sent.
Shell::Result resultFor(const PrivilegedSession::Operation& op, const std::string& reply) {
    if (const auto* remove = op.as<PrivilegedSession::Operation::Remove>()) {
        if (auto result = removalResult(reply, remove->paths)) {
            return *result;
        }
    }
    if (const auto* bootout = op.as<PrivilegedSession::Operation::Bootout>();
        bootout && reply == "ERR refused") {
        return {1, "", refusals({bootout->plist}).front()};
    }
    return resultFromReply(reply);
}

// A one-time command prints the helper's reply line; a prompt that failed or was cancelled answers as it is.
Shell::Result oneTimeResult(const PrivilegedSession::Operation& op, const Shell::Result& result) {
    return result.status == 0 ? resultFor(op, Text::trim(result.out)) : result;
}

SessionClock::time_point deadlineAfter(double seconds) {
    return SessionClock::now() +
           std::chrono::duration_cast<SessionClock::duration>(std::chrono::duration<double>(seconds));
}

} // namespace

// ---- Operation ----------------------------------------------------------------------------------------

double PrivilegedSession::Operation::timeout() const noexcept {
    static constexpr double table[] = {20, 20, 300, 600, 120};
    return table[value.index()];
}

std::string PrivilegedSession::Operation::commandText() const {
    struct Visitor {
        std::string operator()(const Kill& k) const {
            return "KILL " + std::to_string(k.signal) + " " + std::to_string(k.pid);
        }
        std::string operator()(const Bootout& b) const { return "BOOTOUT " + b64(b.plist); }
        std::string operator()(const Remove& r) const {
            std::string text = "RM";
            for (const std::string& path : r.paths) {
                text.append(" ").append(b64(path));
            }
            return text;
        }
        std::string operator()(const Maintenance& m) const { return "SCRIPT " + rawValue(m.script); }
        std::string operator()(const Purge&) const { return "PURGE"; }
    };
    return std::visit(Visitor{}, value);
}

std::string rawValue(PrivilegedSession::Script script) {
    switch (script) {
    case PrivilegedSession::Script::periodicDaily:
        return "periodic-daily";
    case PrivilegedSession::Script::periodicWeekly:
        return "periodic-weekly";
    case PrivilegedSession::Script::periodicMonthly:
        return "periodic-monthly";
    case PrivilegedSession::Script::rebuildSpotlight:
        return "rebuild-spotlight";
    case PrivilegedSession::Script::flushDNS:
        return "flush-dns";
    }
    return "";
}

std::optional<PrivilegedSession::Script> scriptFromRaw(std::string_view text) {
    using S = PrivilegedSession::Script;
    for (S s : {S::periodicDaily, S::periodicWeekly, S::periodicMonthly, S::rebuildSpotlight, S::flushDNS}) {
        if (rawValue(s) == text) {
            return s;
        }
    }
    return std::nullopt;
}

// ---- Path rule ----------------------------------------------------------------------------------------

const std::vector<std::string>& PrivilegedSession::fixedAllowedRoots() {
    return kFixedRoots;
}

bool PrivilegedSession::allowedText(std::string_view path, const std::vector<std::string>& roots) {
    // ".." as a folder of the path leads out of the roots; inside a name ("v1..2") it is only a name.
    if (!Text::startsWith(path, "/") || Text::contains(std::string(path) + "/", "/../")) {
        return false;
    }
    for (const std::string& root : roots) {
        if (Text::startsWith(path, root)) {
            return true;
        }
    }
    return false;
}

std::optional<FileID> PrivilegedSession::folderOnTheWay(std::string_view path, std::string& target) {
    target.clear();
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? "" : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        errno = EINVAL;
        return std::nullopt;
    }
    std::string way;
    struct stat info {};
    if (::lstat("/", &info) != 0) {
        return std::nullopt;
    }
    std::string_view rest = path.substr(0, slash);
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('/'), rest.size());
        const std::string_view part = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (part.empty() || part == ".") {
            continue;
        }
        way.append("/").append(part);
        if (::lstat(way.c_str(), &info) != 0) {
            return std::nullopt;
        }
        if (!S_ISDIR(info.st_mode)) {
            errno = S_ISLNK(info.st_mode) ? ELOOP : ENOTDIR;
            return std::nullopt;
        }
    }
    target = way + "/" + std::string(name);
    return FileID::of(info);
}

std::optional<std::string> PrivilegedSession::allowedTarget(const std::string& path,
                                                            const std::vector<std::string>& roots) {
    std::string target;
    if (!allowedText(path, roots) || !folderOnTheWay(path, target) || !allowedText(target, roots)) {
        return std::nullopt;
    }
    return target;
}

bool PrivilegedSession::isCancelled(const Shell::Result& result) {
    return Shell::isCancelledPrompt(result);
}

namespace {

std::string pathRules(const std::vector<std::string>& allowedRoots) {
    std::string roots;
    for (const std::string& root : allowedRoots) {
        roots.append(roots.empty() ? "" : " ").append(Text::shellQuoted(root));
    }
    std::string rules = Text::replacingAll(kPathRules, "@B64_FLAG@", kBase64DecodeFlag);
    rules = Text::replacingAll(std::move(rules), "@ONE_VOLUME@", kOneVolumeFlag);
    rules = Text::replacingAll(std::move(rules), "@DEVICE_FORMAT@", kDeviceFormat);
    rules = Text::replacingAll(std::move(rules), "@MOUNT_TABLE@", kMountTable);
    return Text::replacingAll(std::move(rules), "@ALLOWED_ROOTS@", roots);
}

// A one-time command that does, as root and at the time it runs, what the helper's `action` does: the
// paths travel in Base64, and it prints the reply line the helper would send.
std::string oneTimeCommand(const std::vector<std::string>& allowedRoots, std::string_view action,
                           const std::vector<std::string>& paths) {
    const std::string script =
        pathRules(allowedRoots) + std::string(action) + " \"$@\"\nprintf '%s\\n' \"$REPLY_LINE\"\n";
    std::string command = "/bin/bash -c " + Text::shellQuoted(script) + " kelvara-" + std::string(action);
    for (const std::string& path : paths) {
        command.append(" ").append(b64(path));
    }
    return command;
}

} // namespace

std::string PrivilegedSession::helperScript(const std::vector<std::string>& allowedRoots,
                                            int idleLimitSeconds, int commandWaitSeconds) {
    std::string script = kHelperTemplate;
    script =
        Text::replacingAll(std::move(script), "@IDLE_LIMIT@", std::to_string(std::max(idleLimitSeconds, 1)));
    script = Text::replacingAll(std::move(script), "@WAIT@", std::to_string(std::max(commandWaitSeconds, 1)));
    return Text::replacingAll(std::move(script), "@PATH_RULES@", pathRules(allowedRoots));
}

// ---- Session ------------------------------------------------------------------------------------------

PrivilegedSession& PrivilegedSession::shared() {
    static PrivilegedSession session;
    return session;
}

PrivilegedSession::PrivilegedSession() = default;

PrivilegedSession::PrivilegedSession(Options options) : options_(std::move(options)) {}

void PrivilegedSession::setOptionsForTesting(Options options) {
    std::lock_guard guard(lock_);
    options_ = std::move(options);
}

Paths PrivilegedSession::paths() const {
    return options_.home ? Paths(*options_.home) : Paths::forCurrentUser();
}

std::string PrivilegedSession::directory() const {
    return paths().support(kFolderName);
}

std::vector<std::string> PrivilegedSession::allowedRoots() const {
    std::vector<std::string> roots = kFixedRoots;
    roots.insert(roots.end(), options_.extraAllowedRoots.begin(), options_.extraAllowedRoots.end());
    return roots;
}

PrivilegedSession::StartOutcome PrivilegedSession::start(Shell::Result& promptResult) {
    const std::string dir = directory();
    // The folder is made, and its pipes and token put in it, in the support folder as its road reaches
    // it: a link swapped onto the way is refused, so the token never lands in a folder another can read.
    VerifiedFolder support;
    try {
        support = SupportFolder::open(paths(), true);
    } catch (const Error&) {
        return StartOutcome::failed;
    }
    removeLeftFolder(support);
    if (::mkdirat(support.descriptor(), kFolderName, 0700) != 0) {
        return StartOutcome::failed;
    }
    try {
        folder_ = support.openBelow(kFolderName);
    } catch (const Error&) {
        return StartOutcome::failed;
    }
    // The mode asked for at making is cut by the umask; the folder is held as a way only, so it is changed
    // through a descriptor opened in it.
    const Descriptor made{::openat(folder_.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (made.fd < 0 || ::fchmod(made.fd, 0700) != 0) {
        return StartOutcome::failed;
    }
    dir_ = dir;
    token_ = Random::hexToken(32);

    const int folder = folder_.descriptor();
    for (const char* name : {"cmd", "out"}) {
        if (::mkfifoat(folder, name, 0600) != 0 || ::fchmodat(folder, name, 0600, 0) != 0) {
            return StartOutcome::failed;
        }
    }
    const char* tokenFile = "token";
    {
        Descriptor fd(
            ::openat(folder, tokenFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        const std::string text = token_ + "\n";
        if (fd.fd < 0 || ::write(fd.fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            ::unlinkat(folder, tokenFile, 0);
            return StartOutcome::failed;
        }
    }

    const pid_t appPid = options_.appPid.value_or(::getpid());
    const std::string script =
        helperScript(allowedRoots(), options_.idleLimitSeconds, options_.commandWaitSeconds);
    const std::string startCommand = "/usr/bin/nohup /bin/bash -c " + Text::shellQuoted(script) +
                                     " kelvara-helper " + Text::shellQuoted(dir) + " " +
                                     std::to_string(appPid) + " >/dev/null 2>&1 &";
    const std::string prompt = "do shell script \"" + Text::appleScriptEscaped(startCommand) +
                               "\" with administrator privileges with prompt \"" +
                               Text::appleScriptEscaped(kPromptText) + "\"";
    promptResult = Shell::run("osascript", {"-e", prompt}, kPromptTimeout, ending_.get_token());
    if (promptResult.status != 0) {
        ::unlinkat(folder, tokenFile, 0);
        return isCancelled(promptResult) ? StartOutcome::cancelled : StartOutcome::failed;
    }
    for (int attempt = 0; attempt < options_.pingAttempts && !ending(); ++attempt) {
        if (send("PING", kPingTimeout)) {
            started_ = true;
            return StartOutcome::started;
        }
        std::this_thread::sleep_for(kPingPause);
    }
    ::unlinkat(folder, tokenFile, 0);
    return StartOutcome::failed;
}

std::optional<std::string> PrivilegedSession::send(const std::string& commandText, double timeout) {
    if (!dir_ || !folder_.isOpen() || token_.empty()) {
        return std::nullopt;
    }
    const std::uint64_t sequence = ++sequence_;
    const std::string text = token_ + " " + std::to_string(sequence) + " " + commandText + "\n";
    const auto deadline = deadlineAfter(timeout);

    // The reply pipe is opened first: the helper holds it for writing as long as it lives, so from here
    // on its end shows as end-of-file instead of a silent wait for the whole time-out.
    Descriptor out(::openat(folder_.descriptor(), "out", O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    if (out.fd < 0) {
        return std::nullopt;
    }
    // Opening without blocking fails when no helper holds the pipe: nobody is listening.
    Descriptor cmd(::openat(folder_.descriptor(), "cmd", O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    if (cmd.fd < 0 || !writeAllBefore(cmd.fd, text, deadline)) {
        return std::nullopt;
    }

    // Lines that do not carry this command's number are late answers to earlier ones.
    const std::string mark = "@" + std::to_string(sequence) + " ";
    std::string pending;
    std::vector<char> buffer(kReadChunk);
    // At the quit the line is sent and the reply not waited for.
    while (SessionClock::now() < deadline && !ending()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SessionClock::now());
        pollfd p{out.fd, POLLIN, 0};
        const int ready =
            ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), kPollSlice.count())));
        if (ready <= 0) {
            continue;
        }
        const ssize_t n = ::read(out.fd, buffer.data(), buffer.size());
        if (n == 0) {
            return std::nullopt; // the helper has gone without answering
        }
        if (n < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        pending.append(buffer.data(), static_cast<std::size_t>(n));
        for (std::size_t lineEnd = pending.find('\n'); lineEnd != std::string::npos;
             lineEnd = pending.find('\n')) {
            if (Text::startsWith(pending, mark)) {
                // What arrived with the first line end is the reply, further lines of a tool's output
                // included.
                const std::string reply =
                    Text::trim(Text::repairUtf8(std::string_view(pending).substr(mark.size())));
                if (reply.empty()) {
                    return std::nullopt;
                }
                return reply;
            }
            pending.erase(0, lineEnd + 1);
        }
    }
    return std::nullopt;
}

Shell::Result PrivilegedSession::run(const Operation& op) {
    // A path with a control character never reaches root: the helper and the one-time command must act
    // on the same bytes, and a shell drops or splits at such characters (a trailing newline vanishes and
    // the path names its sibling). It is refused as a clear failure instead, saying why.
    if (const auto* bootout = op.as<Operation::Bootout>();
        bootout && Text::hasControlCharacter(bootout->plist)) {
        return {1, "", controlCharacterSentence(bootout->plist)};
    }
    if (const auto* remove = op.as<Operation::Remove>()) {
        std::vector<std::string> sendable;
        std::vector<std::string> refused;
        for (const std::string& path : remove->paths) {
            (Text::hasControlCharacter(path) ? refused : sendable).push_back(path);
        }
        if (!refused.empty()) {
            Shell::Result result =
                sendable.empty() ? Shell::Result{1, "", ""} : run(Operation::remove(sendable));
            result.status = result.status == 0 ? 1 : result.status;
            result.err =
                (result.err.empty() ? "" : result.err + "\n") + Text::joined(refusals(refused), "\n");
            return result;
        }
    }
    Shell::Result result;
    std::chrono::milliseconds killGrace{};
    {
        std::lock_guard guard(lock_);
        result = runLocked(op);
        if (ending()) {
            quitHelper(); // the quit could not take the lock this call held
        }
        killGrace = options_.killGrace;
    }
    // `kill` answers 0 once the signal is out, also to a process that ignores it: only its end counts.
    if (const auto* kill = op.as<Operation::Kill>();
        kill && result.ok() && !Processes::waitUntilGone(kill->pid, killGrace)) {
        return {1, "", stillRunningReason};
    }
    return result;
}

Shell::Result PrivilegedSession::runLocked(const Operation& op) {
    const Shell::Result ended{Shell::stoppedStatus, "", kEndedText};
    if (ending()) {
        return ended;
    }
    if (started_) {
        if (const auto reply = send(op.commandText(), op.timeout())) {
            return resultFor(op, *reply);
        }
    }
    if (ending()) {
        return ended;
    }
    started_ = false;
    Shell::Result promptResult;
    const StartOutcome outcome = start(promptResult);
    if (outcome != StartOutcome::started) {
        removeFolder(); // its pipes would wait for a helper that is not coming
    }
    switch (outcome) {
    case StartOutcome::started:
        if (const auto reply = send(op.commandText(), op.timeout())) {
            return resultFor(op, *reply);
        }
        break;
    case StartOutcome::cancelled:
        // The user said no: asking again at once for the same operation would only nag.
        return promptResult;
    case StartOutcome::failed:
        break;
    }
    // No prompt of its own at the quit.
    return ending() ? ended : fallback(op);
}

bool PrivilegedSession::isActive() {
    if (ending()) {
        return false;
    }
    std::lock_guard guard(lock_);
    const bool active = started_ && send("PING", kActiveTimeout).has_value();
    if (ending()) {
        quitHelper();
        return false;
    }
    return active;
}

void PrivilegedSession::quitHelper() {
    if (started_) {
        send("QUIT", kQuitTimeout); // the reply does not matter
        started_ = false;
    }
    // Also when no helper answered: a start cut short by the quit leaves its folder and pipes behind.
    removeFolder();
}

void PrivilegedSession::removeFolder() {
    if (!folder_.isOpen()) {
        return;
    }
    try {
        removeLeftFolder(SupportFolder::open(paths(), false), folder_.id());
    } catch (...) {
        // Not reachable now: the next start removes it.
    }
    folder_ = {};
}

void PrivilegedSession::removeLeftFolder(const VerifiedFolder& support, std::optional<FileID> expected) {
    struct stat info {};
    if (::fstatat(support.descriptor(), kFolderName, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        (!expected || FileID::of(info) == *expected)) {
        (void)support.remove(kFolderName, FileID::of(info)); // what stays is reported by the next mkdir
    }
}

void PrivilegedSession::end() {
    std::lock_guard guard(lock_);
    quitHelper();
}

void PrivilegedSession::endAtQuit() noexcept {
    ending_.request_stop();
    std::unique_lock guard(lock_, std::try_to_lock);
    if (!guard.owns_lock()) {
        return; // the call holding it returns within a poll slice and finishes the ending
    }
    try {
        quitHelper();
    } catch (...) {
        // Only an allocation can fail here; the helper then ends by itself once this process is gone.
    }
}

Shell::Result PrivilegedSession::oneShot(const std::string& script, const std::string& prompt,
                                         std::stop_token stop) {
    const std::string source = "do shell script \"" + Text::appleScriptEscaped(script) +
                               "\" with administrator privileges with prompt \"" +
                               Text::appleScriptEscaped(std::string("ztv Kelvara: ") + prompt) + "\"";
    Shell::Result result = Shell::run("osascript", {"-e", source}, kOneShotPromptTimeout, std::move(stop));
    if (result.status == 127) {
        // No password prompt on this system (only macOS has one): say so instead of "osascript not found".
        result.err = "Administrator rights are not available: the system has no password prompt (osascript)";
    }
    return result;
}

Shell::Result PrivilegedSession::fallback(const Operation& op) {
    if (const auto* kill = op.as<Operation::Kill>()) {
        // As in the helper: pid 0, 1 and negative pids mean process groups or everything.
        if (kill->pid <= 1 || kill->signal < 0) {
            return {1, "", kBadArgsText};
        }
        return oneShot("/bin/kill -" + std::to_string(kill->signal) + " " + std::to_string(kill->pid),
                       "quit an app", ending_.get_token());
    }
    // Paths are judged and reached as root, when the command runs, as the helper does: anything the app
    // looked at before the prompt could be swapped while the prompt is up.
    const std::vector<std::string> roots = allowedRoots();
    if (const auto* bootout = op.as<Operation::Bootout>()) {
        if (!allowedText(bootout->plist, roots)) {
            return {1, "", refusal(" " + bootout->plist)};
        }
        return oneTimeResult(op, oneShot(oneTimeCommand(roots, "boot_out", {bootout->plist}),
                                         "stop a background item", ending_.get_token()));
    }
    if (const auto* maintenance = op.as<Operation::Maintenance>()) {
        std::string command;
        switch (maintenance->script) {
        case Script::periodicDaily:
            command = "/usr/sbin/periodic daily";
            break;
        case Script::periodicWeekly:
            command = "/usr/sbin/periodic weekly";
            break;
        case Script::periodicMonthly:
            command = "/usr/sbin/periodic monthly";
            break;
        case Script::rebuildSpotlight:
            command = "/usr/bin/mdutil -E /";
            break;
        case Script::flushDNS:
            command = "/usr/bin/dscacheutil -flushcache; /usr/bin/killall -HUP mDNSResponder";
            break;
        }
        return oneShot(command, "run maintenance", ending_.get_token());
    }
    if (op.is<Operation::Purge>()) {
        return oneShot("/usr/sbin/purge", "free inactive memory", ending_.get_token());
    }
    // Removal. A prompt for paths the rule refuses by their text alone would ask for nothing.
    const auto& remove = *op.as<Operation::Remove>();
    const bool anyAllowed = std::any_of(remove.paths.begin(), remove.paths.end(),
                                        [&](const std::string& path) { return allowedText(path, roots); });
    if (!anyAllowed) {
        std::string refused;
        for (const std::string& path : remove.paths) {
            refused += " " + path;
        }
        return refused.empty() ? Shell::Result{0, "removed 0", ""} : Shell::Result{1, "", refusal(refused)};
    }
    return oneTimeResult(op, oneShot(oneTimeCommand(roots, "remove_all", remove.paths),
                                     "remove protected items", ending_.get_token()));
}

} // namespace vz
