#pragma once

#include <string>

namespace vz::Notifier {

// Shows one user notification; reports no failure. Blocks until the tool ends (10 s at most).
void post(const std::string& title, const std::string& body);

// The AppleScript statement that post() runs.
std::string statement(const std::string& title, const std::string& body);

} // namespace vz::Notifier
