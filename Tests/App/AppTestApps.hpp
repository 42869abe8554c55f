#pragma once

// The applications of the apps tests: Foo (XML Info.plist) and Bar (binary one) in the home's Applications
// folder, a bundle of the system's own in the machine's folder, and Foo's leftovers in the Library.

#include "Support/TestHome.hpp"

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
};

} // namespace kelvara::test
