/*
 * Turns the audit log's entries into plain Logged records that tests compare with == and print
 * through operator<<.
 */
#include "Support/AuditTrail.hpp"

#include "VoradezEdad/Removal/AuditLog.hpp"

namespace vz::test {

std::ostream& operator<<(std::ostream& out, const Logged& l) {
    return out << l.action << " " << l.target << " " << l.success << " " << l.message.value_or("-");
}

std::vector<Logged> logged(const Paths& paths) {
    std::vector<Logged> out;
    auto entries = AuditLog(paths).recent(100000);
    // Walking the result backwards gives the oldest-first order that logged() returns.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        out.push_back({it->action, it->target, it->success, it->message});
    }
    return out;
}

} // namespace vz::test
