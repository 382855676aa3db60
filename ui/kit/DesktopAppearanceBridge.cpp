#include "ui/kit/DesktopAppearanceBridge.h"

namespace tandrel {

DesktopAppearanceBridge::DesktopAppearanceBridge(std::shared_ptr<DesktopAppearance> appearance, QObject* parent)
    : QObject(parent), appearance_(std::move(appearance))
{
    // Queued even when the source tells on the main thread (the scripted one), so that the
    // windows repaint once, after the caller's change.
    appearance_->setChangeHandler(
        [this](const DesktopAppearanceValues&) { QMetaObject::invokeMethod(this, &DesktopAppearanceBridge::changed, Qt::QueuedConnection); });
}

DesktopAppearanceBridge::~DesktopAppearanceBridge()
{
    // Waits for a notice in progress; none can reach this object afterwards.
    appearance_->setChangeHandler(nullptr);
}

} // namespace tandrel
