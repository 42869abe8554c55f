#include "Platform/Trash.hpp"

#include "Error.hpp"
#include "FS.hpp"
#include "Platform/AtomicFile.hpp"
#include "Platform/FileOps.hpp"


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

} // namespace

std::string moveToTrash(const std::string& path, const std::string& home) {
    const std::string trash = home + "/.Trash";
    AtomicFile::makeDirectories(trash, 0700);
    const std::string name = FS::lastComponent(path);
    for (int n = 1; n < 10000; ++n) {
        const std::string candidate = FS::join(trash, n == 1 ? name : numbered(name, n));
        if (FS::exists(candidate)) {
            continue;
        }
        try {
            FileOps::moveItem(path, candidate);
            return candidate;
        } catch (const Error&) {
            if (!FS::exists(candidate)) {
                throw;
            }
            // Taken between the check and the move: try the next name.
        }
    }
    throw Error("Couldn\u2019t move \u201c" + name + "\u201d to the Trash: too many items of that name.");
}

} // namespace vz::Trash
