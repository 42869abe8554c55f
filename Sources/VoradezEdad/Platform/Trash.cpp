#include "VoradezEdad/Platform/Trash.hpp"

#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"
#include "VoradezEdad/Platform/FileOps.hpp"
#include "VoradezEdad/Platform/PathText.hpp"

#include <sys/stat.h>

#include <cerrno>


namespace vz::Trash {

namespace {

// "name 2.ext", "name 3.ext", ... as the Finder names a second item of the same name.
std::string numbered(const std::string& name, int n) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return name + " " + std::to_string(n);
    }
    return name.substr(0, dot) + " " + std::to_string(n) + name.substr(dot);
}

// Anything at all at `path`, a dangling link included, takes the name.
bool isTaken(const std::string& path) noexcept {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

} // namespace

std::string moveToTrash(const std::string& path, const std::string& home) {
    const std::string trash = home + "/.Trash";
    AtomicFile::makeDirectories(trash, 0700);
    const std::string name = PathText::lastComponent(path);
    for (int n = 1; n < 10000; ++n) {
        const std::string candidate = PathText::join(trash, n == 1 ? name : numbered(name, n));
        if (isTaken(candidate)) {
            continue;
        }
        try {
            FileOps::moveItem(path, candidate);
            return candidate;
        } catch (const Error&) {
            if (!isTaken(candidate)) {
                throw;
            }
            // Taken between the check and the move: try the next name.
        }
    }
    throw Error("Couldn\u2019t move \u201c" + name + "\u201d to the Trash: too many items of that name.");
}

} // namespace vz::Trash
