#include "VoradezEdad/Automation/RuleEvaluator.hpp"

#include <algorithm>
#include <chrono>

namespace vz::RuleEvaluator {

namespace {

// Whether the trigger has fired since `anchor`, the last run or else the creation.
bool fires(const ScheduleRule& rule, const SystemState& state, Date now, Date anchor,
           const Calendar& calendar) {
    const auto& trigger = rule.trigger;
    const auto slotFires = [&](const Calendar::Components& components) {
        // The slot is the latest scheduled moment at or before now; one run per slot.
        const auto slot = calendar.latestMatch(components, addingSeconds(now, 1));
        return slot && anchor < *slot;
    };
    // Cool-downs count from the last run only: a rule that never ran is not held back by its age.
    const auto coolingDown = [&](double cooldownSeconds) {
        return rule.lastRun && secondsBetween(*rule.lastRun, now) < cooldownSeconds;
    };

    if (const auto* c = trigger.as<ScheduleTrigger::Daily>()) {
        return slotFires({c->hour, c->minute, std::nullopt, std::nullopt});
    }
    if (const auto* c = trigger.as<ScheduleTrigger::Weekly>()) {
        return slotFires({c->hour, c->minute, c->weekday, std::nullopt});
    }
    if (const auto* c = trigger.as<ScheduleTrigger::Monthly>()) {
        return slotFires({c->hour, c->minute, std::nullopt, c->day});
    }
    if (const auto* c = trigger.as<ScheduleTrigger::EveryHours>()) {
        return secondsBetween(anchor, now) >= static_cast<double>(c->hours) * 3600.0;
    }
    if (const auto* c = trigger.as<ScheduleTrigger::DiskFreeBelowPercent>()) {
        if (coolingDown(rule.conditions.cooldownHours * 3600.0) || !state.space) {
            return false;
        }
        const double percent = state.space->total < 1 ? 100.0
                                                      : static_cast<double>(state.space->free) /
                                                            static_cast<double>(state.space->total) * 100.0;
        return percent < c->percent;
    }
    if (const auto* c = trigger.as<ScheduleTrigger::DiskFreeBelowGB>()) {
        if (coolingDown(rule.conditions.cooldownHours * 3600.0) || !state.space) {
            return false;
        }
        return static_cast<double>(state.space->free) / 1'000'000'000.0 < c->gigabytes;
    }
    const auto& forecast = std::get<ScheduleTrigger::ForecastFullWithinDays>(trigger.value);
    // A forecast moves slowly: at most one run a day, whatever the rule's own cool-down.
    const double hours = rule.conditions.cooldownHours;
    if (coolingDown(hours <= 24 ? 86400.0 : hours * 3600.0) || !state.forecastDaysUntilFull) {
        return false;
    }
    return *state.forecastDaysUntilFull < static_cast<double>(forecast.days);
}

} // namespace

Decision evaluate(const ScheduleRule& rule, const SystemState& state, Date now, const Calendar& calendar) {
    if (!rule.enabled || rule.categories.empty()) {
        return Decision::notDue();
    }
    const Date anchor = rule.lastRun.value_or(rule.createdAt);
    if (!fires(rule, state, now, anchor, calendar)) {
        return Decision::notDue();
    }

    const auto& conditions = rule.conditions;
    const bool diskSpace = rule.trigger.isDiskSpace();
    const bool onBattery = state.onACPower == false;
    // A low disk cannot wait for the charger or for the user to step away.
    if (conditions.requireACPower && !diskSpace && onBattery) {
        return Decision::waiting("Waiting for AC power");
    }
    if (conditions.minBatteryPercent && onBattery && state.batteryPercent &&
        *state.batteryPercent < *conditions.minBatteryPercent) {
        return Decision::waiting("Battery below " + std::to_string(*conditions.minBatteryPercent) + "%");
    }
    if (conditions.minIdleMinutes && !diskSpace && state.idleSeconds &&
        *state.idleSeconds < static_cast<double>(*conditions.minIdleMinutes) * 60.0) {
        return Decision::waiting("Waiting until the Mac has been idle " +
                                 std::to_string(*conditions.minIdleMinutes) + " min");
    }
    for (const auto& bundleID : conditions.skipIfAppsRunning) {
        if (state.runningBundleIDs.count(bundleID) != 0) {
            return Decision::waiting("Waiting for " + bundleID + " to quit");
        }
    }
    return Decision::run();
}

} // namespace vz::RuleEvaluator
