#pragma once

#include "VoradezEdad/Core/Paths.hpp"
#include "VoradezEdad/Platform/LinkResolver.hpp"
#include "VoradezEdad/Platform/VerifiedFolder.hpp"

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vz {

// The gate every removal passes: the verdict on a path before anything removes it.
class SafetyPolicy {
public:
    struct Verdict {
        struct SyncedCloud {
            std::string provider;
            bool operator==(const SyncedCloud&) const = default;
        };
        struct Blocked {
            std::string reason;
            bool operator==(const Blocked&) const = default;
        };
        struct Allowed {
            bool operator==(const Allowed&) const = default;
        };
        struct NeedsAdmin {
            bool operator==(const NeedsAdmin&) const = default;
        };
        using Value = std::variant<SyncedCloud, Blocked, Allowed, NeedsAdmin>;
        Value value;

        static Verdict syncedCloud(std::string provider) { return {SyncedCloud{std::move(provider)}}; }
        static Verdict blocked(std::string reason) { return {Blocked{std::move(reason)}}; }
        static Verdict allowed() { return {Allowed{}}; }
        static Verdict needsAdmin() { return {NeedsAdmin{}}; }

        template <class Case>
        bool is() const noexcept {
            return std::holds_alternative<Case>(value);
        }
        template <class Case>
        const Case* as() const noexcept {
            return std::get_if<Case>(&value);
        }

        bool safeForAutomation() const noexcept { return is<Allowed>() || is<NeedsAdmin>(); }
        bool operator==(const Verdict&) const = default;
    };

    // A verdict together with the object it was given for.
    struct Judgement {
        Verdict verdict;
        // The object a removal acts on: `removalTarget` of the path. A remover removes this and nothing
        // else, never following a link that stands at its end.
        std::string target;
        bool operator==(const Judgement&) const = default;
    };

    SafetyPolicy(Paths paths, const std::vector<std::string>& userProtected);

    // Resolves the path once and judges both the path as written and the object it resolves to with
    // every rule; the stricter verdict wins. Every remover acts on `target` of the answer.
    Judgement judge(const std::string& path) const;
    Verdict check(const std::string& path) const { return judge(path).verdict; }
    // The same for one of many paths of one operation: `links` resolves each folder once for all of them
    // (the home folder, a category's root, the folder of a thousand items), and lives for that operation.
    Judgement judge(const std::string& path, LinkResolver& links) const;
    Verdict check(const std::string& path, LinkResolver& links) const { return decide(path, links, nullptr); }

    // The object a path names as removal sees it: "~" expanded, a trailing "/" dropped, the parent's
    // links (and "..") resolved on disk, the last component kept as written so that a link there is the
    // link itself. A path whose parent cannot be resolved keeps its lexical form.
    static std::string removalTarget(const std::string& path, const std::string& home);
    static std::string removalTarget(const std::string& path, const std::string& home, LinkResolver& links);
    // The folder a removal of `path` walks down from: the deepest of `ownRoots` holding it (folders the
    // user named, which may be volumes of their own), else the home folder for what lies in it, the
    // allowed root holding it elsewhere, else the folder it is in.
    std::string removalRoot(const std::string& path, const std::vector<std::string>& ownRoots = {}) const;
    // The item `path` names as a removal reaches it, looked at now: the path taken as written ("~"
    // expanded, "." and ".." taken lexically), so a link on its way stops the removal instead of leading
    // it elsewhere. Absent when nothing is there.
    std::optional<ItemPlace> place(const std::string& path, const std::vector<std::string>& ownRoots = {},
                                   FolderLooks* folders = nullptr) const;
    // The reason everything is refused when the home folder is "/", relative or empty.
    static constexpr const char* unusableHomeReason = "No usable home folder: nothing can be removed safely";

    // The one normalisation of paths before they are compared: "~" expanded, ".", ".." and empty
    // components resolved lexically, trailing "/" dropped.
    static std::string normalize(const std::string& path, const std::string& home);
    // The same, without a copy of a path already in that form: `path` itself, else its form in `storage`.
    static const std::string& normalized(const std::string& path, const std::string& home,
                                         std::string& storage);

    const Paths& paths() const noexcept { return paths_; }
    const std::vector<std::string>& userProtected() const noexcept { return userProtected_; }

    // Test seam: CI runs as root, where every path is writable.
    using WritableTest = bool (*)(const std::string& path);
    static void setWritableTestForTesting(WritableTest test);

private:
    // The verdict of `judge`, its target put in `target` when that is asked for.
    Verdict decide(const std::string& path, LinkResolver& links, std::string* target) const;
    // removalTarget without a copy: `path` itself where it is its own target, else the target in `storage`.
    static const std::string& removalTarget(const std::string& path, const std::string& home,
                                            LinkResolver& links, std::string& storage);
    // One form of the path through every rule; `resolved` is where that form really leads, `realHome`
    // where the home folder does.
    Verdict verdictFor(const std::string& p, const std::string& resolved, const std::string& realHome) const;
    // Whether `form` is a personal-data path, lies inside one or holds one.
    bool meetsPersonalData(const std::string& form) const;

    Paths paths_;
    std::vector<std::string> userProtected_;
    // Built once from the home folder, as every judgement compares against them.
    std::string cleanHome_;                   // the home folder normalised
    std::vector<std::string> topLevelInHome_; // the home folder's own top-level folders
    // The personal-data entries in the home folder ("<home>/<entry>"), by the first folder of their entry.
    std::map<std::string, std::vector<std::string>, std::less<>> personalData_;
};

} // namespace vz
