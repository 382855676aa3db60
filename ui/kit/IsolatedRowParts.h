#pragma once

#include "core/Published.h"
#include "ui/kit/TandrelFluidSlider.h"

#include <QWidget>

#include <functional>
#include <memory>

class QHBoxLayout;

namespace tandrel {

class DSPProcessor;
struct KitPalette;
struct UiTraits;

// A rounded rectangle (continuous corners of `radius`) filled with a colour the window's scheme
// decides at each paint, behind the widget's layout: the status line and the latency total.
// Main thread only.
class KitRoundedFill final : public QWidget {
    Q_OBJECT
public:
    using Fill = std::function<QColor(const UiTraits&, const KitPalette&)>;

    KitRoundedFill(qreal radius, Fill fill, QWidget* parent = nullptr);
    void setFill(Fill fill);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal radius_;
    Fill fill_;
};

// The primary colour at 0.05 (dark) or 0.035 (light): the neutral fill of those boxes.
QColor neutralBoxFill(const UiTraits& traits, const KitPalette& palette);

// The header line the DSP-bound rows open with: the icon badge, the title (13 semibold) and a
// spacer; the caller adds the trailing items. Spacing 12, at least 30 high.
QHBoxLayout* isolatedRowHeader(QWidget* owner, const QString& systemName, const QString& title);
// A slider bound to one of the DSP's published settings, the DSP held weakly (a DSP that is gone
// reads 0 and takes no writes): `read` turns the setting into the slider's value, `write` stores
// the slider's value through the setting's setter when it differs enough.
SliderBinding dspSliderBinding(std::weak_ptr<DSPProcessor> dsp, Published<float> DSPProcessor::*setting,
                               std::function<double(float)> read,
                               std::function<void(DSPProcessor&, double)> write);
// A channel badge (18) centred in a 30 × 30 frame, as the slider lines put them at both ends.
QWidget* framedChannelBadge(const QString& letter, QWidget* parent);

} // namespace tandrel
