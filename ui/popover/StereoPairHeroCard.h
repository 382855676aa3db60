#pragma once

#include "calibration/AcousticCalibrationPhase.h"
#include "ui/popover/PopoverContext.h"
#include "ui/popover/PopoverPaint.h"

namespace tandrel {

class AcousticSyncStrip;
class CapsuleButton;
class HeroOrbButton;
class OptionClickOverlay;
class PopoverText;
class SpeakerColumn;
class StreamDetailsPanel;
class TandrelTintedGlassPillButton;

// The popover's first card: the orb and the stream pill that start and stop the stream, the
// product name with the topology pill, the details toggle and the status line, the two speaker
// columns, the stream details and the calibration strip. Alt-click on the orb or the name replays
// the introduction instead. Changes of the stream state spring over the whole card (colours, the
// pill's tint, tags fading in and out, the status line cross-fading), opening the details springs
// the panel open, and the strip slot springs with the calibration phase and the sync option.
// Main thread only.
class StereoPairHeroCard final : public PopoverCard {
    Q_OBJECT
public:
    explicit StereoPairHeroCard(PopoverContext& context, QWidget* parent = nullptr);

    void render();

    HeroOrbButton* orb() const { return orb_; }
    PopoverText* title() const { return title_; }
    CapsuleButton* topologyPill() const { return topologyPill_; }
    CapsuleButton* detailsToggle() const { return detailsToggle_; }
    PopoverText* statusLine() const { return status_; }
    TandrelTintedGlassPillButton* streamPill() const { return streamPill_; }
    SpeakerColumn* column(StereoChannelSide side) const { return side == StereoChannelSide::left ? left_ : right_; }
    StreamDetailsPanel* detailsPanel() const { return details_; }
    AcousticSyncStrip* pairStrip() const { return pairStrip_; }
    AcousticSyncStrip* singleStrip() const { return singleStrip_; }
    OptionClickOverlay* optionClickOverlay() const { return optionClick_; }

private:
    void toggleStreamingIfAllowed();
    void replayIntro();

    PopoverContext& context_;
    HeroOrbButton* orb_;
    PopoverText* title_;
    CapsuleButton* topologyPill_;
    CapsuleButton* detailsToggle_;
    PopoverText* status_;
    TandrelTintedGlassPillButton* streamPill_;
    SpeakerColumn* left_;
    SpeakerColumn* right_;
    StreamDetailsPanel* details_;
    AcousticSyncStrip* pairStrip_;
    AcousticSyncStrip* singleStrip_;
    OptionClickOverlay* optionClick_;
    KeyedValue<bool> streaming_;
    KeyedValue<bool> detailsOpen_;
    KeyedValue<AcousticCalibrationPhase> phase_;
    KeyedValue<bool> syncOption_;
};

} // namespace tandrel
