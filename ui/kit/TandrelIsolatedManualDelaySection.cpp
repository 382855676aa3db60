/*
 * Builds the manual delay section, where a slider, an exact field and a reset button act on the
 * same DSP delay. The slider's binding clamps what it reads to the slider's range, while the
 * status text is made from the unclamped delay. Changes come back through the delay subscription
 * to refresh, which updates the text, the reset button and the background together. Nothing here
 * stores the delay itself.
 */
#include "ui/kit/TandrelIsolatedManualDelaySection.h"

#include "capture/DSPProcessor.h"
#include "ui/kit/IsolatedRowParts.h"
#include "ui/kit/IsolatedRowValues.h"
#include "ui/kit/KitFont.h"
#include "ui/kit/KitSymbol.h"
#include "ui/kit/KitText.h"
#include "ui/kit/TandrelButton.h"
#include "ui/kit/TandrelExactOffsetField.h"
#include "ui/kit/TandrelFluidSlider.h"
#include "ui/kit/TandrelSettingsIconBadge.h"
#include "ui/kit/UiEnvironment.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cmath>

namespace tandrel {

namespace {

// In milliseconds; a difference up to this size counts as the same delay and is not written.
constexpr float kSameDelayMs = 0.001f;
constexpr int kExactFieldWidth = 64;

// A DSP that is gone reads as a delay of 0.
float delayOf(const std::weak_ptr<DSPProcessor>& dsp)
{
    const auto processor = dsp.lock();
    return processor ? processor->interSpeakerDelayMs.get() : 0.0f;
}

// Beyond ±400 ms the knob sits at the end of the track.
SliderBinding delayBinding(std::weak_ptr<DSPProcessor> dsp)
{
    return dspSliderBinding(
        dsp, &DSPProcessor::interSpeakerDelayMs,
        [](float delay) {
            const auto range = DSPProcessor::sliderDelayRangeMs;
            // With a range of ±400, a stored delay of 900 reads as 400. A change from 900 to 1200
            // therefore looks unchanged to the slider, and the knob stays put.
            return double(std::max(std::min(delay, range.upper), range.lower));
        },
        [](DSPProcessor& processor, double value) {
            const float delay = float(value);
            // Compares with the DSP's real delay, not the clamped one the slider reads: with 900
            // stored, a write of 400 goes through.
            if (std::abs(processor.interSpeakerDelayMs.get() - delay) > kSameDelayMs)
                processor.interSpeakerDelayMs = delay;
        });
}

// The accent tint is stronger in dark mode, 0.14 against 0.08.
QColor statusFill(bool offset, const UiTraits& traits, const KitPalette& palette)
{
    if (offset)
        return withOpacity(palette.accent, traits.isDark ? 0.14 : 0.08);
    return neutralBoxFill(traits, palette);
}

} // namespace

// Creates the widgets from top to bottom: header, slider line, status line. onResetDelay is
// copied, not moved, because both the slider's double click and the button need it.
TandrelIsolatedManualDelaySection::TandrelIsolatedManualDelaySection(std::weak_ptr<DSPProcessor> dsp,
                                                                     std::function<void()> onResetDelay,
                                                                     QWidget* parent)
    : QWidget(parent), dsp_(std::move(dsp))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 2, 0, 2);
    header->setSpacing(12);
    header->addWidget(new TandrelSettingsIconBadge("timer", std::nullopt, false, this), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2); // 2.5, in whole pixels
    texts->addWidget(new KitText("Manual Delay", kitFont(13, QFont::DemiBold), KitText::Role::primary, false, this));
    texts->addWidget(new KitText("Adjust L/R offset with the slider (±400 ms) or enter an exact value below.",
                                 kitFont(11.5), KitText::Role::secondary, true, this));
    header->addLayout(texts, 1);
    header->addSpacing(8);
    column->addLayout(header);

    const auto range = DSPProcessor::sliderDelayRangeMs;
    // The spring snaps before it rounds, so a target that the snap leaves at 12.4 is written as
    // 12.
    slider_ = new TandrelFluidSlider(delayBinding(dsp_), { range.lower, range.upper },
                                     { .snapTransform = IsolatedRowValues::delaySnap,
                                       .roundEmittedToIntegers = true,
                                       .onDoubleClickReset = onResetDelay },
                                     this);
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 2, 0, 2);
    line->setSpacing(12);
    line->addWidget(framedChannelBadge("L", this));
    line->addWidget(slider_, 1);
    line->addWidget(framedChannelBadge("R", this));
    column->addLayout(line);

    // Starts with an empty fill; the refresh at the end of the constructor supplies the real one.
    statusLine_ = new KitRoundedFill(9, {}, this);
    auto* status = new QHBoxLayout(statusLine_);
    status->setContentsMargins(10, 6, 10, 6);
    status->setSpacing(8);
    status->addWidget(new KitSymbol("waveform.path.ecg", 12.5, SymbolIcon::Weight::regular, KitSymbol::Role::accent, statusLine_));
    status_ = new KitText("", kitFont(11.5, QFont::Medium), KitText::Role::primary, false, statusLine_);
    status->addWidget(status_);
    status->addStretch();
    status->addSpacing(8);
    // The field gets the DSP's custom range rather than the slider's, so the two controls can have
    // different limits.
    const auto custom = DSPProcessor::customDelayRangeMs;
    exactField_ = new TandrelExactOffsetField(dsp_, { custom.lower, custom.upper }, kExactFieldWidth, statusLine_);
    status->addWidget(exactField_);
    reset_ = new TandrelButton("Reset",
                               { .icon = "arrow.counterclockwise", .size = TandrelControlSize::small,
                                 .variant = TandrelButtonVariant::subtle },
                               onResetDelay, statusLine_);
    // Keeps the layout from stretching the button beyond its size hint.
    reset_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    status->addWidget(reset_);
    column->addWidget(statusLine_);

    // Must stay after the widgets: refresh follows status_, reset_ and statusLine_, which hold no
    // valid pointer until they are assigned above.
    if (const auto processor = dsp_.lock())
        delaySubscription_ = processor->interSpeakerDelayMs.subscribe([this](float) { refresh(); });
    refresh();
}

void TandrelIsolatedManualDelaySection::refresh()
{
    const float delay = delayOf(dsp_);
    const bool offset = IsolatedRowValues::isDelayOffset(delay);
    status_->setText(QString::fromStdString(IsolatedRowValues::delayStatus(delay)));
    // A hidden button takes no room in the layout, so the exact field moves to the right edge at
    // zero delay.
    reset_->setVisible(offset);
    // Captures offset by value, because the fill function is kept after this call returns. The
    // colour is worked out from the traits and palette it is given, so it can follow a theme
    // change.
    statusLine_->setFill([offset](const UiTraits& traits, const KitPalette& palette) {
        return statusFill(offset, traits, palette);
    });
}

} // namespace tandrel
