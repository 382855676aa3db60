// The kit's fonts: sizes in pixels, and the rounded design's family where it is installed.
#include "ui/kit/KitFont.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>

#include <gtest/gtest.h>

namespace tandrel {
namespace {

// Both designs keep the size and the weight; the rounded one draws in its own family when the
// package is there (scripts/packages.txt installs it) and in the system's otherwise.
TEST(KitFont, RoundedDesignTakesItsFamilyOrTheSystemFont)
{
    const QFont standard = kitFont(8.5, QFont::Bold);
    const QFont rounded = kitFont(8.5, QFont::Bold, KitFontDesign::rounded);
    EXPECT_DOUBLE_EQ(rounded.pointSizeF(), standard.pointSizeF());
    EXPECT_EQ(rounded.weight(), QFont::Bold);
    const QString system = QFontInfo(QGuiApplication::font()).family();
    EXPECT_EQ(QFontInfo(standard).family(), system);
    if (QFontDatabase::hasFamily(QString::fromLatin1(kRoundedFontFamily))) {
        EXPECT_EQ(QFontInfo(rounded).family(), kRoundedFontFamily);
        EXPECT_TRUE(QFontInfo(rounded).bold());
    } else {
        EXPECT_EQ(QFontInfo(rounded).family(), system);
    }
}

} // namespace
} // namespace tandrel
