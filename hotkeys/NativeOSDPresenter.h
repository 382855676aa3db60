#pragma once

#include "hotkeys/VolumeDisplay.h"
#include "platform/dispatch/DispatchQueue.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace tandrel {

class FreedesktopNotifications;

// What the volume display shows: an image (3 speaker, 4 muted speaker) and how many of the 64
// segments are filled.
struct VolumeHUDArguments {
    static constexpr std::uint32_t kTotalSegments = 64;
    static constexpr int kSpeakerImage = 3;
    static constexpr int kMutedImage = 4;

    int image = kMutedImage;
    std::uint32_t filledSegments = 0;

    bool operator==(const VolumeHUDArguments&) const = default;

    // Volume 0...1 (clamped; NaN counts as 0), rounded to the nearest segment, halves up.
    static VolumeHUDArguments forVolume(float volume, bool isMuted);
};

// The desktop's volume display through the notification server: a transient notification with
// the "value" hint (0-100) and synchronous "volume", each replacing the one before, gone after
// 1 s. Whether a server answers is asked at the first show; after an absent answer it is asked
// again at the next show a minute or more later (a server that autostarts after Tandrel), and
// until then nothing is shown and nothing is said. Main thread only; never waits for the bus.
class NativeOSDPresenter final : public VolumeDisplay, public std::enable_shared_from_this<NativeOSDPresenter> {
public:
    static constexpr std::int32_t kFadeMs = 1000;
    static constexpr std::chrono::seconds kProbeAgainAfter {60};

    static std::shared_ptr<NativeOSDPresenter> create(std::shared_ptr<FreedesktopNotifications> notifications);

    void showVolumeHUD(float volume, bool isMuted) override;

private:
    enum class Service { unknown, probing, present, absent };

    explicit NativeOSDPresenter(std::shared_ptr<FreedesktopNotifications> notifications);
    void probe(VolumeHUDArguments arguments);
    void send(VolumeHUDArguments arguments);

    std::shared_ptr<FreedesktopNotifications> notifications_;
    Service service_ = Service::unknown;
    DispatchTime absentSince_ {}; // main queue time of the last absent answer
    // The newest show while the probe or a Notify is under way: sent with the id of the one
    // before, so that quick steps replace one bubble instead of stacking several.
    std::optional<VolumeHUDArguments> waiting_;
    bool sending_ = false;
    std::uint32_t lastID_ = 0;
};

} // namespace tandrel
