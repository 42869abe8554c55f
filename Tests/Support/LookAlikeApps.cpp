/*
 * Builds a look-alike fixture in a TestHome and returns the table of expected entries unchanged.
 * First it makes five application bundles under Applications, each with an Info.plist that holds
 * its identifier and name. Then it creates one 10-byte file in Library for each entry of the
 * table.
 */
#include "Support/LookAlikeApps.hpp"

#include "Support/TestBundles.hpp"

namespace vz::test {

std::vector<LookAlikeFile> makeLookAlikeApps(TestHome& home) {
    struct Installed {
        const char* name;
        const char* id;
    };
    // Each name is a prefix of another name or sits inside it: "Widget" inside "WidgetPro" and
    // "Widget-Gadget", "Notes" inside "Notes Pro". The bundle identifiers share prefixes the same
    // way. Gadget has no rows in the table below; its bundle only makes "Widget-Gadget" name two
    // installed applications.
    const Installed installed[] = {
        {"Widget", "com.acme.widget"},      {"WidgetPro", "com.acme.widgetpro"}, {"Notes", "com.acme.notes"},
        {"Notes Pro", "com.acme.notespro"}, {"Gadget", "com.other.gadget"},
    };
    for (const Installed& app : installed) {
        makeBundle(home.path("Applications/" + std::string(app.name) + ".app"),
                   {{"CFBundleIdentifier", std::string(app.id)}, {"CFBundleName", std::string(app.name)}});
    }
    // Most entries appear twice: once, marked true, for the application that owns them, and once,
    // marked false, for the look-alike that must leave them. "Widget-Gadget" and "notes.pro"
    // appear only as false.
    std::vector<LookAlikeFile> files{
        {"Widget", "Application Support/Widget", true},
        {"Widget", "Caches/com.acme.widget", true},
        {"Widget", "Caches/com.acme.widget-helper", true},
        {"Widget", "Application Support/Widget-Pro", false},
        {"Widget", "Application Support/com.acme.widgetpro-helper", false},
        {"Widget", "Preferences/com.acme.widgetpro_prefs.plist", false},
        {"Widget", "Application Support/Widget-Gadget", false},
        {"WidgetPro", "Application Support/com.acme.widgetpro-helper", true},
        {"WidgetPro", "Preferences/com.acme.widgetpro_prefs.plist", true},
        {"WidgetPro", "Application Support/Widget", false},
        {"WidgetPro", "Caches/com.acme.widget", false},
        {"WidgetPro", "Caches/com.acme.widget-helper", false},
        {"Notes", "Application Support/Notes", true},
        {"Notes", "Caches/com.acme.notes", true},
        {"Notes", "Application Support/Notes-Pro", false},
        {"Notes", "Application Support/notes.pro", false},
        {"Notes", "Caches/com.acme.notespro", false},
        {"Notes Pro", "Application Support/Notes Pro", true},
        {"Notes Pro", "Caches/com.acme.notespro", true},
        {"Notes Pro", "Application Support/Notes", false},
        {"Notes Pro", "Caches/com.acme.notes", false},
    };
    // An entry listed twice reaches file() twice. The second call truncates the file and rewrites
    // the same 10 bytes, so each path ends up as one file.
    for (const LookAlikeFile& file : files) {
        home.file("Library/" + file.entry, 10);
    }
    return files;
}

} // namespace vz::test
