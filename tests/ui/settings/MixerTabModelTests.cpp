/*
 * Feeds hand-built inputs to streamCard() and qualityFormat() and compares the plain values they
 * return, with no window or coordinator involved. The stream card is checked first at rest and
 * then while streaming, the second case being a copy of the first with a few fields changed. The
 * quality cases grow one summary step by step and watch its list of chips follow.
 */
#include "ui/settings/model/MixerTabModel.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

// Only the id and name differ between speakers; the second argument joins them, so speaker("L1",
// "Kitchen") passes "L1@Kitchen".
AirPlaySpeaker speaker(std::string id, std::string name)
{
    return AirPlaySpeaker(id, id + "@" + name, name, "host.local", "192.0.2.1", 7000, "AudioAccessory5,1", "",
                          "0,1,2", "0,1", "0x4", SpeakerTransportKind::airPlay);
}

// A meter is active only while streaming and while its own side is connected.
TEST(MixerTabModel, StreamCardByStreamingStateAndConnectedSides)
{
    StreamCardInputs idle;
    idle.statusBanner = "Ready to stream";
    idle.leftSpeaker = speaker("L1", "Kitchen");
    idle.isLeftConnected = true; // a stale read must not light a meter
    idle.isRightConnected = true;
    const StreamCardModel idleCard = streamCard(idle);
    EXPECT_EQ(idleCard.badgeSymbol, "hifispeaker.2");
    EXPECT_EQ(idleCard.buttonTitle, "Stream");
    EXPECT_FALSE(idleCard.buttonStops);
    EXPECT_FALSE(idleCard.buttonEnabled);
    EXPECT_EQ(idleCard.statusBanner, "Ready to stream");
    EXPECT_EQ(idleCard.left, (ChannelColumnModel {idle.leftSpeaker->menuDisplayLabel(), true, false}));
    EXPECT_EQ(idleCard.right, (ChannelColumnModel {"Unassigned", false, false}));

    // Being a copy of idle, this keeps the left speaker and its connected flag. The right side
    // gets a speaker but loses its connection, so its dark meter comes from the connection and not
    // from a missing speaker.
    StreamCardInputs leftOnly = idle;
    leftOnly.isStreaming = true;
    leftOnly.canStartStreaming = true;
    leftOnly.rightSpeaker = speaker("R1", "Den");
    leftOnly.isRightConnected = false;
    const StreamCardModel streaming = streamCard(leftOnly);
    EXPECT_EQ(streaming.badgeSymbol, "hifispeaker.2.fill");
    EXPECT_EQ(streaming.buttonTitle, "Stop");
    EXPECT_TRUE(streaming.buttonStops);
    EXPECT_TRUE(streaming.buttonEnabled);
    EXPECT_TRUE(streaming.left.meterActive);
    EXPECT_FALSE(streaming.right.meterActive);
    EXPECT_TRUE(streaming.right.hasSpeaker);
}

TEST(MixerTabModel, CodecChipsOnlyForSidesWithASummary)
{
    StreamAudioQualitySummary summary;
    summary.isLossless = true;
    summary.shortBadgeLabel = "LOSSLESS";
    EXPECT_TRUE(qualityFormat(summary).chips.empty()); // no divider, no chips

    summary.rightCodecSummary = "ALAC 44.1 kHz";
    EXPECT_EQ(qualityFormat(summary).chips, (std::vector<CodecChip> {{"R", "ALAC 44.1 kHz"}}));

    // The left summary is set after the right one, yet its chip must come first: the order is by
    // side, not by when a value arrived.
    summary.leftCodecSummary = "PCM 48 kHz";
    EXPECT_EQ(qualityFormat(summary).chips,
              (std::vector<CodecChip> {{"L", "PCM 48 kHz"}, {"R", "ALAC 44.1 kHz"}}));
    EXPECT_EQ(qualityFormat(summary).summary, summary);
}

} // namespace
} // namespace tandrel
