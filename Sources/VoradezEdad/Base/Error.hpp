#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace vz {

// The one exception type of the engine: what() is a sentence the user can read.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
    // `code`: the errno behind a failed system call, so callers can tell a refusal for lack of rights
    // (EPERM, EACCES) from other failures; 0 when there is none.
    Error(const std::string& message, int code) : std::runtime_error(message), code_(code) {}

    int code() const noexcept { return code_; }

private:
    int code_ = 0;
};

// What went wrong when `work` ran: its Error's sentence, or nothing when it did its work. Any other
// exception passes on.
template <typename Work>
std::optional<std::string> failureOf(Work&& work) {
    try {
        std::forward<Work>(work)();
        return std::nullopt;
    } catch (const Error& error) {
        return std::string(error.what());
    }
}

} // namespace vz
