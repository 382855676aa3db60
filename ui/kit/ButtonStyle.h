#pragma once

#include <optional>

namespace tandrel {

// The kit's size, colour role and drawing surface of a control.
enum class TandrelControlSize { large, regular, small, mini };
enum class TandrelButtonVariant { secondary, subtle, accent, warning, success };
enum class TandrelButtonSurface { bordered, adaptiveGlass, tintedGlassPill, borderless };
enum class AdaptiveGlassButtonVariant { standard, prominent };

// The platform's control sizes; TandrelControlSize maps onto the first four by name.
enum class PlatformControlSize { mini, small, regular, large, extraLarge };
PlatformControlSize platformControlSize(TandrelControlSize size);
// TandrelBorderlessIconButton's icon size when the caller gives none.
double defaultBorderlessIconSize(PlatformControlSize size);

// Per-size constants of the button family, in logical pixels.
struct TandrelControlMetrics {
    double labelSpacing;     // TandrelButton's label
    double pillLabelSpacing; // TandrelTintedGlassPillButton's label
    double iconSlot;         // minimum width and height of TandrelButton's icon or spinner
    double iconFontSize;
    double pillFontSize;
    double pillHorizontalPadding;
    double pillVerticalPadding;
    double pillMinimumHeight;
};
const TandrelControlMetrics& controlMetrics(TandrelControlSize size);

// What decides between a glass look and its fallback. Glass needs the system's glass effect
// (never on this desktop: see glassAvailable()), no reduce-transparency setting and, for the
// looks that read it, no introduction snapshot in progress.
struct GlassConditions {
    bool systemHasGlass = false;
    bool reduceTransparency = false;
    bool capturingIntroSnapshot = false;

    bool allowGlass(bool readsSnapshot) const
    {
        return systemHasGlass && !reduceTransparency && !(readsSnapshot && capturingIntroSnapshot);
    }
};

// The button styles the decisions pick from.
enum class ButtonLook { bordered, borderedProminent, glass, glassProminent, borderless, plain };

// A colour by its role; `custom` is the caller's own tint.
enum class TintRole { custom, accent, orange, green };

// How a TandrelButton is drawn.
struct TandrelButtonDecision {
    ButtonLook look = ButtonLook::bordered;
    bool capsuleShape = false;          // the fallback of adaptive glass
    bool insidePill = false;            // the label sits in the tinted pill, which is the look
    std::optional<TintRole> tint;       // none: the platform's default tint
    std::optional<TintRole> pillTint;   // only with insidePill; none: the untinted pill
    bool minTouchTargetWidth = false;   // minTouchTarget widens the button (borderless)
    bool minTouchTargetHeight = false;  // minTouchTarget heightens it (pill, borderless)

    bool operator==(const TandrelButtonDecision&) const = default;
};

TandrelButtonDecision decideTandrelButton(TandrelButtonSurface surface, TandrelButtonVariant variant,
                                          bool hasCustomTint, const GlassConditions& glass);

// The adaptive glass style alone: glass or glass prominent, else bordered (prominent) in a capsule.
ButtonLook adaptiveGlassLook(AdaptiveGlassButtonVariant variant, const GlassConditions& glass);
// The large call-to-action: glass prominent when asked and available (it ignores the snapshot),
// else bordered prominent; both at the large size.
ButtonLook largeProminentCTALook(bool useGlass, const GlassConditions& glass);

// The tinted pill's background.
enum class PillBackground {
    glass,         // the system's glass, tinted when a tint is given
    tintFill,      // the tint at 0.88
    snapshotFlat,  // white at 0.14 (dark) or black at 0.07 (light)
    material,      // the material with a white 0.08 (dark) or black 0.04 (light) veil
};
PillBackground pillBackground(bool hasTint, const GlassConditions& glass);

} // namespace tandrel
