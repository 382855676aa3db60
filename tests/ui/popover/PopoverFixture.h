#pragma once

#include "capture/DSPProcessor.h"
#include "tests/coordinator/support/StreamingFixture.h"
#include "tests/ui/popover/PopoverHost.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tandrel::testing {

// A real coordinator over the coordinator's doubles with the popover shown on it. The services
// record what the popover asks of the shell; a termination notes how many transmitter calls had
// been made by then.
class PopoverFixture : public StreamingFixture {
public:
    ~PopoverFixture() override { host_.reset(); }

    std::vector<std::string> openedAddresses;
    std::function<void(const std::string& target)> lastOpenFailure; // what the popover gave the opener
    std::vector<std::size_t> terminations; // transmitter calls made before each
    bool desktopHasSettingsPages = true;

    PopoverServices services()
    {
        return {[this](std::string_view address, std::function<void(const std::string&)> onFailed) {
                    openedAddresses.emplace_back(address);
                    lastOpenFailure = std::move(onFailed);
                },
                [this] { terminations.push_back(transmitter_->calls.size()); },
                [this](std::string_view) { return desktopHasSettingsPages; }};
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
