#pragma once

#include "core/Published.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

namespace tandrel {

// Turns the model's change notices into one refresh of the window's widgets per event-loop turn:
// a burst of notices (a speaker list and both ids, say) redraws once, after the model settled.
// Receivers are QObjects; one that is destroyed is dropped. Nothing runs for what is not on
// screen: while the window is hidden a notice only marks the widgets stale (its owner refreshes
// once when it shows), and a refresh skips the receivers its filter says are out of sight (the
// tabs not selected). Main thread only.
class SettingsRefresh final : public QObject {
    Q_OBJECT
public:
    explicit SettingsRefresh(QObject* parent = nullptr);

    // `refresh` runs on every coalesced refresh while `receiver` lives.
    void add(QObject* receiver, std::function<void()> refresh);
    // Keeps a change subscription for as long as this object lives; its notices call schedule().
    void watch(Subscription subscription);
    // One refresh on the next turn of the event loop, however often it is asked for before.
    void schedule();
    // At once (after an action, so that the widgets show what the model accepted).
    void refreshNow();

    // While off, notices are noted and nothing is queued or run; on by default.
    void setOnScreen(bool onScreen);
    bool isStale() const { return stale_; }
    // Whether a receiver's widgets are in sight; all are when no filter is set.
    void setReceiverFilter(std::function<bool(const QObject* receiver)> inSight);

    bool isScheduled() const { return scheduled_; }
    // Refreshes run, and receivers called over all of them.
    int refreshCount() const { return refreshCount_; }
    int receiverRunCount() const { return receiverRunCount_; }

private:
    struct Receiver {
        QPointer<QObject> owner;
        std::function<void()> refresh;
    };

    std::vector<Receiver> receivers_;
    std::vector<Subscription> subscriptions_;
    std::function<bool(const QObject*)> inSight_;
    bool scheduled_ = false;
    bool onScreen_ = true;
    bool stale_ = false;
    int refreshCount_ = 0;
    int receiverRunCount_ = 0;
};

} // namespace tandrel
