#include "VoradezEdad/Platform/Http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace vz::Http {

namespace {

void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
    std::string body;
    std::int64_t limit = 0;
    bool overflowed = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* context) {
    auto* sink = static_cast<Sink*>(context);
    const std::size_t bytes = size * count;
    if (static_cast<std::int64_t>(sink->body.size() + bytes) > sink->limit) {
        sink->overflowed = true;
        return 0; // makes curl abort the transfer
    }
    sink->body.append(data, bytes);
    return bytes;
}

long milliseconds(double seconds) {
    return seconds <= 0 ? 1 : static_cast<long>(seconds * 1000);
}

} // namespace

bool isWebAddress(std::string_view url) {
    initialiseOnce();
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    if (!handle) {
        return false;
    }
    const std::string text(url);
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
        return false;
    }
    char* scheme = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || scheme == nullptr) {
        return false;
    }
    // curl hands the scheme back lower-cased.
    const std::string value(scheme);
    curl_free(scheme);
    char* host = nullptr;
    const bool hasHost = curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr;
    curl_free(host);
    return hasHost && (value == "http" || value == "https");
}

std::optional<std::string> resolve(std::string_view base, std::string_view reference) {
    if (isWebAddress(reference)) {
        return std::string(reference); // already absolute: passed on as written
    }
    if (!isWebAddress(base)) {
        return std::nullopt;
    }
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, std::string(base).c_str(), 0) != CURLUE_OK ||
        curl_url_set(handle.get(), CURLUPART_URL, std::string(reference).c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    char* text = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || text == nullptr) {
        return std::nullopt;
    }
    std::string address(text);
    curl_free(text);
    if (!isWebAddress(address)) {
        return std::nullopt;
    }
    return address;
}

std::optional<Response> get(const Request& request) {
    if (!isWebAddress(request.url)) {
        return std::nullopt;
    }
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
        return std::nullopt;
    }
    Sink sink;
    sink.limit = request.maxBodyBytes;
    CURL* h = curl.get();
    bool configured = curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
                      curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
                      curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
    if (!configured) {
        return std::nullopt; // never fetch without the protocol restriction
    }
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // Worker threads must not receive the resolver's alarm signals.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(request.idleTimeout));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, milliseconds(request.totalTimeout));
    // Less than one byte a second for the idle time counts as a stalled transfer.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, milliseconds(request.idleTimeout) / 1000));
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBodyBytes));
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, ""); // every encoding curl can decode
    if (!request.userAgent.empty()) {
        curl_easy_setopt(h, CURLOPT_USERAGENT, request.userAgent.c_str());
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);

    if (curl_easy_perform(h) != CURLE_OK || sink.overflowed) {
        return std::nullopt;
    }
    Response response;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(sink.body);
    return response;
}

} // namespace vz::Http
