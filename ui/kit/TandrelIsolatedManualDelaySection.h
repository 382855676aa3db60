#pragma once

#include "core/Published.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace tandrel {

class DSPProcessor;
class KitRoundedFill;
class KitText;
class TandrelButton;
class TandrelExactOffsetField;
class TandrelFluidSlider;

// The DSP's inter-speaker delay: a header ("Manual Delay" and how to use it), a ±400 ms slider
// between the channel badges that sets whole milliseconds (0 within ±2.5) and resets on a double
// click, and a status line (which channel waits, the exact field for ±2500 ms, "Reset" when
// off 0) on a neutral or, when a channel waits, accent background. A delay beyond ±400 ms puts
// the knob at the end while the field and the status show the real value. The DSP is held
// weakly. Main thread only.
class TandrelIsolatedManualDelaySection final : public QWidget {
    Q_OBJECT
public:
    TandrelIsolatedManualDelaySection(std::weak_ptr<DSPProcessor> dsp, std::function<void()> onResetDelay,
                                      QWidget* parent = nullptr);

    TandrelFluidSlider* slider() const { return slider_; }
    TandrelExactOffsetField* exactField() const { return exactField_; }
    KitText* status() const { return status_; }
    TandrelButton* resetButton() const { return reset_; }
    KitRoundedFill* statusLine() const { return statusLine_; }

private:
    void refresh();

    std::weak_ptr<DSPProcessor> dsp_;
    TandrelFluidSlider* slider_;
    KitRoundedFill* statusLine_;
    KitText* status_;
    TandrelExactOffsetField* exactField_;
    TandrelButton* reset_;
    Subscription delaySubscription_;
};

} // namespace tandrel
