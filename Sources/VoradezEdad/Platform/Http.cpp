/*
 * Binds libcurl's functions at run time on first use. When the library, a symbol or the global
 * initialisation is missing, every function here answers false or absent. `isWebAddress` parses
 * with curl's URL interface and accepts only http or https with a host. `resolve` applies that
 * check to its inputs and its result, and `get` applies it before fetching. `get` sets up one easy
 * handle with protocol limits, timeouts and a size cap. It collects the body through `collect`
 * into a `Sink`, and gives back status and body only for a transfer that completed within the cap.
 */
#include "VoradezEdad/Platform/Http.hpp"

#include "VoradezEdad/Platform/SharedLibrary.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace vz::Http {

namespace {

// The functions of libcurl this file calls, bound when first needed; `loaded` false when the library or
// one of them is missing, and then no address is a web address and no transfer is made.
struct Curl {
    bool loaded = false;
    decltype(&curl_global_init) globalInit = nullptr;
    decltype(&curl_url) url = nullptr;
    decltype(&curl_url_cleanup) urlCleanup = nullptr;
    decltype(&curl_url_set) urlSet = nullptr;
    decltype(&curl_url_get) urlGet = nullptr;
    decltype(&curl_free) free = nullptr;
    decltype(&curl_easy_init) easyInit = nullptr;
    decltype(&curl_easy_cleanup) easyCleanup = nullptr;
    CURLcode (*easySetopt)(CURL*, CURLoption, ...) = nullptr;
    decltype(&curl_easy_perform) easyPerform = nullptr;
    CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...) = nullptr;
};

const Curl& curl() {
    return SharedLibrary::loadOnce<Curl>(SharedLibrary::curl, [](void* library, Curl& c) {
        using SharedLibrary::bind;
        // The && chain stops at the first symbol not found, so `curl_global_init` runs only once
        // everything is bound.
        return bind(library, c.globalInit, "curl_global_init") && bind(library, c.url, "curl_url") &&
               bind(library, c.urlCleanup, "curl_url_cleanup") && bind(library, c.urlSet, "curl_url_set") &&
               bind(library, c.urlGet, "curl_url_get") && bind(library, c.free, "curl_free") &&
               bind(library, c.easyInit, "curl_easy_init") &&
               bind(library, c.easyCleanup, "curl_easy_cleanup") &&
               bind(library, c.easySetopt, "curl_easy_setopt") &&
               bind(library, c.easyPerform, "curl_easy_perform") &&
               bind(library, c.easyGetinfo, "curl_easy_getinfo") &&
               c.globalInit(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    });
}

// `overflowed` tells a stop made by `collect` apart from other transfer failures.
struct Sink {
    std::string body;
    std::int64_t limit = 0;
    bool overflowed = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* context) {
    auto* sink = static_cast<Sink*>(context);
    const std::size_t bytes = size * count;
    // Example: with a limit of 10, a body of 8 and a chunk of 4, 12 > 10 stops the transfer.
    // Returning fewer bytes than were offered is what makes curl fail with a write error.
    if (static_cast<std::int64_t>(sink->body.size() + bytes) > sink->limit) {
        sink->overflowed = true;
        return 0; // makes curl abort the transfer
    }
    sink->body.append(data, bytes);
    return bytes;
}

long milliseconds(double seconds) {
    // A zero or negative time becomes 1 ms instead of 0, which curl reads as no limit at all.
    return seconds <= 0 ? 1 : static_cast<long>(seconds * 1000);
}

} // namespace

bool isWebAddress(std::string_view url) {
    const Curl& c = curl();
    if (!c.loaded) {
        return false;
    }
    // The handle is released through `urlCleanup` when the function returns on any path.
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(c.url(), c.urlCleanup);
    if (!handle) {
        return false;
    }
    const std::string text(url);
    if (c.urlSet(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
        return false;
    }
    char* scheme = nullptr;
    if (c.urlGet(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || scheme == nullptr) {
        return false;
    }
    // curl hands the scheme back lower-cased.
    const std::string value(scheme);
    c.free(scheme);
    char* host = nullptr;
    const bool hasHost = c.urlGet(handle.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr;
    c.free(host);
    return hasHost && (value == "http" || value == "https");
}

std::optional<std::string> resolve(std::string_view base, std::string_view reference) {
    if (isWebAddress(reference)) {
        return std::string(reference); // already absolute: passed on as written
    }
    if (!isWebAddress(base)) {
        return std::nullopt;
    }
    const Curl& c = curl();
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(c.url(), c.urlCleanup);
    // Setting a second URL on a handle that already holds one makes curl read a relative reference
    // against the first. Example: a base ending in "/a/page.html" with "release.zip" yields an
    // address ending in "/a/release.zip".
    if (!handle || c.urlSet(handle.get(), CURLUPART_URL, std::string(base).c_str(), 0) != CURLUE_OK ||
        c.urlSet(handle.get(), CURLUPART_URL, std::string(reference).c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    char* text = nullptr;
    if (c.urlGet(handle.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || text == nullptr) {
        return std::nullopt;
    }
    std::string address(text);
    c.free(text);
    // The joined result is checked again, so only an http or https address with a host leaves this
    // function.
    if (!isWebAddress(address)) {
        return std::nullopt;
    }
    return address;
}

std::optional<Response> get(const Request& request) {
    if (!isWebAddress(request.url)) {
        return std::nullopt;
    }
    const Curl& c = curl();
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> transfer(c.easyInit(), c.easyCleanup);
    if (!transfer) {
        return std::nullopt;
    }
    Sink sink;
    sink.limit = request.maxBodyBytes;
    CURL* h = transfer.get();
    // These three must succeed. A libcurl that rejects the string forms of the protocol options
    // gives no transfer at all.
    bool configured = c.easySetopt(h, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
                      c.easySetopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
                      c.easySetopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
    if (!configured) {
        return std::nullopt; // never fetch without the protocol restriction
    }
    // From here on, setopt results are ignored, and an option curl refuses keeps curl's default.
    c.easySetopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    c.easySetopt(h, CURLOPT_MAXREDIRS, 10L);
    // Worker threads must not receive the resolver's alarm signals.
    c.easySetopt(h, CURLOPT_NOSIGNAL, 1L);
    c.easySetopt(h, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(request.idleTimeout));
    c.easySetopt(h, CURLOPT_TIMEOUT_MS, milliseconds(request.totalTimeout));
    // Less than one byte a second for the idle time counts as a stalled transfer.
    c.easySetopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // The low-speed time is in whole seconds: 15 s gives 15000 / 1000 = 15, and 0.5 s gives 0,
    // which is raised to 1.
    c.easySetopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, milliseconds(request.idleTimeout) / 1000));
    // This lets curl refuse early when the server announces a larger length. `collect` still
    // enforces the cap when no length is announced.
    c.easySetopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBodyBytes));
    c.easySetopt(h, CURLOPT_ACCEPT_ENCODING, ""); // every encoding curl can decode
    if (!request.userAgent.empty()) {
        c.easySetopt(h, CURLOPT_USERAGENT, request.userAgent.c_str());
    }
    c.easySetopt(h, CURLOPT_WRITEFUNCTION, &collect);
    c.easySetopt(h, CURLOPT_WRITEDATA, &sink);

    // A transfer that `collect` stopped already fails here. `overflowed` is checked as well, so an
    // overflow is never returned as a body.
    if (c.easyPerform(h) != CURLE_OK || sink.overflowed) {
        return std::nullopt;
    }
    Response response;
    // The status stays 0 if curl cannot report it.
    c.easyGetinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(sink.body);
    return response;
}

} // namespace vz::Http
