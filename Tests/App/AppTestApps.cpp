#include "App/AppTestApps.hpp"

#include "Support/TestBundles.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Removal/UninstallService.hpp"
#include "VoradezEdad/Scanning/AppInventory.hpp"

namespace kelvara::test {

AppsFixture::AppsFixture(vz::test::TestHome& home) {
    using vz::test::PlistFormat;
    foo = vz::test::makeBundle(home.path("Applications/Foo.app"),
                               {{"CFBundleIdentifier", std::string("com.acme.Foo")},
                                {"CFBundleName", std::string("Foo")},
                                {"CFBundleShortVersionString", std::string("2.1")}},
                               PlistFormat::xml);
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
    fooSupport = vz::FS::parentPath(home.file("Library/Application Support/Foo/data", 3000));
    fooPrefs = home.file("Library/Preferences/com.acme.Foo.plist", 2000);
    vz::AppInventory::setFoldersForTesting(
        vz::AppInventory::Folders{machine + "/Applications", {machine + "/System/Applications"}});
    // The quitting stage waits for the app to go; the fixture apps never run.
    vz::UninstallService::setSeamsForTesting({[](double) {}, {}, {}});
}

AppsFixture::~AppsFixture() {
    vz::AppInventory::setFoldersForTesting(std::nullopt);
    vz::UninstallService::setSeamsForTesting({});
}

} // namespace kelvara::test
