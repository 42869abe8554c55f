#pragma once

// Fixtures the automation tests share: what a rule's user-caches scan finds.

#include "Support/TestHome.hpp"

#include <chrono>
#include <string>

namespace kelvara::test {

// A month-old cache folder with one 80 kB file, which the user-caches scan offers as a safe item.
inline std::string oldCache(vz::test::TestHome& home, const std::string& name) {
    using namespace std::chrono_literals;
    const std::string file = home.file("Library/Caches/" + name + "/cache.db", 80'000);
    vz::test::TestHome::setAge(file, 30 * 24h);
    const std::string folder = home.path("Library/Caches/" + name);
    vz::test::TestHome::setAge(folder, 30 * 24h);
    return folder;
}

} // namespace kelvara::test
