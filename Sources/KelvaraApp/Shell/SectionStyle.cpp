/*
 * Maps each sidebar section to its accent colour; several sections share one, such as pink for
 * smartCare, performance and shredder.
 */
#include "KelvaraApp/Shell/SectionStyle.hpp"

#include "KelvaraApp/Style/Chalk.hpp"

namespace kelvara::Chalk {

QColor color(SidebarItem section) {
    using enum SidebarItem;
    switch (section) {
    case smartCare:
        return pink();
    case systemJunk:
        return sky();
    case developer:
        return apple();
    case personal:
        return lilac();
    case clutter:
        return coral();
    case cloud:
        return mint();
    case security:
        return lemon();
    case performance:
        return pink();
    case maintenance:
        return sand();
    case uninstaller:
        return coral();
    case updater:
        return sky();
    case shredder:
        return pink();
    case insights:
        return mint();
    case schedules:
        return lilac();
    case quarantine:
        return lemon();
    case permissions:
        return apple();
    case legal:
        return dust();
    }
    // Reached only for a value matching no enumerator, such as an integer cast to SidebarItem;
    // that section is drawn in ink.
    return ink();
}

} // namespace kelvara::Chalk
