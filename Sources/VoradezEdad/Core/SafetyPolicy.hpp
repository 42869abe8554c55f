#pragma once

#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/Paths.hpp"
#include "VoradezEdad/Platform/LinkResolver.hpp"
#include "VoradezEdad/Platform/VerifiedFolder.hpp"

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

    // Each protected path is resolved here, once, to the file it names: a policy lives for one operation.
    SafetyPolicy(Paths paths, const std::vector<std::string>& userProtected);

    // Resolves the path once and judges both the path as written and the object it resolves to with
    // every rule; the stricter verdict wins. Every remover acts on `target` of the answer.
    Judgement judge(const std::string& path) const;
    Verdict check(const std::string& path) const { return judge(path).verdict; }
    // The same for one of many paths of one operation: `links` resolves each folder once for all of them
    // (the home folder, a category's root, the folder of a thousand items), and lives for that operation.
    Judgement judge(const std::string& path, LinkResolver& links) const;
    Verdict check(const std::string& path, LinkResolver& links) const {
        return decide(path, links, nullptr, nullptr);
    }
    // The same, the folders above each item looked at once in `folders` (which the caller forgets between
    // its batches) when they are compared with the protected folders.
    Verdict check(const std::string& path, LinkResolver& links, FolderLooks& folders) const {
        return decide(path, links, &folders, nullptr);
    }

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
    Verdict decide(const std::string& path, LinkResolver& links, FolderLooks* folders,
                   std::string* target) const;
    // removalTarget without a copy: `path` itself where it is its own target, else the target in `storage`.
    static const std::string& removalTarget(const std::string& path, const std::string& home,
                                            LinkResolver& links, std::string& storage);
    // One form of the path through every rule; `resolved` is where that form really leads, `realHome`
    // where the home folder does, `protectedHere` the protected entry the item is by identity, if any.
    Verdict verdictFor(const std::string& p, const std::string& resolved, const std::string& realHome,
                       std::optional<std::size_t> protectedHere) const;
    // The index of the protected entry that the item `p` is, lies in or holds, compared by identity:
    // the item where `p` leads (a link at its end not followed), the folders above it where `target`
    // (its folder's links resolved) really lies.
    std::optional<std::size_t> protectedByIdentity(const std::string& p, const std::string& target,
                                                   FolderLooks* folders) const;
    // Records which files the protected entries name now, and every folder holding one.
    void resolveProtected();
    // Whether `form` is a personal-data path, lies inside one or holds one.
    bool meetsPersonalData(const std::string& form) const;
    static bool holdsAsideName(std::string_view path) noexcept;

    Paths paths_;
    std::vector<std::string> userProtected_;
    // The entries that name no place (relative, "$HOME/…", empty): each stands for every path, so that a
    // setting that does not read protects everything rather than nothing.
    std::vector<bool> entryNamesNothing_;
    // The files the protected entries named when the policy was made (the first entry naming each), and
    // the folders that held them then: an item that is one of the former, or a folder that is one of the
    // latter, is protected whatever spelling, link or letter case leads to it.
    std::unordered_map<FileID, std::size_t, FS::FileIdentityHash> protectedIDs_;
    std::unordered_map<FileID, std::size_t, FS::FileIdentityHash> holderIDs_;
    // For each folder items were judged in, whether it is or lies in a protected folder: its folders are
    // walked once however many items it holds (shared by copies, which protect the same).
    struct FolderAnswers;
    std::shared_ptr<FolderAnswers> folderAnswers_;
    // Built once from the home folder, as every judgement compares against them.
    std::string cleanHome_;                   // the home folder normalised
    std::vector<std::string> topLevelInHome_; // the home folder's own top-level folders
    // The personal-data entries in the home folder ("<home>/<entry>"), by the first folder of their entry.
    std::map<std::string, std::vector<std::string>, std::less<>> personalData_;
};

} // namespace vz
