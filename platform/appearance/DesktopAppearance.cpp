/*
 * Keeps the last published values under one lock and runs the change handler under another. The
 * first is released before the handler is called, so the handler can call values() without
 * deadlock.
 */
#include "platform/appearance/DesktopAppearance.h"

namespace tandrel {

DesktopAppearanceValues DesktopAppearance::values() const
{
    std::lock_guard guard(lock_);
    return values_;
}

void DesktopAppearance::setChangeHandler(ChangeHandler handler)
{
    std::lock_guard guard(handlerLock_);
    handler_ = std::move(handler);
}

void DesktopAppearance::publish(const DesktopAppearanceValues& values)
{
    {
        std::lock_guard guard(lock_);
        if (values_ == values)
            return;
        values_ = values;
    }
    std::lock_guard guard(handlerLock_);
    if (handler_)
        handler_(values);
}

} // namespace tandrel
