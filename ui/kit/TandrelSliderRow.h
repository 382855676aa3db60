#pragma once

#include "ui/kit/TandrelFluidSlider.h"

#include <QColor>
#include <QWidget>

#include <optional>

namespace tandrel {

class KitText;

// A titled slider: a header (the title, with a symbol when given, 13 semibold; an optional
// accessory; the readout, 12 medium, at the trailing edge) over a line of an optional leading
// view, a TandrelFluidSlider (no snapping, no rounding) and an optional trailing view, at least
// 32 high. Spacing 8 between header and line, 3 above and below. The readout is shown as given;
// formatting it is the owner's. Main thread only.
class TandrelSliderRow final : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::optional<QString> systemImage {};
        PlatformControlSize controlSize = PlatformControlSize::regular;
        std::function<void()> doubleClickReset {};
        // Views the row takes over; any may be null.
        QWidget* headerAccessory = nullptr;
        QWidget* leading = nullptr;
        QWidget* trailing = nullptr;
    };

    // `readoutColor` none: the secondary colour.
    TandrelSliderRow(const QString& title, const QString& readoutText, std::optional<QColor> readoutColor,
                     SliderBinding value, TandrelFluidSliderSpring::Range range, Options options,
                     QWidget* parent = nullptr);

    void setReadout(const QString& text, std::optional<QColor> color);
    KitText* readout() const { return readout_; }
    TandrelFluidSlider* slider() const { return slider_; }

private:
    KitText* readout_;
    TandrelFluidSlider* slider_;
};

} // namespace tandrel
