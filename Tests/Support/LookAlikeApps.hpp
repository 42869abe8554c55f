#pragma once

// Installed applications whose names and identifiers look alike, with files each left in the Library, for
// the tests of the leftover finder's deep search and of the plan the app shows.

#include "Support/TestHome.hpp"

#include <string>
#include <vector>

namespace vz::test {

// One file in the Library and whether the deep plan of one application holds it.
struct LookAlikeFile {
    std::string app;   // the application's name
    std::string entry; // relative to the Library folder
    bool inPlan = false;
};

// Makes Widget ("com.acme.widget"), WidgetPro ("com.acme.widgetpro"), Notes ("com.acme.notes"), Notes Pro
// ("com.acme.notespro") and Gadget ("com.other.gadget") in the home's Applications folder and their files
// in its Library, named with ".", "-", "_", spaces and case. Returns, for each application, files its deep
// plan must hold and files it must not: each file belongs to the application that names it most
// specifically, and "Application Support/Widget-Gadget", which Widget and Gadget name alike, to neither.
std::vector<LookAlikeFile> makeLookAlikeApps(TestHome& home);

} // namespace vz::test
