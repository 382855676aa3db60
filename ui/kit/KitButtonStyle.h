#pragma once

#include "ui/kit/ButtonStyle.h"

#include <QColor>
#include <QSizeF>

class QPainter;
class QPushButton;
class QRectF;

namespace tandrel {

struct KitPalette;
struct UiTraits;

// The button styles the kit's modifiers give a button: bordered (prominent) at a control size,
// adaptive glass (glass, else bordered in a capsule) and the large call-to-action (glass
// prominent, else bordered prominent; large). A value: the look is picked from the window's
// traits when painting, so a change of reduce transparency or of the snapshot flag switches it
// at once. TandrelButton draws its bordered and adaptive surfaces through it; applyTo() gives any
// QPushButton the same look. Main thread only.
class KitButtonStyle {
public:
    static KitButtonStyle bordered(bool prominent = false, TandrelControlSize size = TandrelControlSize::regular);
    static KitButtonStyle adaptiveGlass(AdaptiveGlassButtonVariant variant = AdaptiveGlassButtonVariant::standard,
                                        TandrelControlSize size = TandrelControlSize::regular);
    static KitButtonStyle largeProminentCTA(bool useGlass = true);

    ButtonLook look(const GlassConditions& glass) const;
    // Prominent looks fill the bezel with the tint and put the label on it.
    bool filled(const GlassConditions& glass) const;
    // Bordered looks of the adaptive glass style take a capsule border shape.
    bool capsule(const GlassConditions& glass) const;
    TandrelControlSize size() const { return size_; }

    // The button around a label of `content` size.
    QSizeF buttonSize(const QSizeF& content, const GlassConditions& glass) const;
    // The bezel, centred vertically in `rect`; an invalid tint is the platform's default.
    void paint(QPainter& painter, const QRectF& rect, const QColor& tint, const UiTraits& traits,
               const KitPalette& palette) const;
    // The label's colour on that bezel.
    QColor foreground(const QColor& tint, const UiTraits& traits, const KitPalette& palette) const;

    // Puts the style on `button` (a QProxyStyle the button owns); `tint` as the modifier's tint.
    void applyTo(QPushButton* button, const QColor& tint = QColor()) const;

    bool operator==(const KitButtonStyle&) const = default;

private:
    enum class Kind { bordered, adaptiveGlass, largeProminentCTA };
    KitButtonStyle(Kind kind, bool prominentOrGlass, TandrelControlSize size)
        : kind_(kind), flag_(prominentOrGlass), size_(size)
    {
    }

    Kind kind_;
    bool flag_; // bordered/adaptive: prominent; call-to-action: useGlass
    TandrelControlSize size_;
};

GlassConditions glassConditions(const UiTraits& traits);

} // namespace tandrel
