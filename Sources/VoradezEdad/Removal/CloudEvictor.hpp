#pragma once

#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Core/Paths.hpp"

#include <cstdint>
#include <string>
#include <variant>

namespace vz::CloudEvictor {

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

// Why an eviction that was answered with success failed all the same.
inline constexpr const char* stillHereMessage = "still on this Mac";

// What the file occupies on this Mac now (its allocated blocks, a link not followed); 0 once its local
// copy is gone, or the file is.
std::int64_t localBytes(const std::string& path) noexcept;

// Drops the local copy of a file inside a cloud root (the roots the cloud scanner searches); blocks
// while a tool runs. Returns the bytes given back, measured on disk before and after: an eviction whose
// space was not given back fails ("still on this Mac"), whatever the service or tool answered. Throws
// EvictError.
std::int64_t evict(const std::string& path, const Paths& paths);

} // namespace vz::CloudEvictor
