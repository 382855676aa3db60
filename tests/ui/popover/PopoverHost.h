/*
 * Shows the popover's content view in a window of its own and draws that window to an image, under
 * a colour scheme the caller sets. The scheme goes from the scripted appearance through the bridge
 * to the environment attached to the window, and palette() reads the resulting colours back from
 * that window. Pending events are processed after a change of scheme and before a render, so
 * callers see the updated layout.
 */
#pragma once

#include "tests/ui/kit/KitTestSupport.h"
#include "ui/popover/MenuBarContentView.h"

#include <QVBoxLayout>

#include <memory>

namespace tandrel::testing {

// The popover's window: the content view on the window background, in an environment whose
// desktop the test scripts (light or dark).
class PopoverHost {
public:
    PopoverHost(std::shared_ptr<StereoCoordinator> coordinator, PopoverServices services, bool dark)
        : appearance_(std::make_shared<ScriptedDesktopAppearance>()),
          bridge_(std::make_unique<DesktopAppearanceBridge>(appearance_)), window_(std::make_unique<QWidget>())
    {
        environment_ = new UiEnvironment(window_.get(), bridge_.get());
        setDark(dark);
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // Ties the window to the layout's size hint, so it grows and shrinks with the content.
        layout->setSizeConstraint(QLayout::SetFixedSize);
        view_ = new MenuBarContentView(std::move(coordinator), std::move(services));
        layout->addWidget(view_);
        window_->show();
        QApplication::processEvents();
    }
    // The window goes before bridge_ and appearance_, because its environment was built on a raw
    // pointer to the bridge.
    ~PopoverHost() { window_.reset(); }

    void setDark(bool dark)
    {
        appearance_->set({true, dark ? ColorSchemePreference::dark : ColorSchemePreference::light, false, true});
        QApplication::processEvents();
    }
    QWidget* window() const { return window_.get(); }
    MenuBarContentView& view() const { return *view_; }
    KitPalette palette() const { return UiEnvironment::paletteOf(window_.get()); }
    // The window as drawn now, over its background.
    QImage render(qreal scale = 1)
    {
        window_->adjustSize();
        QApplication::processEvents();
        return renderWidget(*window_, palette().windowBackground, scale);
    }

private:
    std::shared_ptr<ScriptedDesktopAppearance> appearance_;
    std::unique_ptr<DesktopAppearanceBridge> bridge_;
    std::unique_ptr<QWidget> window_;
    UiEnvironment* environment_;
    MenuBarContentView* view_ = nullptr;
};

} // namespace tandrel::testing
