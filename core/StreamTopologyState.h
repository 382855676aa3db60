#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tandrel {

// How the current stream is laid out over the two speakers. A plain value, safe to pass between
// threads. Roles are the transmitter's texts "LEFT" and "RIGHT", compared as plain strings.
// Equal when the case is the same and every associated string is equal; no ordering.
class StreamTopologyState {
public:
    // Both sides play.
    struct Stereo {
        std::string leftName;
        std::string rightName;
        bool operator==(const Stereo&) const = default;
    };
    // Only one side plays.
    struct MonoFallback {
        std::string activeRole;
        std::string activeName;
        std::string missingRole;
        bool operator==(const MonoFallback&) const = default;
    };
    // Another sender took `speakerName` over; the stream stopped and waits without reconnecting.
    struct StandbyExternalTakeover {
        std::string speakerName;
        std::string detail;
        bool operator==(const StandbyExternalTakeover&) const = default;
    };
    // No stream.
    struct Disconnected {
        bool operator==(const Disconnected&) const = default;
    };

    using Case = std::variant<Stereo, MonoFallback, StandbyExternalTakeover, Disconnected>;

    StreamTopologyState() = default; // disconnected

    static StreamTopologyState stereo(std::string leftName, std::string rightName)
    {
        return StreamTopologyState(Stereo{std::move(leftName), std::move(rightName)});
    }
    static StreamTopologyState monoFallback(std::string activeRole, std::string activeName, std::string missingRole)
    {
        return StreamTopologyState(MonoFallback{std::move(activeRole), std::move(activeName), std::move(missingRole)});
    }
    static StreamTopologyState standbyExternalTakeover(std::string speakerName, std::string detail)
    {
        return StreamTopologyState(StandbyExternalTakeover{std::move(speakerName), std::move(detail)});
    }
    static StreamTopologyState disconnected() { return StreamTopologyState(); }

    // The associated values when the state is of case C, else null.
    template <class C>
    const C* as() const
    {
        return std::get_if<C>(&case_);
    }
    // For std::visit.
    const Case& value() const { return case_; }

    bool operator==(const StreamTopologyState&) const = default;

private:
    explicit StreamTopologyState(Case value) : case_(std::move(value)) {}

    Case case_{Disconnected{}};
};

// One side of the pair, as assignments and meters name it.
enum class StereoChannelSide { left, right };

inline constexpr StereoChannelSide kAllStereoChannelSides[] = {StereoChannelSide::left, StereoChannelSide::right};

// "Left" or "Right".
constexpr std::string_view rawValue(StereoChannelSide side)
{
    return side == StereoChannelSide::left ? "Left" : "Right";
}

// Exactly "Left" or "Right"; any other text, other letter cases included, has no side.
constexpr std::optional<StereoChannelSide> stereoChannelSideFromRawValue(std::string_view raw)
{
    if (raw == "Left")
        return StereoChannelSide::left;
    if (raw == "Right")
        return StereoChannelSide::right;
    return std::nullopt;
}

} // namespace tandrel
