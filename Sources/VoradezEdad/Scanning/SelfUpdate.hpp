#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vz::SelfUpdate {

// The address of this product's release feed, a setting of the build (KELVARA_RELEASE_FEED_URL).
extern const char* const feedURL;

// One published release of the product.
struct Release {
    std::string shortVersion; // the entry's short version, else its build
    std::string build;
    std::string downloadURL; // always an http or https address
    std::optional<std::string> notes;
    std::optional<std::string> minimumSystemVersion; // passed on unchecked
    bool operator==(const Release&) const = default;
};

// The outcome of a check.
struct Check {
    struct Available {
        Release release;
        bool operator==(const Available&) const = default;
    };
    struct Unreachable {
        std::string reason; // a sentence fragment for the user
        bool operator==(const Unreachable&) const = default;
    };
    struct UpToDate {
        bool operator==(const UpToDate&) const = default;
    };
    using Value = std::variant<Available, Unreachable, UpToDate>;
    Value value;

    static Check available(Release release) { return {Available{std::move(release)}}; }
    static Check unreachable(std::string reason) { return {Unreachable{std::move(reason)}}; }
    static Check upToDate() { return {UpToDate{}}; }

    template <class Case>
    bool is() const noexcept {
        return std::holds_alternative<Case>(value);
    }
    template <class Case>
    const Case* as() const noexcept {
        return std::get_if<Case>(&value);
    }
    bool operator==(const Check&) const = default;
};

// The reasons of an unreachable check.
inline constexpr const char* feedUnreachable = "couldn't reach the update feed";
inline constexpr const char* feedNotAVersionList = "that update feed didn't look like a version list";
inline constexpr const char* noDownloadYet = "the newest version has no download attached yet";

// "CFBundleVersion" of the bundle's information dictionary when it is text, else "0".
std::string installedBuild(const std::string& bundlePath);
// "CFBundleShortVersionString" when it is text, else "0".
std::string installedShortVersion(const std::string& bundlePath);

// Fetches the feed at `feed` and judges it against the bundle's versions. Blocks for the fetch (20 s at
// most); never fails: every failure is an unreachable check.
Check check(const std::string& feed, const std::string& bundlePath);
// Judges a feed document already fetched; touches neither files nor the network. A relative download
// address is read against `feedAddress`, the address the document came from.
Check evaluate(std::string_view feedXML, const std::string& installedBuild, const std::string& installedShort,
               const std::string& feedAddress = {});

} // namespace vz::SelfUpdate
