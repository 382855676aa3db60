#pragma once

#include "platform/process/ProcessTable.h"
#include "platform/workspace/RunningApplication.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

// Maps an audio process to the application the user knows: helper, renderer and plug-in
// processes count for the application they serve. Stateless; any thread.
class RootApplicationResolver {
public:
    // The parent of `pid`, or 0 when the process table has no record of it.
    static std::int32_t getParentPID(std::int32_t pid, const ProcessTable& processes);

    // Strips helper suffixes (".helper.renderer", ".helper", ".xpc", ...) in one ordered pass,
    // compared without regard to case; the rest keeps its case.
    static std::string normalizeHelperBundleID(std::string_view bundleID);

    // The running application that owns the process, or none. `rawBundleID` is the audio
    // system's identifier of the process (empty when it has none); `runningApps` is the
    // workspace's list, taken once per snapshot.
    static std::optional<RunningApplication> resolveRootApplication(std::int32_t pid, std::string_view rawBundleID,
        const std::vector<RunningApplication>& runningApps, const ProcessTable& processes);
};

} // namespace tandrel
