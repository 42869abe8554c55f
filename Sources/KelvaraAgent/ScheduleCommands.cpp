/*
 * Handles the schedule and space-insight command words: runScheduleCommand matches the word and
 * hands the parsed Invocation to one helper, which returns the exit status. run-scheduled and
 * run-rule both go through pass, which drives one ScheduledRunner tick whose lines are stamped
 * onto `out`. forecast, growth and rules read their stores from `inv.paths`, send any read notice
 * to `err` and their results to `out`. wholeNumber is shared with the command grammar, which
 * checks the growth operand with it before growth runs.
 */
#include "ScheduleCommands.hpp"

#include "VoradezEdad/Automation/GrowthTracker.hpp"
#include "VoradezEdad/Automation/RuleEvaluator.hpp"
#include "VoradezEdad/Automation/ScheduleRule.hpp"
#include "VoradezEdad/Automation/ScheduledRunner.hpp"
#include "VoradezEdad/Automation/SpaceHistory.hpp"
#include "VoradezEdad/Automation/SystemProbe.hpp"
#include "VoradezEdad/Base/Dates.hpp"
#include "VoradezEdad/Base/Saturating.hpp"
#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/JSONStore.hpp"
#include "VoradezEdad/Core/Models.hpp"
#include "VoradezEdad/Platform/Calendar.hpp"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string_view>

namespace vz::agent {

namespace {

// Days of growth shown when no operand is given.
constexpr std::int64_t defaultGrowthDays = 7;
constexpr std::size_t growthReportLength = 25;
// Em dash with spaces between the fields of a rules line.
const char* const separator = " \u2014 ";

Date now() {
    return std::chrono::system_clock::now();
}

// One pass of the scheduled runner, its lines stamped; a forced rule runs without being judged. 1 when
// the pass refused to run on settings that did not read, or could not store what it did (it said why).
int pass(const Invocation& inv, Terminal& out, const std::optional<std::string>& forceRuleID) {
    // The runner's lines reach `out` through a reference capture; `out` outlives the runner, which
    // ends with this function.
    ScheduledRunner runner(inv.paths, [&out](const std::string& line) { out.stamp(line); });
    return runner.tick(now(), forceRuleID).ok() ? 0 : 1;
}

int runRule(const Invocation& inv, Terminal& out) {
    // The grammar for run-rule takes exactly one operand, so front() always exists.
    const std::string& wanted = inv.operands.front();
    // A rule matches on its exact id or on its name compared lowercased, so "Weekly" and "weekly"
    // both find a rule named "WEEKLY"; the first match in load order wins.
    const std::string wantedName = Text::unicodeLowercased(wanted);
    const RuleStore store(inv.paths);
    const std::vector<ScheduleRule> rules = store.load();
    for (const ScheduleRule& rule : rules) {
        if (rule.id == wanted || Text::unicodeLowercased(rule.name) == wantedName) {
            // Without a readable rules.json every load makes the built-in rules afresh, with new
            // identifiers, and the pass would never meet this one: the list found is written first.
            if (!JSONStore::load<std::vector<ScheduleRule>>(inv.paths.rulesFile())) {
                // A failed save is reported and ends the command with 1 before any pass runs,
                // since the pass could not find the rule.
                try {
                    store.save(rules);
                } catch (const std::exception& error) {
                    out.line(error.what());
                    return 1;
                }
            }
            return pass(inv, out, rule.id);
        }
    }
    out.line("No rule named " + Text::nameForDisplay(wanted));
    return 1;
}

int forecast(const Invocation& inv, Terminal& out, Terminal& err) {
    const SpaceHistory history(inv.paths);
    const SampleLoad samples = history.read();
    if (const std::string notice = samples.notice(); !notice.empty()) {
        err.line(notice);
    }
    // The Free line is left out when the volume's space could not be read; the forecast still
    // follows.
    if (const auto space = FS::volumeSpace(inv.paths.home)) {
        out.line("Free: " + ByteFormat::string(space->free) + " of " + ByteFormat::string(space->total));
    }
    const auto result = SpaceHistory::forecast(samples.samples, now());
    if (!result) {
        out.line("Not enough history yet (needs ~2 days of samples).");
        return 0;
    }
    // The forecast's figures are not whole numbers; saturatingTruncate turns them into integers
    // for the text.
    out.line("Trend: " + ByteFormat::string(saturatingTruncate(result->bytesPerDay)) + "/day over " +
             std::to_string(saturatingTruncate(result->basedOnDays)) + " days");
    if (result->daysUntilFull) {
        out.line("Predicted full in " + std::to_string(saturatingTruncate(*result->daysUntilFull)) + " days");
    } else {
        out.line("Not filling up");
    }
    return 0;
}

std::string replacingAll(std::string text, const std::string& what, const std::string& with) {
    if (what.empty()) {
        return text;
    }
    // The search resumes after the inserted text, so a `with` that contains `what` is not replaced
    // again; "/home/a/x" with "/home/a" → "~" gives "~/x", then the search starts at index 1.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
    return text;
}

int growth(const Invocation& inv, Terminal& out, Terminal& err) {
    // The grammar let through only a whole number.
    const std::int64_t days = inv.operands.empty()
                                  ? defaultGrowthDays
                                  : wholeNumber(inv.operands.front()).value_or(defaultGrowthDays);
    const GrowthTracker tracker(inv.paths);
    const SnapshotLoad stored = tracker.read();
    if (const std::string notice = stored.notice(); !notice.empty()) {
        err.line(notice);
    }
    int status = 0;
    // A first run with no snapshot stored takes one; a failed save sets status 1 but the report is
    // still tried.
    if (stored.snapshots.empty() || inv.flag("--snapshot")) {
        try {
            tracker.takeSnapshot(now());
        } catch (const std::exception& error) {
            out.line(std::string("Snapshot not saved: ") + error.what());
            status = 1;
        }
    }
    const auto report = tracker.report(days, growthReportLength);
    // With fewer than two snapshots there is no report, which is the usual case right after the
    // first snapshot.
    if (!report) {
        out.line("Need two snapshots; run again tomorrow.");
        return status;
    }
    for (const GrowthEntry& entry : report->entries) {
        const std::int64_t delta = entry.delta();
        // Negating the most negative int64 would overflow, so that delta is shown with the largest
        // magnitude instead.
        const std::int64_t magnitude = delta == std::numeric_limits<std::int64_t>::min()
                                           ? std::numeric_limits<std::int64_t>::max()
                                           : (delta < 0 ? -delta : delta);
        // The sign is written apart from ByteFormat's text, and the home folder in the path is
        // shown as "~".
        out.fields({(delta >= 0 ? "+" : "-") + ByteFormat::string(magnitude),
                    Text::nameForDisplay(replacingAll(entry.path, inv.paths.home, "~"))});
    }
    return status;
}

std::string decisionText(const RuleEvaluator::Decision& decision) {
    // Only Waiting carries a reason; any decision that is neither Waiting nor Run reads as
    // "notDue".
    if (const auto* waiting = decision.as<RuleEvaluator::Decision::Waiting>()) {
        return "waiting(\"" + Text::nameForDisplay(waiting->reason) + "\")";
    }
    return decision.is<RuleEvaluator::Decision::Run>() ? "run" : "notDue";
}

int rules(const Invocation& inv, Terminal& out, Terminal& err) {
    const SystemState state = SystemProbe::current(inv.paths);
    const Calendar calendar = Calendar::current();
    const Date at = now();
    const RuleLoad loaded = RuleStore(inv.paths).loadReporting();
    if (const std::string notice = loaded.notice(); !notice.empty()) {
        err.line(notice);
    }
    for (const ScheduleRule& rule : loaded.rules) {
        const auto decision = RuleEvaluator::evaluate(rule, state, at, calendar);
        // A filled circle marks an enabled rule, a hollow one a disabled rule.
        out.line(std::string(rule.enabled ? "\u25cf" : "\u25cb") + ' ' + Text::nameForDisplay(rule.name) +
                 separator + rule.trigger.summary() + separator +
                 "last: " + (rule.lastRun ? dateDescription(*rule.lastRun) : "never") + separator +
                 "now: " + decisionText(decision));
    }
    return 0;
}

} // namespace

std::optional<std::int64_t> wholeNumber(const std::string& text) {
    std::string_view digits = text;
    bool negative = false;
    // At most one sign is removed: "--5" leaves "-5", which then fails the digit check.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // A lone sign, "+" or "-", leaves no digits and is refused.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    // Read with the sign in place, so that the most negative number still fits.
    const std::string signedDigits = std::string(negative ? "-" : "").append(digits);
    std::int64_t value = 0;
    const auto [end, error] =
        std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
    // from_chars reports result_out_of_range for a value such as "9223372036854775808", which is
    // one past the largest int64.
    if (error != std::errc() || end != signedDigits.data() + signedDigits.size()) {
        return std::nullopt; // out of range
    }
    return value;
}

std::optional<int> runScheduleCommand(const Invocation& inv, Terminal& out, Terminal& err) {
    if (inv.command == "run-scheduled") {
        return pass(inv, out, std::nullopt);
    }
    if (inv.command == "run-rule") {
        return runRule(inv, out);
    }
    if (inv.command == "forecast") {
        return forecast(inv, out, err);
    }
    if (inv.command == "growth") {
        return growth(inv, out, err);
    }
    if (inv.command == "rules") {
        return rules(inv, out, err);
    }
    // Nothing here means the word is not one of these five, and the caller goes on to the shred
    // commands.
    return std::nullopt;
}

} // namespace vz::agent
