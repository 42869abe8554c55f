#include "AgentCommands.hpp"

#include "ScheduleCommands.hpp"
#include "ShredCommands.hpp"
#include "Terminal.hpp"

#include "VoradezEdad/Automation/ScheduledRunner.hpp"
#include "VoradezEdad/Base/Dates.hpp"
#include "VoradezEdad/Base/Saturating.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/AppConfig.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/Models.hpp"
#include "VoradezEdad/Core/SupportFolder.hpp"
#include "VoradezEdad/Removal/Cleaner.hpp"
#include "VoradezEdad/Removal/Quarantine.hpp"
#include "VoradezEdad/Scanning/ScanEngine.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <set>

namespace vz::agent {

namespace {

using ordered_json = nlohmann::ordered_json;

constexpr std::size_t nameColumn = 36;
constexpr std::size_t sizeColumn = 12;
// Seconds from the Unix epoch to 2001-01-01 00:00:00 UTC, the reference date of `scan --json`.
constexpr std::int64_t referenceDateOffset = 978'307'200;

// The number of characters (code points) of a UTF-8 text and the byte offset of the `n`-th one.
std::size_t byteOffsetOfCharacter(const std::string& text, std::size_t n, std::size_t& characters) {
    characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (characters == n) {
                return i;
            }
            ++characters;
        }
    }
    return text.size();
}

std::optional<Risk> riskFromWord(const std::string& word) {
    if (word == "safe") {
        return Risk::safe;
    }
    if (word == "review") {
        return Risk::review;
    }
    if (word == "caution") {
        return Risk::caution;
    }
    return std::nullopt;
}

ordered_json referenceSeconds(Date date) {
    const double seconds = std::chrono::duration<double>(date.time_since_epoch()).count() -
                           static_cast<double>(referenceDateOffset);
    if (std::trunc(seconds) == seconds && std::abs(seconds) < 9e15) {
        return static_cast<std::int64_t>(seconds);
    }
    return seconds;
}

// The item's JSON form with its members in declaration order.
ordered_json orderedItem(const ScanItem& item) {
    ordered_json target;
    std::visit(
        [&](const auto& c) {
            using Case = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<Case, ItemTarget::Command>) {
                ordered_json spec;
                spec["executable"] = c.spec->executable;
                spec["arguments"] = c.spec->arguments;
                target["command"]["_0"] = spec;
            } else if constexpr (std::is_same_v<Case, ItemTarget::Path>) {
                target["path"]["_0"] = c.path;
            } else if constexpr (std::is_same_v<Case, ItemTarget::AdminPath>) {
                target["adminPath"]["_0"] = c.path;
            } else {
                target["evict"]["_0"] = c.path;
            }
        },
        item.target.value);
    ordered_json j;
    j["id"] = item.id;
    j["title"] = item.title;
    j["target"] = target;
    j["size"] = item.size;
    j["category"] = rawValue(item.category);
    j["risk"] = rawValue(item.risk);
    j["reason"] = item.reason;
    if (item.lastUsed) {
        j["lastUsed"] = referenceSeconds(*item.lastUsed);
    }
    return j;
}

std::vector<CategoryResult> scanCategories(const Invocation& inv, const AppConfig& config,
                                           const std::set<CleanCategory>& categories) {
    return ScanEngine(inv.paths, config).scan(categories, [] { return false; });
}

int scan(const Invocation& inv, Terminal& out, Terminal& err) {
    const ConfigLoad settings = ConfigStore(inv.paths).read();
    if (const std::string notice = settings.notice(); !notice.empty()) {
        err.line(notice); // a scan removes nothing: it goes on with what read
    }
    const AppConfig& config = settings.config;
    std::set<CleanCategory> categories;
    for (const auto category : allCleanCategories()) {
        if (selectedByDefault(category)) {
            categories.insert(category);
        }
    }
    const auto results = scanCategories(inv, config, categories);
    if (inv.flag("--json")) {
        ordered_json list = ordered_json::array();
        for (const auto& result : results) {
            for (const auto& item : result.items) {
                list.push_back(orderedItem(item));
            }
        }
        // Stray bytes in a path are shown repaired rather than failing the whole listing.
        out.document(list.dump(2, ' ', false, ordered_json::error_handler_t::replace));
        return 0;
    }
    std::int64_t total = 0;
    bool listed = false;
    for (const auto& result : results) {
        if (result.items.empty()) {
            continue;
        }
        listed = true;
        const std::int64_t size = result.totalSize();
        total = saturatingAdd(total, size);
        out.line(fitted(displayName(result.category), nameColumn) +
                 fitted(ByteFormat::string(size), sizeColumn) + "(" + std::to_string(result.items.size()) +
                 " items)");
    }
    // A home without a Library folder (any home that is not a Mac's) gives a zero that reads as broken.
    if (!listed && !FS::exists(inv.paths.library())) {
        out.line(
            "Nothing found in " + inv.paths.home +
            ": it has no Library folder, where a Mac keeps the caches, logs and app data this scan looks "
            "for.");
    }
    out.line("Total reclaimable: " + ByteFormat::string(total));
    return 0;
}

int clean(const Invocation& inv, Terminal& out, Terminal& err) {
    const auto key = inv.option("--category");
    const auto category = key ? cleanCategoryFromRaw(*key) : std::nullopt;
    if (!category) {
        std::vector<std::string> keys;
        for (const auto c : allCleanCategories()) {
            keys.push_back(rawValue(c));
        }
        err.line("Categories: " + Text::joined(keys, ", "));
        return 2;
    }
    const auto riskWord = inv.option("--max-risk");
    const Risk maxRisk = riskWord ? riskFromWord(*riskWord).value_or(Risk::safe) : Risk::safe;
    const bool dryRun = inv.flag("--dry-run");

    const ConfigLoad settings = ConfigStore(inv.paths).read();
    if (const std::string refusal = settings.refusal(); !refusal.empty()) {
        out.line(refusal);
        return 1;
    }
    const AppConfig& config = settings.config;
    std::vector<ScanItem> items;
    for (auto& result : scanCategories(inv, config, {*category})) {
        std::erase_if(result.items, [&](const ScanItem& item) { return item.risk > maxRisk; });
        // The first list is taken whole rather than moved item by item into a second one.
        if (items.empty()) {
            items = std::move(result.items);
        } else {
            items.insert(items.end(), std::make_move_iterator(result.items.begin()),
                         std::make_move_iterator(result.items.end()));
        }
    }
    const CleanReport report = Cleaner(inv.paths, config).clean(items, TriggerSource::manual(), dryRun);
    out.line(ScheduledRunner::summarize(report, dryRun));
    // A dry run tried nothing: an item it could not take is one the clean would fail on.
    const std::string failed = dryRun ? "  would fail: " : "  failed: ";
    for (const auto& failure : report.failures) {
        out.line(failed + Text::nameForDisplay(failure.itemID) + ": " + failure.message);
    }
    // The clean is done, but its record in the activity log is not: said, and the command fails.
    if (report.logError) {
        out.line(*report.logError);
        return 1;
    }
    // An item that stayed is a clean that did not do all it was asked: a script sees it in the status.
    return report.failures.empty() ? 0 : 1;
}

int quarantine(const Invocation& inv, Terminal& out, bool foreignHome) {
    Quarantine store(inv.paths);
    // The grammar let through only "list", or "restore" and "purge" with their id.
    const std::string sub = inv.operands.empty() ? "list" : inv.operands[0];
    if (sub == "restore" || sub == "purge") {
        // The store refuses both in a home of another user's with the sentence said at the start: it is
        // not said again as the command's failure.
        if (foreignHome) {
            return 1;
        }
        const std::string& id = inv.operands[1];
        if (sub == "restore") {
            const AppConfig config = ConfigStore(inv.paths).load();
            try {
                // "Restored." only when every item is back and recorded: an item left, a part missing, a
                // record or a log line not written each come back as a failure.
                const auto failures = Cleaner(inv.paths, config).restore(id);
                if (failures.empty()) {
                    out.line("Restored.");
                    return 0;
                }
                for (const auto& failure : failures) {
                    out.line(Text::nameForDisplay(failure.itemID) + ": " + failure.message);
                }
            } catch (const std::exception& error) {
                out.line("Could not restore " + Text::nameForDisplay(id) + ": " + error.what());
            }
            return 1;
        }
        try {
            // The "purge" line follows what was deleted; a purge that stopped part-way throws, saying so.
            store.purge(id, true);
        } catch (const std::exception& error) {
            out.line("Could not purge " + Text::nameForDisplay(id) + ": " + error.what());
            return 1;
        }
        out.line("Purged.");
        return 0;
    }
    for (const auto& session : store.sessions()) {
        std::vector<std::string> fields = {
            Text::nameForDisplay(session.id), ByteFormat::string(session.totalSize()),
            std::to_string(session.activeCount()) + " items", Text::nameForDisplay(session.trigger.label()),
            "expires " + dateDescription(session.expiresAt)};
        // What the figures leave out is said after them, so the five fields keep their places.
        if (!session.unrecorded.empty()) {
            fields.push_back(QuarantineText::unrecordedItems(session.unrecorded.size()));
        }
        if (!session.missing.empty()) {
            fields.push_back(QuarantineText::missingItems(session.missing.size()));
        }
        if (session.repaired) {
            fields.push_back(QuarantineText::repaired);
        }
        out.fields(fields);
    }
    return 0;
}

// What a command takes; anything else is refused before the command runs.
struct Grammar {
    const char* word;
    const char* usage; // shown after "usage: "
    std::vector<std::string> flags;
    std::vector<std::string> valued; // options that take the next argument as their value
    std::size_t minOperands = 0;
    std::size_t maxOperands = 0;
    // Where operands must be of a kind: the usage to show when they are not, absent when they are.
    std::optional<std::string> (*operandsRefused)(const std::vector<std::string>&) = nullptr;
};

std::optional<std::string> growthOperands(const std::vector<std::string>& operands) {
    if (operands.empty() || wholeNumber(operands[0])) {
        return std::nullopt;
    }
    return "growth [days] [--snapshot]";
}

std::optional<std::string> quarantineOperands(const std::vector<std::string>& operands) {
    const std::string sub = operands.empty() ? "list" : operands[0];
    if (sub == "list" && operands.size() <= 1) {
        return std::nullopt;
    }
    if (sub == "restore" || sub == "purge") {
        if (operands.size() == 2) {
            return std::nullopt;
        }
        return "quarantine " + sub + " <id>";
    }
    return "quarantine list|restore <id>|purge <id>";
}

const Grammar grammars[] = {
    {"run-scheduled", "run-scheduled", {}, {}},
    {"run-rule", "run-rule <name|uuid>", {}, {}, 1, 1},
    {"scan", "scan [--json]", {"--json"}, {}},
    {"clean", "clean --category <c> [--max-risk r] [--dry-run]", {"--dry-run"}, {"--category", "--max-risk"}},
    {"forecast", "forecast", {}, {}},
    {"growth", "growth [days] [--snapshot]", {"--snapshot"}, {}, 0, 1, growthOperands},
    {"quarantine", "quarantine list|restore <id>|purge <id>", {}, {}, 0, 2, quarantineOperands},
    {"rules", "rules", {}, {}},
    {"shred-watch", "shred-watch", {}, {}},
    {"shred-now", "shred-now", {}, {}},
    {"shred-history", "shred-history", {}, {}},
};

bool contains(const std::vector<std::string>& words, const std::string& word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// An option is a word that starts with "-" and is not a number ("-5" is a count of days).
bool looksLikeOption(const std::string& word) {
    return word.size() > 1 && word[0] == '-' && (word[1] < '0' || word[1] > '9');
}

// Sorts `inv.args` into flags, options and operands as `grammar` says; the usage line when they do not
// fit: an unknown option (also "--dry-run=yes" or "-n"), an option without its value or given twice, a
// value that is itself an option, or operands the command does not take.
std::optional<std::string> accept(const Grammar& grammar, Invocation& inv) {
    for (std::size_t i = 0; i < inv.args.size(); ++i) {
        const std::string& word = inv.args[i];
        if (contains(grammar.flags, word)) {
            inv.flags.insert(word);
        } else if (contains(grammar.valued, word)) {
            const bool hasValue = i + 1 < inv.args.size() && !looksLikeOption(inv.args[i + 1]);
            if (!hasValue || !inv.options.emplace(word, inv.args[i + 1]).second) {
                return grammar.usage;
            }
            ++i;
        } else if (looksLikeOption(word) || inv.operands.size() == grammar.maxOperands) {
            return grammar.usage;
        } else {
            inv.operands.push_back(word);
        }
    }
    if (inv.operands.size() < grammar.minOperands) {
        return grammar.usage;
    }
    // A level that is none of the three would silently become the strictest one.
    if (const auto risk = inv.option("--max-risk"); risk && !riskFromWord(*risk)) {
        return grammar.usage;
    }
    return grammar.operandsRefused ? grammar.operandsRefused(inv.operands) : std::nullopt;
}

} // namespace

Invocation Invocation::parse(Paths paths, const std::vector<std::string>& arguments) {
    Invocation inv;
    inv.paths = std::move(paths);
    inv.args = arguments;
    if (inv.args.empty()) {
        inv.command = "help";
    } else {
        inv.command = inv.args.front();
        inv.args.erase(inv.args.begin());
    }
    return inv;
}

std::optional<std::string> Invocation::option(const std::string& name) const {
    const auto it = options.find(name);
    return it == options.end() ? std::nullopt : std::optional(it->second);
}

bool Invocation::flag(const std::string& name) const {
    return flags.count(name) != 0;
}

std::string fitted(const std::string& text, std::size_t width) {
    std::size_t characters = 0;
    const std::size_t cut = byteOffsetOfCharacter(text, width, characters);
    if (cut < text.size()) {
        return text.substr(0, cut);
    }
    return text + std::string(width > characters ? width - characters : 0, ' ');
}

std::string helpText() {
    return std::string(AppInfo::name) +
           " agent\n"
           "  run-scheduled | run-rule <name> | scan [--json] | clean --category <c> [--max-risk r] "
           "[--dry-run]\n"
           "  forecast | growth [days] | quarantine list|restore <id>|purge <id> | rules\n"
           "  shred-watch | shred-now | shred-history\n";
}

// The help text line by line, as every other line goes out.
static void printHelp(Terminal& to) {
    for (const auto& line : Text::split(helpText(), '\n')) {
        to.line(line);
    }
}

int run(Invocation inv, std::ostream& outStream, std::ostream& errStream) {
    Terminal out(outStream);
    Terminal err(errStream);
    if ((inv.command == "help" || inv.command == "--help") && inv.args.empty()) {
        printHelp(out);
        return 0;
    }
    const auto grammar = std::find_if(std::begin(grammars), std::end(grammars),
                                      [&](const Grammar& g) { return inv.command == g.word; });
    if (grammar == std::end(grammars)) {
        printHelp(err);
        return 2;
    }
    if (const auto usage = accept(*grammar, inv)) {
        err.line("usage: " + *usage);
        return 2;
    }
    // In a home of another user's (root started with a user's HOME) every step and every write is
    // refused: said once, before the command's own lines.
    const auto foreign = SupportFolder::foreignHome(inv.paths);
    if (foreign) {
        err.line(*foreign);
    }
    int status = 0;
    if (inv.command == "scan") {
        status = scan(inv, out, err);
    } else if (inv.command == "clean") {
        status = clean(inv, out, err);
    } else if (inv.command == "quarantine") {
        status = quarantine(inv, out, foreign.has_value());
    } else if (const auto scheduled = runScheduleCommand(inv, out, err)) {
        status = *scheduled;
    } else if (const auto shredded = runShredCommand(inv, out, err)) {
        status = *shredded;
    }
    out.flush();
    return status;
}

} // namespace vz::agent
