/*
 * Serves canned HTTP replies on the loopback address. The constructor binds to port 0, reads back
 * the port the kernel chose, and starts a jthread running loop. loop accepts one connection at a
 * time and hands each to answer. answer reads up to the end of the headers, logs the path and
 * User-Agent, sends the reply registered by serve (or a 404), and then the connection is closed.
 * lock_ guards the reply table and the request log, which the test thread and the server thread
 * both use.
 */
#include "Support/LoopbackServer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace vz::test {

namespace {

constexpr int kPollMilliseconds = 50;
constexpr int kReadPolls = 40; // a client gets two seconds to send its request

std::string lowercased(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

void sendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL makes a write to a client that already closed fail with an error instead of
        // raising SIGPIPE, which would end the whole test process.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return; // the client went away; nothing to tell anyone
        }
        sent += static_cast<std::size_t>(n);
    }
}

} // namespace

LoopbackServer::LoopbackServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) {
        throw std::runtime_error("cannot open a socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below reads it back into address, so no
    // fixed port is needed.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener_);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    // The thread starts last, once listener_ and port_ hold their final values, because loop reads
    // listener_ from the other thread.
    thread_ = std::jthread([this](std::stop_token stop) { loop(stop); });
}

LoopbackServer::~LoopbackServer() {
    // The stop is seen at the next 50 ms poll between connections. The join comes before close so
    // that the thread never polls a closed descriptor.
    thread_.request_stop();
    if (thread_.joinable()) {
        thread_.join();
    }
    ::close(listener_);
}

void LoopbackServer::serve(const std::string& path, Reply reply) {
    std::lock_guard guard(lock_);
    replies_[path] = std::move(reply);
}

std::string LoopbackServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<LoopbackServer::Request> LoopbackServer::requests() const {
    std::lock_guard guard(lock_);
    return requests_;
}

void LoopbackServer::loop(std::stop_token stop) {
    while (!stop.stop_requested()) {
        pollfd p{listener_, POLLIN, 0};
        // A short timeout, rather than a blocking accept, lets the loop check the stop token at
        // regular intervals; a timeout or an error just loops again.
        if (::poll(&p, 1, kPollMilliseconds) <= 0) {
            continue;
        }
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        answer(client);
        ::close(client);
    }
}

void LoopbackServer::answer(int client) {
    std::string received;
    // Reading stops at the first blank line, so any request body is left unread. The 40 rounds are
    // counted whether or not data arrived, so a silent client is dropped after them without a
    // reply.
    for (int polls = 0; received.find("\r\n\r\n") == std::string::npos && polls < kReadPolls; ++polls) {
        pollfd p{client, POLLIN, 0};
        if (::poll(&p, 1, kPollMilliseconds) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return;
        }
        received.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t headEnd = received.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
        return;
    }
    Request request;
    // The path is the text between the first two spaces. For "GET /a/b HTTP/1.1", pathStart is 3
    // and pathEnd is 8, giving "/a/b". A first line without two spaces leaves the path empty.
    const std::size_t lineEnd = received.find("\r\n");
    const std::string firstLine = received.substr(0, lineEnd);
    const std::size_t pathStart = firstLine.find(' ');
    const std::size_t pathEnd = firstLine.find(' ', pathStart + 1);
    if (pathStart != std::string::npos && pathEnd != std::string::npos) {
        request.path = firstLine.substr(pathStart + 1, pathEnd - pathStart - 1);
    }
    for (std::size_t at = lineEnd + 2; at < headEnd;) {
        const std::size_t end = received.find("\r\n", at);
        const std::string header = received.substr(at, end - at);
        const std::size_t colon = header.find(':');
        // The header name is compared without regard to case, and spaces after the colon are
        // skipped. If User-Agent is repeated, the last value wins.
        if (colon != std::string::npos && lowercased(header.substr(0, colon)) == "user-agent") {
            const std::size_t value = header.find_first_not_of(' ', colon + 1);
            request.userAgent = value == std::string::npos ? "" : header.substr(value);
        }
        at = end + 2;
    }

    // An unknown path gets the 404 default. The request is logged under the lock whether or not it
    // matched a reply.
    Reply reply{404, "", {}};
    {
        std::lock_guard guard(lock_);
        requests_.push_back(request);
        if (const auto found = replies_.find(request.path); found != replies_.end()) {
            reply = found->second;
        }
    }
    // The reason phrase is always "Reply". Connection: close tells the client that the connection
    // ends after this response.
    std::string response = "HTTP/1.1 " + std::to_string(reply.status) +
                           " Reply\r\nContent-Length: " + std::to_string(reply.body.size()) +
                           "\r\nConnection: close\r\n";
    for (const auto& [name, value] : reply.headers) {
        response += name + ": " + value + "\r\n";
    }
    response += "\r\n" + reply.body;
    sendAll(client, response);
}

} // namespace vz::test
