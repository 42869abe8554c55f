/*
 * Builds the messages the quarantine code shows for errors and for entries it skips. Each function
 * joins fixed wording around a path, session id, count or reason. Paths and names from disk go
 * through Text::repairUtf8 before they are shown, and counts go through Text::counted for singular
 * or plural wording. The errors live in QuarantineError, and the short status texts live in
 * QuarantineText.
 */
#include "VoradezEdad/Removal/Quarantine.hpp"

#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Platform/PathText.hpp"

namespace vz {

namespace QuarantineError {

std::string destinationExists(const std::string& path) {
    return "Something already exists at " + path + ". Move it first, then restore.";
}

std::string missing(const std::string& path) {
    return "Quarantined copy is missing: " + path;
}

std::string differentVolume(const std::string& name) {
    return name + " is on another drive \u2014 quarantining it would copy the whole file onto this Mac";
}

std::string unreadableSession(const std::string& id) {
    return "Quarantine session " + id + " can\u2019t be read: its record is missing or damaged.";
}

std::string nothingToRestore(const std::string& id) {
    return "Quarantine session " + id + " holds nothing to restore.";
}

std::string nothingToPurge(const std::string& id) {
    return "Quarantine session " + id + " holds nothing to purge.";
}

std::string invalidSessionID(const std::string& id) {
    return "\u201c" + id + "\u201d is not a quarantine session.";
}

// Only the last path component is shown, repaired for display, because the full path is exactly
// what is not valid UTF-8.
std::string unrecordablePath(const std::string& path) {
    return "\u201c" + Text::repairUtf8(PathText::lastComponent(path)) +
           "\u201d was left in place: its path is not valid UTF-8, so the quarantine record could not "
           "name it exactly to put it back.";
}

std::string damagedEntry() {
    return "Its quarantine record is damaged, so it can\u2019t be put back safely.";
}

std::string unrecordedItem() {
    return "Its quarantine record is damaged, so it can\u2019t be put back; it stays in the quarantine "
           "until the session is deleted.";
}

std::string sessionBusy(const std::string& id) {
    return "Quarantine session " + id + " is in use by another operation. Try again when it has finished.";
}

// The recorded place is repaired before it is shown, since a stored path may hold bytes that are
// not valid UTF-8.
std::string outsideRestorablePlaces(const std::string& path) {
    return "It stays in the quarantine: its record names a place outside your home folder (" +
           Text::repairUtf8(path) + ").";
}

std::string unmarked(const std::string& reason) {
    return "It stays in the quarantine: the record that must come before it moves couldn\u2019t be written "
           "(" +
           reason + ").";
}

// The count picks both the counted phrase and the pronoun: 1 gives "1 item came back … its line",
// and 3 gives "… their lines".
std::string unlogged(std::size_t count, const std::string& reason) {
    return Text::counted(count, "item came", "items came") +
           " back, but the activity log couldn\u2019t take " + (count == 1 ? "its line" : "their lines") +
           " (" + reason + "). They are written the next time the quarantine is read.";
}

std::string unrecordedRestore(const std::string& reason) {
    return "Items came back, but the quarantine couldn\u2019t record it (" + reason +
           "). It is recorded the next time the quarantine is read.";
}

std::string partlyPurged() {
    return "Put back in part only: a purge that stopped had already deleted the rest of it.";
}

// The reason is followed directly by a space and the next sentence, and no full stop is added
// between them here.
std::string purgeStopped(const std::string& id, const std::string& reason) {
    return "The purge of quarantine session " + id + " stopped: " + reason +
           " What is left stays in the quarantine.";
}

} // namespace QuarantineError

namespace QuarantineText {

std::string unrecordedItems(std::size_t count) {
    return Text::counted(count, "item", "items") + " whose record is damaged";
}

std::string missingItems(std::size_t count) {
    return Text::counted(count, "item", "items") + " whose copy is missing";
}

// Settling writes this as the reason on a "skip" line for an entry recorded ahead of a move that
// never happened.
std::string neverMoved() {
    return "Never moved into the quarantine: it is still in its place.";
}

// This is the "skip" reason for an entry whose item another session was found to store, matched by
// file and not by path.
std::string heldElsewhere() {
    return "Never moved into this quarantine session: another session holds it.";
}

} // namespace QuarantineText

} // namespace vz
