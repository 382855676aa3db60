#pragma once

#include <QObject>

#include <functional>
#include <vector>

class QWidget;

namespace tandrel {

// Turns an Alt-click on the watched widgets (the orb, the product name) into `onOptionClick`
// and keeps the click from them; without Alt every click goes through. Whether Alt is down is
// read from the keyboard when a watched widget is shown and then followed through the
// application's key events (a click's own modifiers count too, since window managers often keep
// the key events of Alt to themselves). The application's events are followed only while a
// watched widget is shown: a hidden popover costs no filter on every event. Main thread only.
class OptionClickOverlay final : public QObject {
public:
    explicit OptionClickOverlay(std::function<void()> onOptionClick, QObject* parent = nullptr);
    ~OptionClickOverlay() override;

    void watch(QWidget* target);
    bool isOptionHeld() const { return isOptionHeld_; }
    bool isFollowingTheApplication() const { return followingApplication_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool isTarget(QObject* object) const;
    void followApplication(bool follow);

    std::function<void()> onOptionClick_;
    std::vector<QWidget*> targets_;
    bool isOptionHeld_ = false;
    bool swallowingClick_ = false;
    bool followingApplication_ = false;
};

} // namespace tandrel
