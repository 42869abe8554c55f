#pragma once

// Small shell scripts put in front of every tool through the command runner's search-folder seam.
// Each logs its arguments, one line per call, to <folder>/<tool>.log.

#include <string>
#include <vector>

namespace vz::test {

class FakeTools {
public:
    // Makes the folder and points the command runner at it alone (no real tool is found).
    explicit FakeTools(const std::string& folder);
    // Restores the real search folders.
    ~FakeTools();
    FakeTools(const FakeTools&) = delete;
    FakeTools& operator=(const FakeTools&) = delete;

    const std::string& folder() const { return folder_; }

    // A tool that logs its arguments, prints `out` to standard output and `err` to standard error,
    // and exits with `status`.
    void add(const std::string& tool, const std::string& out, int status = 0, const std::string& err = "");
    // A tool whose body is the given shell script (after the logging line).
    void addScript(const std::string& tool, const std::string& body);
    // The fake osascript: for `-e 'do shell script "…" …'` it unescapes the command and runs it with
    // /bin/sh -c as the current user; for anything else it logs and exits 0. When cancel(true) was
    // called it prints "User canceled. (-128)" and exits 1.
    void addOsascript();
    void cancelOsascript(bool cancel);

    // The logged calls of a tool: one entry per call, its arguments joined by single spaces.
    std::vector<std::string> calls(const std::string& tool) const;
    // The folder also made visible to the runner (for tests that want real tools too).
    void alsoSearch(const std::string& folder);

private:
    std::string folder_;
    std::vector<std::string> extra_;
};

} // namespace vz::test
