#pragma once

#include "ui/kit/Motion.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace tandrel {

class KitText;
class TandrelSwitch;

// A settings row: icon badge, title (13 semibold) over an optional wrapping subtitle (11.5,
// secondary), and a small switch at the trailing edge; at least 36 high, 2 inset above and below.
// The switch shows `isOn`; a flip by the user calls `onChange` with the new state (the owner
// stores it and may call setOn()). Main thread only.
class TandrelSettingsToggleRow final : public QWidget {
    Q_OBJECT
public:
    TandrelSettingsToggleRow(const QString& icon, const QString& title, const QString& subtitle, bool isOn,
                             std::function<void(bool)> onChange, QWidget* parent = nullptr);

    bool isOn() const;
    void setOn(bool on);
    TandrelSwitch* toggle() const { return switch_; }
    QString subtitle() const;
    // A row made without a subtitle keeps none. With `motion` the old subtitle cross-fades to the
    // new one and the row's height follows.
    void setSubtitle(const QString& subtitle, const std::optional<MotionCurve>& motion = std::nullopt);
    KitText* subtitleText() const { return subtitle_; }

private:
    TandrelSwitch* switch_;
    KitText* subtitle_ = nullptr;
    std::function<void(bool)> onChange_;
};

} // namespace tandrel
