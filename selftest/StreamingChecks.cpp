/*
 * Judges what a fake RAOP server recorded and returns a verdict for each channel: passed with an
 * empty text, or failed with one debug line holding the measured values. checkChannel() and
 * checkLongChannel() build an UnbrokenStream for the conditions they share, then add their own on
 * volumes and audio. checkFlushChannel() instead follows the order of the wire events around a
 * single flush. The functions only read the snapshot and keep no state between calls.
 */
#include "selftest/StreamingChecks.h"

#include "selftest/PrintedNumber.h"
#include "selftest/VerificationReport.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tandrel {

namespace {

constexpr double kRTPRate = 44100.0;
// Audio packets in this first stretch after isolation ends are left out of the post window.
constexpr double kPostWindowDelaySec = 0.55;
constexpr float kVolumeToleranceDB = 0.1f;

// Both bytes must match: 0xD4 is the RAOP sync type 0x54 with the marker bit set, and 0x90 sets
// the sync that opens a stream apart from the later ones.
bool isSync90(const SyncPacketRecord& record)
{
    return record.byte0 == 0x90 && record.byte1 == 0xD4;
}

// 0xE0 is RTP payload type 0x60 with the marker bit 0x80 set; an ordinary audio packet has 0x60
// here.
bool isMarker(const AudioPacketRecord& record)
{
    return record.byte1 == 0xE0;
}

int countSync90(const FakeRAOPServer::Snapshot& snapshot)
{
    return static_cast<int>(std::count_if(snapshot.syncPackets.begin(), snapshot.syncPackets.end(), isSync90));
}

int countMarkers(const FakeRAOPServer::Snapshot& snapshot)
{
    return static_cast<int>(std::count_if(snapshot.audioPackets.begin(), snapshot.audioPackets.end(), isMarker));
}

bool firstSyncIs90(const FakeRAOPServer::Snapshot& snapshot)
{
    return !snapshot.syncPackets.empty() && snapshot.syncPackets.front().byte0 == 0x90;
}

bool volumeSeen(const FakeRAOPServer::Snapshot& snapshot, float db)
{
    return std::any_of(snapshot.volumeUpdates.begin(), snapshot.volumeUpdates.end(),
        [db](const VolumeUpdateRecord& update) { return std::fabs(update.db - db) < kVolumeToleranceDB; });
}

// Looks only at the final update, the volume the channel was left at; false when no update came.
bool lastVolumeIs(const FakeRAOPServer::Snapshot& snapshot, float db)
{
    return !snapshot.volumeUpdates.empty() && std::fabs(snapshot.volumeUpdates.back().db - db) < kVolumeToleranceDB;
}

struct PostWindow {
    int count = 0;
    double nonZeroShare = 0;
};

// With t = 100 only packets from 100.55 on count. If 50 arrive and 45 have a peak above 0, the
// share is 0.9; with no packets the share is 0, so a silent line cannot pass as full.
PostWindow postWindowAfter(const FakeRAOPServer::Snapshot& snapshot, double t)
{
    PostWindow window;
    int nonZero = 0;
    for (const auto& packet : snapshot.audioPackets) {
        if (packet.wallTime < t + kPostWindowDelaySec)
            continue;
        ++window.count;
        nonZero += packet.peakInt16 > 0 ? 1 : 0;
    }
    window.nonZeroShare = window.count == 0 ? 0 : double(nonZero) / window.count;
    return window;
}

std::string formatVolumes(const FakeRAOPServer::Snapshot& snapshot)
{
    std::string text = "[";
    for (std::size_t i = 0; i < snapshot.volumeUpdates.size(); ++i)
        text += (i > 0 ? ", " : "") + printedNumber(snapshot.volumeUpdates[i].db);
    return text + "]";
}

const char* flag(bool value)
{
    return value ? "true" : "false";
}

} // namespace

std::string formatDetailError(const std::optional<Error>& error)
{
    return error ? VerificationReport::describe(*error) : "nil";
}

// Compares each sync with the one before it, so the result is the worst single interval and not an
// error summed over the stream. Fewer than two syncs give 0.
double maxSyncDrift(const FakeRAOPServer::Snapshot& snapshot)
{
    double drift = 0;
    const auto& syncs = snapshot.syncPackets;
    for (std::size_t i = 1; i < syncs.size(); ++i) {
        // RTP time wraps at 2^32: the unsigned difference is the elapsed samples.
        std::uint32_t elapsed = syncs[i].curRTP - syncs[i - 1].curRTP;
        // If curRTP advances by 44100 while ntpUnix advances by 1.02 s, this interval drifts by
        // 0.02 s. An advance across the wrap, from 0xFFFFFF00 to 0x00000100, still counts as 512
        // samples.
        double wall = syncs[i].ntpUnix - syncs[i - 1].ntpUnix;
        drift = std::max(drift, std::fabs(wall - elapsed / kRTPRate));
    }
    return drift;
}

bool isMarkerAtStartOnly(const FakeRAOPServer::Snapshot& snapshot)
{
    const auto& audio = snapshot.audioPackets;
    if (audio.empty() || audio.front().byte1 != 0xE0)
        return false;
    // Each later packet must be exactly 0x60, so another payload type fails as well as a second
    // marker. A stream of one packet passes.
    return std::all_of(audio.begin() + 1, audio.end(), [](const AudioPacketRecord& packet) { return packet.byte1 == 0x60; });
}

namespace {

// What Tests 20 and 22 judge alike: one connection, one start (one 0x90 sync, one marker packet,
// both first), no flush, a steady clock, and the audio after isolation ended.
struct UnbrokenStream {
    int sync90 = 0;
    int markers = 0;
    bool markerAt0 = false;
    double drift = 0;
    PostWindow post;
    bool holds = false;

    UnbrokenStream(const FakeRAOPServer::Snapshot& snapshot, double isolationEnd, std::size_t minAudio)
        : sync90(countSync90(snapshot))
        , markers(countMarkers(snapshot))
        , markerAt0(isMarkerAtStartOnly(snapshot))
        , drift(maxSyncDrift(snapshot))
        , post(postWindowAfter(snapshot, isolationEnd))
    {
        // Computed in the body, once the members above have their values. The drift limit is 0.05
        // s for any one interval, and `minAudio` keeps a stream that broke off early from passing.
        holds = snapshot.optionsCount == 1 && !snapshot.syncPackets.empty() && snapshot.audioPackets.size() >= minAudio
            && snapshot.flushEvents.empty() && sync90 == 1 && firstSyncIs90(snapshot) && markers == 1 && markerAt0
            && drift < 0.05;
    }

    // " opts=... vols=[...]", the detail fields both lines share.
    std::string fields(const FakeRAOPServer::Snapshot& snapshot) const
    {
        return " opts=" + std::to_string(snapshot.optionsCount) + " flushes=" + std::to_string(snapshot.flushEvents.size())
            + " aud=" + std::to_string(snapshot.audioPackets.size()) + " sync90=" + std::to_string(sync90)
            + " markerE0=" + std::to_string(markers) + " markerAt0=" + flag(markerAt0)
            + " maxDrift=" + printedNumber(drift) + " vols=" + formatVolumes(snapshot)
            + " dropped=" + std::to_string(snapshot.droppedDatagrams);
    }
};

} // namespace

ChannelVerdict checkChannel(const FakeRAOPServer::Snapshot& snapshot, std::string_view name,
    const CalibrationCycleContext& context)
{
    // Besides the shared conditions, -15.6 dB must have been sent at some point and -23.9 dB last,
    // and after isolation at least 40 packets must arrive with 90% of them carrying sound.
    UnbrokenStream stream(snapshot, context.isolationEnd, 160);
    bool passed = !context.startError && stream.holds && volumeSeen(snapshot, -15.6f) && lastVolumeIs(snapshot, -23.9f)
        && stream.post.count >= 40 && stream.post.nonZeroShare >= 0.9;
    if (passed)
        return {true, {}};
    return {false,
        "DEBUG Test20[" + std::string(name) + "]: err=" + formatDetailError(context.startError) + stream.fields(snapshot)
            + " postCount=" + std::to_string(stream.post.count) + " postNZ=" + printedNumber(stream.post.nonZeroShare)
            + "\n"};
}

// Checks that a flush splits the stream in two: one opening sync and one marker before it, one of
// each after it, with the second marker starting where the flush said.
ChannelVerdict checkFlushChannel(const FakeRAOPServer::Snapshot& snapshot, std::string_view name,
    const std::optional<Error>& startError)
{
    std::string prefix = "DEBUG Test21[" + std::string(name) + "]: ";
    // Any other number of flushes is reported at once, since the comparisons below need one flush
    // to stand on.
    if (snapshot.flushEvents.size() != 1)
        return {false, prefix + "flushEvents.count=" + std::to_string(snapshot.flushEvents.size()) + "\n"};

    const auto& events = snapshot.wireEvents;
    // wireEvents holds the different kinds of record in one list, so an index in it gives the
    // order between a flush, a sync and an audio packet.
    auto flushAt = std::find_if(events.begin(), events.end(),
        [](const WireEvent& event) { return std::holds_alternative<FlushEventRecord>(event); });
    if (flushAt == events.end())
        return {false, prefix + "flushIdx=nil\n"};
    auto i = static_cast<std::size_t>(flushAt - events.begin());
    const auto& flush = std::get<FlushEventRecord>(*flushAt);

    std::vector<std::size_t> syncs;
    // Markers keep their record as well as their index, because the sequence number and RTP time
    // are compared with the flush.
    std::vector<std::pair<std::size_t, AudioPacketRecord>> markers;
    for (std::size_t k = 0; k < events.size(); ++k) {
        if (auto* sync = std::get_if<SyncPacketRecord>(&events[k]); sync && isSync90(*sync))
            syncs.push_back(k);
        if (auto* audio = std::get_if<AudioPacketRecord>(&events[k]); audio && isMarker(*audio))
            markers.emplace_back(k, *audio);
    }
    // The size tests come first and guard the indexing after them. With the flush at index 40,
    // syncs at 0 and 41 and markers at 1 and 42 pass, provided the marker at 42 has the flush's
    // seq and rtptime.
    bool passed = syncs.size() == 2 && syncs[0] < i && i < syncs[1] && markers.size() == 2 && markers[0].first < i
        && i < markers[1].first && markers[1].second.seq == flush.seq && markers[1].second.rtptime == flush.rtptime
        && !startError && lastVolumeIs(snapshot, -21.5f);
    if (passed)
        return {true, {}};

    std::string syncList = "[";
    for (std::size_t k = 0; k < syncs.size(); ++k)
        syncList += (k ? ", " : "") + std::to_string(syncs[k]);
    std::string markerList = "[";
    // The std::string around the separator is needed: without it two character pointers would be
    // added, which does not compile.
    for (std::size_t k = 0; k < markers.size(); ++k)
        markerList += std::string(k ? ", " : "") + "(" + std::to_string(markers[k].first) + ", "
            + std::to_string(markers[k].second.seq) + ", " + std::to_string(markers[k].second.rtptime) + ")";
    return {false,
        prefix + "err=" + formatDetailError(startError) + " flushIdx=" + std::to_string(i) + " sync90=" + syncList
            + "] markers=" + markerList + "] flushRTP=(" + std::to_string(flush.seq) + ", "
            + std::to_string(flush.rtptime) + ") vols=" + formatVolumes(snapshot)
            + " dropped=" + std::to_string(snapshot.droppedDatagrams) + "\n"};
}

ChannelVerdict checkLongChannel(const FakeRAOPServer::Snapshot& snapshot, std::string_view name,
    const LongCycleContext& context)
{
    UnbrokenStream stream(snapshot, context.isolationEnd, 500);
    // The quiet window opens some time after the probe starts and closes 0.05 s before isolation
    // ends. With a probe at 100, an offset of 3 and an end at 110 it covers 103 to 109.95, bounds
    // included.
    double quietFrom = context.probeStart + context.quietTailOffsetSec;
    double quietTo = context.isolationEnd - 0.05;
    int quietCount = 0;
    bool quietOK = true;
    for (const auto& packet : snapshot.audioPackets) {
        if (packet.wallTime < quietFrom || packet.wallTime > quietTo)
            continue;
        ++quietCount;
        // A peak of 1, the smallest non-zero step of a 16-bit sample, still counts as quiet.
        quietOK = quietOK && packet.peakInt16 < 2;
    }

    // quietOK stays true when no packet falls in the window, so it means something only together
    // with the minimum of 50 quiet packets. The volumes -26.0 and -15.6 may come in either order;
    // only -22.5 must be last.
    bool passed = context.startCompleted && !context.startError && context.probeEmitted
        && context.nonSilentPreCount >= 30 && context.reconfigCount == 0 && stream.holds
        && volumeSeen(snapshot, -26.0f) && volumeSeen(snapshot, -15.6f) && lastVolumeIs(snapshot, -22.5f)
        && quietCount >= 50 && quietOK && stream.post.count >= 50 && stream.post.nonZeroShare >= 0.9;
    if (passed)
        return {true, {}};
    return {false,
        "DEBUG Test22[" + std::string(name) + "]: comp=" + flag(context.startCompleted)
            + " err=" + formatDetailError(context.startError) + " probeEmitted=" + flag(context.probeEmitted)
            + " preNZ=" + std::to_string(context.nonSilentPreCount) + " reconfig=" + std::to_string(context.reconfigCount)
            + stream.fields(snapshot) + " quietCnt=" + std::to_string(quietCount) + " quietOK=" + flag(quietOK)
            + " postCnt=" + std::to_string(stream.post.count) + " postNZ=" + printedNumber(stream.post.nonZeroShare) + "\n"};
}

} // namespace tandrel
