/*
 * Reads the installed bundle's build and short version from its information dictionary, fetches a
 * release feed, and turns the feed's newest entry into a Check. check is the networked entry
 * point: it rejects feed addresses that are not web addresses, fetches the document, then hands it
 * with both installed versions to evaluate, which does no I/O and can be called directly.
 */
#include "VoradezEdad/Scanning/SelfUpdate.hpp"

#include "VoradezEdad/Platform/Http.hpp"
#include "VoradezEdad/Scanning/AppInventory.hpp"
#include "VoradezEdad/Scanning/UpdateChecker.hpp"

#ifndef KELVARA_RELEASE_FEED_URL
// Used only when the build defines no feed address of its own.
#define KELVARA_RELEASE_FEED_URL "https://releases.kelvara.app/appcast.xml"
#endif

namespace vz::SelfUpdate {

const char* const feedURL = KELVARA_RELEASE_FEED_URL;


namespace {

std::string infoText(const std::string& bundlePath, const char* key) {
    const auto info = AppInventory::readInfo(bundlePath);
    if (!info) {
        // With "0", any numbered feed entry compares as newer: compareVersions("1", "0") is
        // positive.
        return "0";
    }
    const auto found = info->find(key);
    return found != info->end() && found->second ? *found->second : std::string("0");
}

} // namespace

std::string installedBuild(const std::string& bundlePath) {
    return infoText(bundlePath, "CFBundleVersion");
}

std::string installedShortVersion(const std::string& bundlePath) {
    return infoText(bundlePath, "CFBundleShortVersionString");
}

Check check(const std::string& feed, const std::string& bundlePath) {
    if (!Http::isWebAddress(feed)) {
        // Both a bad address and a failed fetch give the same reason.
        return Check::unreachable(feedUnreachable);
    }
    const auto document = UpdateChecker::fetch(feed);
    if (!document) {
        return Check::unreachable(feedUnreachable);
    }
    return evaluate(*document, installedBuild(bundlePath), installedShortVersion(bundlePath), feed);
}

Check evaluate(std::string_view feedXML, const std::string& installedBuild, const std::string& installedShort,
               const std::string& feedAddress) {
    const auto entry = UpdateChecker::latestAppcastVersion(feedXML);
    if (!entry) {
        return Check::unreachable(feedNotAVersionList);
    }
    // Whoever acts on the release opens or downloads this address: anything but a web address (a local
    // file, a script URL) is no download at all.
    const auto download =
        entry->url && !entry->url->empty() ? Http::resolve(feedAddress, *entry->url) : std::nullopt;
    if (!download) {
        return Check::unreachable(noDownloadYet);
    }
    // Two independent tests: a feed that renumbered its builds still counts when its short version rose.
    const bool newer = UpdateChecker::isNewer(entry->build, installedBuild) ||
                       (entry->shortVersion && UpdateChecker::isNewer(*entry->shortVersion, installedShort));
    // Example: feed build "120" with short "2.0" against installed build "300" with short "1.9"
    // fails the build test, passes the short test, and so is available.
    if (!newer) {
        return Check::upToDate();
    }
    Release release;
    // Fall back to the build when the entry gives no short version.
    release.shortVersion = entry->shortVersion.value_or(entry->build);
    release.build = entry->build;
    release.downloadURL = *download;
    release.notes = entry->notes;
    release.minimumSystemVersion = entry->minimumSystem;
    return Check::available(std::move(release));
}

} // namespace vz::SelfUpdate
