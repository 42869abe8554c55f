#pragma once

#include "VoradezEdad/Core/Paths.hpp"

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
        bool is() const noexcept { return std::holds_alternative<Case>(value); }
        template <class Case>
        const Case* as() const noexcept { return std::get_if<Case>(&value); }

        bool safeForAutomation() const noexcept { return is<Allowed>() || is<NeedsAdmin>(); }
        bool operator==(const Verdict&) const = default;
    };

    SafetyPolicy(Paths paths, const std::vector<std::string>& userProtected);

    Verdict check(const std::string& path) const;

    // The one normalisation of paths before they are compared: "~" expanded, ".", ".." and empty
    // components resolved lexically, trailing "/" dropped.
    static std::string normalize(const std::string& path, const std::string& home);

    const Paths& paths() const noexcept { return paths_; }
    const std::vector<std::string>& userProtected() const noexcept { return userProtected_; }

    // Test seam: CI runs as root, where every path is writable.
    using WritableTest = bool (*)(const std::string& path);
    static void setWritableTestForTesting(WritableTest test);

private:
    Paths paths_;
    std::vector<std::string> userProtected_;
};

} // namespace vz
