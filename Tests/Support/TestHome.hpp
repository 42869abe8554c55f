#pragma once

// A fixture home folder under a fresh temporary folder; removed with everything in it at the end.
// No test ever reads or writes the real home folder.

#include "VoradezEdad/Base/Dates.hpp"
#include "VoradezEdad/Core/Paths.hpp"

#include <chrono>
#include <cstdint>
#include <string>

namespace vz::test {

// The fixed "now" that fixture dates are set relative to.
Date fixedNow();

class TestHome {
public:
    TestHome();
    ~TestHome();
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

    const std::string& root() const { return root_; } // the temporary folder; home is root/home
    const std::string& home() const { return paths_.home; }
    const Paths& paths() const { return paths_; }
    // home + "/" + relative
    std::string path(const std::string& relative) const;

    // Creates parents as needed. Files get `size` bytes of logical length; sparse files keep
    // the allocated size near zero, dense ones write real bytes.
    std::string file(const std::string& relative, std::int64_t size = 0, bool sparse = false);
    std::string fileWithText(const std::string& relative, const std::string& text);
    std::string folder(const std::string& relative);
    std::string symlink(const std::string& relative, const std::string& target);
    // Library/Logs/<name> holding old.log ("old lines of <name>"), both left alone for ten days; gives
    // the folder's path.
    std::string oldLogFolder(const std::string& name);

    // Sets modification and access dates of an item (the link itself for links).
    static void setDates(const std::string& path, Date modified, Date accessed);
    static void setAge(const std::string& path, std::chrono::seconds age); // both dates = now - age

private:
    std::string root_;
    Paths paths_;
};

} // namespace vz::test
