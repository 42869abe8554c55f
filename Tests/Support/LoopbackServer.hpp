#pragma once

// A tiny HTTP server on 127.0.0.1 for tests of code that fetches documents: it answers GET requests
// from a table of canned replies, one connection at a time, on its own thread, until it is destroyed.

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vz::test {

class LoopbackServer {
public:
    struct Reply {
        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers; // besides Content-Length
    };
    struct Request {
        std::string path;
        std::string userAgent;
    };

    // Listens on a free port of 127.0.0.1; throws std::runtime_error when it cannot.
    LoopbackServer();
    // Stops the thread and closes the socket.
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Answers GET `path` (starting with "/") with `reply`; unknown paths get 404 and an empty body.
    void serve(const std::string& path, Reply reply);
    // "http://127.0.0.1:<port>" + path
    std::string url(const std::string& path) const;
    // Every request so far, in order.
    std::vector<Request> requests() const;

private:
    void loop(std::stop_token stop);
    void answer(int client);

    int listener_ = -1;
    int port_ = 0;
    mutable std::mutex lock_;
    std::map<std::string, Reply> replies_;
    std::vector<Request> requests_;
    std::jthread thread_;
};

} // namespace vz::test
