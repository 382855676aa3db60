#pragma once

#include "platform/clock/WallClock.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tandrel {

// What the diagnostic snapshot knows of the host and the process. Main thread only.
class DiagnosticHostInfo {
public:
    virtual ~DiagnosticHostInfo() = default;
    virtual WallTime now() const = 0;
    // The system's name and version and the kernel release, as one line.
    virtual std::string osVersion() const = 0;
    // None when the program runs without a desktop identity.
    virtual std::optional<std::string> bundleIdentifier() const = 0;
    virtual std::string bundlePath() const = 0;
    virtual std::int32_t processID() const = 0;
};

// The running system's: os-release's PRETTY_NAME and uname's release, /proc/self/exe, getpid().
class SystemDiagnosticHostInfo final : public DiagnosticHostInfo {
public:
    explicit SystemDiagnosticHostInfo(std::shared_ptr<WallClock> clock = systemWallClock(),
                                      std::string osReleasePath = "/etc/os-release");

    WallTime now() const override { return clock_->now(); }
    std::string osVersion() const override;
    std::optional<std::string> bundleIdentifier() const override { return std::nullopt; }
    std::string bundlePath() const override;
    std::int32_t processID() const override;

private:
    std::shared_ptr<WallClock> clock_;
    std::string osReleasePath_;
};

} // namespace tandrel
