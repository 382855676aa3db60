#pragma once

#include "core/LatencyBreakdown.h"
#include "core/Published.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QHBoxLayout;

namespace tandrel {

class DSPProcessor;
class KitText;
class TandrelBorderlessIconButton;

// The end-to-end latency for the DSP's current delay: "Audio" over the total in whole
// milliseconds with a copy button (a checkmark in green while `copiedFeedback`), on a neutral
// box, then a line breaking the total down (capture, each assigned side, the sync delay). The
// owner computes the report (`reportForDelay`), copies (`onCopyMilliseconds` gets the integer
// text alone) and keeps the copied state. Recomputed on every change of the DSP's delay; the DSP
// is held weakly. Main thread only.
class TandrelIsolatedLatencyReadoutCard final : public QWidget {
    Q_OBJECT
public:
    TandrelIsolatedLatencyReadoutCard(std::weak_ptr<DSPProcessor> dsp, bool copiedFeedback,
                                      std::function<LatencyBreakdown(float)> reportForDelay,
                                      std::function<void(const QString&)> onCopyMilliseconds,
                                      QWidget* parent = nullptr);

    void setCopiedFeedback(bool copiedFeedback);
    // Asks for the report again (the owner's speakers or measurements changed).
    void refresh();

    KitText* total() const { return total_; }
    TandrelBorderlessIconButton* copyButton() const { return copy_; }
    QStringList breakdownTexts() const;

private:
    void refreshCopyButton();

    std::weak_ptr<DSPProcessor> dsp_;
    bool copiedFeedback_;
    std::function<LatencyBreakdown(float)> reportForDelay_;
    std::function<void(const QString&)> onCopyMilliseconds_;
    QString milliseconds_;
    KitText* total_;
    TandrelBorderlessIconButton* copy_;
    QHBoxLayout* breakdown_;
    std::vector<KitText*> breakdownItems_;
    Subscription delaySubscription_;
};

} // namespace tandrel
