/*
 * Builds the volume row: a slider with a step button on either side and a readout above. The
 * slider writes through its binding, the buttons go through stepVolume, and both paths can change
 * the mute state as well as the volume. The readout depends on those two values, so the row
 * subscribes to both and redraws the text on either notice.
 */
#include "ui/kit/TandrelIsolatedVolumeRow.h"

#include "capture/DSPProcessor.h"
#include "ui/kit/IsolatedRowParts.h"
#include "ui/kit/IsolatedRowValues.h"
#include "ui/kit/KitFont.h"
#include "ui/kit/KitText.h"
#include "ui/kit/TandrelBorderlessIconButton.h"
#include "ui/kit/TandrelFluidSlider.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cmath>

namespace tandrel {

namespace {

// A muted DSP stays muted while the slider writes values up to this one.
constexpr float kUnmuteAbove = 0.005f;
constexpr float kSameVolume = 0.0001f;

// Gives both step buttons the same size and tint, whatever their symbol.
TandrelBorderlessIconButton* stepButton(const QString& symbol, const QString& help, std::function<void()> action,
                                        QWidget* parent)
{
    auto* button = new TandrelBorderlessIconButton(
        symbol, { .iconSize = 12, .paletteTint = [](const KitPalette& palette) { return palette.secondary; } },
        std::move(action), parent);
    button->setFixedSize(30, 26);
    button->setToolTip(help);
    return button;
}

SliderBinding volumeBinding(std::weak_ptr<DSPProcessor> dsp)
{
    return dspSliderBinding(dsp, &DSPProcessor::masterVolume, [](float volume) { return double(volume); },
                            [](DSPProcessor& processor, double value) {
                                const float volume = float(value);
                                // The two checks are independent. When muted, a write of 0.3
                                // unmutes even if the stored volume is already 0.3, whereas 0.004
                                // is stored but leaves the mute on.
                                if (processor.isMuted.get() && volume > kUnmuteAbove)
                                    processor.isMuted = false;
                                if (std::abs(processor.masterVolume.get() - volume) > kSameVolume)
                                    processor.masterVolume = volume;
                            });
}

} // namespace

// The binding is made from dsp_ because the dsp argument has been moved from. The step buttons
// call stepVolume with opposite signs of the same step.
TandrelIsolatedVolumeRow::TandrelIsolatedVolumeRow(std::weak_ptr<DSPProcessor> dsp,
                                                   std::function<void(float)> onAdjustVolume, QWidget* parent)
    : QWidget(parent), dsp_(std::move(dsp)), onAdjustVolume_(std::move(onAdjustVolume)),
      readout_(new KitText("", kitFont(12, QFont::DemiBold), KitText::Role::secondary, false, this)),
      slider_(new TandrelFluidSlider(volumeBinding(dsp_), { 0, 1 }, {}, this)),
      decrease_(stepButton("speaker.fill", "Decrease volume", [this] { stepVolume(-kStep); }, this)),
      increase_(stepButton("speaker.wave.3.fill", "Increase volume", [this] { stepVolume(kStep); }, this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 3, 0, 3);
    column->setSpacing(8);
    QHBoxLayout* header = isolatedRowHeader(this, "speaker.wave.2.fill", "Volume");
    header->addWidget(readout_);
    column->addLayout(header);
    auto* controls = new QHBoxLayout;
    controls->setSpacing(12);
    controls->addWidget(decrease_);
    controls->addWidget(slider_, 1);
    controls->addWidget(increase_);
    column->addLayout(controls);

    if (const auto processor = dsp_.lock()) {
        volumeSubscription_ = processor->masterVolume.subscribe([this](float) { refreshReadout(); });
        muteSubscription_ = processor->isMuted.subscribe([this](bool) { refreshReadout(); });
    }
    refreshReadout();
}

// Passes an empty adjust callback, so the step buttons take the path in stepVolume that changes
// the DSP directly.
TandrelIsolatedVolumeRow::TandrelIsolatedVolumeRow(std::weak_ptr<DSPProcessor> dsp, OnToggleMute, QWidget* parent)
    : TandrelIsolatedVolumeRow(std::move(dsp), std::function<void(float)>(), parent)
{
}

void TandrelIsolatedVolumeRow::stepVolume(float step)
{
    // A callback takes over the whole step, including any muting; the code below then does not
    // run.
    if (onAdjustVolume_) {
        onAdjustVolume_(step);
        return;
    }
    const auto processor = dsp_.lock();
    if (!processor)
        return;
    // A step in either direction lifts the mute first. If the new volume is at or below the limit,
    // the last check mutes again, so that check has to come after this one.
    if (processor->isMuted.get())
        processor->isMuted = false;
    // The qualified name picks the helper that computes the new volume, not this method of the
    // same name.
    const float volume = IsolatedRowValues::stepVolume(processor->masterVolume.get(), step);
    processor->masterVolume = volume;
    if (volume <= IsolatedRowValues::kMuteAtOrBelow)
        processor->isMuted = true;
}

// Without a DSP the row shows volume 0 as not muted. The red role marks the muted state, and the
// other role is set explicitly so that the colour returns after unmuting.
void TandrelIsolatedVolumeRow::refreshReadout()
{
    const auto processor = dsp_.lock();
    const bool muted = processor && processor->isMuted.get();
    readout_->setText(QString::fromStdString(
        IsolatedRowValues::volumeReadout(processor ? processor->masterVolume.get() : 0.0f, muted)));
    readout_->setRole(muted ? KitText::Role::red : KitText::Role::secondary);
}

} // namespace tandrel
