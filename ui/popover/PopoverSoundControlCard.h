#pragma once

#include "core/Published.h"
#include "ui/popover/PopoverPaint.h"
#include "ui/popover/TopEdgeSection.h"

#include <QAbstractButton>

#include <functional>
#include <memory>
#include <vector>

namespace tandrel {

class DSPProcessor;
class PopoverText;
class StereoCoordinator;
class TandrelButton;
class TandrelFluidSlider;

// A volume step button: the symbol in a 20 × 26 frame. The card passes it the clicks that land
// up to 4 px outside the frame.
class VolumeStepButton final : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(QString symbolName READ symbolName)
public:
    static constexpr int kFrameWidth = 20;
    static constexpr int kFrameHeight = 26;
    static constexpr int kReach = 4;

    VolumeStepButton(QString symbolName, Qt::Alignment alignment, QWidget* parent = nullptr);
    QString symbolName() const { return symbolName_; }
    // Where the button takes clicks, in its parent's coordinates.
    QRect reach() const { return geometry().adjusted(-kReach, -kReach, kReach, kReach); }
    QSize sizeHint() const override { return {kFrameWidth, kFrameHeight}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbolName_;
    Qt::Alignment alignment_;
};

// The popover's volume and balance card: the volume readout, the step buttons around the volume
// slider, and while the setting asks for it the balance with its readout, "Center" and slider.
// The sliders write the DSP's settings; the buttons go through the coordinator. Redraws on the
// DSP's own changes. Main thread only.
class PopoverSoundControlCard final : public PopoverCard {
    Q_OBJECT
public:
    PopoverSoundControlCard(std::shared_ptr<DSPProcessor> dsp, StereoCoordinator& coordinator, QWidget* parent = nullptr);
    ~PopoverSoundControlCard() override;

    void setShowBalanceInPopover(bool show);

    PopoverText* volumeReadout() const { return volumeReadout_; }
    PopoverText* balanceReadout() const { return balanceReadout_; }
    VolumeStepButton* decreaseButton() const { return decrease_; }
    VolumeStepButton* increaseButton() const { return increase_; }
    TandrelFluidSlider* volumeSlider() const { return volumeSlider_; }
    TandrelFluidSlider* balanceSlider() const { return balanceSlider_; }
    TandrelButton* centerButton() const { return center_; }
    TopEdgeSection* balanceSection() const { return balanceSection_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void refresh();
    VolumeStepButton* stepButtonReaching(QPoint position) const;

    std::shared_ptr<DSPProcessor> dsp_;
    StereoCoordinator& coordinator_;
    PopoverText* volumeReadout_;
    VolumeStepButton* decrease_;
    TandrelFluidSlider* volumeSlider_;
    VolumeStepButton* increase_;
    TopEdgeSection* balanceSection_;
    TandrelButton* center_;
    PopoverText* balanceReadout_;
    TandrelFluidSlider* balanceSlider_;
    VolumeStepButton* pressedReach_ = nullptr; // a press beside a step button, until its release
    std::vector<Subscription> subscriptions_;
};

} // namespace tandrel
