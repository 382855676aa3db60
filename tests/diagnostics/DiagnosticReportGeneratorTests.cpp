#include "diagnostics/DiagnosticReportGenerator.h"

#include "capture/DSPProcessor.h"
#include "core/DiagnosticLogger.h"
#include "support/SnapshotFixtures.h"
#include "tests/coordinator/support/CoordinatorFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tandrel {
namespace {

using namespace std::chrono_literals;

// Constant answers keep the golden documents the same on every machine. The clock and the
// identifier are public so that a test can change them.
class FixedHostInfo final : public DiagnosticHostInfo {
public:
    // The 900 microseconds past the millisecond are there on purpose: cutting gives .123 and
    // rounding would give .124, so the expected timestamp tells the two apart.
    ManualWallClock clock { WallTime(1'765'567'231'123'900us) }; // 2025-12-12T19:20:31.1239Z
    // Empty by default, which makes the generator fall back to its own identifier.
    std::optional<std::string> identifier;

    WallTime now() const override { return clock.now(); }
    std::string osVersion() const override { return "Debian GNU/Linux 12 (bookworm) 6.1.0-28-amd64"; }
    std::optional<std::string> bundleIdentifier() const override { return identifier; }
    std::string bundlePath() const override { return "/opt/tandrel/bin/tandrel"; }
    std::int32_t processID() const override { return 4242; }
};

AirPlaySpeaker airPlaySpeaker(const std::string& id, const std::string& name, const std::string& address)
{
    return AirPlaySpeaker(id, id + "@" + name, name, "salon.local", address, 7000, "AudioAccessory5,1", "366.0",
                          "0,1", "0", "0x4", SpeakerTransportKind::airPlay);
}

// This computer's own output has no network address and port 0. It is identified by LOCAL_MAC and
// names its audio device in the last argument.
AirPlaySpeaker localSpeaker()
{
    return AirPlaySpeaker("LOCAL_MAC", "", "This Computer", "", "", 0, "", "", "", "", "",
                          SpeakerTransportKind::localBuiltIn, "alsa_output.pci-0000_00_1f.3.analog-stereo");
}

class DiagnosticReportGeneratorTest : public testing::CoordinatorFixture {
protected:
    // A coordinator whose log starts empty.
    StereoCoordinator& start()
    {
        // The first run finishes what creating the coordinator has queued, so entries logged by
        // that work are gone after the clear. The second run finishes whatever the clear itself
        // has queued.
        auto& coordinator = create();
        loop_.runPending();
        DiagnosticLogger::shared().clear();
        loop_.runPending();
        return coordinator;
    }

    // Puts an AirPlay speaker on the left and this computer on the right, both connected; AP-2 is
    // listed but has no side. Call it after start(), which creates the coordinator. The telemetry
    // includes 4000000000, above the signed 32-bit limit of 2147483647, and a count that needs
    // more than 32 bits. Its 12 and 3 are the NTP and retransmit figures of the left speaker in
    // the report.
    void assignPair()
    {
        discovery_->setSpeakers({ airPlaySpeaker("AP-1", "Salon", "192.168.1.20"), localSpeaker(),
                                  airPlaySpeaker("AP-2", "Cuisine", "192.168.1.21") });
        discovery_->setLeftSpeakerID("AP-1");
        discovery_->setRightSpeakerID("LOCAL_MAC");
        transmitter_->leftConnected = true;
        transmitter_->rightConnected = true;
        transmitter_->telemetryValue = { true, 123456789012ull, 4000000000u, 0, 1000.0, 12, 0, 3, 0 };
        // A new pair resets its audio settings and logs it; the cases start after that.
        loop_.runPending();
        DiagnosticLogger::shared().clear();
    }

    // Must stay declared before the generator, because members are initialised in declaration
    // order and the generator is built from this pointer. Changes a test makes to the host later
    // show up in the next snapshot.
    std::shared_ptr<FixedHostInfo> host_ = std::make_shared<FixedHostInfo>();
    DiagnosticReportGenerator generator_ { host_ };
};

TEST_F(DiagnosticReportGeneratorTest, SnapshotOfAStreamingPairMatchesItsGoldenDocument)
{
    auto& coordinator = start();
    assignPair();
    capture_->setTestSignalMode(TestSignalMode::alternatingStereo);
    monitor_->routing.set(AudioRoutingMode::selectedApps);
    monitor_->setSelected({ "org.videolan.vlc", "org.mozilla.firefox" });
    monitor_->setVisibleApps({ { "org.videolan.vlc", "VLC", std::nullopt, { 71, 72 }, { 900 }, true, true },
                               { "org.mozilla.firefox", "Firefox", std::nullopt, {}, {}, false, false } });
    // These numbers match the ones listed for VLC. Firefox is selected too but lists none, so the
    // document covers a selected app without targets.
    monitor_->targets = { 71, 72 };
    // Both 0.125 and -1 are exact in binary floating point, so the golden file holds no digits
    // from a float conversion.
    coordinator.dsp()->masterVolume.set(0.125f);
    coordinator.dsp()->balance.set(-1.0f);
    loop_.runPending();

    // The assertion comes first because the result holds a document to read only when encoding
    // succeeded.
    auto json = generator_.makeSnapshotJSON(coordinator);
    ASSERT_TRUE(json.ok()) << json.error().message;
    test::expectGolden("coordinator_pair.json", *json);
}

// AP-9 is put in the cache alone, and the id gone is put nowhere, so the two sides show a speaker
// found by the fallback and an id that cannot be resolved. The last error is set as well, since
// the golden document of the pair is made without setting one.
TEST_F(DiagnosticReportGeneratorTest, SpeakersKnownOnlyFromTheCacheOrNotAtAll)
{
    auto& coordinator = start();
    discovery_->cache = { airPlaySpeaker("AP-9", "Bureau", "10.0.0.9") };
    discovery_->setLeftSpeakerID("AP-9");
    discovery_->setRightSpeakerID("gone");
    transmitter_->setLastError("RTSP SETUP refused: 453 Not Enough Bandwidth");

    auto json = generator_.makeSnapshotJSON(coordinator);
    ASSERT_TRUE(json.ok()) << json.error().message;
    test::expectGolden("coordinator_cache_unknown.json", *json);
}

TEST_F(DiagnosticReportGeneratorTest, UnassignedSidesCarryOnlyTheirFourKeys)
{
    auto& coordinator = start();
    const auto snapshot = generator_.makeSnapshot(coordinator);
    const auto document = nlohmann::json::parse(encodeJSON(snapshot).value());
    for (const char* side : { "leftSpeaker", "rightSpeaker" }) {
        std::vector<std::string> keys;
        // The parsed object iterates its keys in sorted order, so the exact list below does not
        // depend on the order in which the encoder wrote them.
        for (const auto& [key, value] : document["airPlay"][side].items())
            keys.push_back(key);
        EXPECT_THAT(keys, ::testing::ElementsAre("isConnected", "ntpExchanges", "retransmits", "role")) << side;
    }
    EXPECT_EQ(snapshot.airPlay.leftSpeaker.endpointSummary(), "-");
    // A missing error leaves its key out altogether, while empty lists are still written as empty
    // arrays.
    EXPECT_FALSE(document["airPlay"].contains("lastError"));
    EXPECT_EQ(document["recentErrors"], nlohmann::json::array());
    EXPECT_EQ(document["recentLogs"], nlohmann::json::array());
    EXPECT_EQ(snapshot.environment.timestampISO8601, "2025-12-12T19:20:31.123Z");
    EXPECT_EQ(snapshot.environment.bundleIdentifier, "com.quillmarsh.Tandrel");
    // The identifier is set after a snapshot was taken, so this also shows that the host is asked
    // again for each new one.
    host_->identifier = "org.example.tandrel";
    EXPECT_EQ(generator_.makeSnapshot(coordinator).environment.bundleIdentifier, "org.example.tandrel");
}

// Entries 240 and 248 are deliberately no errors, so the newest error is 232 and not close to the
// end of the log. The 80 newest entries start at 170 and hold just 8 errors, 176 to 232. The 25
// expected errors therefore have to come from the longer log and not from that window. Index 62 of
// the entries is 170 + 62 = 232.
TEST_F(DiagnosticReportGeneratorTest, KeepsTheLast25ErrorsAndTheLast80Entries)
{
    auto& coordinator = start();
    for (int i = 0; i < 250; ++i)
        DiagnosticLogger::shared().log(LogCategory::raop, "entry " + std::to_string(i), i % 8 == 0 && i < 240);
    // Logged entries reach the snapshot through the loop, so it has to run before the snapshot is
    // made.
    loop_.runPending();

    const auto snapshot = generator_.makeSnapshot(coordinator);
    ASSERT_EQ(snapshot.recentErrors.size(), 25u);
    EXPECT_EQ(snapshot.recentErrors.front().message, "entry 40"); // errors 0, 8, ..., 232: the first five dropped
    EXPECT_EQ(snapshot.recentErrors.back().message, "entry 232");
    ASSERT_EQ(snapshot.recentLogs.size(), 80u);
    EXPECT_EQ(snapshot.recentLogs.front().message, "entry 170");
    EXPECT_EQ(snapshot.recentLogs.back().message, "entry 249");
    EXPECT_EQ(snapshot.recentLogs.back().category, "RAOP");
    EXPECT_TRUE(snapshot.recentLogs[62].isError); // entry 232
}

// A volume of 0.125 is 12.5 percent and must become 13, where rounding halves to even would give
// 12. A volume of 0.994 is 99.4 percent and stays at 99, so the value is not simply rounded up.
TEST_F(DiagnosticReportGeneratorTest, MasterVolumePercentRoundsHalvesAwayFromZero)
{
    auto& coordinator = start();
    const std::pair<float, std::int64_t> cases[] = { { 0.125f, 13 }, { 0.0f, 0 }, { 1.0f, 100 }, { 0.994f, 99 } };
    for (auto [volume, percent] : cases) {
        coordinator.dsp()->masterVolume.set(volume);
        EXPECT_EQ(generator_.makeSnapshot(coordinator).dsp.masterVolumePercent, percent) << volume;
    }
}

TEST_F(DiagnosticReportGeneratorTest, TopologyDescriptions)
{
    auto& coordinator = start();
    const std::pair<StreamTopologyState, const char*> cases[] = {
        { StreamTopologyState::stereo("Salon", "Cuisine"), "stereo(L=Salon, R=Cuisine)" },
        { StreamTopologyState::monoFallback("LEFT", "Salon", "RIGHT"), "monoFallback(active=LEFT:Salon, missing=RIGHT)" },
        { StreamTopologyState::standbyExternalTakeover("Salon", "another sender"),
          "standbyExternalTakeover(speaker=Salon, detail=another sender)" },
        { StreamTopologyState::disconnected(), "disconnected" },
    };
    // The state goes from the transmitter to the coordinator by way of the loop, so each case runs
    // it before taking the snapshot. Without that, the description could still be the one of the
    // case before.
    for (const auto& [state, text] : cases) {
        transmitter_->reportTopology(state);
        loop_.runPending();
        EXPECT_EQ(generator_.makeSnapshot(coordinator).airPlay.topologyDescription, text);
    }
}

// The expected status is read from the coordinator and not written out here, so new wording does
// not break the test but a report that takes its status from elsewhere does.
TEST_F(DiagnosticReportGeneratorTest, ReportAndEmailCarryTheCoordinatorsStatusLine)
{
    auto& coordinator = start();
    assignPair();
    const auto report = generator_.generateMarkdownAndJSONReport(coordinator);
    EXPECT_THAT(report, ::testing::HasSubstr("- **Overall status**: `" + coordinator.statusBanner().get() + "`"));
    EXPECT_THAT(report, ::testing::HasSubstr("- **Left Speaker**: `Salon` (`192.168.1.20:7000`) — Connected=`true`, "
                                           "NTP=`12`, Retrans=`3`"));
    // Slashes are escaped inside the JSON block, so the path appears there with a backslash before
    // each one.
    EXPECT_THAT(report, ::testing::HasSubstr("\"bundlePath\": \"\\/opt\\/tandrel\\/bin\\/tandrel\""));

    const auto body = generator_.generateSupportEmailBody(coordinator, { false, "Hi", true });
    EXPECT_THAT(body, ::testing::HasSubstr("• Status: " + coordinator.statusBanner().get() + " (Topology: "));
    // With the last flag false the body is the greeting and the message, with no status or log
    // section.
    EXPECT_EQ(generator_.generateSupportEmailBody(coordinator, { false, "Hi", false }), "Hello Tandrel team,\n\nHi\n");
}

} // namespace
} // namespace tandrel
