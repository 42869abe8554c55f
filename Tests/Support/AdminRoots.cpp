/*
 * Installs test options on the process-wide privileged session, with the folder as an extra
 * allowed root and optionally the home, until the destructor ends the session and puts back
 * default options.
 */
#include "Support/AdminRoots.hpp"

#include "VoradezEdad/Core/PrivilegedSession.hpp"

namespace vz::test {

AdminRoots::AdminRoots(const std::string& home, const std::string& folder) {
    PrivilegedSession::Options options;
    options.home = home;
    // The root always ends in a slash, so "/tmp/x" is stored as "/tmp/x/" and "/tmp/x/" is kept as
    // it is.
    options.extraAllowedRoots = {folder.ends_with('/') ? folder : folder + "/"};
    PrivilegedSession::shared().setOptionsForTesting(options);
}

AdminRoots::AdminRoots(const std::string& folder) {
    PrivilegedSession::Options options;
    options.extraAllowedRoots = {folder.ends_with('/') ? folder : folder + "/"};
    PrivilegedSession::shared().setOptionsForTesting(options);
}

AdminRoots::~AdminRoots() {
    // The session ends before its options reset, so nothing started under these roots outlives
    // them.
    PrivilegedSession::shared().end();
    PrivilegedSession::shared().setOptionsForTesting({});
}

} // namespace vz::test
