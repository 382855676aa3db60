#include "ui/kit/KitMenu.h"

#include "ui/kit/DesktopWords.h"

#include <QMenu>

namespace tandrel {

QString menuText(const QString& text)
{
    return shownText(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QAction* addMenuSection(QMenu* menu, const QString& text)
{
    return menu->addSection(shownText(text));
}

QMenu* makeKitMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    // A menu is a window of its own and would keep the application's palette; the parent owns
    // the menu, so it is there whenever the menu opens.
    if (parent) {
        QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, parent] {
            // An inherited palette resolves no role of its own: set every one.
            QPalette palette = parent->palette();
            palette.setResolveMask(QPalette::ResolveMask(~0ULL));
            menu->setPalette(palette);
        });
    }
    return menu;
}

} // namespace tandrel
