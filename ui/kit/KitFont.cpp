/*
 * Builds the application's font at a pixel size, converting through the primary screen's logical
 * resolution.
 */
#include "ui/kit/KitFont.h"

#include <QApplication>
#include <QFontDatabase>
#include <QScreen>

namespace tandrel {

QFont kitFont(qreal pixelSize, QFont::Weight weight, KitFontDesign design)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    QFont font = QApplication::font();
    if (design == KitFontDesign::rounded && QFontDatabase::hasFamily(QString::fromLatin1(kRoundedFontFamily)))
        font.setFamilies({QString::fromLatin1(kRoundedFontFamily)});
    // An inch has 72 points, so 13 pixels at 96 dpi give 9.75 points.
    font.setPointSizeF(pixelSize * 72.0 / dpi);
    font.setWeight(weight);
    return font;
}

} // namespace tandrel
