/*
 * Pins down how a button's surface, variant, custom tint and glass conditions turn into a look,
 * tints, a shape and touch-target flags. decideTandrelButton is tested as a plain function: enum
 * values and flags go in, a comparable decision comes out, and no widget is created. The smaller
 * functions for the adaptive look, the call to action and the pill background run over one table
 * of glass conditions, whose adaptive column also predicts the capsule flag of the full decision.
 * The size tables come last. The tests share nothing but the constants below, so their order does
 * not matter.
 */
#include "ui/kit/ButtonStyle.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

using Surface = TandrelButtonSurface;
using Variant = TandrelButtonVariant;

// The three flags are set by position: systemHasGlass, reduceTransparency, capturingIntroSnapshot.
// Reordering those fields would still compile but change what these constants mean; kReduced, for
// example, relies on the second being reduceTransparency.
constexpr GlassConditions kNoGlass {};                           // this desktop, and macOS 15
constexpr GlassConditions kGlass { true, false, false };          // macOS 26
constexpr GlassConditions kReduced { true, true, false };         // macOS 26, reduce transparency
constexpr GlassConditions kSnapshot { true, false, true };        // macOS 26, introduction snapshot

TEST(TandrelButtonDecision, SurfacesTimesVariants)
{
    // An empty tint or pillTint is an expectation too: the decision must leave that field unset.
    struct Row {
        Surface surface;
        Variant variant;
        ButtonLook look;
        std::optional<TintRole> tint;
        std::optional<TintRole> pillTint;
    };
    // The pill carries its colour in pillTint and leaves tint empty, while bordered and borderless
    // do the reverse: warning gives orange in pillTint on the pill, but orange in tint on
    // bordered. The rows are a selection of the combinations; bordered with secondary, for one,
    // has none.
    const Row rows[] = {
        // accent: prominent on bordered and adaptive with no tint there; the accent on the pill.
        { Surface::bordered, Variant::accent, ButtonLook::borderedProminent, std::nullopt, std::nullopt },
        { Surface::adaptiveGlass, Variant::accent, ButtonLook::borderedProminent, std::nullopt, std::nullopt },
        { Surface::tintedGlassPill, Variant::accent, ButtonLook::plain, std::nullopt, TintRole::accent },
        { Surface::borderless, Variant::accent, ButtonLook::borderless, std::nullopt, std::nullopt },
        { Surface::bordered, Variant::warning, ButtonLook::bordered, TintRole::orange, std::nullopt },
        { Surface::adaptiveGlass, Variant::success, ButtonLook::bordered, TintRole::green, std::nullopt },
        { Surface::tintedGlassPill, Variant::warning, ButtonLook::plain, std::nullopt, TintRole::orange },
        { Surface::tintedGlassPill, Variant::success, ButtonLook::plain, std::nullopt, TintRole::green },
        { Surface::borderless, Variant::warning, ButtonLook::borderless, TintRole::orange, std::nullopt },
        { Surface::tintedGlassPill, Variant::secondary, ButtonLook::plain, std::nullopt, std::nullopt },
    };
    for (const Row& row : rows) {
        const TandrelButtonDecision decision = decideTandrelButton(row.surface, row.variant, false, kNoGlass);
        SCOPED_TRACE(testing::Message() << "surface " << int(row.surface) << " variant " << int(row.variant));
        EXPECT_EQ(decision.look, row.look);
        EXPECT_EQ(decision.tint, row.tint);
        EXPECT_EQ(decision.pillTint, row.pillTint);
        EXPECT_EQ(decision.insidePill, row.surface == Surface::tintedGlassPill);
        // Holds because this loop passes kNoGlass. Where the adaptive surface gets real glass the
        // flag is false, which the glass table further down checks.
        EXPECT_EQ(decision.capsuleShape, row.surface == Surface::adaptiveGlass);
    }
}

TEST(TandrelButtonDecision, SecondaryAndSubtleAreAlikeAndMinTouchTargetOnlyOnPillAndBorderless)
{
    for (const Surface surface : { Surface::bordered, Surface::adaptiveGlass, Surface::tintedGlassPill, Surface::borderless }) {
        for (const bool custom : { false, true }) {
            for (const GlassConditions& glass : { kNoGlass, kGlass }) {
                EXPECT_EQ(decideTandrelButton(surface, Variant::secondary, custom, glass),
                          decideTandrelButton(surface, Variant::subtle, custom, glass));
            }
        }
        const TandrelButtonDecision decision = decideTandrelButton(surface, Variant::secondary, false, kNoGlass);
        // The pill gets a minimum height but no minimum width, borderless gets both, and bordered
        // and adaptive get neither.
        EXPECT_EQ(decision.minTouchTargetHeight, surface == Surface::tintedGlassPill || surface == Surface::borderless);
        EXPECT_EQ(decision.minTouchTargetWidth, surface == Surface::borderless);
    }
}

TEST(TandrelButtonDecision, CustomTintWinsOnEverySurface)
{
    for (const Variant variant : { Variant::secondary, Variant::accent, Variant::warning, Variant::success }) {
        EXPECT_EQ(decideTandrelButton(Surface::bordered, variant, true, kNoGlass).tint, TintRole::custom);
        EXPECT_EQ(decideTandrelButton(Surface::borderless, variant, true, kNoGlass).tint, TintRole::custom);
        // On the pill the custom tint lands in pillTint, where the variant's own colour would go:
        // warning gives custom here and orange in the first table.
        EXPECT_EQ(decideTandrelButton(Surface::tintedGlassPill, variant, true, kNoGlass).pillTint, TintRole::custom);
    }
}

TEST(TandrelButtonDecision, GlassRowsTakeTheirFallbacksWhereGlassIsUnavailable)
{
    struct Row {
        GlassConditions glass;
        ButtonLook adaptiveStandard;
        ButtonLook adaptiveProminent;
        ButtonLook cta;
        PillBackground untintedPill;
        PillBackground tintedPill;
    };
    const Row rows[] = {
        { kNoGlass, ButtonLook::bordered, ButtonLook::borderedProminent, ButtonLook::borderedProminent,
          PillBackground::material, PillBackground::tintFill },
        { kGlass, ButtonLook::glass, ButtonLook::glassProminent, ButtonLook::glassProminent, PillBackground::glass,
          PillBackground::glass },
        { kReduced, ButtonLook::bordered, ButtonLook::borderedProminent, ButtonLook::borderedProminent,
          PillBackground::material, PillBackground::tintFill },
        // The snapshot turns the adaptive style and the pill flat; the call to action keeps its glass.
        { kSnapshot, ButtonLook::bordered, ButtonLook::borderedProminent, ButtonLook::glassProminent,
          PillBackground::snapshotFlat, PillBackground::tintFill },
        { GlassConditions { false, false, true }, ButtonLook::bordered, ButtonLook::borderedProminent,
          ButtonLook::borderedProminent, PillBackground::snapshotFlat, PillBackground::tintFill },
    };
    for (const Row& row : rows) {
        // Message writes a bool as a word, so the three flags run together in a failure: kSnapshot
        // reads "truefalsetrue".
        SCOPED_TRACE(testing::Message() << row.glass.systemHasGlass << row.glass.reduceTransparency
                                        << row.glass.capturingIntroSnapshot);
        EXPECT_EQ(adaptiveGlassLook(AdaptiveGlassButtonVariant::standard, row.glass), row.adaptiveStandard);
        EXPECT_EQ(adaptiveGlassLook(AdaptiveGlassButtonVariant::prominent, row.glass), row.adaptiveProminent);
        EXPECT_EQ(largeProminentCTALook(true, row.glass), row.cta);
        // With false the look stays borderedProminent under all five conditions, kGlass included,
        // so it needs no column.
        EXPECT_EQ(largeProminentCTALook(false, row.glass), ButtonLook::borderedProminent);
        EXPECT_EQ(pillBackground(false, row.glass), row.untintedPill);
        // The tint makes a difference only where the pill has no glass: under kSnapshot it turns
        // snapshotFlat into tintFill, while under kGlass both pills are glass.
        EXPECT_EQ(pillBackground(true, row.glass), row.tintedPill);
        // Read from the expected column, not from a result. It is false for kGlass alone, so the
        // capsule flag must be set in the other four rows, kReduced and kSnapshot among them.
        const bool fallback = row.adaptiveStandard == ButtonLook::bordered;
        EXPECT_EQ(decideTandrelButton(Surface::adaptiveGlass, Variant::accent, false, row.glass).capsuleShape, fallback);
    }
}

TEST(TandrelControlMetrics, TableAndBorderlessDefaults)
{
    // Exact comparison works for these sizes because whole numbers and halves have exact binary
    // forms; a value such as 14.4 could need a tolerance.
    EXPECT_EQ(controlMetrics(TandrelControlSize::large).pillMinimumHeight, 34);
    EXPECT_EQ(controlMetrics(TandrelControlSize::regular).iconSlot, 14.5);
    EXPECT_EQ(controlMetrics(TandrelControlSize::small).pillVerticalPadding, 3.5);
    EXPECT_EQ(controlMetrics(TandrelControlSize::mini).labelSpacing, 4);
    EXPECT_EQ(controlMetrics(TandrelControlSize::mini).pillLabelSpacing, 5);
    const std::pair<PlatformControlSize, double> defaults[] = { { PlatformControlSize::mini, 10.5 },
        { PlatformControlSize::small, 12 }, { PlatformControlSize::regular, 13.5 },
        { PlatformControlSize::large, 15.5 }, { PlatformControlSize::extraLarge, 18 } };
    for (const auto& [size, iconSize] : defaults)
        EXPECT_EQ(defaultBorderlessIconSize(size), iconSize);
}

} // namespace
} // namespace tandrel
