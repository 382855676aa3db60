#include "ui/desktop/QtClipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace tandrel {

void QtClipboard::setText(const std::string& text)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Cleared first, so no richer form of an earlier copy stays beside the text.
    clipboard->clear(QClipboard::Clipboard);
    clipboard->setText(QString::fromStdString(text), QClipboard::Clipboard);
}

} // namespace tandrel
