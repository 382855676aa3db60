/*
 * Turns a button's size, variant and surface into plain values to draw with: metrics, a look, a
 * tint role and a pill background. Nothing here paints or keeps state, so equal arguments give
 * equal answers. decideTandrelButton() settles everything but the pill's background, which is
 * asked for separately through pillBackground(), and hands adaptive glass to adaptiveGlassLook().
 * Glass is chosen only when GlassConditions::allowGlass() agrees; otherwise a bordered look or
 * another pill background takes its place.
 */
#include "ui/kit/ButtonStyle.h"

namespace tandrel {

const TandrelControlMetrics& controlMetrics(TandrelControlSize size)
{
    // The values follow the field order of TandrelControlMetrics, so a field added in the middle
    // shifts every row. Regular, for example, gives a 14.5 slot for an 11.5 icon font, and a pill
    // with a 12.5 font, 12 and 5 padding and a minimum height of 26. Static storage keeps the
    // returned reference valid.
    static constexpr TandrelControlMetrics kLarge { 6.5, 6.5, 16, 13, 13, 16, 7.5, 34 };
    static constexpr TandrelControlMetrics kRegular { 5.5, 5, 14.5, 11.5, 12.5, 12, 5, 26 };
    static constexpr TandrelControlMetrics kSmall { 5.5, 5, 13.5, 10.5, 11.5, 10, 3.5, 22 };
    static constexpr TandrelControlMetrics kMini { 4, 5, 12.5, 9.5, 10.5, 8, 2.5, 18 };
    switch (size) {
    case TandrelControlSize::large:
        return kLarge;
    case TandrelControlSize::regular:
        return kRegular;
    case TandrelControlSize::small:
        return kSmall;
    case TandrelControlSize::mini:
        return kMini;
    }
    return kRegular;
}

PlatformControlSize platformControlSize(TandrelControlSize size)
{
    // Mapped by name, since the two enums run in opposite orders: a cast would turn large (0) into
    // mini (0).
    switch (size) {
    case TandrelControlSize::large:
        return PlatformControlSize::large;
    case TandrelControlSize::regular:
        return PlatformControlSize::regular;
    case TandrelControlSize::small:
        return PlatformControlSize::small;
    case TandrelControlSize::mini:
        return PlatformControlSize::mini;
    }
    return PlatformControlSize::regular;
}

double defaultBorderlessIconSize(PlatformControlSize size)
{
    switch (size) {
    case PlatformControlSize::mini:
        return 10.5;
    case PlatformControlSize::small:
        return 12;
    case PlatformControlSize::regular:
        return 13.5;
    case PlatformControlSize::large:
        return 15.5;
    case PlatformControlSize::extraLarge:
        return 18;
    }
    // Reached only by a value outside the enum; it is not the regular size's 13.5.
    return 15;
}

namespace {

// Bordered and borderless surfaces: the caller's tint, else the warning and success colours;
// secondary, subtle and accent leave the platform's default (the accent colour).
std::optional<TintRole> standardTint(TandrelButtonVariant variant, bool hasCustomTint)
{
    // Tested first, so a warning button with a caller's tint gets custom, not orange.
    if (hasCustomTint)
        return TintRole::custom;
    if (variant == TandrelButtonVariant::warning)
        return TintRole::orange;
    if (variant == TandrelButtonVariant::success)
        return TintRole::green;
    return std::nullopt;
}

// The pill has no default tint of its own: accent asks for the accent colour explicitly.
std::optional<TintRole> pillTintFor(TandrelButtonVariant variant, bool hasCustomTint)
{
    // Without this case accent would fall through to no tint, which for a pill means untinted
    // rather than the accent colour.
    if (!hasCustomTint && variant == TandrelButtonVariant::accent)
        return TintRole::accent;
    return standardTint(variant, hasCustomTint);
}

} // namespace

TandrelButtonDecision decideTandrelButton(TandrelButtonSurface surface, TandrelButtonVariant variant,
                                          bool hasCustomTint, const GlassConditions& glass)
{
    const bool prominent = variant == TandrelButtonVariant::accent;
    TandrelButtonDecision decision;
    switch (surface) {
    case TandrelButtonSurface::bordered:
        decision.look = prominent ? ButtonLook::borderedProminent : ButtonLook::bordered;
        decision.tint = standardTint(variant, hasCustomTint);
        break;
    case TandrelButtonSurface::adaptiveGlass:
        decision.look = adaptiveGlassLook(
            prominent ? AdaptiveGlassButtonVariant::prominent : AdaptiveGlassButtonVariant::standard, glass);
        // Derived from the look just chosen: accent without glass gives borderedProminent in a
        // capsule, while accent with glass gives glassProminent and leaves the flag false.
        decision.capsuleShape = decision.look == ButtonLook::bordered || decision.look == ButtonLook::borderedProminent;
        decision.tint = standardTint(variant, hasCustomTint);
        break;
    case TandrelButtonSurface::tintedGlassPill:
        decision.look = ButtonLook::plain;
        decision.insidePill = true;
        decision.pillTint = pillTintFor(variant, hasCustomTint);
        decision.minTouchTargetHeight = true;
        break;
    case TandrelButtonSurface::borderless:
        decision.look = ButtonLook::borderless;
        decision.tint = standardTint(variant, hasCustomTint);
        decision.minTouchTargetWidth = true;
        decision.minTouchTargetHeight = true;
        break;
    }
    return decision;
}

ButtonLook adaptiveGlassLook(AdaptiveGlassButtonVariant variant, const GlassConditions& glass)
{
    const bool prominent = variant == AdaptiveGlassButtonVariant::prominent;
    if (glass.allowGlass(true))
        return prominent ? ButtonLook::glassProminent : ButtonLook::glass;
    return prominent ? ButtonLook::borderedProminent : ButtonLook::bordered;
}

ButtonLook largeProminentCTALook(bool useGlass, const GlassConditions& glass)
{
    // Passing false leaves the snapshot out of the test, so a snapshot in progress does not take
    // the glass away here.
    return useGlass && glass.allowGlass(false) ? ButtonLook::glassProminent : ButtonLook::borderedProminent;
}

PillBackground pillBackground(bool hasTint, const GlassConditions& glass)
{
    if (glass.allowGlass(true))
        return PillBackground::glass;
    // The tint is tested before the snapshot: a tinted pill keeps its tint fill during a snapshot,
    // and only an untinted one turns flat.
    if (hasTint)
        return PillBackground::tintFill;
    return glass.capturingIntroSnapshot ? PillBackground::snapshotFlat : PillBackground::material;
}

} // namespace tandrel
