/*
 * Catches Alt-clicks on the watched widgets through event filters. One eventFilter() serves both
 * the filter on each target, which sees its show, hide and mouse events, and the one on the
 * application, which adds the key events while a target is shown. The Alt state and a swallowed
 * press are remembered from one event to the next.
 */
#include "ui/popover/OptionClickOverlay.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include <algorithm>

namespace tandrel {

OptionClickOverlay::OptionClickOverlay(std::function<void()> onOptionClick, QObject* parent)
    : QObject(parent), onOptionClick_(std::move(onOptionClick))
{
}

OptionClickOverlay::~OptionClickOverlay() { followApplication(false); }

void OptionClickOverlay::watch(QWidget* target)
{
    targets_.push_back(target);
    // By the time destroyed is emitted the widget part is already gone, so the pointer is only
    // compared, not used.
    connect(target, &QObject::destroyed, this, [this, target] { std::erase(targets_, target); });
    // Its own show and hide start and end following the application's events.
    target->installEventFilter(this);
    if (target->isVisible())
        followApplication(true);
}

void OptionClickOverlay::followApplication(bool follow)
{
    if (follow == followingApplication_)
        return;
    followingApplication_ = follow;
    if (follow)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

bool OptionClickOverlay::isTarget(QObject* object) const
{
    return std::find(targets_.begin(), targets_.end(), object) != targets_.end();
}

// While the application is followed, a target's event comes here first through the application's
// filter and then through its own. Returning true ends delivery at the first, so one press runs
// the callback once; the show and hide cases can run twice without harm to the state.
bool OptionClickOverlay::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The Alt key's own event carries the state before it: judge it by its type.
        isOptionHeld_ = key->key() == Qt::Key_Alt ? event->type() == QEvent::KeyPress
                                                  : key->modifiers().testFlag(Qt::AltModifier);
        break;
    }
    case QEvent::Show:
        if (isTarget(watched)) {
            followApplication(true);
            isOptionHeld_ = QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier);
        }
        break;
    case QEvent::Hide:
        // Following goes on while another target is still visible, so hiding one of two changes
        // nothing.
        if (isTarget(watched) && std::none_of(targets_.begin(), targets_.end(), [watched](QWidget* target) {
                return target != watched && target->isVisible();
            })) {
            followApplication(false);
            isOptionHeld_ = false;
        }
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (isTarget(watched)) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (isOptionHeld_ || mouse->modifiers().testFlag(Qt::AltModifier)) {
                swallowingClick_ = true;
                if (onOptionClick_)
                    onOptionClick_();
                return true;
            }
        }
        break;
    case QEvent::MouseButtonRelease:
        // Goes by the remembered press and not by Alt, so the target gets no lone release when the
        // key is let go before the mouse button.
        if (isTarget(watched) && swallowingClick_) {
            swallowingClick_ = false;
            return true;
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace tandrel
