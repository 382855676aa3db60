#pragma once

#include "platform/workspace/RunningApplication.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tandrel {

// One application as the source lists show it, with all of its audio processes grouped under it.
struct AudioRoutableApp {
    std::string id; // root bundle identifier; the record's identity in lists
    std::string displayName;
    std::optional<ApplicationIcon> icon;
    std::vector<std::uint32_t> processObjectIDs;
    std::vector<std::int32_t> pids;
    bool isPlayingOutputNow = false;
    bool isProcessRunning = false;

    // The icon plays no part: a refresh that only reloads icons publishes no change.
    bool operator==(const AudioRoutableApp& other) const
    {
        return id == other.id && displayName == other.displayName && processObjectIDs == other.processObjectIDs
            && pids == other.pids && isPlayingOutputNow == other.isPlayingOutputNow
            && isProcessRunning == other.isProcessRunning;
    }
};

} // namespace tandrel
