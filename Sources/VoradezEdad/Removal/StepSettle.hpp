#pragma once

// The start's settling of the removal steps a killed process left (`StepJournal`), each outcome written
// to the activity log, and the gate that keeps every scan, clean and quarantine read of the app waiting
// until it has ended.

#include "VoradezEdad/Core/Paths.hpp"
#include "VoradezEdad/Platform/StepJournal.hpp"
#include "VoradezEdad/Removal/AuditLog.hpp"

#include <string>
#include <vector>

namespace vz::StepSettle {

// Keeps this process's step records in the paths' steps folder, then settles every record there whose
// process no longer runs and writes one activity line per outcome. Returns those lines. Never throws.
std::vector<AuditEntry> atStart(const Paths& paths);

// The one sentence an outcome is said in: "Put back “name”: a removal cut short had taken it aside."
std::string sentence(const StepJournal::Settled& settled);
// Its activity line.
AuditEntry entryFor(const StepJournal::Settled& settled);

// The gate: `hold` before the start's settling is handed to a worker, `release` once it ended (also when it
// failed); `await` returns at once when no start is in hand, and otherwise when it ended.
void hold() noexcept;
void release() noexcept;
void await();

} // namespace vz::StepSettle
