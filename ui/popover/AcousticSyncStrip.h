#pragma once

#include "calibration/AcousticCalibrationPhase.h"
#include "ui/popover/PopoverContext.h"
#include "ui/popover/model/SyncStripModel.h"

#include <QWidget>

namespace tandrel {

class CapsuleButton;
class PopoverGlyph;
class PopoverSpinner;
class PopoverText;
class TandrelTouchIconButton;

// The "L" and "R" dots of a pair calibration's progress row; the side being recorded is lit.
class SideDots final : public QWidget {
public:
    explicit SideDots(QWidget* parent = nullptr);
    void setLitSide(std::optional<StereoChannelSide> side);
    std::optional<StereoChannelSide> litSide() const { return lit_; }
    QSize sizeHint() const override { return {33, 15}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<StereoChannelSide> lit_;
};

// The one-line calibration strip at the foot of the hero card: progress with a cancel button,
// a failure with its recovery and dismiss buttons, or at rest the pair's sync state with "Sync"
// (pair variant) or the single speaker's latency with "Measure" (single variant). The only place
// of the popover that starts, cancels, retries or dismisses a run. Main thread only.
class AcousticSyncStrip final : public QWidget {
    Q_OBJECT
public:
    enum class Variant { pair, single };

    AcousticSyncStrip(PopoverContext& context, Variant variant, QWidget* parent = nullptr);

    // `motion` cross-fades the row's text, in its font and colour, from what it showed.
    void render(const std::optional<MotionCurve>& motion);

    Variant variant() const { return variant_; }
    StripRowState rowState() const { return rowState_; }
    PopoverText* text() const { return text_; }
    CapsuleButton* badge() const { return badge_; }
    CapsuleButton* actionButton() const { return action_; }
    TandrelTouchIconButton* cancelButton() const { return cancel_; }
    TandrelTouchIconButton* dismissButton() const { return dismiss_; }
    SideDots* sideDots() const { return dots_; }
    PopoverGlyph* leadingSymbol() const { return symbol_; }
    PopoverSpinner* spinner() const { return spinner_; }
    const StripContainerLook& containerLook() const { return look_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void renderProgress(const AcousticCalibrationPhase& phase, const std::optional<MotionCurve>& motion);
    void renderFailure(const AcousticCalibrationPhase::Failed& failure, const std::optional<MotionCurve>& motion);
    void renderPairResting(const AcousticCalibrationPhase& phase, const std::optional<MotionCurve>& motion,
                           const std::optional<MotionCurve>& hoverMotion);
    void renderSingleResting(const std::optional<MotionCurve>& motion, const std::optional<MotionCurve>& hoverMotion);
    void startVariantFlow();
    void setContainer(StripContainer container);

    PopoverContext& context_;
    Variant variant_;
    StripRowState rowState_ = StripRowState::resting;
    StripContainer container_ = StripContainer::plain;
    StripContainerLook look_;
    bool actionIsRecovery_ = false;
    bool recoveryOpensSettings_ = false;

    PopoverSpinner* spinner_;
    PopoverGlyph* symbol_;
    PopoverText* text_;
    CapsuleButton* badge_;
    SideDots* dots_;
    CapsuleButton* action_;
    KeyedValue<bool> hovering_; // the action button's capsule eases out when it changes
    TandrelTouchIconButton* cancel_;
    TandrelTouchIconButton* dismiss_;
};

} // namespace tandrel
