#include "VoradezEdad/Platform/Trash.hpp"

#include "VoradezEdad/Base/Error.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Platform/FileOps.hpp"
#include "VoradezEdad/Platform/PathText.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace vz::Trash {

std::string alreadyThereSentence(const std::string& name) {
    return Text::curlyQuoted(name) + " is already in the Trash.";
}

bool holds(const ItemPlace& place, const std::string& home) {
    const std::string trash = PathText::join(home, ".Trash");
    struct stat info {};
    return (::lstat(trash.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
            FileID::of(info) == place.folderID) ||
           PathText::equalOrInside(place.folder(), trash);
}

namespace {

// The Trash of the home held open, made there when missing. Never in a home of another user's: a Trash
// this process made there would be one its owner could not use.
VerifiedFolder trashIn(const VerifiedFolder& home) {
    try {
        return home.openBelow(".Trash");
    } catch (const Error& error) {
        if (error.code() != ENOENT) {
            throw;
        }
    }
    const auto refused = [&](int error) {
        return Error(FileOps::errorSentence("create", PathText::join(home.path(), ".Trash"), error), error);
    };
    if (home.belongsToAnotherUser()) {
        throw refused(EACCES);
    }
    if (::mkdirat(home.descriptor(), ".Trash", 0700) != 0 && errno != EEXIST) {
        throw refused(errno);
    }
    return home.openBelow(".Trash");
}

} // namespace

std::string moveToTrash(const ItemPlace& place, const std::string& home, const VerifiedFolder* root) {
    const VerifiedFolder folder = VerifiedFolder::openFolderOf(place, root);
    const VerifiedFolder trash = root != nullptr && root->isOpen() && root->path() == home
                                     ? trashIn(*root)
                                     : trashIn(VerifiedFolder::openRoot(home));
    // A move within the Trash would only rename the item.
    if (folder.id() == trash.id()) {
        throw Error(alreadyThereSentence(place.name));
    }
    for (int n = 1; n < 10000; ++n) {
        const std::string name = numberedName(place.name, n);
        try {
            folder.move(place.name, Judged::of(place), trash, name, MoveFor::trash);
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
