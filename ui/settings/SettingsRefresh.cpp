#include "ui/settings/SettingsRefresh.h"

#include <QMetaObject>

#include <algorithm>

namespace tandrel {

SettingsRefresh::SettingsRefresh(QObject* parent) : QObject(parent) {}

void SettingsRefresh::add(QObject* receiver, std::function<void()> refresh)
{
    receivers_.push_back({receiver, std::move(refresh)});
}

void SettingsRefresh::watch(Subscription subscription)
{
    subscriptions_.push_back(std::move(subscription));
}

void SettingsRefresh::schedule()
{
    // Notices come inside the model's own change: the widgets are written later, from the loop.
    if (!onScreen_) {
        stale_ = true;
        return;
    }
    if (scheduled_)
        return;
    scheduled_ = true;
    QMetaObject::invokeMethod(this, [this] {
        if (scheduled_)
            refreshNow();
    }, Qt::QueuedConnection);
}

void SettingsRefresh::refreshNow()
{
    scheduled_ = false;
    stale_ = false;
    ++refreshCount_;
    std::erase_if(receivers_, [](const Receiver& receiver) { return receiver.owner.isNull(); });
    // A refresh may add receivers (a row built anew): walk a copy.
    const auto current = receivers_;
    for (const auto& receiver : current) {
        if (receiver.owner.isNull() || (inSight_ && !inSight_(receiver.owner.data())))
            continue;
        ++receiverRunCount_;
        receiver.refresh();
    }
}

void SettingsRefresh::setOnScreen(bool onScreen)
{
    onScreen_ = onScreen;
    if (!onScreen)
        scheduled_ = false; // a refresh already queued finds nothing to do
}

void SettingsRefresh::setReceiverFilter(std::function<bool(const QObject* receiver)> inSight)
{
    inSight_ = std::move(inSight);
}

} // namespace tandrel
