/*
 * Renders the settings window offscreen through a shared fixture and compares single pixels with
 * colours computed from the window's own palette and traits. Translucent paint is predicted by
 * blending it over what lies beneath, then matched within a small tolerance. In the pixel tests
 * the scheme and tab are set before the image is taken, since the image is a snapshot. A further
 * test lays out speaker rows with awkward names and bounds their height.
 */
#include "tests/ui/settings/SettingsFixture.h"

#include "ui/kit/KitPalette.h"
#include "ui/kit/UiEnvironment.h"
#include "ui/settings/PermissionsTab.h"
#include "ui/settings/SettingsCapsule.h"
#include "ui/settings/SettingsCard.h"
#include "ui/settings/SettingsSidebar.h"
#include "ui/settings/SpeakerRowItem.h"

#include <QPainter>

#include <cmath>

namespace tandrel::testing {
namespace {

// Source-over blending onto an opaque backdrop, giving an opaque result. At alpha 0.14, a channel
// of 0 over 255 becomes 255 * 0.86, about 219. With alpha 1 the backdrop drops out, so opaque
// colours pass through too.
QColor over(const QColor& color, const QColor& under)
{
    const double a = color.alphaF();
    return QColor::fromRgbF(float(color.redF() * a + under.redF() * (1 - a)),
                            float(color.greenF() * a + under.greenF() * (1 - a)),
                            float(color.blueF() * a + under.blueF() * (1 - a)));
}

::testing::AssertionResult near(const QColor& actual, const QColor& expected, int tolerance = 3)
{
    // The largest single channel difference decides, so errors in separate channels don't add up.
    // Alpha is not compared.
    const int worst = std::max({std::abs(actual.red() - expected.red()), std::abs(actual.green() - expected.green()),
                                std::abs(actual.blue() - expected.blue())});
    if (worst <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.name().toStdString() << " is not " << expected.name().toStdString();
}

// The window's pixels where a widget sits.
QColor pixelAt(const QImage& image, QWidget& window, QWidget& widget, QPoint local)
{
    // The mapped point indexes the image directly, so the image must start at the window's origin
    // and hold one pixel per logical unit.
    return image.pixelColor(widget.mapTo(&window, local));
}

TEST(SettingsRender, SelectionCardsAndCapsulesHaveTheirColoursInBothSchemes)
{
    for (bool dark : {false, true}) {
        SettingsFixture fixture;
        fixture.show();
        fixture.setDark(dark);
        fixture.view().selectTab(SettingsTab::permissions);
        const auto image = fixture.render(dark ? "settings-pixels-dark" : "settings-pixels-light");
        const auto palette = UiEnvironment::paletteOf(&fixture.view());
        const auto traits = UiEnvironment::traitsOf(&fixture.view());
        // A failed ASSERT returns from the whole test, so a failure in the light pass also skips
        // the dark one.
        ASSERT_EQ(traits.isDark, dark);

        auto* selected = fixture.view().sidebar()->row(SettingsTab::permissions);
        EXPECT_TRUE(near(pixelAt(image, fixture.window(), *selected, QPoint(4, selected->height() / 2)), palette.accent));

        auto* tab = qobject_cast<PermissionsTab*>(fixture.view().tabContent(SettingsTab::permissions));
        auto* card = tab->findChild<SettingsSectionCard*>();
        ASSERT_NE(card, nullptr);
        auto* body = card->body();
        // The expected capsule colour below builds on this one, so the layers are blended from the
        // back forwards: window, card, capsule.
        const QColor cardColour = over(SettingsSectionCard::fillColor(traits), palette.windowBackground);
        EXPECT_TRUE(near(pixelAt(image, fixture.window(), *body, QPoint(body->width() / 2, 4)), cardColour));
        // The corner lies outside the rounded body.
        EXPECT_TRUE(near(pixelAt(image, fixture.window(), *body, QPoint(0, 0)), palette.windowBackground));

        // A granted capsule: green at 0.14 over the card.
        const auto granted = std::find_if(tab->rows().begin(), tab->rows().end(), [](auto* row) {
            return row->status()->tone() == SettingsCapsule::Tone::green;
        });
        // Needs at least one green row on the tab; without this check the next line would
        // dereference the end iterator.
        ASSERT_NE(granted, tab->rows().end());
        auto* capsule = (*granted)->status();
        EXPECT_TRUE(near(pixelAt(image, fixture.window(), *capsule, QPoint(capsule->width() - 4, 2)),
                         over(withOpacity(palette.green, 0.14), cardColour)));
    }
}

TEST(SettingsRender, AnyNameFitsItsRowOnOneLine)
{
    SettingsFixture fixture;
    fixture.show();
    // Too wide, empty, not valid UTF-8, and containing a line break.
    const std::string names[] = {std::string(300, 'W'), "", "\xff\xfe broken", "two\nlines"};
    int index = 0;
    for (const auto& name : names) {
        SpeakerRowModel model {AirPlaySpeaker("id" + std::to_string(index), "x@" + name, name, "", "", 7000, "", "",
                                              "", "", "", SpeakerTransportKind::airPlay),
                               "L:id"};
        model.isOnline = true;
        // Declared after the fixture, so it is destroyed first and detaches from the window, which
        // therefore never deletes this stack object.
        SpeakerRowItem row(StereoChannelSide::left, model, {});
        row.setParent(&fixture.window());
        row.setGeometry(0, 0, 240, row.sizeHint().height());
        // Must follow setParent, which hides the widget.
        row.show();
        // The height came from the size hint, so a name that wrapped or kept its line break would
        // show up here.
        EXPECT_LE(row.height(), 44);
        QImage image(row.size(), QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds uninitialised pixels.
        image.fill(Qt::white);
        row.render(&image);
        ++index;
    }
}

TEST(SettingsRender, IncreasedContrastDrawsTheCardBorderInTheSeparatorColourOnePixelWide)
{
    SettingsFixture fixture;
    fixture.show();
    // The second argument turns on increased contrast, as the assertion on the traits confirms.
    fixture.setDark(false, true);
    fixture.view().selectTab(SettingsTab::permissions);
    const auto image = fixture.render("settings-permissions-contrast-light");
    ASSERT_TRUE(UiEnvironment::traitsOf(&fixture.view()).increasedContrast);
    auto* tab = qobject_cast<PermissionsTab*>(fixture.view().tabContent(SettingsTab::permissions));
    auto* body = tab->findChild<SettingsSectionCard*>()->body();
    const auto traits = UiEnvironment::traitsOf(&fixture.view());
    const auto palette = UiEnvironment::paletteOf(&fixture.view());
    const QColor fill = over(SettingsSectionCard::fillColor(traits), palette.windowBackground);
    // The top edge, away from the corners: a full pixel of separator over the card's fill.
    EXPECT_TRUE(near(pixelAt(image, fixture.window(), *body, QPoint(body->width() / 2, 0)),
                     over(SettingsSectionCard::borderColor(traits), fill)));
    // One pixel further down must already be plain fill. A thicker border, or one smeared across
    // two pixel rows, would tint this point.
    EXPECT_TRUE(near(pixelAt(image, fixture.window(), *body, QPoint(body->width() / 2, 1)), fill));
}

} // namespace
} // namespace tandrel::testing
