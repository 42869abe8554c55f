#pragma once

#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Core/Paths.hpp"
#include "VoradezEdad/Scanning/Scanners/Scanner.hpp"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace vz {

// Large downloaded files in iCloud Drive and the cloud-storage folders, unused for 30 days. Removing
// one only drops the local copy: the items are evictions, never deletions.
class CloudLocalCopiesScanner final : public JunkScanner {
public:
    static constexpr std::int64_t minimumSize = 26'214'400;  // 25 MiB, allocated, inclusive
    static constexpr std::int64_t unusedSeconds = 2'592'000; // 30 days before the scan's start
    CleanCategory category() const override { return CleanCategory::cloudLocalCopies; }
    std::vector<ScanItem> scan(const ScanContext& context) const override;
};

namespace CloudEvictor {

// Why an eviction did not happen. what() is the sentence the clean report shows.
class EvictError : public Error {
public:
    struct Failed {
        std::string message;
        bool operator==(const Failed&) const = default;
    };
    struct NotInCloudFolder {
        bool operator==(const NotInCloudFolder&) const = default;
    };
    using Value = std::variant<Failed, NotInCloudFolder>;

    static EvictError failed(std::string message) { return EvictError(Failed{std::move(message)}); }
    static EvictError notInCloudFolder() { return EvictError(NotInCloudFolder{}); }

    const Value& value() const noexcept { return value_; }
    template <class Case>
    bool is() const noexcept {
        return std::holds_alternative<Case>(value_);
    }
    // "Could not remove local copy: <message>" or "Not inside iCloud Drive or a cloud storage folder".
    static std::string errorDescription(const Value& value);

private:
    explicit EvictError(Value value) : Error(errorDescription(value)), value_(std::move(value)) {}
    Value value_;
};

inline constexpr double toolTimeout = 60;

// iCloud Drive's root, then every real folder in ~/Library/CloudStorage (one per provider account).
std::vector<std::string> cloudRoots(const Paths& paths);
// The service holding `path`, for reason texts: "iCloud Drive", or the provider part of its
// CloudStorage folder name ("Dropbox" for "Dropbox-Personal").
std::string provider(const std::string& path, const Paths& paths);
// Drops the local copy of a file inside a cloud root; blocks while a tool runs. Throws EvictError.
void evict(const std::string& path, const Paths& paths);

} // namespace CloudEvictor

} // namespace vz
