#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace tandrel {

// A kit symbol as an icon for menus, drawn at twice the menu's icon size for sharp scaling.
QIcon popoverSymbolIcon(const QString& symbolName, const QColor& color);

} // namespace tandrel
