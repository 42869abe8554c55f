#include "Support/FakeTools.hpp"

#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/Shell.hpp"
#include "VoradezEdad/Removal/AdminRunner.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace vz::test {

namespace {

// Written beside the tool, then renamed over it: a tool being replaced while an earlier call still
// runs keeps reading its old script, and no descriptor open for writing survives into a child
// (exec of a file open for writing fails with "Text file busy").
void writeFile(const std::string& path, const std::string& content, mode_t mode) {
    const std::string temporary = path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        throw std::runtime_error("cannot write " + temporary);
    }
    const bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    ::fchmod(fd, mode);
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string logLine(const std::string& folder, const std::string& tool) {
    return "printf '%s\\n' \"$*\" >> " + Text::shellQuoted(folder + "/" + tool + ".log") + "\n";
}

// Stands in for osascript. Only `do shell script "…"` is acted on: the first AppleScript string after
// it is unescaped and run by /bin/sh as the current user, whatever "with administrator privileges"
// asks, so the privileged paths run for real without root.
constexpr const char* kOsascript = R"PY(#!/usr/bin/python3
import os
import re
import subprocess
import sys

folder = os.path.dirname(os.path.abspath(__file__))
arguments = sys.argv[1:]
with open(os.path.join(folder, "osascript.log"), "a") as log:
    log.write(" ".join(arguments) + "\n")

if os.path.exists(os.path.join(folder, "osascript.cancel")):
    sys.stderr.write("User canceled. (-128)\n")
    sys.exit(1)

script = "\n".join(after for before, after in zip(arguments, arguments[1:]) if before == "-e")
start = script.find("do shell script")
if start < 0:
    sys.exit(0)
literal = re.compile(r'"((?:[^"\\]|\\.)*)"', re.S).search(script, start)
if literal is None:
    sys.stderr.write("syntax error: Expected string.\n")
    sys.exit(1)
escapes = {"n": "\n", "t": "\t", "r": "\r"}
command = re.sub(r"\\(.)", lambda m: escapes.get(m.group(1), m.group(1)), literal.group(1), flags=re.S)
sys.stdout.flush()
status = subprocess.call(["/bin/sh", "-c", command])
sys.exit(status if status >= 0 else 128 - status)
)PY";

} // namespace

FakeTools::FakeTools(const std::string& folder) : folder_(folder) {
    fs::create_directories(folder_);
    Shell::setSearchFoldersForTesting(std::vector<std::string>{folder_});
}

FakeTools::~FakeTools() {
    Shell::setSearchFoldersForTesting(std::nullopt);
}

void FakeTools::add(const std::string& tool, const std::string& out, int status, const std::string& err) {
    // The texts go into files beside the tool, so any bytes come back exactly.
    const std::string outFile = folder_ + "/" + tool + ".stdout";
    const std::string errFile = folder_ + "/" + tool + ".stderr";
    writeFile(outFile, out, 0644);
    writeFile(errFile, err, 0644);
    addScript(tool, "/bin/cat " + Text::shellQuoted(outFile) + "\n/bin/cat " + Text::shellQuoted(errFile) +
                        " >&2\nexit " + std::to_string(status) + "\n");
}

void FakeTools::addScript(const std::string& tool, const std::string& body) {
    writeFile(folder_ + "/" + tool, "#!/bin/sh\n" + logLine(folder_, tool) + body, 0755);
    // A tool written anew answers as written: a time-out cap set for it while it hung is lifted.
    Shell::setTimeoutLimitForTesting(tool, std::nullopt);
}

void FakeTools::addOsascript() {
    writeFile(folder_ + "/osascript", kOsascript, 0755);
}

void FakeTools::cancelOsascript(bool cancel) {
    const std::string marker = folder_ + "/osascript.cancel";
    if (cancel) {
        writeFile(marker, "", 0644);
    } else {
        std::error_code ignored;
        fs::remove(marker, ignored);
    }
}

std::vector<std::string> FakeTools::calls(const std::string& tool) const {
    std::vector<std::string> out;
    std::ifstream log(folder_ + "/" + tool + ".log");
    for (std::string line; std::getline(log, line);) {
        out.push_back(line);
    }
    return out;
}

void FakeTools::alsoSearch(const std::string& folder) {
    extra_.push_back(folder);
    std::vector<std::string> folders{folder_};
    folders.insert(folders.end(), extra_.begin(), extra_.end());
    Shell::setSearchFoldersForTesting(folders);
}

} // namespace vz::test
