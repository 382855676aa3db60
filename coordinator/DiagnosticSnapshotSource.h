#pragma once

#include "core/Result.h"

#include <string>

namespace tandrel {

class StereoCoordinator;

// The diagnostic snapshot of the whole system. Main thread only.
class DiagnosticSnapshotSource {
public:
    virtual ~DiagnosticSnapshotSource() = default;
    // Pretty-printed JSON with sorted keys, or why it could not be made.
    virtual Result<std::string> makeSnapshotJSON(const StereoCoordinator& coordinator) const = 0;
};

} // namespace tandrel
