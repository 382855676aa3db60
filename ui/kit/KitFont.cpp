#include "ui/kit/KitFont.h"

#include <QApplication>
#include <QScreen>

namespace tandrel {

QFont kitFont(qreal pixelSize, QFont::Weight weight)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    QFont font = QApplication::font();
    font.setPointSizeF(pixelSize * 72.0 / dpi);
    font.setWeight(weight);
    return font;
}

} // namespace tandrel
