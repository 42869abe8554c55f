#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vz::Http {

// Bodies larger than this are refused: a feed is a few kilobytes, and nothing a server sends may make
// the engine hold an unbounded amount of memory.
inline constexpr std::int64_t defaultMaxBodyBytes = 10 * 1024 * 1024;

struct Request {
    std::string url;
    std::string userAgent;
    // Longest pause while connecting or between received bytes before the transfer is given up.
    double idleTimeout = 15;
    // Longest time the whole transfer may take, redirects included.
    double totalTimeout = 20;
    std::int64_t maxBodyBytes = defaultMaxBodyBytes;
};

struct Response {
    long status = 0;  // the final HTTP status
    std::string body; // raw bytes, after content decoding
};

// True for an absolute http or https address that parses as a URL.
bool isWebAddress(std::string_view url);

// `reference` read against `base` as a browser reads a link on the page at `base` ("release.zip",
// "/files/release.zip"); an absolute web address is given back as written. Absent unless the result is
// an http or https address.
std::optional<std::string> resolve(std::string_view base, std::string_view reference);

// One GET, following redirects. Only http and https are spoken, on the first request and on every
// redirect, so an address (or a server) cannot make the engine read a local file or talk another
// protocol. Absent when the address is not a web address, the transfer fails or times out, or the body
// exceeds the cap. The status is reported, not judged. Blocks the calling thread; never throws.
std::optional<Response> get(const Request& request);

} // namespace vz::Http
