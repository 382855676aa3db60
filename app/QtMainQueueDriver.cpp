/*
 * Runs the main queue from Qt's event loop. Posted work wakes a queued drain, and after each drain
 * a single-shot timer is set for the next deadline.
 */
#include "app/QtMainQueueDriver.h"

#include "platform/dispatch/MainQueue.h"

#include <QMetaObject>

#include <chrono>

namespace tandrel {

QtMainQueueDriver::QtMainQueueDriver()
{
    deadlineTimer_.setSingleShot(true);
    deadlineTimer_.setTimerType(Qt::PreciseTimer);
    connect(&deadlineTimer_, &QTimer::timeout, this, [this] { drain(); });
    mainQueue().bindToCurrentThread();
    mainQueue().setWaker([this] {
        // Only the first post of a burst queues a drain; later ones find the flag set and rely on
        // it.
        if (!drainPosted_.exchange(true))
            QMetaObject::invokeMethod(this, [this] { drain(); }, Qt::QueuedConnection);
    });
    // Work posted before the driver existed.
    drainPosted_ = true;
    QMetaObject::invokeMethod(this, [this] { drain(); }, Qt::QueuedConnection);
}

QtMainQueueDriver::~QtMainQueueDriver()
{
    mainQueue().setWaker(nullptr);
}

void QtMainQueueDriver::drain()
{
    // Cleared before running: a task that posts again gets a new drain.
    drainPosted_ = false;
    mainQueue().drain();
    auto next = mainQueue().nextDeadline();
    if (!next) {
        deadlineTimer_.stop();
        return;
    }
    // Rounded up, so 0.4 ms waits 1 ms: rounding down would wake before the deadline and drain in
    // vain. An overdue deadline waits 0.
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - mainQueue().now());
    deadlineTimer_.start(std::max(wait, std::chrono::milliseconds(0)));
}

} // namespace tandrel
