#include "tests/platform/audio/pulse/PulseHardwareFixture.h"
#include "ui/settings/model/AudioLayerPermissionProbes.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tandrel::testing {
namespace {

// The microphone row over the sound server itself: granted while a USB microphone is there,
// restricted once it is gone (the daemon's own sinks only offer monitors). The microphone is a
// source remapped from a null sink's monitor, as the daemon loads no source module of its own.
class PermissionsPulseTest : public PulseHardwareTest {
protected:
    void TearDown() override
    {
        PulseHardwareTest::TearDown();
        unloadAll();
    }

    bool load(const std::string& arguments)
    {
        auto module = pactl("load-module " + arguments);
        if (!module)
            return false;
        module->erase(std::remove(module->begin(), module->end(), '\n'), module->end());
        modules.push_back(*module);
        return true;
    }
    void unloadAll()
    {
        for (auto it = modules.rbegin(); it != modules.rend(); ++it)
            EXPECT_TRUE(pactl("unload-module " + *it));
        modules.clear();
    }

    std::vector<std::string> modules;
};

TEST_F(PermissionsPulseTest, TheMicrophoneIsGrantedOnlyWhileTheServerOffersOne)
{
    auto probes = audioLayerPermissionProbes(hw, [] { return std::set<std::string> {}; });
    probes.microphone = [] { return MicrophoneAuthorizationStatus::authorized; }; // the desktop's consent
    ASSERT_TRUE(load("module-null-sink sink_name=settings_mic_feed rate=48000 channels=2 norewinds=1"));
    ASSERT_TRUE(load("module-remap-source source_name=settings_usb_mic master=settings_mic_feed.monitor "
                     "source_properties=device.bus=usb"));
    ASSERT_NE(deviceWithUID("settings_usb_mic"), kAudioObjectUnknown);
    EXPECT_EQ(microphoneStatusLabel(readPermissionState(probes, {}).micAuthStatus), "Granted");

    unloadAll();
    EXPECT_TRUE(eventually([&] {
        return readPermissionState(probes, {}).micAuthStatus == MicrophoneAuthorizationStatus::restricted;
    }));
    EXPECT_EQ(microphoneStatusLabel(readPermissionState(probes, {}).micAuthStatus), "Restricted");
}

} // namespace
} // namespace tandrel::testing
