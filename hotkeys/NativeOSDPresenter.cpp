/*
 * Shows volume changes as desktop notifications without blocking the caller. The first show probes
 * for a server, and its answer decides whether the pending show is sent or dropped. One request is
 * under way at a time; shows arriving meanwhile overwrite waiting_, so only the newest follows.
 */
#include "hotkeys/NativeOSDPresenter.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/notify/FreedesktopNotifications.h"

#include <algorithm>
#include <cmath>

namespace tandrel {

VolumeHUDArguments VolumeHUDArguments::forVolume(float volume, bool isMuted)
{
    // NaN must be caught here, because clamp would let it through and converting it to an integer
    // is undefined.
    if (isMuted || std::isnan(volume))
        return {kMutedImage, 0};
    // Volume 0.5 fills 32 of 64 segments. At 0.005 the product 0.32 rounds to 0, so the muted
    // image appears although the volume is not zero.
    const auto filled = static_cast<std::uint32_t>(std::round(std::clamp(volume, 0.0F, 1.0F) * kTotalSegments));
    return {filled == 0 ? kMutedImage : kSpeakerImage, filled};
}

std::shared_ptr<NativeOSDPresenter> NativeOSDPresenter::create(std::shared_ptr<FreedesktopNotifications> notifications)
{
    // The object must be owned by a shared_ptr, as the reply handlers reach it through
    // weak_from_this().
    return std::shared_ptr<NativeOSDPresenter>(new NativeOSDPresenter(std::move(notifications)));
}

NativeOSDPresenter::NativeOSDPresenter(std::shared_ptr<FreedesktopNotifications> notifications)
    : notifications_(std::move(notifications))
{
}

void NativeOSDPresenter::showVolumeHUD(float volume, bool isMuted)
{
    const auto arguments = VolumeHUDArguments::forVolume(volume, isMuted);
    switch (service_) {
    case Service::present:
        if (sending_) {
            waiting_ = arguments;
            return;
        }
        return send(arguments);
    case Service::absent:
        if (mainQueue().now() - absentSince_ < kProbeAgainAfter)
            return;
        return probe(arguments);
    case Service::probing:
        waiting_ = arguments;
        return;
    case Service::unknown:
        return probe(arguments);
    }
}

void NativeOSDPresenter::probe(VolumeHUDArguments arguments)
{
    service_ = Service::probing;
    waiting_ = arguments;
    std::weak_ptr<NativeOSDPresenter> weak = weak_from_this();
    notifications_->getServerInformation([weak](Result<NotificationServerInformation> answer) {
        auto self = weak.lock();
        if (!self)
            return;
        self->service_ = answer ? Service::present : Service::absent;
        if (!answer)
            self->absentSince_ = mainQueue().now();
        // Clears waiting_ in either case, so a show held during a failed probe is dropped and does
        // not appear later.
        if (auto waiting = std::exchange(self->waiting_, std::nullopt); waiting && answer)
            self->send(*waiting);
    });
}

void NativeOSDPresenter::send(VolumeHUDArguments arguments)
{
    FreedesktopNotification notification;
    notification.replacesID = lastID_;
    notification.icon = arguments.image == VolumeHUDArguments::kMutedImage ? "audio-volume-muted" : "audio-volume-high";
    notification.summary = "Volume";
    // 32 segments give 50, and 1 segment gives 1.5625, rounded to 2.
    notification.hints = {
        {"value", static_cast<std::int32_t>(std::lround(arguments.filledSegments * 100.0 /
                                                        VolumeHUDArguments::kTotalSegments))},
        {"synchronous", std::string("volume")},
        {"transient", true},
    };
    notification.expireTimeoutMs = kFadeMs;
    sending_ = true;
    std::weak_ptr<NativeOSDPresenter> weak = weak_from_this();
    notifications_->notify(std::move(notification), [weak](Result<std::uint32_t> id) {
        auto self = weak.lock();
        if (!self)
            return;
        self->sending_ = false;
        if (id)
            self->lastID_ = *id;
        // Runs after a failure too; lastID_ then keeps the last id received.
        if (auto waiting = std::exchange(self->waiting_, std::nullopt))
            self->send(*waiting);
    });
}

} // namespace tandrel
