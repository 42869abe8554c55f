/*
 * Finds what macOS starts on its own and rates each entry: launchd property lists in the user's
 * and the system's LaunchAgents and LaunchDaemons folders, login items named by System Events
 * through osascript, and Chromium-family browser extensions. Each source becomes PersistenceItem
 * values whose findings add text and whose severity only rises through raise. read gathers all
 * three sources, sorts them, and hands back the login item failure alongside the items. codesign
 * runs only when checkSignatures is set. removalItem and removeLoginItem turn an item into a
 * removal, and the JSON functions store items, kinds and severities.
 */
#include "VoradezEdad/Scanning/PersistenceInspector.hpp"

#include "VoradezEdad/Base/Json.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/Shell.hpp"
#include "VoradezEdad/Platform/FileReader.hpp"
#include "VoradezEdad/Platform/PropertyList.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <numeric>
#include <utility>

namespace vz {

namespace {

// Pairs each kind with the text used both for display and in stored JSON; rawValue and
// persistenceKindFromRaw both search this one table, so changing a text breaks reading items
// stored under the old one.
struct KindName {
    PersistenceKind kind;
    const char* raw;
};
constexpr KindName kindNames[] = {
    {PersistenceKind::userLaunchAgent, "Launch Agent (you)"},
    {PersistenceKind::systemLaunchAgent, "Launch Agent (all users)"},
    {PersistenceKind::launchDaemon, "Launch Daemon (root)"},
    {PersistenceKind::loginItem, "Login Item"},
    {PersistenceKind::browserExtension, "Browser Extension"},
};

} // namespace

// A linear search of kindNames; a kind with no entry in the table yields the empty string.
std::string rawValue(PersistenceKind kind) {
    for (const auto& entry : kindNames) {
        if (entry.kind == kind) {
            return entry.raw;
        }
    }
    return "";
}

std::optional<PersistenceKind> persistenceKindFromRaw(std::string_view text) {
    for (const auto& entry : kindNames) {
        if (text == entry.raw) {
            return entry.kind;
        }
    }
    return std::nullopt;
}

// Only 0 through 3 become a Severity, by a plain cast of the number; any other value, negative
// ones included, is absent.
std::optional<Severity> severityFromRaw(std::int64_t value) {
    if (value < 0 || value > 3) {
        return std::nullopt;
    }
    return static_cast<Severity>(value);
}

std::string label(Severity severity) {
    switch (severity) {
    case Severity::info:
        return "Info";
    case Severity::low:
        return "Low";
    case Severity::medium:
        return "Medium";
    case Severity::high:
        return "High";
    }
    return "";
}

void to_json(nlohmann::json& j, PersistenceKind value) {
    j = rawValue(value);
}

// The stored text must match a kindNames entry exactly; anything else goes to Json::fail with the
// text in the message.
void from_json(const nlohmann::json& j, PersistenceKind& value) {
    const std::string text = Json::asString(j, "kind");
    const auto kind = persistenceKindFromRaw(text);
    if (!kind) {
        Json::fail("Unknown background item kind: " + text);
    }
    value = *kind;
}

void to_json(nlohmann::json& j, Severity value) {
    j = rawValue(value);
}

void from_json(const nlohmann::json& j, Severity& value) {
    const auto severity = severityFromRaw(Json::asInt64(j, "severity"));
    if (!severity) {
        Json::fail("Severity out of range");
    }
    value = *severity;
}

// The optional members are written through putOptional and read back with optionalString in
// from_json; kind and severity go through their own to_json overloads.
void to_json(nlohmann::json& j, const PersistenceItem& value) {
    j = nlohmann::json::object();
    j["kind"] = value.kind;
    j["path"] = value.path;
    j["label"] = value.label;
    Json::putOptional(j, "program", value.program);
    Json::putOptional(j, "signer", value.signer);
    Json::putOptional(j, "teamID", value.teamID);
    Json::putOptional(j, "signatureNotChecked", value.signatureNotChecked);
    j["runAtLoad"] = value.runAtLoad;
    j["keepAlive"] = value.keepAlive;
    j["severity"] = value.severity;
    j["findings"] = value.findings;
    j["fingerprint"] = value.fingerprint;
}

// Every member is read into a local item first, and value is assigned only at the end, so a read
// that stops partway leaves value as it was.
void from_json(const nlohmann::json& j, PersistenceItem& value) {
    PersistenceItem item;
    item.kind = Json::member(j, "kind").get<PersistenceKind>();
    item.path = Json::string(j, "path");
    item.label = Json::string(j, "label");
    item.program = Json::optionalString(j, "program");
    item.signer = Json::optionalString(j, "signer");
    item.teamID = Json::optionalString(j, "teamID");
    item.signatureNotChecked = Json::optionalString(j, "signatureNotChecked");
    item.runAtLoad = Json::boolean(j, "runAtLoad");
    item.keepAlive = Json::boolean(j, "keepAlive");
    item.severity = Json::member(j, "severity").get<Severity>();
    item.findings = Json::stringList(j, "findings");
    item.fingerprint = Json::string(j, "fingerprint");
    value = std::move(item);
}

namespace PersistenceInspector {

namespace {

// Adware and unwanted-software families, lower case, searched in this order.
constexpr const char* families[] = {
    "genieo",         "vsearch",    "conduit",      "spigot",      "crossrider",     "mackeeper",
    "zeobit",         "installmac", "adtrustmedia", "installcore", "bundlore",       "pirrit",
    "searchbaron",    "searchmine", "mughthesec",   "tapufind",    "shlayer",        "advancedmaccleaner",
    "mac-auto-fixer", "macbooster", "chumsearch",   "searchpulse", "safefinder",     "adload",
    "operatorman",    "mapsfrom",   "weknow",       "pcvark",      "maccleanup pro",
};

// Tested as prefixes of the program path; the /private forms are listed as well because macOS
// reaches /tmp and /var/tmp through links into /private.
constexpr const char* temporaryPrefixes[] = {"/tmp/", "/private/tmp/", "/Users/Shared/", "/var/tmp/",
                                             "/private/var/tmp/"};

// The program must equal one of these paths exactly; its remaining arguments are then read as the
// script.
constexpr const char* interpreters[] = {"/bin/sh",          "/bin/bash",          "/bin/zsh",
                                        "/usr/bin/python3", "/usr/bin/osascript", "/usr/bin/perl",
                                        "/usr/bin/curl"};

// Substring tests on the lower-cased script, so "http" also matches "https" and "curl" matches
// anywhere in a word.
constexpr const char* downloadWords[] = {"curl", "base64", "eval", "http"};

// Compared whole against each element of "permissions" and "host_permissions"; a narrower pattern
// such as one site never matches.
constexpr const char* broadHosts[] = {"<all_urls>", "*://*/*", "http://*/*", "https://*/*"};

// Folders under Application Support; the label keeps only the part before the first slash, so
// "Google/Chrome" is shown as "Google" and "Arc/User Data" as "Arc".
constexpr const char* browserFolders[] = {"Google/Chrome", "BraveSoftware/Brave-Browser", "Microsoft Edge",
                                          "Arc/User Data", "Vivaldi"};

// Finding texts.
constexpr const char* unreadablePlist = "Property list could not be read";
// Finding texts are shown to the user and stored in findings; removalItem joins them with "; " as
// the reason for the item.
constexpr const char* missingProgram = "Points to a missing program (app probably deleted). Safe to remove.";
constexpr const char* temporaryFolder = "Runs from a temporary/shared folder";
constexpr const char* hiddenFolder = "Program is inside a hidden folder";
constexpr const char* downloadingScript = "Runs a script that downloads or decodes code at startup";
constexpr const char* randomIdentifier = "Random-looking identifier";
constexpr const char* labelMismatch = "Label differs from file name";
constexpr const char* programUnsigned = "Program is not code-signed";
constexpr const char* loginMissingApp = "Login item points to a missing app";
constexpr const char* appUnsigned = "App is not code-signed";
constexpr const char* loginFamily = "Matches a known adware/PUP family";
constexpr const char* broadAccess = "Can read and change data on every website";
constexpr const char* trafficAccess = "Can intercept or rewrite web traffic";
constexpr const char* settingsOverride = "Overrides your search engine or homepage";
constexpr const char* extensionFamily = "Matches a known adware family";

// System Events answers with one comma-separated line of paths, which loginItemPaths splits.
constexpr const char* loginItemsScript =
    "tell application \"System Events\" to get the path of every login item";

// Holds the folder that stands in for /Library, set only through setSystemLibraryForTesting; the
// mutex guards every read and write of it.
std::mutex gSystemLibraryMutex;
std::optional<std::string> gSystemLibrary;

// Returns a copy taken under the lock, so a caller keeps its value even if the override changes
// during a scan.
std::string systemLibrary() {
    std::lock_guard lock(gSystemLibraryMutex);
    return gSystemLibrary ? *gSystemLibrary : std::string("/Library");
}

// Severity only ever rises: later, milder findings cannot lower what an earlier one set, which
// relies on Severity comparing in the order info, low, medium, high.
void raise(Severity& severity, Severity level) {
    if (severity < level) {
        severity = level;
    }
}

// The first family name found in an already lower-cased text.
std::optional<std::string> familyIn(const std::string& lowered) {
    // Table order decides: a text holding two family names reports the one listed first.
    for (const char* family : families) {
        if (Text::contains(lowered, family)) {
            return std::string(family);
        }
    }
    return std::nullopt;
}

// The file name without its extension, as the scan's extension test sees it.
std::string stem(const std::string& path) {
    // For "/Library/LaunchAgents/com.x.agent.plist", name is "com.x.agent.plist" and extension
    // "plist", so one more character is cut for the dot, giving "com.x.agent".
    const std::string name = FS::lastComponent(path);
    const std::string extension = FS::extension(path);
    return extension.empty() ? name : name.substr(0, name.size() - extension.size() - 1);
}

// "com.", "org." or "net." and then twelve or more lower-case letters and digits up to a dot or the end:
// the names some adware makes up for each install. Plain code rather than a regular expression, whose
// matcher recurses once per character of a label of any length.
bool isRandomIdentifier(std::string_view label) {
    // Worked cases: "com.abcdefghijkl" has twelve letters after the prefix and matches, as does
    // "com.abcdefghijkl.agent"; "com.google.keystone" stops after six letters and does not, and an
    // upper-case letter ends the run early.
    constexpr std::size_t prefixLength = 4; // "com."
    if (label.size() < prefixLength ||
        !(label.starts_with("com.") || label.starts_with("org.") || label.starts_with("net."))) {
        return false;
    }
    std::size_t end = prefixLength;
    while (end < label.size() &&
           ((label[end] >= 'a' && label[end] <= 'z') || (label[end] >= '0' && label[end] <= '9'))) {
        ++end;
    }
    return end - prefixLength >= 12 && (end == label.size() || label[end] == '.');
}

// Splits the path at every '/' and checks each piece, the file name included; a trailing slash or
// a double slash gives an empty piece, which is skipped.
bool inHiddenFolder(const std::string& program) {
    std::size_t start = 0;
    while (start <= program.size()) {
        std::size_t end = program.find('/', start);
        if (end == std::string::npos) {
            end = program.size();
        }
        const std::string_view piece(program.data() + start, end - start);
        // A piece counts when it starts with a dot and has at least two characters:
        // "/Users/a/.hidden/run" matches, while a lone "." does not.
        if (!piece.empty() && piece.front() == '.' && Text::characterCount(piece) >= 2) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// The "ProgramArguments" list when every element is text; empty otherwise.
std::vector<std::string> plistArguments(const PropertyList::Value* node) {
    // A single non-text element empties the whole list, so the program then comes only from the
    // "Program" key.
    std::vector<std::string> out;
    if (!node || node->type != PropertyList::Value::Type::array) {
        return out;
    }
    for (const PropertyList::Value& element : node->items) {
        if (element.type != PropertyList::Value::Type::string) {
            return {};
        }
        out.push_back(element.text);
    }
    return out;
}

// Starting at from skips leading pieces; inspectPlist passes 1 to leave out the interpreter
// itself.
std::string joined(const std::vector<std::string>& pieces, const std::string& separator,
                   std::size_t from = 0) {
    std::string out;
    for (std::size_t i = from; i < pieces.size(); ++i) {
        if (i > from) {
            out += separator;
        }
        out += pieces[i];
    }
    return out;
}

// AppleScript string literal: backslashes doubled, then double quotes escaped.
std::string appleScriptQuoted(const std::string& text) {
    // For a"b\c the result is "a\"b\\c", with the surrounding quotes added.
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// Folders of an extension listing: real folders, and entries whose attributes cannot be read.
bool acceptedExtensionFolder(const std::string& path) {
    // Links are refused so an extension folder pointing elsewhere is not inspected; an entry whose
    // existence cannot be confirmed is kept, and inspectExtension then finds no version folder in
    // it and returns nothing.
    if (FS::isSymlink(path)) {
        return false;
    }
    return FS::isDirectory(path) || !FS::exists(path);
}

// A missing key or a non-array value gives an empty list; elements that are not strings are
// skipped rather than failing the manifest.
std::vector<std::string> textElements(const nlohmann::json& manifest, const char* key) {
    std::vector<std::string> out;
    const auto found = manifest.find(key);
    if (found == manifest.end() || !found->is_array()) {
        return out;
    }
    for (const auto& element : *found) {
        if (element.is_string()) {
            out.push_back(element.get<std::string>());
        }
    }
    return out;
}

// Nothing comes back when the file cannot be read within the byte cap, when bounded parsing
// discards it, or when its top level is not an object.
std::optional<nlohmann::json> readManifest(const std::string& path) {
    // Real manifests are a few kilobytes.
    constexpr std::int64_t maxManifestBytes = 4 * 1024 * 1024;
    const auto text = FileReader::readText(path, maxManifestBytes);
    if (!text) {
        return std::nullopt;
    }
    nlohmann::json manifest = Json::parseBounded(*text);
    if (manifest.is_discarded() || !manifest.is_object()) {
        return std::nullopt;
    }
    return manifest;
}

std::optional<PersistenceItem> inspectExtension(const std::string& extensionPath,
                                                const std::string& browser) {
    // The layout is <extension folder>/<version folder>/manifest.json; an extension with no
    // version folder yields no item.
    std::vector<std::string> versions;
    for (const std::string& child : FS::children(extensionPath)) {
        if (FS::isDirectory(child)) {
            versions.push_back(child);
        }
    }
    if (versions.empty()) {
        return std::nullopt;
    }
    // Listing order, unsorted: the last folder the file system hands out is the one read.
    const auto manifest = readManifest(versions.back() + "/manifest.json");
    if (!manifest) {
        return std::nullopt;
    }
    // The folder name is the fallback label whenever the manifest has no string "name".
    const std::string folderName = Text::repairUtf8(FS::lastComponent(extensionPath));
    std::string name = folderName;
    if (const auto found = manifest->find("name"); found != manifest->end() && found->is_string()) {
        name = found->get<std::string>();
    }
    if (Text::startsWith(name, "__MSG_")) {
        name = folderName; // a localised placeholder says nothing to the user
    }
    std::vector<std::string> permissions = textElements(*manifest, "permissions");
    const auto hosts = textElements(*manifest, "host_permissions");
    permissions.insert(permissions.end(), hosts.begin(), hosts.end());
    const auto has = [&](const std::string& wanted) {
        return std::find(permissions.begin(), permissions.end(), wanted) != permissions.end();
    };

    // Ratings: broad host access alone is low; broad access with webRequest or
    // declarativeNetRequest is medium; settings overrides or a family name in the extension name
    // are high. Request permissions without broad access add nothing.
    PersistenceItem item;
    const bool broad = std::any_of(std::begin(broadHosts), std::end(broadHosts),
                                   [&](const char* pattern) { return has(pattern); });
    if (broad) {
        item.findings.emplace_back(broadAccess);
        raise(item.severity, Severity::low);
        if (has("webRequest") || has("declarativeNetRequest")) {
            item.findings.emplace_back(trafficAccess);
            raise(item.severity, Severity::medium);
        }
    }
    if (manifest->contains("chrome_settings_overrides")) {
        item.findings.emplace_back(settingsOverride);
        raise(item.severity, Severity::high);
    }
    if (familyIn(Text::unicodeLowercased(name))) {
        item.findings.emplace_back(extensionFamily);
        raise(item.severity, Severity::high);
    }
    item.kind = PersistenceKind::browserExtension;
    item.path = extensionPath;
    // For an extension named "Foo" under "Google/Chrome" the label is "Foo (Google)".
    item.label = name + " (" + browser.substr(0, browser.find('/')) + ")";
    item.fingerprint = "ext|" + extensionPath;
    return item;
}

} // namespace

// Replaces the system library folder used by read; absent restores "/Library".
void setSystemLibraryForTesting(std::optional<std::string> folder) {
    std::lock_guard lock(gSystemLibraryMutex);
    gSystemLibrary = std::move(folder);
}

namespace {

// Only codesign's own answer that the code is unsigned is a finding; a signature it could not tell about
// stays unchecked, with the reason, and raises nothing.
void rateSignature(PersistenceItem& item, const std::string& code, const char* unsignedFinding) {
    // Copies signer, team and the unchecked reason from codeSignature; the unsigned finding is
    // added, at medium, only when there is neither a signer nor a reason the check could not be
    // made.
    const Signature signature = codeSignature(code);
    item.signer = signature.signer;
    item.teamID = signature.teamID;
    item.signatureNotChecked = signature.notChecked;
    if (!item.signer && !item.signatureNotChecked) {
        item.findings.emplace_back(unsignedFinding);
        raise(item.severity, Severity::medium);
    }
}

} // namespace

PersistenceItem inspectPlist(const std::string& path, PersistenceKind kind, bool checkSignatures) {
    // An unreadable or over-large file leaves byteCount at 0, so no parse is tried and the item is
    // rated as an unreadable property list.
    const auto bytes = FileReader::readText(path, PropertyList::maxFileBytes);
    const std::size_t byteCount = bytes ? bytes->size() : 0;
    std::optional<PropertyList::Value> root;
    if (byteCount > 0) {
        root = PropertyList::parse(*bytes);
    }
    // A root that is not a dictionary, or one with no keys, is treated the same as an unreadable
    // file.
    const PropertyList::Value* dict = root && root->isDictionary() ? &*root : nullptr;
    const bool empty = dict == nullptr || dict->keys.empty();
    const auto text = [&](const char* key) {
        return dict ? dict->string(key) : std::nullopt;
    };

    PersistenceItem item;
    item.kind = kind;
    item.path = path;
    // Labels and names are shown, compared and stored as text: bytes that are not UTF-8 are replaced
    // where they are read, the same way on every pass.
    const std::string fileName = Text::repairUtf8(FS::lastComponent(path));
    const std::string fileStem = Text::repairUtf8(stem(path));
    const auto label = text("Label");
    // Without a Label the file stem is used, so such a plist never gets the label mismatch
    // finding.
    item.label = label ? Text::repairUtf8(*label) : fileStem;
    const std::vector<std::string> arguments =
        plistArguments(dict ? dict->find("ProgramArguments") : nullptr);
    // A "Program" key wins over the first ProgramArguments element.
    item.program = text("Program");
    if (!item.program && !arguments.empty()) {
        item.program = arguments.front();
    }
    item.runAtLoad = dict ? dict->boolean("RunAtLoad").value_or(false) : false;
    item.keepAlive = dict ? dict->boolean("KeepAlive").value_or(false) : false;
    // Assigned directly rather than raised, since this is the first rating the item receives.
    if (empty) {
        item.findings.emplace_back(unreadablePlist);
        item.severity = Severity::low;
    }

    const std::string program = item.program.value_or("");
    // Label, file name and program are searched together in lower case, so a family name in any
    // one of them is enough.
    if (const auto family = familyIn(Text::unicodeLowercased(item.label + " " + fileName + " " + program))) {
        item.findings.push_back("Matches known adware/PUP family \u201C" + *family + "\u201D");
        raise(item.severity, Severity::high);
    }
    if (item.program) {
        // Only absolute paths are checked for being missing; a bare command name is never
        // reported.
        if (!FS::exists(program) && Text::startsWith(program, "/")) {
            item.findings.emplace_back(missingProgram);
            raise(item.severity, Severity::low);
        }
        if (std::any_of(std::begin(temporaryPrefixes), std::end(temporaryPrefixes),
                        [&](const char* prefix) { return Text::startsWith(program, prefix); })) {
            item.findings.emplace_back(temporaryFolder);
            raise(item.severity, Severity::high);
        }
        if (inHiddenFolder(program)) {
            item.findings.emplace_back(hiddenFolder);
            raise(item.severity, Severity::medium);
        }
        // Only a program that is exactly one of the listed interpreters is treated as running a
        // script; a script with none of the download words is still noted, at low.
        if (std::find(std::begin(interpreters), std::end(interpreters), program) != std::end(interpreters)) {
            const std::string script = Text::unicodeLowercased(joined(arguments, " ", 1));
            if (std::any_of(std::begin(downloadWords), std::end(downloadWords),
                            [&](const char* word) { return Text::contains(script, word); })) {
                item.findings.emplace_back(downloadingScript);
                raise(item.severity, Severity::high);
            } else {
                item.findings.push_back("Runs a script (" + FS::lastComponent(program) + ")");
                raise(item.severity, Severity::low);
            }
        }
    }
    if (isRandomIdentifier(item.label)) {
        item.findings.emplace_back(randomIdentifier);
        raise(item.severity, Severity::medium);
    }
    // A differing label adds a finding but raises no severity.
    if (fileStem != item.label) {
        item.findings.emplace_back(labelMismatch);
    }
    // Signatures are checked only for programs that exist on disk.
    if (checkSignatures && item.program && FS::exists(program)) {
        rateSignature(item, program, programUnsigned);
    }
    // The fingerprint also holds the file's byte count, so for example
    // "com.x.agent|/usr/local/bin/x|512" changes when the file grows or shrinks.
    item.fingerprint = item.label + "|" + program + "|" + std::to_string(byteCount);
    return item;
}

namespace {

// The application paths of System Events' answer, split at every comma; absent when the answer is not a
// list of absolute paths (binary noise from a broken tool is no list of login items, and each piece of
// it would read as an app gone missing).
std::optional<std::vector<std::string>> loginItemPaths(std::string_view out) {
    // For "/Applications/A.app, /Applications/B.app" each piece is trimmed, giving two paths; an
    // empty answer gives an empty list rather than a failure.
    std::vector<std::string> paths;
    std::size_t start = 0;
    while (start <= out.size()) {
        std::size_t end = out.find(',', start);
        if (end == std::string_view::npos) {
            end = out.size();
        }
        std::string path = Text::trim(out.substr(start, end - start));
        start = end + 1;
        if (path.empty()) {
            continue;
        }
        // One piece that is not absolute, holds a control character, or holds the replacement
        // character rejects the whole answer.
        if (path.front() != '/' || Text::hasControlCharacter(path) || Text::contains(path, "\uFFFD")) {
            return std::nullopt;
        }
        paths.push_back(std::move(path));
    }
    return paths;
}

} // namespace

std::vector<PersistenceItem> loginItems(bool checkSignatures) {
    return readLoginItems(checkSignatures).items;
}

LoginItemsReading readLoginItems(bool checkSignatures) {
    LoginItemsReading reading;
    std::vector<PersistenceItem>& items = reading.items;
    // A tool that fails, including by timing out, yields a reading with no items and the reason
    // for the failure.
    const Shell::Result result = Shell::run("osascript", {"-e", loginItemsScript}, toolTimeout);
    if (!result.ok()) {
        reading.failure = Shell::failureReason(result, {}, "osascript");
        return reading;
    }
    // An answer that does not read is a failed reading, not a list without login items.
    const auto paths = loginItemPaths(result.out);
    if (!paths) {
        reading.failure = Shell::unreadableAnswer("osascript");
        return reading;
    }
    for (const std::string& path : *paths) {
        PersistenceItem item;
        item.kind = PersistenceKind::loginItem;
        item.path = path;
        item.program = path;
        item.label = FS::lastComponent(path);
        item.runAtLoad = true;
        // A missing app is rated low, and only apps present on disk get a signature check.
        const bool present = FS::exists(path);
        if (!present) {
            item.findings.emplace_back(loginMissingApp);
            item.severity = Severity::low;
        }
        if (checkSignatures && present) {
            rateSignature(item, path, appUnsigned);
        }
        if (familyIn(Text::unicodeLowercased(path))) {
            item.findings.emplace_back(loginFamily);
            raise(item.severity, Severity::high);
        }
        item.fingerprint = "login|" + path;
        items.push_back(std::move(item));
    }
    return reading;
}

std::vector<PersistenceItem> chromeExtensions(const Paths& paths) {
    std::vector<PersistenceItem> items;
    for (const char* browser : browserFolders) {
        // Each child folder of the browser's data folder is treated as a profile; one without an
        // Extensions folder contributes nothing.
        const std::string dataFolder = paths.lib(std::string("Application Support/") + browser);
        for (const std::string& profile : FS::children(dataFolder)) {
            if (!FS::isDirectory(profile)) {
                continue;
            }
            for (const std::string& extension : FS::children(profile + "/Extensions")) {
                if (!acceptedExtensionFolder(extension)) {
                    continue;
                }
                if (auto item = inspectExtension(extension, browser)) {
                    items.push_back(std::move(*item));
                }
            }
        }
    }
    return items;
}

Signature codeSignature(const std::string& path) {
    // A path that looks like an option would be read as one by the tool.
    const std::string operand = Text::startsWith(path, "-") ? "./" + path : path;
    const Shell::Result result = Shell::run("codesign", {"-dvv", operand}, toolTimeout);
    const std::string output = result.err + result.out;
    if (!result.ok()) {
        // Its answer for unsigned code is status 1 with "code object is not signed at all".
        const bool saysUnsigned = result.status == 1 && result.signal == 0 && !result.outputCut &&
                                  Text::contains(output, "is not signed");
        // An empty Signature, with no signer and no reason, is what rateSignature reports as
        // unsigned.
        return saysUnsigned ? Signature{} : Signature{{}, {}, Shell::failureReason(result, {}, "codesign")};
    }
    // Looks through stderr and then stdout joined, taking the first line that starts with the key
    // and '='.
    const auto value = [&](const std::string& key) -> std::optional<std::string> {
        const std::string prefix = key + "=";
        for (const std::string& line : Text::split(output, '\n')) {
            if (line.starts_with(prefix)) {
                return line.substr(prefix.size());
            }
        }
        return std::nullopt;
    };
    Signature signature;
    signature.teamID = value("TeamIdentifier");
    // codesign's "not set" team is stored as absent.
    if (signature.teamID == "not set") {
        signature.teamID.reset();
    }
    signature.signer = value("Authority");
    // Code signed without an authority but marked adhoc gets the signer text "ad-hoc", so it is
    // not reported as unsigned.
    if (!signature.signer && Text::contains(output, "Signature=adhoc")) {
        signature.signer = "ad-hoc";
    }
    if (!signature.signer) {
        // A status 0 that names no signing authority is no answer codesign gives.
        return Signature{{}, {}, Shell::unreadableAnswer("codesign")};
    }
    return signature;
}

// Comparison keys are built once per item rather than in every comparison; an index order is
// sorted and the items are then moved into place.
void sortItems(std::vector<PersistenceItem>& items) {
    std::vector<std::string> keys;
    keys.reserve(items.size());
    for (const auto& item : items) {
        keys.push_back(Text::canonicalComposed(item.label));
    }
    std::vector<std::size_t> order(items.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // UTF-8 bytes of composed texts compare in the order of their scalar values.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (items[a].severity != items[b].severity) {
            return items[a].severity > items[b].severity;
        }
        return keys[a] > keys[b];
    });
    std::vector<PersistenceItem> sorted;
    sorted.reserve(items.size());
    for (std::size_t index : order) {
        sorted.push_back(std::move(items[index]));
    }
    items = std::move(sorted);
}

std::vector<PersistenceItem> scan(const Paths& paths, bool checkSignatures) {
    return read(paths, checkSignatures).items;
}

PersistenceReading read(const Paths& paths, bool checkSignatures) {
    // The library folder is read once, so one scan uses a single value even if the override
    // changes during it.
    const std::string library = systemLibrary();
    const std::pair<std::string, PersistenceKind> folders[] = {
        {paths.lib("LaunchAgents"), PersistenceKind::userLaunchAgent},
        {library + "/LaunchAgents", PersistenceKind::systemLaunchAgent},
        {library + "/LaunchDaemons", PersistenceKind::launchDaemon},
    };
    std::vector<PersistenceItem> items;
    for (const auto& [folder, kind] : folders) {
        // A dotfile manager may link the whole folder elsewhere; the system still loads what it holds.
        for (const std::string& child : FS::childrenThroughLink(folder)) {
            if (FS::extension(child) == "plist") {
                items.push_back(inspectPlist(child, kind, checkSignatures));
            }
        }
    }
    // The login item failure is carried into the result while the launchd and extension items are
    // still returned.
    LoginItemsReading login = readLoginItems(checkSignatures);
    std::move(login.items.begin(), login.items.end(), std::back_inserter(items));
    for (auto& item : chromeExtensions(paths)) {
        items.push_back(std::move(item));
    }
    sortItems(items);
    return {std::move(items), std::move(login.failure)};
}

// Login items get no ScanItem and are removed by name through removeLoginItem. System agents and
// daemons need the administrator session and report a size of 0, while the user's agents and
// extensions are plain paths sized on disk.
std::optional<ScanItem> removalItem(const PersistenceItem& item, const Paths& /*paths*/) {
    std::optional<ItemTarget> target;
    std::int64_t size = 0;
    switch (item.kind) {
    case PersistenceKind::loginItem:
        return std::nullopt;
    case PersistenceKind::systemLaunchAgent:
    case PersistenceKind::launchDaemon:
        target = ItemTarget::adminPath(item.path);
        break;
    case PersistenceKind::userLaunchAgent:
    case PersistenceKind::browserExtension:
        target = ItemTarget::path(item.path);
        size = FS::allocatedSize(item.path);
        break;
    }
    return ScanItem(item.label, *target, size, CleanCategory::securityThreats, Risk::review,
                    joined(item.findings, "; "));
}

std::string removeLoginItemScript(const std::string& name) {
    // Only a trailing ".app" is the bundle's extension; quotes and backslashes are escaped, not dropped,
    // so the item of exactly that name is the one deleted.
    std::string cleaned = name;
    // "Foo.app" becomes "Foo", while "Foo.apps" or a name with ".app" in the middle keeps its
    // text.
    if (Text::endsWith(cleaned, ".app")) {
        cleaned.resize(cleaned.size() - 4);
    }
    return "tell application \"System Events\" to delete login item " + appleScriptQuoted(cleaned);
}

bool removeLoginItem(const std::string& name) {
    // True only when osascript ran and succeeded within the tool timeout.
    return Shell::run("osascript", {"-e", removeLoginItemScript(name)}, toolTimeout).ok();
}

} // namespace PersistenceInspector

} // namespace vz
