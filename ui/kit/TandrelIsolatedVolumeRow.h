#pragma once

#include "core/Published.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace tandrel {

class DSPProcessor;
class KitText;
class TandrelBorderlessIconButton;
class TandrelFluidSlider;

// The DSP's volume: a header (badge, "Volume", the readout: "Muted" in red or the percentage),
// and a slider between a decrease and an increase button. The buttons step by 1/16 on the 1/64
// grid, unmuting first and muting at 0, or call `onAdjustVolume` instead when it is given. The
// slider writes the volume through the DSP's setter, unmutes above 0.005 and never mutes. The DSP
// is held weakly; once it is gone the row writes nothing. Main thread only.
class TandrelIsolatedVolumeRow final : public QWidget {
    Q_OBJECT
public:
    static constexpr float kStep = 0.0625f;

    // An owner's mute toggle. The row has no mute control of its own: it does not keep the
    // closure, and this form steps the DSP itself (no `onAdjustVolume`). A type of its own
    // without a default, so that `{}` still picks the step form.
    struct OnToggleMute {
        explicit OnToggleMute(std::function<void()> action) : action(std::move(action)) { }
        std::function<void()> action;
    };

    TandrelIsolatedVolumeRow(std::weak_ptr<DSPProcessor> dsp, std::function<void(float)> onAdjustVolume,
                             QWidget* parent = nullptr);
    TandrelIsolatedVolumeRow(std::weak_ptr<DSPProcessor> dsp, OnToggleMute onToggleMute, QWidget* parent = nullptr);

    void stepVolume(float step);

    KitText* readout() const { return readout_; }
    TandrelFluidSlider* slider() const { return slider_; }
    TandrelBorderlessIconButton* decreaseButton() const { return decrease_; }
    TandrelBorderlessIconButton* increaseButton() const { return increase_; }

private:
    void refreshReadout();

    std::weak_ptr<DSPProcessor> dsp_;
    std::function<void(float)> onAdjustVolume_;
    KitText* readout_;
    TandrelFluidSlider* slider_;
    TandrelBorderlessIconButton* decrease_;
    TandrelBorderlessIconButton* increase_;
    Subscription volumeSubscription_;
    Subscription muteSubscription_;
};

} // namespace tandrel
