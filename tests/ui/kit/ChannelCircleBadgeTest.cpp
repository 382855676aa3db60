#include "tests/ui/kit/KitTestSupport.h"

#include "ui/kit/CenteredGlyphShape.h"
#include "ui/kit/ChannelCircleBadge.h"
#include "ui/kit/KitFont.h"

#include <QHBoxLayout>
#include <QRawFont>

namespace tandrel {
namespace {

using testing::KitWindow;

QPainterPath glyph(const QString& letter, qreal fontSize, const QRectF& rect)
{
    return CenteredGlyphShape { letter, fontSize }.path(rect);
}
using testing::pixelNear;
using testing::renderWidget;

TEST(CenteredGlyphShape, InkCentreOnTheRectCentrePlusTheNudge)
{
    const QRectF rect(3, 5, 18, 18);
    const std::pair<const char*, double> letters[] = { { "L", 0.25 }, { "R", 0.15 }, { "D", 0.15 }, { "C", 0 }, { "g", 0 } };
    for (const auto& [letter, nudge] : letters) {
        const QPainterPath path = glyph(letter, 9.54, rect);
        ASSERT_FALSE(path.isEmpty()) << letter;
        // Centred on the ink: "g" by its outline's box, descender included, not by its baseline.
        const QPointF ink = path.boundingRect().center();
        EXPECT_NEAR(ink.x(), rect.center().x() + nudge, 0.01) << letter;
        EXPECT_NEAR(ink.y(), rect.center().y(), 0.01) << letter;
    }
}

TEST(CenteredGlyphShape, TheGlyphComesFromTheBoldFontAtAFractionalSize)
{
    QRawFont font = QRawFont::fromFont(kitFont(9.54, QFont::Bold));
    font.setPixelSize(9.54);
    const QRectF expected = font.pathForGlyph(font.glyphIndexesForString("R").first()).boundingRect();
    const QRectF drawn = glyph("R", 9.54, QRectF(0, 0, 18, 18)).boundingRect();
    EXPECT_NEAR(drawn.width(), expected.width(), 1e-6);
    EXPECT_NEAR(drawn.height(), expected.height(), 1e-6);
    // A tenth more pixels gives a bigger glyph: the size is not rounded to whole pixels.
    EXPECT_GT(glyph("R", 9.64, QRectF(0, 0, 18, 18)).boundingRect().height(), drawn.height());
}

TEST(CenteredGlyphShape, NothingToDrawGivesAnEmptyPath)
{
    const QRectF rect(0, 0, 18, 18);
    EXPECT_TRUE(glyph("", 9.54, rect).isEmpty());
    // Outside the Basic Multilingual Plane: the first unit is a lone surrogate.
    EXPECT_TRUE(glyph(QString::fromUtf8("\U0001D400"), 9.54, rect).isEmpty());
    // A character the font has no glyph for.
    EXPECT_TRUE(glyph(QString(QChar(0xE000)), 9.54, rect).isEmpty());
    // Only the first unit is drawn; the nudge is for the text "L" alone.
    const QRectF twoLetters = glyph("LR", 9.54, rect).boundingRect();
    const QRectF oneLetter = glyph("L", 9.54, rect).boundingRect();
    EXPECT_NEAR(twoLetters.width(), oneLetter.width(), 1e-9);
    EXPECT_NEAR(oneLetter.center().x() - twoLetters.center().x(), 0.25, 1e-9);
}

TEST(ChannelCircleBadge, EighteenIsExactlyEighteenWithItsGreysPerScheme)
{
    for (const bool dark : { false, true }) {
        SCOPED_TRACE(dark ? "dark" : "light");
        KitWindow window(dark);
        ChannelCircleBadge badge("L", 18, window.window());
        EXPECT_EQ(badge.size(), QSize(18, 18));
        EXPECT_EQ(badge.sizeHint(), QSize(18, 18));
        EXPECT_DOUBLE_EQ(badge.glyphFontSize(), 9.54);
        const QColor background = window.palette().windowBackground;
        const QImage image = renderWidget(badge, background);
        EXPECT_TRUE(pixelNear(image, { 3.5, 9.5 }, grey(dark ? 0.28 : 0.91)));
        // The hairline at the top: 0.5 of a pixel of white 0.12 or black 0.08 over the disc's edge.
        // Corners outside the circle stay the background.
        EXPECT_TRUE(pixelNear(image, { 0.5, 0.5 }, background));

        // A large badge has pixels fully inside the letter's stem: the glyph's grey.
        ChannelCircleBadge large("L", 60, window.window());
        EXPECT_EQ(large.size(), QSize(60, 60));
        const QImage largeImage = renderWidget(large, background);
        const QPainterPath letter = glyph("L", 60 * 0.53, QRectF(0, 0, 60, 60));
        const QRectF ink = letter.boundingRect();
        EXPECT_TRUE(pixelNear(largeImage, { ink.left() + 2.5, ink.center().y() }, grey(dark ? 0.95 : 0.22)));

        // The popover's two sizes, enlarged for a look at the centring.
        QWidget row(window.window());
        auto* line = new QHBoxLayout(&row);
        line->setContentsMargins(4, 4, 4, 4);
        for (const qreal size : { 18.0, 16.0 }) {
            line->addWidget(new ChannelCircleBadge("L", size, &row));
            line->addWidget(new ChannelCircleBadge("R", size, &row));
        }
        row.adjustSize();
        testing::keepRender(row, background, QString("channel-badges-") + (dark ? "dark" : "light"), 8);
    }
}

} // namespace
} // namespace tandrel
