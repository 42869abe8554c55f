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

} // namespace

std::string moveToTrash(const ItemPlace& place, const std::string& home, const VerifiedFolder* root) {
    AtomicFile::makeDirectories(home + "/.Trash", 0700);
    const VerifiedFolder folder = VerifiedFolder::openFolderOf(place, root);
    const VerifiedFolder trash = root != nullptr && root->isOpen() && root->path() == home
                                     ? root->openBelow(".Trash")
                                     : VerifiedFolder::openRoot(home).openBelow(".Trash");
    for (int n = 1; n < 10000; ++n) {
        const std::string name = n == 1 ? place.name : numbered(place.name, n);
        try {
            folder.move(place.name, place.itemID, trash, name);
            return PathText::join(trash.path(), name);
        } catch (const Error& error) {
            if (error.code() != EEXIST) {
                throw;
            }
            // Anything at all at that name, a dangling link included, takes it: try the next one.
        }
    }
    throw Error("Couldn\u2019t move \u201c" + place.name +
                "\u201d to the Trash: too many items of that name.");
}

std::string moveToTrash(const std::string& path, const std::string& home) {
    const std::string parent = PathText::parentPath(path);
    const auto place = ItemPlace::look(parent, PathText::join(parent, PathText::lastComponent(path)));
    if (!place) {
        struct stat info {};
        const int error = ::lstat(path.c_str(), &info) != 0 ? errno : ENOENT;
        throw Error(FileOps::errorSentence("move", path, error), error);
    }
    return moveToTrash(*place, home);
}

} // namespace vz::Trash
