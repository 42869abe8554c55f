#pragma once

#include "VoradezEdad/Core/Models.hpp"
#include "VoradezEdad/Core/SafetyPolicy.hpp"
#include "VoradezEdad/Core/Shell.hpp"

#include <functional>
#include <string>
#include <vector>

namespace vz {

// The items that need administrator rights, removed together with one elevation: each is judged again
// (a blocked one is set aside and never reaches the runner), the rest go to the administrator runner in
// one call, then each is looked at on disk, because what is left there counts, whatever the runner said
// (in the folder root walked to for it: AdminRunner::removeAndLook).
// The cleaner and the uninstall service both remove their protected items this way; tests stand in for
// the elevation through the privileged session's options.
struct AdminBatch {
    struct Blocked {
        const ScanItem* item = nullptr;
        std::string written; // the path as the item names it
        std::string reason;
    };
    struct Removal {
        const ScanItem* item = nullptr;
        std::string target; // the object the policy judged, the only one removed
        bool gone = false;
        bool alreadyGone = false; // gone, but not there before the removal: nothing of it was removed
    };
    std::vector<Blocked> blocked;  // in the items' order
    std::vector<Removal> removals; // in the items' order
    Shell::Result result;          // the runner's answer, for the reason a removal failed

    using Judge = std::function<SafetyPolicy::Judgement(const std::string& path)>;
    // Items without a path are left out. The items must outlive the answer.
    static AdminBatch remove(const std::vector<ScanItem>& items, const Judge& judge);
};

} // namespace vz
