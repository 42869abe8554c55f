/*
 * Builds the applications the apps tests work on inside a TestHome, and points process-wide
 * services at them for the fixture's lifetime. The constructor makes the Foo and Bar bundles with
 * their executables and Foo's Library leftovers under the home. It also makes a system bundle in a
 * machine folder beside the home, points AppInventory at that folder and gives UninstallService a
 * wait that returns at once; the destructor undoes both. FakeAdministrator installs a fake
 * osascript, gives the shared PrivilegedSession options rooted in the home, and ends that session
 * when destroyed.
 */
#include "App/AppTestApps.hpp"

#include "Support/TestBundles.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/PrivilegedSession.hpp"
#include "VoradezEdad/Removal/UninstallService.hpp"
#include "VoradezEdad/Scanning/AppInventory.hpp"

#include <algorithm>

namespace kelvara::test {

AppsFixture::AppsFixture(vz::test::TestHome& home) : home_(home) {
    using vz::test::PlistFormat;
    foo = vz::test::makeBundle(home.path("Applications/Foo.app"),
                               {{"CFBundleIdentifier", std::string("com.acme.Foo")},
                                {"CFBundleName", std::string("Foo")},
                                {"CFBundleShortVersionString", std::string("2.1")}},
                               PlistFormat::xml);
    // Each bundle's executable is written on its own, at the byte count the header gives as the
    // app's size.
    home.file("Applications/Foo.app/Contents/MacOS/Foo", 5000);
    bar = vz::test::makeBundle(
        home.path("Applications/Bar.app"),
        {{"CFBundleIdentifier", std::string("org.bar.Bar")}, {"CFBundleName", std::string("Bar")}},
        PlistFormat::binary);
    home.file("Applications/Bar.app/Contents/MacOS/Bar", 1000);
    const std::string machine = home.root() + "/machine";
    apple = vz::test::makeBundle(
        machine + "/Applications/Safari.app",
        {{"CFBundleIdentifier", std::string("com.apple.Safari")}, {"CFBundleName", std::string("Safari")}},
        PlistFormat::xml);
    // The support entry is the folder that holds the data file, taken back with parentPath, not
    // the file itself.
    fooSupport = vz::FS::parentPath(home.file("Library/Application Support/Foo/data", 3000));
    fooPrefs = home.file("Library/Preferences/com.acme.Foo.plist", 2000);
    // These settings are process-wide, so the destructor must clear them or later tests would
    // inherit this home's machine folders and the wait that returns at once.
    vz::AppInventory::setFoldersForTesting(
        vz::AppInventory::Folders{machine + "/Applications", {machine + "/System/Applications"}});
    // The quitting stage waits for the app to go; the fixture apps never run.
    vz::UninstallService::setSeamsForTesting({[](double) {}, {}, {}});
}

AppsFixture::~AppsFixture() {
    vz::AppInventory::setFoldersForTesting(std::nullopt);
    vz::UninstallService::setSeamsForTesting({});
}

// Widget's identifier is a prefix of WidgetPro's, each cache folder is named after its own app's
// identifier, and only WidgetPro gets a preferences file.
AppsFixture::Widgets AppsFixture::addWidgets() {
    Widgets made;
    made.widget = vz::test::makeBundle(
        home_.path("Applications/Widget.app"),
        {{"CFBundleIdentifier", std::string("com.acme.widget")}, {"CFBundleName", std::string("Widget")}});
    made.widgetPro = vz::test::makeBundle(home_.path("Applications/WidgetPro.app"),
                                          {{"CFBundleIdentifier", std::string("com.acme.widgetpro")},
                                           {"CFBundleName", std::string("WidgetPro")}});
    made.widgetCache = vz::FS::parentPath(home_.file("Library/Caches/com.acme.widget/Cache.db", 400));
    made.widgetProCache = vz::FS::parentPath(home_.file("Library/Caches/com.acme.widgetpro/Cache.db", 500));
    made.widgetProPrefs = home_.file("Library/Preferences/com.acme.widgetpro.plist", 600);
    return made;
}

// The session is shared by the whole process, so these options stay in force until the destructor
// resets them.
FakeAdministrator::FakeAdministrator(vz::test::TestHome& home, vz::test::FakeTools& tools) : tools_(tools) {
    tools_.addOsascript();
    vz::PrivilegedSession::Options options;
    options.home = home.home();
    options.extraAllowedRoots = {home.home() + "/"};
    options.idleLimitSeconds = 30;
    options.commandWaitSeconds = 1;
    vz::PrivilegedSession::shared().setOptionsForTesting(options);
}

// The helper is ended while the fixture's options still hold, and only then are the options
// cleared for the next test.
FakeAdministrator::~FakeAdministrator() {
    vz::PrivilegedSession::shared().end();
    vz::PrivilegedSession::shared().setOptionsForTesting({});
}

// True when any recorded osascript call carries the administrator-privileges clause; false also
// when osascript was never called.
bool FakeAdministrator::prompted() const {
    const auto calls = tools_.calls("osascript");
    return std::any_of(calls.begin(), calls.end(), [](const std::string& call) {
        return call.find("with administrator privileges") != std::string::npos;
    });
}

} // namespace kelvara::test
