#include "VoradezEdad/Removal/AdminRunner.hpp"

#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/PrivilegedSession.hpp"

namespace vz::AdminRunner {

Shell::Result remove(const std::vector<std::string>& paths) {
    if (paths.empty()) {
        return {0, "", ""};
    }
    PrivilegedSession& session = PrivilegedSession::shared();
    for (const std::string& path : paths) {
        if (Text::startsWith(path, "/Library/LaunchDaemons/") && Text::endsWith(path, ".plist")) {
            // Whether the daemon stopped does not matter: its file goes either way. A cancelled prompt,
            // though, answers for the whole batch.
            const Shell::Result result = session.run(PrivilegedSession::Operation::bootout(path));
            if (PrivilegedSession::isCancelled(result)) {
                return result;
            }
        }
    }
    return session.run(PrivilegedSession::Operation::remove(paths));
}

} // namespace vz::AdminRunner
