#pragma once

#include <QWidget>

#include <vector>

namespace tandrel {

class SettingsView;
struct GeneralTabSetting;
class TandrelMenuPicker;
class TandrelNumericStepperField;
class TandrelSettingsToggleRow;

// The "General" tab: "Startup", "Automation & Power" and "Notifications". Every switch writes a
// coordinator setting (which stores and applies it); the silence timeout's menu and stepper show
// what SilenceTimeoutPicker computes from the minutes and the window's custom flag.
// Main thread only.
class GeneralTab final : public QWidget {
    Q_OBJECT
public:
    explicit GeneralTab(SettingsView& view, QWidget* parent = nullptr);

    // The six switches, in the order they are drawn.
    const std::vector<TandrelSettingsToggleRow*>& toggles() const { return toggles_; }
    TandrelMenuPicker* timeoutPicker() const { return picker_; }
    TandrelNumericStepperField* customStepper() const { return stepper_; }
    QWidget* timeoutBlock() const { return timeoutBlock_; }
    QWidget* customRow() const { return customRow_; }

    // What picking a menu item does (the tag is the minutes, or SilenceTimeoutPicker::customTag).
    void chooseTimeout(int tag);

private:
    void refresh();
    QWidget* timeoutSection();

    SettingsView& view_;
    std::vector<TandrelSettingsToggleRow*> toggles_;
    std::vector<const GeneralTabSetting*> settings_; // the setting of each switch
    TandrelSettingsToggleRow* headphones_ = nullptr;
    QWidget* timeoutBlock_ = nullptr;
    TandrelMenuPicker* picker_ = nullptr;
    QWidget* customRow_ = nullptr;
    TandrelNumericStepperField* stepper_ = nullptr;
};

} // namespace tandrel
