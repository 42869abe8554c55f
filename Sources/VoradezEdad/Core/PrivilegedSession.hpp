#pragma once

#include "VoradezEdad/Core/Paths.hpp"
#include "VoradezEdad/Core/Shell.hpp"
#include "VoradezEdad/Platform/VerifiedFolder.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vz {

// One administrator prompt per application run: a small root helper started through that prompt serves a
// fixed set of operations over two named pipes in the support folder's "priv" folder until the
// application quits, its process disappears, or it has been idle too long. When no helper can be had,
// each operation falls back to a one-time administrator command with its own prompt.
class PrivilegedSession {
public:
    enum class Script { periodicDaily, periodicWeekly, periodicMonthly, rebuildSpotlight, flushDNS };

    struct Operation {
        using Script = PrivilegedSession::Script;

        struct Kill {
            std::int32_t pid = 0;
            std::int32_t signal = 15;
            bool operator==(const Kill&) const = default;
        };
        struct Bootout {
            std::string plist;
            bool operator==(const Bootout&) const = default;
        };
        struct Remove {
            std::vector<std::string> paths;
            bool operator==(const Remove&) const = default;
        };
        struct Maintenance {
            Script script = Script::periodicDaily;
            bool operator==(const Maintenance&) const = default;
        };
        struct Purge {
            bool operator==(const Purge&) const = default;
        };
        using Value = std::variant<Kill, Bootout, Remove, Maintenance, Purge>;
        Value value;

        static Operation kill(std::int32_t pid, std::int32_t signal) { return {Kill{pid, signal}}; }
        static Operation bootout(std::string plist) { return {Bootout{std::move(plist)}}; }
        static Operation remove(std::vector<std::string> paths) { return {Remove{std::move(paths)}}; }
        static Operation maintenance(Script script) { return {Maintenance{script}}; }
        static Operation purge() { return {Purge{}}; }

        template <class Case>
        bool is() const noexcept {
            return std::holds_alternative<Case>(value);
        }
        template <class Case>
        const Case* as() const noexcept {
            return std::get_if<Case>(&value);
        }

        // Seconds the engine waits for the helper's reply: 20, 20, 300, 600, 120 by case.
        double timeout() const noexcept;
        // The command after the token: "KILL 15 123", "BOOTOUT <b64>", "RM <b64> <b64>", "SCRIPT flush-dns",
        // "PURGE".
        std::string commandText() const;

        bool operator==(const Operation&) const = default;
    };

    // Test seams. The defaults are the product's behaviour.
    struct Options {
        // Home folder whose support folder holds "priv"; absent: the current user's.
        std::optional<std::string> home;
        // Roots the helper accepts besides its fixed ones, each ending in "/" (tests point them into a
        // temporary folder, since the fixed roots are macOS system folders).
        std::vector<std::string> extraAllowedRoots;
        int idleLimitSeconds = 1800;
        int commandWaitSeconds = 20; // how long the helper waits for a line before looking around
        // The process whose end makes the helper quit; absent: this process.
        std::optional<pid_t> appPid;
        int pingAttempts = 40;
        // How long a kill waits for its process to end before it counts as refused.
        std::chrono::milliseconds killGrace{2000};
        bool operator==(const Options&) const = default;
    };

    // The process-wide session, made on first use.
    static PrivilegedSession& shared();

    // Runs `script` once as root through the system's administrator password prompt ("ztv Kelvara: " +
    // `prompt`). Never throws: a missing prompt tool gives 127, a time-out -1, a cancelled prompt the
    // prompt tool's own status and text ("User canceled. (-128)"). A requested `stop` ends the prompt
    // (Shell::stoppedStatus).
    static Shell::Result oneShot(const std::string& script, const std::string& prompt,
                                 std::stop_token stop = {});

    PrivilegedSession();
    explicit PrivilegedSession(Options options);
    ~PrivilegedSession() = default;
    PrivilegedSession(const PrivilegedSession&) = delete;
    PrivilegedSession& operator=(const PrivilegedSession&) = delete;

    // Performs one operation and blocks until it is answered. A reply "OK…" gives status 0 with the text
    // after "OK" trimmed as `out`; any other reply status 1 with its meaning in words as `err` (the helper's
    // protocol words, such as "ERR refused", never leave the session). A removal answers "removed N" (with
    // ", M already gone" for paths where nothing was), or status 1 with a line for each reason something
    // stays: the paths refused, those that could not be removed, and each item that is, or holds, another
    // volume, in the removal road's own sentences. Root never removes across a mount. A kill succeeds
    // only once its process has ended (a zombie counts): one that runs on past `killGrace` after the
    // signal went out gives status 1 with `stillRunningReason`.
    Shell::Result run(const Operation& op);
    static constexpr const char* stillRunningReason = "It is still running after the signal";
    // Whether a started helper still answers a PING within 2 seconds; sends nothing when not started.
    bool isActive();
    // Asks a started helper to quit and removes the session folder, also one left by a start that never
    // got its helper.
    void end();
    // Ends the session at the program's quit without waiting on the lock that a command in flight or a
    // password prompt holds: the prompt's process is ended, a command waiting for its reply stops
    // waiting, and every later call fails at once (Shell::stoppedStatus) without a prompt. The helper is
    // told to quit and the session folder removed, here when nothing holds the lock, else by the call
    // that holds it as it returns. There is no way back. Never blocks.
    void endAtQuit() noexcept;

    // The session folder: home's support folder + "/priv".
    std::string directory() const;
    // Replaces the options; ends nothing, so call end() first when a helper runs.
    void setOptionsForTesting(Options options);

    // The root helper (bash). `allowedRoots` become its ALLOWED_ROOTS list.
    static std::string helperScript(const std::vector<std::string>& allowedRoots, int idleLimitSeconds,
                                    int commandWaitSeconds);
    // The roots the helper may act under, each with its final "/".
    static const std::vector<std::string>& fixedAllowedRoots();
    // The helper's path rule on the path as written: absolute, no ".." folder on it, under one of the
    // roots.
    static bool allowedText(std::string_view path, const std::vector<std::string>& roots);
    // The path rule as root applies it when it removes: on the text, and on the way to the item's folder,
    // where no step may be a link (root walks it folder by folder and removes the entry by its name from
    // there). The path so walked, when both pass; else absent. What root does is judged again as it acts.
    static std::optional<std::string> allowedTarget(const std::string& path,
                                                    const std::vector<std::string>& roots);
    // Which folder holds the entry `path` names, looked at as root walks to it: from "/" one folder at a
    // time, none of them a link, mounts crossed. `target` gets the path so walked ("." and empty steps
    // dropped). Absent when the way cannot be walked so; errno then says why (ENOENT: a folder on it is
    // missing; ELOOP: one is a link).
    static std::optional<FileID> folderOnTheWay(std::string_view path, std::string& target);
    // The administrator prompt's answer for a cancelled prompt ("User canceled", "-128").
    static bool isCancelled(const Shell::Result& result);
    // The roots this session's removals may act under: the fixed ones and the options' extra ones. Reads
    // the options without the lock (a prompt may hold it for minutes); only tests change them, before use.
    std::vector<std::string> allowedRoots() const;

private:
    enum class StartOutcome { started, cancelled, failed };

    // Each called with the lock held.
    StartOutcome start(Shell::Result& promptResult);
    // Sends "<token> <sequence> <commandText>" and waits for the reply that carries the same sequence.
    std::optional<std::string> send(const std::string& commandText, double timeout);
    Shell::Result fallback(const Operation& op);
    Shell::Result runLocked(const Operation& op);
    // Tells a started helper to quit and removes the folder. At the quit the reply is not waited for.
    void quitHelper();
    // Removes the session folder, pipes and all, when it is still the one this session made; errors are
    // ignored.
    void removeFolder();
    // Removes the session folder in `support` (only when it is the file `expected`, when given), never
    // through a link; errors are ignored.
    static void removeLeftFolder(const VerifiedFolder& support,
                                 std::optional<FileID> expected = std::nullopt);
    Paths paths() const;
    static constexpr const char* kFolderName = "priv";
    bool ending() const noexcept { return ending_.stop_requested(); }

    std::mutex lock_;
    std::optional<std::string> dir_; // its path, as the helper is told it
    VerifiedFolder folder_;          // the session folder, held open from its making
    std::string token_;
    bool started_ = false;
    // Numbers every command; the helper echoes it, so a late reply to an earlier command is discarded.
    std::uint64_t sequence_ = 0;
    Options options_;
    // Requested once, at the quit; read without the lock.
    std::stop_source ending_;
};

std::string rawValue(PrivilegedSession::Script script); // "periodic-daily", …, "flush-dns"
std::optional<PrivilegedSession::Script> scriptFromRaw(std::string_view text);

} // namespace vz
