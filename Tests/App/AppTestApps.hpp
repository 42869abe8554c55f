#pragma once

// The applications of the apps tests: Foo (XML Info.plist) and Bar (binary one) in the home's Applications
// folder, a bundle of the system's own in the machine's folder, and Foo's leftovers in the Library; on
// request two look-alike applications of one vendor; and the administrator runner over a fake prompt.

#include "Support/TestHome.hpp"

#include "Support/FakeTools.hpp"

#include <string>

namespace kelvara::test {

class AppsFixture {
public:
    explicit AppsFixture(vz::test::TestHome& home);
    // Gives the inventory its real folders back and lets the uninstall service sleep again.
    ~AppsFixture();
    AppsFixture(const AppsFixture&) = delete;
    AppsFixture& operator=(const AppsFixture&) = delete;

    std::string foo;        // ~/Applications/Foo.app, 5000 bytes, "com.acme.Foo", version 2.1
    std::string bar;        // ~/Applications/Bar.app, 1000 bytes, "org.bar.Bar"
    std::string apple;      // <machine>/Applications/Safari.app, "com.apple.Safari"
    std::string fooSupport; // ~/Library/Application Support/Foo
    std::string fooPrefs;   // ~/Library/Preferences/com.acme.Foo.plist

    // Widget.app ("com.acme.widget", with its own cache) and WidgetPro.app ("com.acme.widgetpro", with a
    // cache and preferences) in the home's Applications folder.
    struct Widgets {
        std::string widget;
        std::string widgetCache; // ~/Library/Caches/com.acme.widget
        std::string widgetPro;
        std::string widgetProCache; // ~/Library/Caches/com.acme.widgetpro
        std::string widgetProPrefs; // ~/Library/Preferences/com.acme.widgetpro.plist
    };
    Widgets addWidgets();

private:
    vz::test::TestHome& home_;
};

// The administrator runner as the tests have it: the fake prompt runs the root helper as this user, and
// the helper accepts paths in the fixture home. Ends the helper when it goes.
class FakeAdministrator {
public:
    FakeAdministrator(vz::test::TestHome& home, vz::test::FakeTools& tools);
    ~FakeAdministrator();
    FakeAdministrator(const FakeAdministrator&) = delete;
    FakeAdministrator& operator=(const FakeAdministrator&) = delete;

    // Whether the password prompt that starts the helper was shown.
    bool prompted() const;

private:
    vz::test::FakeTools& tools_;
};

} // namespace kelvara::test
