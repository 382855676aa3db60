#pragma once

#include "core/Published.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

namespace tandrel {

// Turns the model's change notices into one refresh of the window's widgets per event-loop turn:
// a burst of notices (a speaker list and both ids, say) redraws once, after the model settled.
// Receivers are QObjects; one that is destroyed is dropped. Main thread only.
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

    bool isScheduled() const { return scheduled_; }
    int refreshCount() const { return refreshCount_; }

private:
    struct Receiver {
        QPointer<QObject> owner;
        std::function<void()> refresh;
    };

    std::vector<Receiver> receivers_;
    std::vector<Subscription> subscriptions_;
    bool scheduled_ = false;
    int refreshCount_ = 0;
};

} // namespace tandrel
