/*
 * Checks that desktopIcon loads an image from a file path and gives a null icon, not an error, for
 * an absent name, a missing file, an undecodable file or an unknown theme name.
 */
#include "ui/kit/DesktopIcon.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tandrel {
namespace {

TEST(DesktopIcon, AReadableFileGivesItsImageAndEverythingElseNone)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString image = folder.filePath("player.png");
    QImage pixels(16, 16, QImage::Format_ARGB32);
    pixels.fill(Qt::red);
    ASSERT_TRUE(pixels.save(image));
    const QString notAnImage = folder.filePath("notes.png");
    {
        // The inner scope closes the file, so its bytes are on disk before desktopIcon reads it.
        // The .png name shows that the suffix alone does not make an icon.
        QFile file(notAnImage);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a picture");
    }

    const QIcon readable = desktopIcon(image.toStdString());
    ASSERT_FALSE(readable.isNull());
    EXPECT_EQ(readable.pixmap(16).toImage().pixelColor(8, 8), QColor(Qt::red));

    const struct {
        const char* name;
        std::optional<std::string> iconName;
    } nothing[] = {
        {"no name", std::nullopt},
        {"a missing file", folder.filePath("gone.png").toStdString()},
        {"a file that is not an image", notAnImage.toStdString()},
        {"a theme name no theme has", "org.example.no-such-icon-anywhere"},
    };
    for (const auto& testCase : nothing) {
        SCOPED_TRACE(testCase.name);
        EXPECT_TRUE(desktopIcon(testCase.iconName).isNull());
    }
}

} // namespace
} // namespace tandrel
