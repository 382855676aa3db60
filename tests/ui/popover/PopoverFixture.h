#pragma once

#include "capture/DSPProcessor.h"
#include "tests/coordinator/support/StreamingFixture.h"
#include "tests/ui/kit/KitTestSupport.h"
#include "ui/popover/MenuBarContentView.h"

#include <QVBoxLayout>

#include <memory>
#include <string>
#include <vector>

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
        layout->setSizeConstraint(QLayout::SetFixedSize);
        view_ = new MenuBarContentView(std::move(coordinator), std::move(services));
        layout->addWidget(view_);
        window_->show();
        QApplication::processEvents();
    }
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

// A real coordinator over the coordinator's doubles with the popover shown on it. The services
// record what the popover asks of the shell; a termination notes how many transmitter calls had
// been made by then.
class PopoverFixture : public StreamingFixture {
public:
    ~PopoverFixture() override { host_.reset(); }

    std::vector<std::string> openedAddresses;
    std::vector<std::size_t> terminations; // transmitter calls made before each

    PopoverServices services()
    {
        return {[this](std::string_view address) { openedAddresses.emplace_back(address); },
                [this] { terminations.push_back(transmitter_->calls.size()); }};
    }
    MenuBarContentView& show(bool dark = false)
    {
        if (!coordinator_)
            create();
        loop_.runPending();
        host_ = std::make_unique<PopoverHost>(coordinator_, services(), dark);
        settle();
        return host_->view();
    }
    // Lets posted redraws run and the widgets lay out.
    void settle()
    {
        loop_.runPending();
        QApplication::processEvents();
    }
    PopoverHost& host() { return *host_; }
    // Closes the popover now (before a test's own frame clock goes).
    void close() { host_.reset(); }
    DSPProcessor& dsp() { return *coordinator_->dsp(); }

    // A pair listed by discovery, as StreamingFixture's, then the popover.
    MenuBarContentView& showWithPair(bool dark = false)
    {
        discovery_->setSpeakers({makeSpeaker("L"), makeSpeaker("R")});
        assign("L", "R");
        return show(dark);
    }
    void startStream()
    {
        coordinator_->startStreaming(false);
        loop_.runPending();
        transmitter_->leftConnected = true;
        transmitter_->rightConnected = true;
        settle();
    }

private:
    std::unique_ptr<PopoverHost> host_;
};

} // namespace tandrel::testing
