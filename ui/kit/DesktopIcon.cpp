#include "ui/kit/DesktopIcon.h"

#include <QFileInfo>

namespace tandrel {

QIcon desktopIcon(const std::optional<std::string>& name)
{
    if (!name)
        return {};
    const QString text = QString::fromStdString(*name);
    if (QFileInfo(text).isAbsolute()) {
        // An icon made from a path is never null, even for a file that is missing or unreadable.
        QIcon icon(text);
        return icon.availableSizes().isEmpty() && icon.pixmap(32).isNull() ? QIcon() : icon;
    }
    return QIcon::fromTheme(text);
}

} // namespace tandrel
