/*
 * Builds the two launchd job definitions as JSON dictionaries, turns them into XML property lists
 * through libplist, and installs or removes them with launchctl in the user's GUI domain.
 * Installing and uninstalling share one private path each. installDefinition serialises, opens the
 * LaunchAgents folder through SupportFolder, boots out any loaded copy, writes the file atomically
 * and bootstraps it. removeDefinition boots out the job, then unlinks the file relative to the
 * opened folder's descriptor. programArguments reads a definition back through the bounded
 * PropertyList reader, for callers that check what an installed job would run.
 */
#include "VoradezEdad/Automation/LaunchAgents.hpp"

#include "VoradezEdad/Base/Json.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/Shell.hpp"
#include "VoradezEdad/Core/SupportFolder.hpp"
#include "VoradezEdad/Platform/AtomicFile.hpp"
#include "VoradezEdad/Platform/PathText.hpp"
#include "VoradezEdad/Platform/PropertyList.hpp"

#include <plist/plist.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace vz {

using nlohmann::json;

// The message is built by Shell::failureReason from the result, the home and the tool name;
// status_ keeps launchctl's own exit status.
LaunchctlError::LaunchctlError(const Shell::Result& result, const std::string& home)
    : Error(Shell::failureReason(result, home, "launchctl")), status_(result.status) {}

namespace LaunchAgentManager {

namespace {

// Only removeLegacyAgents uses these; nothing here installs a definition under them.
const char* const legacyLabels[] = {"com.morvantle.agent", "com.morvantle.agent.shredder"};

// The Shredder's label is the agent label plus ".shredder", so its file is "<agent
// label>.shredder.plist".
std::string shredderLabel() {
    return std::string(AppInfo::agentLabel) + ".shredder";
}

// Only builds a path; writing goes through definitionsFolder, which opens the folder with checks.
std::string launchAgentsFolder(const Paths& paths) {
    return paths.lib("LaunchAgents");
}

// A freed container frees its children, so only the root of a tree is ever held by a PlistPtr.
struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// Each converted child is released into its parent, which then owns it. If a nested value throws,
// the parent's PlistPtr unwinds and frees whatever was already appended.
PlistPtr node(const json& value) {
    switch (value.type()) {
    case json::value_t::string:
        return PlistPtr(plist_new_string(value.get_ref<const std::string&>().c_str()));
    case json::value_t::boolean:
        return PlistPtr(plist_new_bool(value.get<bool>() ? 1 : 0));
    case json::value_t::number_unsigned:
        return PlistPtr(plist_new_uint(value.get<std::uint64_t>()));
    case json::value_t::number_integer:
        return PlistPtr(plist_new_uint(static_cast<std::uint64_t>(value.get<std::int64_t>())));
    case json::value_t::number_float:
        return PlistPtr(plist_new_real(value.get<double>()));
    case json::value_t::array: {
        PlistPtr array(plist_new_array());
        for (const auto& element : value) {
            plist_array_append_item(array.get(), node(element).release());
        }
        return array;
    }
    case json::value_t::object: {
        PlistPtr dict(plist_new_dict());
        for (auto it = value.begin(); it != value.end(); ++it) {
            plist_dict_set_item(dict.get(), it.key().c_str(), node(it.value()).release());
        }
        return dict;
    }
    default:
        // JSON null, binary and any other kind with no property-list counterpart end here.
        throw Error("A launch definition can't hold a value of this kind.");
    }
}

// The folder of the definitions, on the writers' road of the home: made when missing, never through a
// link, and refused in a home of another user's.
VerifiedFolder definitionsFolder(const Paths& paths) {
    return SupportFolder::openFromHome(paths, "Library/LaunchAgents", true);
}

// Steps shared by both definitions: folders, serialisation, unload of a loaded copy, atomic write, load.
void installDefinition(const json& dictionary, const std::string& file, const Paths& paths) {
    // The text is built before launchctl is touched, so a dictionary that cannot be converted
    // throws while the running job is still loaded.
    paths.ensureSupportDirs();
    const std::string text = xml(dictionary);
    const VerifiedFolder folder = definitionsFolder(paths);
    // Unloads a copy that is already loaded; fails harmlessly when none is.
    Shell::run("launchctl", {"bootout", domain(), file}, launchctlTimeout);
    // Only the last path component is used, written relative to the verified folder with mode
    // 0644; launchctl below is still given the full path.
    AtomicFile::write(folder, PathText::lastComponent(file), text, 0644);
    const Shell::Result result = Shell::run("launchctl", {"bootstrap", domain(), file}, launchctlTimeout);
    // A refusal whose message contains "already" is taken as success.
    if (result.status == 0 || Text::contains(result.err, "already")) {
        return;
    }
    // The file just written stays in place; the error carries launchctl's exit status.
    throw LaunchctlError(result, paths.home);
}

void removeDefinition(const std::string& file, const Paths& paths) {
    Shell::run("launchctl", {"bootout", domain(), file}, launchctlTimeout); // outcome ignored
    // A definition already gone is what was asked for, and needs no folder made for it.
    if (!FS::exists(file)) {
        return;
    }
    try {
        (void)::unlinkat(definitionsFolder(paths).descriptor(), PathText::lastComponent(file).c_str(), 0);
    } catch (const Error&) {
        // Not reported: the road refused (another user's home, a link on the way) leaves the file alone.
    }
}

} // namespace

std::string shredderPlistURL(const Paths& paths) {
    return FS::join(launchAgentsFolder(paths), shredderLabel() + ".plist");
}

std::string schedulerLogFile(const Paths& paths) {
    return paths.agentLogFile();
}

std::string shredderLogFile(const Paths& paths) {
    return FS::join(paths.logDir(), "shredder.log");
}

// Both bootout and bootstrap target this domain, so the jobs load for the current user only.
std::string domain() {
    return "gui/" + std::to_string(::getuid());
}

// Runs the agent with "run-scheduled" every intervalSeconds and once at load; stdout and stderr
// share one log.
json plist(const std::string& agentPath, const Paths& paths, std::int64_t intervalSeconds) {
    const std::string log = schedulerLogFile(paths);
    return json{
        {"Label", AppInfo::agentLabel},
        {"ProgramArguments", json::array({agentPath, "run-scheduled"})},
        {"StartInterval", intervalSeconds},
        {"RunAtLoad", true},
        {"ProcessType", "Background"},
        {"LowPriorityIO", true},
        {"Nice", 10},
        {"StandardOutPath", log},
        {"StandardErrorPath", log},
    };
}

// Has no StartInterval: the watch is started at load and kept running by KeepAlive instead.
json shredderPlist(const std::string& agentPath, const Paths& paths) {
    const std::string log = shredderLogFile(paths);
    return json{
        {"Label", shredderLabel()},
        {"ProgramArguments", json::array({agentPath, "shred-watch"})},
        {"RunAtLoad", true},
        // The watch exits cleanly when the Shredder is switched off; only a failed exit is restarted.
        {"KeepAlive", json{{"SuccessfulExit", false}}},
        {"ProcessType", "Background"},
        {"LowPriorityIO", true},
        {"Nice", 12},
        {"StandardOutPath", log},
        {"StandardErrorPath", log},
    };
}

// libplist allocates the XML buffer; it is copied with its explicit length and then freed with
// plist_to_xml_free.
std::string xml(const json& dictionary) {
    const PlistPtr root = node(dictionary);
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(root.get(), &bytes, &length);
    if (bytes == nullptr) {
        throw Error("The launch definition could not be written as a property list.");
    }
    std::string text(bytes, length);
    plist_to_xml_free(bytes);
    return text;
}

std::optional<std::vector<std::string>> programArguments(const std::string& plistPath) {
    // The bounded reader refuses anything that is no regular file, too large or hostile.
    const auto root = PropertyList::read(plistPath);
    if (!root || !root->isDictionary()) {
        return std::nullopt;
    }
    const PropertyList::Value* array = root->find("ProgramArguments");
    if (array == nullptr || array->type != PropertyList::Value::Type::array) {
        return std::nullopt;
    }
    std::vector<std::string> arguments;
    // One non-text element makes the whole result absent rather than being skipped.
    for (const PropertyList::Value& element : array->items) {
        if (element.type != PropertyList::Value::Type::string) {
            return std::nullopt;
        }
        arguments.push_back(element.text);
    }
    return arguments;
}

void install(const std::string& agentPath, const Paths& paths) {
    // The scheduler always gets the fixed 900-second interval.
    installDefinition(plist(agentPath, paths, schedulerIntervalSeconds), paths.launchAgentPlist(), paths);
}

void installShredder(const std::string& agentPath, const Paths& paths) {
    installDefinition(shredderPlist(agentPath, paths), shredderPlistURL(paths), paths);
}

void uninstall(const Paths& paths) {
    removeDefinition(paths.launchAgentPlist(), paths);
}

void uninstallShredder(const Paths& paths) {
    removeDefinition(shredderPlistURL(paths), paths);
}

void removeLegacyAgents(const Paths& paths) {
    for (const char* label : legacyLabels) {
        const std::string file = FS::join(launchAgentsFolder(paths), std::string(label) + ".plist");
        // Absent files are skipped here, so launchctl is never run for a label that has no
        // definition.
        if (FS::exists(file)) {
            removeDefinition(file, paths);
        }
    }
}

} // namespace LaunchAgentManager

} // namespace vz
