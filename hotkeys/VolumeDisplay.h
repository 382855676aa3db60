#pragma once

namespace tandrel {

// The desktop's own volume indicator. Main thread only; never waits for the desktop.
class VolumeDisplay {
public:
    virtual ~VolumeDisplay() = default;
    // `volume` 0...1.
    virtual void showVolumeHUD(float volume, bool isMuted) = 0;
};

} // namespace tandrel
