// The popover on a coordinator whose engine components are all real, over the simulated audio
// hardware: two local outputs found by discovery are picked from the speaker menus and streamed
// to from the stream pill.
#include "coordinator/CaptureControl.h"
#include "coordinator/DiscoveryControl.h"
#include "coordinator/EngineComponents.h"
#include "platform/audio/SimulatedAudioHardware.h"
#include "platform/defaults/InMemoryUserDefaults.h"
#include "platform/dispatch/ManualMainLoop.h"
#include "platform/dnssd/ScriptedDNSServiceDiscovery.h"
#include "platform/process/ScriptedProcessTable.h"
#include "platform/workspace/SimulatedWorkspace.h"
#include "tests/coordinator/support/SeamDoubles.h"
#include "tests/support/LogLines.h"
#include "tests/ui/popover/PopoverHost.h"
#include "tests/ui/popover/QtSanitizerSuppressions.h"
#include "ui/kit/TandrelTintedGlassPillButton.h"
#include "ui/popover/CapsuleButton.h"
#include "ui/popover/SpeakerColumn.h"
#include "ui/popover/StereoPairHeroCard.h"

#include <QMenu>

#include <gtest/gtest.h>

namespace tandrel::testing {
namespace {

using namespace std::chrono_literals;

// Runs the popover's real widgets on a coordinator filled by installEngineComponents, so a menu
// choice or a click travels through the engine to simulated outputs and comes back as a pill's
// title or tint. The devices are plugged in before the coordinator is created, and the test then
// waits for discovery to list them. Work queued on the manual main loop advances while the test
// pumps it, so each wait goes through pumpUntil, which also gives Qt's events a turn. Menus are
// built afresh for each pick and triggered without being shown.
class PopoverOnEngine : public ::testing::Test {
protected:
    PopoverOnEngine()
    {
        hardware_->addDevice(simulated_device::builtInSpeaker());
        hardware_->addDevice(simulated_device::output("usb-1", "USB DAC", audio_transport::kUSB));
        StereoCoordinator::Environment env;
        installEngineComponents(env, {hardware_, std::make_shared<SimulatedWorkspace>(),
                                      std::make_shared<ScriptedProcessTable>(), dnssd_, defaults_});
        // Has to be set before the next line, which moves env into the coordinator.
        env.loginItem = std::make_shared<FakeLoginItemService>();
        coordinator_ = StereoCoordinator::create(std::move(env));
        host_ = std::make_unique<PopoverHost>(coordinator_, PopoverServices {}, false);
    }
    ~PopoverOnEngine() override
    {
        // The popover goes before the coordinator it was built on. The last run has a condition
        // that does not come true, so it spends its 100 ms on work the teardown queued, while the
        // loop, log and hardware members still exist.
        host_.reset();
        coordinator_.reset();
        loop_.runUntil([] { return false; }, 100ms);
    }

    // Pumps the main queue (virtual time stands still) and the widgets until `done` holds.
    bool pumpUntil(const std::function<bool()>& done)
    {
        // Measured on the steady clock, since the loop's virtual time stands still and could not
        // end a wait that fails.
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (!done()) {
            loop_.runUntil(done, 5ms);
            QApplication::processEvents();
            // Checked after a pump, and `done` is asked once more, so a condition met in the last
            // slice still counts.
            if (std::chrono::steady_clock::now() >= deadline)
                return done();
        }
        return true;
    }
    StereoPairHeroCard& hero() { return *host_->view().heroCard(); }
    std::string logText() const
    {
        std::string text;
        for (const auto& line : log_->lines())
            text += line + "\n";
        return text;
    }
    // Picks the entry whose shown title starts with `title` from a column's menu.
    bool pick(StereoChannelSide side, const QString& title)
    {
        std::unique_ptr<QMenu> menu(hero().column(side)->buildMenu());
        for (QAction* action : menu->actions()) {
            // A QMenu section is a separator that carries text, so without this check "This
            // Computer" could match the header "This Computer & Wired". iconText() leaves out the
            // mnemonic "&" that text() keeps.
            if (!action->isSeparator() && action->iconText().startsWith(title)) {
                action->trigger();
                return true;
            }
        }
        return false;
    }

    // Members are destroyed in reverse order, so the loop declared first outlives everything that
    // may post to it.
    ManualMainLoop loop_;
    LogSinkReset sinkReset_;
    std::shared_ptr<LogLines> log_ = LogLines::install();
    std::shared_ptr<SimulatedAudioHardware> hardware_
        = SimulatedAudioHardware::create(SimulatedAudioHardware::ClockMode::realTime);
    std::shared_ptr<ScriptedDNSServiceDiscovery> dnssd_ = std::make_shared<ScriptedDNSServiceDiscovery>();
    std::shared_ptr<InMemoryUserDefaults> defaults_ = std::make_shared<InMemoryUserDefaults>();
    std::shared_ptr<StereoCoordinator> coordinator_;
    std::unique_ptr<PopoverHost> host_;
};

TEST_F(PopoverOnEngine, LocalOutputsPickedFromTheMenusStreamFromThePill)
{
    ASSERT_TRUE(pumpUntil([&] { return coordinator_->discovery().speakers().get().size() == 2; }));
    std::unique_ptr<QMenu> menu(hero().column(StereoChannelSide::left)->buildMenu());
    ASSERT_FALSE(menu->actions().isEmpty());
    // As shown: this desktop's words; a section header is drawn as plain text, one "&".
    EXPECT_EQ(menu->actions().front()->text(), "This Computer & Wired");

    ASSERT_TRUE(pick(StereoChannelSide::left, "This Computer"));
    ASSERT_TRUE(pick(StereoChannelSide::right, "USB DAC"));
    // A disabled Qt button ignores click(), so the test waits until both picks have reached the
    // pill.
    ASSERT_TRUE(pumpUntil([&] { return hero().streamPill()->isEnabled(); }));
    EXPECT_EQ(hero().column(StereoChannelSide::right)->pill()->title().toStdString().rfind("USB DAC", 0), 0u);

    hero().streamPill()->click();
    ASSERT_TRUE(pumpUntil([&] { return hero().streamPill()->title() == "Live"; })) << logText();
    EXPECT_EQ(hero().topologyPill()->look().text, "STEREO");
    EXPECT_EQ(hero().column(StereoChannelSide::left)->pill()->dot(), (Tint {ColorRole::green}));

    hero().streamPill()->click();
    ASSERT_TRUE(pumpUntil([&] { return hero().streamPill()->title() == "Stream"; }));
    // Waited for apart from the title, which may turn back before the capture has ended.
    ASSERT_TRUE(pumpUntil([&] { return !coordinator_->capture().isCapturing().get(); }));
}

} // namespace
} // namespace tandrel::testing
