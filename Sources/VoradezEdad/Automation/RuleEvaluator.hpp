#pragma once

#include "VoradezEdad/Automation/ScheduleRule.hpp"
#include "VoradezEdad/Automation/SystemProbe.hpp"
#include "VoradezEdad/Base/Dates.hpp"
#include "VoradezEdad/Platform/Calendar.hpp"

#include <string>
#include <variant>

namespace vz::RuleEvaluator {

// A rule's verdict: due but held back (with the reason for the log), due, or not due.
struct Decision {
    struct Waiting {
        std::string reason;
        bool operator==(const Waiting&) const = default;
    };
    struct Run {
        bool operator==(const Run&) const = default;
    };
    struct NotDue {
        bool operator==(const NotDue&) const = default;
    };
    using Value = std::variant<Waiting, Run, NotDue>;
    Value value;

    static Decision waiting(std::string reason) { return {Waiting{std::move(reason)}}; }
    static Decision run() { return {Run{}}; }
    static Decision notDue() { return {NotDue{}}; }

    template <class Case>
    bool is() const noexcept {
        return std::holds_alternative<Case>(value);
    }
    template <class Case>
    const Case* as() const noexcept {
        return std::get_if<Case>(&value);
    }

    bool operator==(const Decision&) const = default;
};

// Whether `rule` is due at `now` and may run in `state`. Pure: reads nothing but its arguments.
// Calendar triggers are read as wall-clock times of `calendar`.
Decision evaluate(const ScheduleRule& rule, const SystemState& state, Date now, const Calendar& calendar);

} // namespace vz::RuleEvaluator
