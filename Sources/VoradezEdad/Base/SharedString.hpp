#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <compare>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace vz {

// Text that never changes once made, shared by its copies: a copy costs a count, not the characters.
// A long list whose items carry the same sentence, or one path under two names, holds it once. Reads as a
// `const std::string&`; compares and orders by its characters, as the string it stands for.
class SharedString {
public:
    SharedString() noexcept = default;
    SharedString(std::string text) : held_(text.empty() ? nullptr : new Held{{1}, std::move(text)}) {}
    SharedString(const char* text) : SharedString(std::string(text)) {}
    SharedString(const SharedString& other) noexcept : held_(other.held_) {
        if (held_) {
            held_->count.fetch_add(1, std::memory_order_relaxed);
        }
    }
    SharedString(SharedString&& other) noexcept : held_(std::exchange(other.held_, nullptr)) {}
    SharedString& operator=(SharedString other) noexcept {
        std::swap(held_, other.held_);
        return *this;
    }
    ~SharedString() {
        if (held_ && held_->count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete held_;
        }
    }

    const std::string& str() const noexcept { return held_ ? held_->text : nothing(); }
    operator const std::string&() const noexcept { return str(); }
    operator std::string_view() const noexcept { return str(); }

    bool empty() const noexcept { return held_ == nullptr; }
    std::size_t size() const noexcept { return str().size(); }
    const char* c_str() const noexcept { return str().c_str(); }
    // Whether both hold the very same characters, not merely equal ones.
    bool sharesWith(const SharedString& other) const noexcept { return held_ == other.held_; }

    friend bool operator==(const SharedString& a, const SharedString& b) noexcept {
        return a.held_ == b.held_ || a.str() == b.str();
    }
    friend bool operator==(const SharedString& a, const std::string& b) noexcept { return a.str() == b; }
    friend bool operator==(const SharedString& a, std::string_view b) noexcept { return a.str() == b; }
    friend bool operator==(const SharedString& a, const char* b) noexcept { return a.str() == b; }
    friend std::strong_ordering operator<=>(const SharedString& a, const SharedString& b) noexcept {
        return a.str().compare(b.str()) <=> 0;
    }
    friend std::strong_ordering operator<=>(const SharedString& a, std::string_view b) noexcept {
        return std::string_view(a.str()).compare(b) <=> 0;
    }

private:
    struct Held {
        std::atomic<std::size_t> count;
        std::string text;
    };
    static const std::string& nothing() noexcept {
        static const std::string nothing;
        return nothing;
    }
    // Null for the empty text, which needs no storage.
    Held* held_ = nullptr;
};

std::ostream& operator<<(std::ostream& out, const SharedString& text);
std::string operator+(const SharedString& a, std::string_view b);
std::string operator+(std::string_view a, const SharedString& b);

void to_json(nlohmann::json& j, const SharedString& value);

} // namespace vz
