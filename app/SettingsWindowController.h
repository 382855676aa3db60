#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <functional>
#include <memory>

namespace tandrel {

// Owns the one settings window. Built hidden when launching finishes and kept for the whole
// process: closing hides it, so its view keeps its state (selected tab, typed text) until the
// next opening. Tells its owner when the window is shown and closed (the coordinator runs its
// level meters only while a window shows them). Main thread only.
class SettingsWindowController final : public QObject {
public:
    static constexpr QSize kContentSize {830, 620};
    static constexpr QSize kMinimumSize {780, 540};

    struct Callbacks {
        std::function<void(bool shown)> visibilityChanged;
        std::function<void()> refreshSources; // before showing: the source lists are current
    };

    SettingsWindowController(std::unique_ptr<QWidget> content, Callbacks callbacks);
    ~SettingsWindowController() override;

    void showSettingsWindow();
    QWidget* window() const { return window_.get(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<QWidget> window_;
    Callbacks callbacks_;
};

} // namespace tandrel
