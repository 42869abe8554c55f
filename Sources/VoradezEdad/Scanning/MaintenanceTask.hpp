#pragma once

#include "VoradezEdad/Core/Models.hpp"
#include "VoradezEdad/Core/Shell.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vz {

// One of the fixed one-click fixes of the Maintenance screen.
struct MaintenanceTask {
    std::string id;
    std::string title;
    std::string detail;
    bool needsAdmin = false;
    std::string script; // one shell command line

    // The eight tasks, always in the same order.
    static const std::vector<MaintenanceTask>& all();

    // The tool and arguments `run` starts: `osascript` with the system's own administrator prompt for
    // tasks that need root rights (each asks for the password by itself), else the shell.
    CommandSpec command() const;
    // Runs the task (time-out 600 s) and returns the runner's result unchanged. Never throws.
    Shell::Result run() const;

    // The names of the local Time Machine snapshots; empty when `tmutil` fails or lists none.
    static std::vector<std::string> localSnapshots();

    // Test seam: the shell that runs tasks without administrator rights; absent restores "/bin/sh".
    static void setShellForTesting(std::optional<std::string> shell);
    // Test seam: the time-out of `run` in seconds; absent restores 600 s.
    static void setTimeoutForTesting(std::optional<double> seconds);

    bool operator==(const MaintenanceTask&) const = default;
};

} // namespace vz
