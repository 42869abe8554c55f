#pragma once

// Who publishes the app and how to reach them: the one place the terms, the privacy statement and their
// footer read it from. The addresses are reserved example ones until the owner supplies real ones.
namespace kelvara::Publisher {

inline constexpr const char* name = "ztv";
inline constexpr const char* domain = "example.com";
inline constexpr const char* site = "https://example.com";
inline constexpr const char* productPage = "https://example.com/kelvara";
inline constexpr const char* contact = "hello@example.com";

} // namespace kelvara::Publisher
