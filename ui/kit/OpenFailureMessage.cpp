/*
 * Builds a callback that puts up a warning box, without blocking, over a widget's window each time
 * it is told of something that did not open.
 */
#include "ui/kit/OpenFailureMessage.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

namespace tandrel {

std::function<void(const std::string& target)> openFailureMessageOver(QWidget* widget)
{
    return [widget = QPointer<QWidget>(widget)](const std::string& target) {
        if (!widget)
            return;
        auto* message = new QMessageBox(QMessageBox::Warning, QStringLiteral("Tandrel"),
                                        QStringLiteral("%1 could not be opened.").arg(QString::fromStdString(target)),
                                        QMessageBox::Ok, widget->window());
        message->setObjectName(QStringLiteral("openFailure"));
        message->setInformativeText(QStringLiteral("Nothing on this desktop opened it. The Support tab's log tells why."));
        // open() returns at once, so the box has to outlive this call and deletes itself when
        // closed.
        message->setAttribute(Qt::WA_DeleteOnClose);
        message->open();
    };
}

} // namespace tandrel
