#pragma once

#include <QObject>
#include <QTimer>

#include <atomic>

namespace tandrel {

// Runs the main queue on the Qt event loop: work added from any thread posts one queued drain(),
// and a single precise single-shot timer waits for the earliest delayed task. Create it on the
// main thread, after the application object; it binds the main queue to that thread.
class QtMainQueueDriver final : public QObject {
public:
    QtMainQueueDriver();
    ~QtMainQueueDriver() override;

private:
    void drain();

    QTimer deadlineTimer_;
    // Set while a drain is posted and not yet run: a burst of posts costs one event.
    std::atomic<bool> drainPosted_ {false};
};

} // namespace tandrel
