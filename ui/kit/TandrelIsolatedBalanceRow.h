#pragma once

#include "core/Published.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace tandrel {

class DSPProcessor;
class KitText;
class TandrelButton;
class TandrelFluidSlider;

// The DSP's balance: a header (badge, "Balance", a "Center" button from 0.02 off centre, the
// readout) and a slider between the channel badges that snaps to the centre within 0.04 and
// whose double click runs `onResetCenter`. Writes through the DSP's setter; the DSP is held
// weakly. Main thread only.
class TandrelIsolatedBalanceRow final : public QWidget {
    Q_OBJECT
public:
    TandrelIsolatedBalanceRow(std::weak_ptr<DSPProcessor> dsp, std::function<void()> onResetCenter,
                              QWidget* parent = nullptr);

    KitText* readout() const { return readout_; }
    TandrelButton* centerButton() const { return center_; }
    TandrelFluidSlider* slider() const { return slider_; }

private:
    void refresh();

    std::weak_ptr<DSPProcessor> dsp_;
    KitText* readout_;
    TandrelButton* center_;
    TandrelFluidSlider* slider_;
    Subscription balanceSubscription_;
};

} // namespace tandrel
