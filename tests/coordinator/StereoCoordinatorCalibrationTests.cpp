// The calibration and latency flows over the coordinator's doubles, on virtual time: timelines,
// volumes, results, failures, cancellation and the flows' tokens.
#include "capture/DSPProcessor.h"
#include "tests/coordinator/support/StreamingFixture.h"

#include <gmock/gmock.h>

#include <cctype>
#include <cmath>
#include <ostream>
#include <variant>

namespace tandrel::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Not;
using Phase = AcousticCalibrationPhase;

// Turns a phase into the short name the timelines compare. The array is indexed by the variant's
// alternative index, so its order has to follow the order of the phase's alternatives. A phase
// added in the middle shifts the names after it, and one added at the end reads past the array
// until its name is added too.
std::string phaseName(const Phase& phase)
{
    static const char* names[] = {"idle", "requestingPermission", "connectingSpeakers", "preparingStream",
        "listeningLeft", "listeningRight", "analyzing", "succeeded", "failed"};
    return names[phase.value().index()];
}

// The stereo result that most tests script. Its numbers agree with one another: the delay is the
// left latency minus the right one, 18.0 - 212.5 = -194.5 ms. The 31.5 comes back as the second
// value of the succeeded phase.
AcousticSyncCalibrator::StereoAnalysis measuredPair()
{
    return {-194.5f, 31.5f, 18.0, 212.5};
}

// Builds the analysis failure that the tests script to make a pass fail. The tests then look for
// the message, both in the log and in the failed phase.
Error tooWeak(std::string message)
{
    return Error {AcousticSyncCalibrator::kErrorDomain, -2, std::move(message)};
}

// Each table's case names its own test and prints as its name (stable test names for CTest).
template <class Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    std::string name;
    // GoogleTest accepts only letters, digits and underscores here, so "muted 0.8, left alone"
    // becomes "muted_0_8__left_alone". Two names in one table that differ only in punctuation
    // would collide. The cast matters because isalnum is undefined for a negative char.
    for (const char ch : std::string(info.param.name))
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
}

// Adds a microphone, a recorded phase timeline and a way of driving the clock to the streaming
// fixture. Flows run on virtual time while analyses finish on a worker in real time, so the
// helpers below hold the virtual clock still until the worker has answered.
class CalibrationTest : public StreamingFixture {
public:
    CalibrationTest()
    {
        // The simulated hardware hands out the device id, and the microphone that the coordinator
        // resolves below carries the same id, so that a recorder opens the device registered here.
        const auto id = measurement_->hardware->addDevice(
            simulated_device::microphone("mic-uid", "Test Mic", audio_transport::kBuiltIn));
        microphones_->set(
            PhysicalMicrophoneDevice { id, "mic-uid", "Test Mic", 48000, audio_transport::kBuiltIn, true, 0 });
    }

    // Speakers are discovered and assigned before the coordinator exists, and the queue is drained
    // before the connection flags are set. The phase watch comes last, so the timeline holds
    // nothing from the setup. A test that wants one side off clears that flag after this call.
    StereoCoordinator& createPair(SpeakerTransportKind kind)
    {
        discovery_->setSpeakers({makeSpeaker("L", kind), makeSpeaker("R", kind)});
        assign("L", "R");
        auto& c = create();
        loop_.runPending();
        transmitter_->leftConnected = true;
        transmitter_->rightConnected = true;
        watch(c);
        return c;
    }
    // The right side is neither discovered, assigned nor connected, so a latency measurement takes
    // the single speaker path.
    StereoCoordinator& createLeftOnly()
    {
        discovery_->setSpeakers({makeSpeaker("L", SpeakerTransportKind::wired)});
        assign("L", std::nullopt);
        auto& c = create();
        loop_.runPending();
        transmitter_->leftConnected = true;
        watch(c);
        return c;
    }
    // Phases with their virtual time in ms from `origin_`.
    void watch(StereoCoordinator& c)
    {
        // Entries look like "analyzing@2110". The callback runs on phase changes after the
        // subscription and not for the current phase, which is why the expected timelines do not
        // begin with "idle".
        phaseWatch_ = c.calibrationPhase().subscribe([this](const Phase& phase) {
            timeline_.push_back(phaseName(phase) + "@" + std::to_string(elapsedMs()));
            lastPhaseChange_ = loop_.now();
        });
    }
    // Moves virtual time to `offset` after the latest phase change. A flow may let go of its task
    // a few steps after it published its result (its worker's thread ends in real time), while
    // the result's own timers count from the publication.
    void advanceSincePhaseChange(std::chrono::milliseconds offset)
    {
        // Takes off the time already spent since the change: if the loop came to rest 3 ms after
        // the result, an offset of 5999 ms advances 5996 ms. The offset must not lie in the past
        // already.
        loop_.advance(lastPhaseChange_ + offset - loop_.now());
    }
    // Rounds to the nearest millisecond, since a plain cast would cut 929.999999 down to 929 and
    // miss the expected times.
    long elapsedMs() const
    {
        // Listening waits are cut to whole nanoseconds: 929999999 ns reads as 930 ms.
        return long(std::llround(std::chrono::duration<double, std::milli>(loop_.now() - origin_).count()));
    }
    // Call this right before the start whose times are checked. Clearing the timeline also resets
    // analysesAsked(), while the count of finished analyses keeps running, so after an earlier
    // analysis the two no longer match and runToRest() or runFor() would wait for an equality that
    // cannot come. The time of the last phase change is kept.
    void markOrigin()
    {
        origin_ = loop_.now();
        timeline_.clear();
    }
    // Virtual time moves a millisecond at a time; an analysis that started is waited for in real
    // time, so that its result arrives at the virtual time it was asked for.
    void runToRest(StereoCoordinator& c, std::chrono::milliseconds limit = 20s)
    {
        // The limit is virtual time. Reaching it is not reported here; the caller's own checks on
        // the phase or the timeline show that the flow did not come to rest.
        const auto end = loop_.now() + limit;
        while (loop_.now() < end) {
            awaitAnalyses();
            // Both conditions are needed: a flow publishes its result before it lets go of its
            // task, and a start made in between would be ignored.
            if (!c.calibrationPhase().get().isRunning() && !c.hasCalibrationTask())
                return; // at rest: the result's own timers start from now
            loop_.advance(1ms);
        }
    }
    // Analyses are awaited before each step and not after the last one, so the test stops at
    // exactly the asked virtual time, with whatever phase the flow has reached there.
    void runFor(std::chrono::milliseconds duration)
    {
        const auto end = loop_.now() + duration;
        while (loop_.now() < end) {
            awaitAnalyses();
            loop_.advance(1ms);
        }
    }
    void awaitAnalyses()
    {
        // Compares analyses finished with "analyzing" entries in the timeline, one being asked for
        // per entry. A double that holds its analyses would not finish them, so the wait is
        // skipped then, and the flow can be observed while it is analysing.
        loop_.runUntil([this] {
            return measurement_->isHolding() || measurement_->analysesFinished() == analysesAsked();
        });
        // A finished analysis's result may still be on its way from the worker to the main queue:
        // wait once for it to move the phase on (a retry may leave the phase where it was).
        const int finished = measurement_->analysesFinished();
        // Remembers the finished count it has waited for, so the wait happens once per result.
        // Without it, the pause before a retry, where the phase stays "analyzing", would cost up
        // to the full 2 s of waiting at each virtual millisecond.
        if (!measurement_->isHolding() && finished > resultsAwaited_) {
            resultsAwaited_ = finished;
            const auto seen = timeline_.size();
            // Ends when a new phase was recorded, when the timeline is empty, or when the last
            // entry is not an analysis, which means that the result had already arrived before the
            // wait began.
            loop_.runUntil(
                [&] { return timeline_.size() > seen || timeline_.empty() || timeline_.back().rfind("analyzing@", 0) != 0; },
                2s);
        }
        loop_.runPending();
    }
    // Counts since the last markOrigin(). A pass voided by a stall has no "analyzing" entry and so
    // asks for nothing.
    int analysesAsked() const
    {
        return int(std::count_if(timeline_.begin(), timeline_.end(),
            [](const std::string& entry) { return entry.rfind("analyzing@", 0) == 0; }));
    }
    // The timeline with the time of the final phase left out: a worker's answer may reach the
    // main queue a virtual millisecond late.
    std::vector<std::string> timelineToRest() const
    {
        // Works on a copy, in which a last entry such as "succeeded@3241" becomes "succeeded"; the
        // earlier entries keep their times.
        auto entries = timeline_;
        if (!entries.empty())
            entries.back() = entries.back().substr(0, entries.back().find('@'));
        return entries;
    }
    // For tests that check the order of phases whatever their times. These tests need no
    // markOrigin().
    std::vector<std::string> phasesOnly() const
    {
        std::vector<std::string> names;
        for (const auto& entry : timeline_)
            names.push_back(entry.substr(0, entry.find('@')));
        return names;
    }
    // Flattens the sends to left, right, left, right in sending order. Sends that came with a
    // clock resync are skipped, because they belong to the end of the flow and not to raising or
    // restoring the level for the probe.
    std::vector<float> preparationVolumeSends() const
    {
        std::vector<float> levels;
        for (const auto& send : transmitter_->volumeSends) {
            if (!send.withResync) {
                levels.push_back(send.leftDB);
                levels.push_back(send.rightDB);
            }
        }
        return levels;
    }

    // One "phase@milliseconds" entry per phase change since the last markOrigin().
    std::vector<std::string> timeline_;
    // The highest count of finished analyses whose result awaitAnalyses() has already waited for.
    int resultsAwaited_ = 0;
    DispatchTime origin_ {};
    DispatchTime lastPhaseChange_ {};
    // Declared last so that it is destroyed first: its callback writes to the timeline and to the
    // time of the last change.
    Subscription phaseWatch_;
};

// ---- Sync timelines ---------------------------------------------------------------------------

struct SyncCase {
    const char* name;
    SpeakerTransportKind kind;
    // Whether a stream was started by the user beforehand. If not, the flow starts a temporary one
    // and has to stop it again.
    bool streaming;
    std::vector<std::string> timeline; // up to the analysis
};
// GoogleTest finds this overload through the argument's namespace, so it has to stay beside the
// case type. Without it a failing case would be printed as raw bytes.
void PrintTo(const SyncCase& test, std::ostream* out)
{
    *out << test.name;
}


// A running stream first fades out: the DSP runs no quanta here, so the fade's 1.25 s limit
// passes before silence is held.
const SyncCase kSyncCases[] = {
        {"running local pair", SpeakerTransportKind::wired, true,
            {"preparingStream@0", "listeningLeft@1560", "listeningRight@2310", "analyzing@3240"}},
        {"running AirPlay pair", SpeakerTransportKind::airPlay, true,
            {"preparingStream@0", "listeningLeft@2460", "listeningRight@4010", "analyzing@6540"}},
        {"local pair, no stream", SpeakerTransportKind::wired, false,
            {"connectingSpeakers@0", "preparingStream@120", "listeningLeft@430", "listeningRight@1180",
                "analyzing@2110"}},
        {"AirPlay pair, no stream", SpeakerTransportKind::airPlay, false,
            {"connectingSpeakers@0", "preparingStream@120", "listeningLeft@670", "listeningRight@2220",
                "analyzing@4750"}},
};

// The listening times depend on the transport and not on whether a stream was running. A local
// pair listens 750 ms left and 930 ms right (1560 to 2310 to 3240, or 430 to 1180 to 2110); an
// AirPlay pair listens 1550 ms and 2530 ms. The two start states differ in what comes before
// listeningLeft.
class SyncTimelineTest : public CalibrationTest, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(SyncTimelineTest, MeasuresAppliesAndStoresTheDelay)
{
    const auto& test = GetParam();
    {
        CalibrationTest& fixture = *this;
        auto& c = fixture.createPair(test.kind);
        if (test.streaming)
            fixture.startAndComplete(c);
        // Drops the level sends of the stream's own start. The list of calls is kept, so the
        // counts and the Not(Contains()) check on it further down also cover that start.
        fixture.transmitter_->volumeSends.clear();
        fixture.measurement_->scriptStereo(measuredPair());
        fixture.markOrigin();
        c.startAcousticCalibration();
        fixture.runToRest(c);

        // The last phase is compared without its time, because the answer of the analysis may
        // arrive a virtual millisecond late.
        auto expected = test.timeline;
        expected.push_back("succeeded");
        EXPECT_THAT(fixture.timelineToRest(), ElementsAreArray(expected));
        EXPECT_EQ(c.calibrationPhase().get(), Phase::succeeded(-194.5f, 31.5f, "Test Mic"));
        // The measured delay must reach three places: the DSP that plays it, the profile stored
        // under the left and right ids, and the settings that outlive the session.
        EXPECT_FLOAT_EQ(c.dsp()->interSpeakerDelayMs.get(), -194.5f);
        const auto& profile = c.calibratedProfiles().get().at("L||R");
        EXPECT_EQ(profile.delayMs, -194.5f);
        EXPECT_EQ(profile.micName, "Test Mic");
        EXPECT_EQ(profile.rightDownstreamLatencyMs, 212.5);
        // The two latencies are kept per speaker, apart from the pair's profile, so that a
        // speaker's value can also come from a measurement of that speaker alone.
        EXPECT_EQ(c.measuredSpeakerLatenciesMs().get(), (std::map<std::string, double> {{"L", 18.0}, {"R", 212.5}}));
        EXPECT_TRUE(fixture.stored(StereoCoordinator::calibratedPairProfilesKey).has_value());
        EXPECT_TRUE(fixture.stored(StereoCoordinator::measuredLatenciesKey).has_value());
        EXPECT_EQ(fixture.log_->count("Synchronisation acoustique réussie via « Test Mic » : G=18.0 ms, D=212.5 ms, "
                                      "alignement=-194.5 ms"),
            1u);
        EXPECT_FALSE(fixture.capture_->calibrationIsolation);
        EXPECT_FALSE(c.hasCalibrationTask());
        EXPECT_EQ(fixture.measurement_->hardware->liveIOProcCount(), 0u);
        // Default volume 0.65: the preparation leaves the hardware volume alone.
        EXPECT_THAT(fixture.transmitter_->calls, Not(Contains("updateHardwareVolumes")));
        if (test.streaming) {
            EXPECT_EQ(c.statusBanner().get(), "Streaming stereo • Synced");
            EXPECT_TRUE(c.isStreaming().get());
            EXPECT_EQ(fixture.transmitter_->count("resyncClockAndRefreshVolumes"), 1u);
        } else {
            // The temporary stream is stopped before the result, and the resume flags are back.
            EXPECT_EQ(c.statusBanner().get(), "Ready to stream");
            EXPECT_FALSE(c.isStreaming().get());
            EXPECT_EQ(fixture.transmitter_->count("stopStream"), 1u);
            EXPECT_EQ(fixture.stored(StereoCoordinator::wasStreamingLastSessionKey), DefaultsValue(false));
        }
        // The result clears itself after 6 s.
        fixture.advanceSincePhaseChange(5999ms);
        EXPECT_EQ(phaseName(c.calibrationPhase().get()), "succeeded");
        fixture.loop_.advance(1ms);
        EXPECT_EQ(c.calibrationPhase().get(), Phase::idle());
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, SyncTimelineTest, ::testing::ValuesIn(kSyncCases), caseName<SyncCase>);

// The left side is connected and the right is not, so one missing side is enough to use up the
// wait. The flow then fails straight from connectingSpeakers, without reaching preparingStream.
TEST_F(CalibrationTest, ATemporaryStreamThatNeverConnectsFailsAfterSixAndAHalfSeconds)
{
    auto& c = createPair(SpeakerTransportKind::airPlay);
    transmitter_->scriptStart({StreamTopologyState::stereo("L", "R"), std::nullopt, true}); // held
    // Has to come after createPair(), which marks both sides as connected.
    transmitter_->rightConnected = false;
    markOrigin();
    c.startAcousticCalibration();
    runToRest(c);
    EXPECT_THAT(timeline_, ElementsAre("connectingSpeakers@0", "failed@6600"));
    EXPECT_EQ(c.calibrationPhase().get(), Phase::failed("Both speakers must be powered on and connected.", false));
    EXPECT_EQ(transmitter_->count("stopStream"), 1u); // the connecting temporary stream
    EXPECT_FALSE(c.isConnecting().get());
    EXPECT_EQ(c.statusBanner().get(), "Ready to stream"); // not "Paused": the user never started it
}

TEST_F(CalibrationTest, AFailedFirstPassIsRetriedLouderWithANewRecorder)
{
    auto& c = createPair(SpeakerTransportKind::wired);
    startAndComplete(c);
    // Scripted results are used up in order: the first pass gets the failure, the retry gets the
    // measured pair.
    measurement_->scriptStereo(tooWeak("Left speaker signal too weak or masked by ambient noise."));
    measurement_->scriptStereo(measuredPair());
    c.startAcousticCalibration();
    runToRest(c);
    // The retry goes back to listening and not to preparingStream, because the stream is already
    // prepared. The first failure shows in the log and not as a failed phase.
    EXPECT_THAT(phasesOnly(), ElementsAre("preparingStream", "listeningLeft", "listeningRight", "analyzing",
                                  "listeningLeft", "listeningRight", "analyzing", "succeeded"));
    EXPECT_EQ(log_->count("1re passe acoustique incertaine (Left speaker signal too weak or masked by ambient "
                          "noise.) → Rattrapage automatique à niveau optimisé…"),
        1u);
    // One recorder per pass, so the second pass cannot hear samples recorded during the first.
    EXPECT_EQ(measurement_->recorders.size(), 2u);
    EXPECT_EQ(phaseName(c.calibrationPhase().get()), "succeeded");
}

// ---- Stalls during a pass ---------------------------------------------------------------------

// The transmitter's anchor count as a stall moves it: on entering `phase` for the `pass`-th time
// it moves on `by` (1: a FLUSH's cut or its re-anchor; 2: a local re-anchor).
struct StallCase {
    const char* name;
    std::uint64_t atStart; // odd: a stall under way as the flow starts
    // A move is applied when its phase is entered for the given time, counted from 1. Keeping the
    // pass number apart lets a stall hit the first pass and leave the second alone.
    struct Move {
        const char* phase;
        int pass;
        std::uint64_t by;
    };
    // Empty for a clock that stays still throughout.
    std::vector<Move> moves;
    // The whole sequence of the flow. Its length also tells the test whether one or two passes
    // ran.
    std::vector<std::string> phases;
    bool succeeds; // with the one scripted analysis; else failed with the stall's text
};
void PrintTo(const StallCase& test, std::ostream* out)
{
    *out << test.name;
}

// Appears in the log when the first pass is voided, and in the failed phase when the second one is
// voided too.
constexpr const char* kStalledText = "The audio stalled during the measurement.";
const std::vector<std::string> kOnePass {"preparingStream", "listeningLeft", "listeningRight", "analyzing", "succeeded"};
// A voided pass goes from listeningRight straight back to listeningLeft, with no "analyzing" in
// between.
const std::vector<std::string> kVoidedThenMeasured {"preparingStream", "listeningLeft", "listeningRight",
    "listeningLeft", "listeningRight", "analyzing", "succeeded"};
// A pass counts if the anchor count is even and the same at both of its ends. Starting at 2 and
// moving to 4 in preparingStream is harmless, as the pass sees 4 throughout. From 0 to 2 while
// listening voids the pass, and so does 1 to 2. In the last case the first pass goes from 0 to 1
// and the second sees 1 at both ends: unchanged, but odd, so it is void as well.
const StallCase kStallCases[] = {
    {"steady clock", 0, {}, kOnePass, true},
    {"stall over before the pass", 2, {{"preparingStream", 1, 2}}, kOnePass, true},
    {"re-anchor while listening", 0, {{"listeningLeft", 1, 2}}, kVoidedThenMeasured, true},
    {"stall under way as the pass starts", 1, {{"listeningRight", 1, 1}}, kVoidedThenMeasured, true},
    // A FLUSH that is never answered: the second pass starts and ends in the same cut, void too.
    {"stall under way as the listening ends", 0, {{"listeningRight", 1, 1}},
        {"preparingStream", "listeningLeft", "listeningRight", "listeningLeft", "listeningRight", "failed"}, false},
};

class StallTest : public CalibrationTest, public ::testing::WithParamInterface<StallCase> {};

// A pass during which the pair's clock was cut or re-anchored is never analysed: it fails as the
// stall and the next pass runs, louder, with a new recorder.
TEST_P(StallTest, APassTheClockMovedUnderIsVoid)
{
    const auto& test = GetParam();
    {
        CalibrationTest& fixture = *this;
        auto& c = fixture.createPair(SpeakerTransportKind::wired);
        fixture.startAndComplete(c);
        // One result is enough even for two passes, because a voided pass does not ask for an
        // analysis.
        fixture.measurement_->scriptStereo(measuredPair());
        // Set once the stream is running and before the flow starts, so the first pass sees
        // exactly the state the case describes.
        fixture.transmitter_->anchorChangesValue = test.atStart;
        std::map<std::string, int> entered;
        // Moves the count from inside the phase change, so the clock shifts at a known point of
        // the pass. The subscription is declared after the map it writes to and is therefore
        // destroyed before it.
        auto stalls = c.calibrationPhase().subscribe([&](const Phase& phase) {
            const int pass = ++entered[phaseName(phase)];
            for (const auto& move : test.moves) {
                if (phaseName(phase) == move.phase && pass == move.pass)
                    fixture.transmitter_->anchorChangesValue += move.by;
            }
        });
        c.startAcousticCalibration();
        fixture.runToRest(c);

        EXPECT_THAT(fixture.phasesOnly(), ElementsAreArray(test.phases));
        EXPECT_EQ(fixture.measurement_->analysesFinished(), test.succeeds ? 1 : 0);
        // Five phases mean one pass and one recorder. The voided sequences have six or seven
        // phases and need a second recorder.
        EXPECT_EQ(fixture.measurement_->recorders.size(), test.phases.size() == kOnePass.size() ? 1u : 2u);
        EXPECT_EQ(fixture.log_->count(std::string("1re passe acoustique incertaine (") + kStalledText + ")"),
            test.phases.size() == kOnePass.size() ? 0u : 1u);
        if (test.succeeds) {
            EXPECT_EQ(c.calibrationPhase().get(), Phase::succeeded(-194.5f, 31.5f, "Test Mic"));
            EXPECT_EQ(c.calibratedProfiles().get().at("L||R").delayMs, -194.5f);
        } else {
            // A flow that ends in a stall leaves no trace in the results: no profile, no
            // latencies, and the DSP delay still at zero.
            EXPECT_EQ(c.calibrationPhase().get(), Phase::failed(kStalledText, false));
            EXPECT_TRUE(c.calibratedProfiles().get().empty());
            EXPECT_TRUE(c.measuredSpeakerLatenciesMs().get().empty());
            EXPECT_EQ(c.dsp()->interSpeakerDelayMs.get(), 0.0f);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Clocks, StallTest, ::testing::ValuesIn(kStallCases), caseName<StallCase>);

// One flag shared by three tests, each reading it in its own way: whether a stream runs, whether a
// profile is already stored, or whether the flow measures latency only.
class StreamingOrNotTest : public CalibrationTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StreamingOrNotTest, TwoFailedPassesShowTheLastErrorAndTheStreamsBanner)
{
    const bool streaming = GetParam();
    {
        CalibrationTest& fixture = *this;
        auto& c = fixture.createPair(SpeakerTransportKind::wired);
        if (streaming)
            fixture.startAndComplete(c);
        fixture.measurement_->scriptStereo(tooWeak("first"));
        // The message differs from the first one so that the check below can tell which of the two
        // errors is shown.
        fixture.measurement_->scriptStereo(tooWeak("Right speaker signal too weak or masked by ambient noise."));
        c.startAcousticCalibration();
        fixture.runToRest(c);
        EXPECT_EQ(c.calibrationPhase().get(),
            Phase::failed("Right speaker signal too weak or masked by ambient noise.", false));
        // A user's stream keeps running after the failure and gets its plain banner back, without
        // "Synced". A temporary stream is gone.
        EXPECT_EQ(c.statusBanner().get(), streaming ? "Streaming stereo" : "Ready to stream");
        EXPECT_EQ(fixture.log_->count(
                      "E Échec de l'analyse acoustique : Right speaker signal too weak or masked by ambient noise."),
            1u);
        EXPECT_TRUE(c.calibratedProfiles().get().empty());
        EXPECT_TRUE(c.measuredSpeakerLatenciesMs().get().empty());
        EXPECT_EQ(c.dsp()->interSpeakerDelayMs.get(), 0.0f);
        EXPECT_EQ(fixture.measurement_->recorders.size(), 2u);
        // A failure stays until the next start or a dismissal.
        fixture.loop_.advance(10s);
        EXPECT_EQ(phaseName(c.calibrationPhase().get()), "failed");
    }
}

// ---- Latency measurements ---------------------------------------------------------------------

TEST_P(StreamingOrNotTest, ALatencyMeasurementOverAPairStoresLatenciesAndLeavesTheDelay)
{
    const bool withProfile = GetParam(); // a stream runs either way
    {
        CalibrationTest& fixture = *this;
        auto& c = fixture.createPair(SpeakerTransportKind::wired);
        // Starts without downstream latencies and with an old date and microphone, so the
        // comparison at the end shows which fields a latency measurement rewrites and which it
        // leaves.
        const CalibratedPairProfile stored {"L", "R", 12.5f, std::chrono::system_clock::time_point(1000s), "Old Mic",
            std::nullopt, std::nullopt};
        if (withProfile)
            c.setCalibratedProfiles({{"L||R", stored}});
        c.dsp()->interSpeakerDelayMs.set(12.5f);
        fixture.startAndComplete(c);
        fixture.measurement_->scriptStereo(measuredPair());
        c.startLatencyMeasurement();
        EXPECT_TRUE(c.isMeasuringLatencyOnly().get());
        fixture.runToRest(c);
        EXPECT_FALSE(c.isMeasuringLatencyOnly().get());
        // Reports the delay in use, 12.5 ms, and not the scripted -194.5 ms. The second value
        // still comes from the new measurement.
        EXPECT_EQ(c.calibrationPhase().get(), Phase::succeeded(12.5f, 31.5f, "Test Mic"));
        EXPECT_EQ(c.dsp()->interSpeakerDelayMs.get(), 12.5f);
        EXPECT_EQ(c.measuredSpeakerLatenciesMs().get(), (std::map<std::string, double> {{"L", 18.0}, {"R", 212.5}}));
        if (withProfile) {
            // The microphone and the two latencies are replaced, while the delay and the date stay
            // as stored. Comparing whole profiles catches a change to any other compared field.
            auto expected = stored;
            expected.micName = "Test Mic";
            expected.leftDownstreamLatencyMs = 18.0;
            expected.rightDownstreamLatencyMs = 212.5;
            EXPECT_EQ(c.calibratedProfiles().get().at("L||R"), expected);
        } else {
            // A latency measurement completes an existing profile but does not create one, since
            // it has not settled a delay for the pair.
            EXPECT_TRUE(c.calibratedProfiles().get().empty());
        }
        EXPECT_EQ(fixture.log_->count("Analyse de latence réussie via « Test Mic »"), 1u);
    }
}

TEST_P(StreamingOrNotTest, WithOneSideOffALatencyMeasurementHandsOverButASyncFails)
{
    const bool latencyOnly = GetParam(); // no stream runs either way
    {
        CalibrationTest& fixture = *this;
        auto& c = fixture.createPair(SpeakerTransportKind::wired);
        fixture.transmitter_->leftConnected = false;
        // Just the single channel result is scripted, because the right side is the one left to
        // measure. The sync flow fails before it needs any.
        fixture.measurement_->scriptSingle(AcousticSyncCalibrator::SingleChannelAnalysis {40.0, 22.0f});
        fixture.markOrigin();
        latencyOnly ? c.startLatencyMeasurement() : c.startAcousticCalibration();
        fixture.runToRest(c);
        if (latencyOnly) {
            // The right side is measured on the stream the pair flow started; no second start.
            EXPECT_THAT(fixture.timelineToRest(), ElementsAre("connectingSpeakers@0", "preparingStream@6600",
                                                      "listeningRight@6910", "analyzing@8040", "succeeded"));
            EXPECT_EQ(c.calibrationPhase().get(), Phase::succeeded(0, 22.0f, "Test Mic"));
            EXPECT_EQ(c.measuredSpeakerLatenciesMs().get(), (std::map<std::string, double> {{"R", 40.0}}));
            EXPECT_EQ(fixture.transmitter_->count("startSynchronizedStream"), 1u);
        } else {
            EXPECT_EQ(c.calibrationPhase().get(),
                Phase::failed("Both speakers must be powered on and connected.", false));
        }
        EXPECT_FALSE(c.isStreaming().get());
        EXPECT_EQ(c.statusBanner().get(), "Ready to stream");
    }
}

INSTANTIATE_TEST_SUITE_P(Both, StreamingOrNotTest, ::testing::Bool());

struct SingleCase {
    const char* name;
    SpeakerTransportKind kind;
    // Time from the listening phase to the analysis. It is 200 ms longer than the right side of a
    // pair takes: 1130 against 930 ms locally, 2730 against 2530 ms over AirPlay.
    long listeningMs;
};
void PrintTo(const SingleCase& test, std::ostream* out)
{
    *out << test.name;
}


const SingleCase kSingleCases[] = {
    {"local", SpeakerTransportKind::wired, 1130},
    {"AirPlay", SpeakerTransportKind::airPlay, 2730},
};

class SingleSpeakerTest : public CalibrationTest, public ::testing::WithParamInterface<SingleCase> {};

TEST_P(SingleSpeakerTest, MeasuresOnlyTheAssignedSide)
{
    const auto& test = GetParam();
    {
        CalibrationTest& fixture = *this;
        // Set up by hand, because the fixture's helpers cover a pair or the left speaker alone,
        // and this test needs the right one.
        fixture.discovery_->setSpeakers({makeSpeaker("R", test.kind)});
        fixture.assign(std::nullopt, "R");
        auto& c = fixture.create();
        fixture.loop_.runPending();
        fixture.transmitter_->rightConnected = true;
        fixture.watch(c);
        fixture.measurement_->scriptSingle(AcousticSyncCalibrator::SingleChannelAnalysis {40.0, 22.0f});
        fixture.markOrigin();
        c.startLatencyMeasurement();
        fixture.runToRest(c);
        // The same lead-in as a pair without a stream. With the listening time added, the analysis
        // is due at 430 + 1130 = 1560 ms locally and at 670 + 2730 = 3400 ms over AirPlay.
        const long listening = test.kind == SpeakerTransportKind::airPlay ? 670 : 430;
        EXPECT_THAT(fixture.timelineToRest(),
            ElementsAre("connectingSpeakers@0", "preparingStream@120", "listeningRight@" + std::to_string(listening),
                "analyzing@" + std::to_string(listening + test.listeningMs), "succeeded"));
        // With a single speaker there is no delay between sides to report, so the first value is
        // 0, and no pair profile is stored.
        EXPECT_EQ(c.calibrationPhase().get(), Phase::succeeded(0, 22.0f, "Test Mic"));
        EXPECT_EQ(c.measuredSpeakerLatenciesMs().get(), (std::map<std::string, double> {{"R", 40.0}}));
        EXPECT_TRUE(c.calibratedProfiles().get().empty());
        EXPECT_EQ(c.statusBanner().get(), "Ready to stream");
        EXPECT_FALSE(c.isStreaming().get());
        EXPECT_EQ(fixture.stored(StereoCoordinator::wasStreamingLastSessionKey), DefaultsValue(false));
        // Pins the downstream figure and leaves the total's value out of the expected text.
        EXPECT_EQ(fixture.log_->count("Latence mesurée sur « R » via « Test Mic » : aval=40.0 ms, totale="), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SingleSpeakerTest, ::testing::ValuesIn(kSingleCases), caseName<SingleCase>);

TEST_F(CalibrationTest, StartsThatAreRefusedChangeNothingElse)
{
    auto& c = createPair(SpeakerTransportKind::wired);
    // With the right side unassigned a sync has no pair to work on and is refused at once, without
    // the loop having to run.
    assign("L", std::nullopt);
    discovery_->setSpeakers({makeSpeaker("L", SpeakerTransportKind::wired)});
    c.startAcousticCalibration();
    EXPECT_EQ(c.calibrationPhase().get(), Phase::failed("Select Left and Right speakers first.", false));
    // The same speaker on both sides is not a usable choice either, and the latency measurement
    // refuses it with its own text.
    assign("L", "L");
    c.startLatencyMeasurement();
    EXPECT_EQ(c.calibrationPhase().get(), Phase::failed("Select a speaker first.", false));
    EXPECT_FALSE(c.isMeasuringLatencyOnly().get());
    EXPECT_FALSE(c.hasCalibrationTask());

    // A start while a flow runs is ignored.
    assign("L", "R");
    discovery_->setSpeakers({makeSpeaker("L", SpeakerTransportKind::wired), makeSpeaker("R", SpeakerTransportKind::wired)});
    measurement_->scriptStereo(measuredPair());
    c.startAcousticCalibration();
    // Lets the accepted flow begin. The second start must then leave the latency-only flag alone,
    // as that flag would change how the running flow ends.
    loop_.runPending();
    c.startLatencyMeasurement();
    EXPECT_FALSE(c.isMeasuringLatencyOnly().get());
    runToRest(c);
    // A single recorder shows that the ignored start did not run a pass of its own.
    EXPECT_EQ(measurement_->recorders.size(), 1u);
}

// ---- Permission and microphone -----------------------------------------------------------------

struct PermissionCase {
    const char* name;
    MicrophoneAuthorizationStatus status;
    // The user's answer to the permission request; empty where the status is already decided and
    // no answer is scripted.
    std::optional<bool> answer;
    bool latencyOnly;
    std::string message; // empty: the flow goes on
};
void PrintTo(const PermissionCase& test, std::ostream* out)
{
    *out << test.name;
}


// A blocked microphone gives the same text for both kinds of flow, while a refusal names what the
// user was trying to do. Hence one latency case in each group.
const PermissionCase kPermissionCases[] = {
        {"denied", MicrophoneAuthorizationStatus::denied, std::nullopt, false,
            "Microphone access blocked in System Settings."},
        {"restricted", MicrophoneAuthorizationStatus::restricted, std::nullopt, true,
            "Microphone access blocked in System Settings."},
        {"refused sync", MicrophoneAuthorizationStatus::notDetermined, false, false,
            "Allow microphone access to sync speakers."},
        {"refused single", MicrophoneAuthorizationStatus::notDetermined, false, true,
            "Allow microphone access to measure latency."},
        {"granted later", MicrophoneAuthorizationStatus::notDetermined, true, false, ""},
};

class PermissionTest : public CalibrationTest, public ::testing::WithParamInterface<PermissionCase> {};

TEST_P(PermissionTest, TheAnswerDecidesWhetherTheFlowGoesOn)
{
    const auto& test = GetParam();
    {
        CalibrationTest& fixture = *this;
        fixture.permission_->status = test.status;
        fixture.permission_->answer = test.answer;
        // The wait for the answer shows up in the timeline: the granted flow leaves
        // requestingPermission at 3000 ms.
        fixture.permission_->delay = 3s;
        if (test.latencyOnly) {
            fixture.discovery_->setSpeakers({makeSpeaker("L", SpeakerTransportKind::wired)});
            fixture.assign("L", std::nullopt);
            // No speaker is marked as connected on this path, because its cases are refused before
            // a stream is needed.
            fixture.watch(fixture.create());
        } else {
            fixture.createPair(SpeakerTransportKind::wired);
        }
        auto& c = *fixture.coordinator_;
        fixture.measurement_->scriptStereo(measuredPair());
        fixture.markOrigin();
        test.latencyOnly ? c.startLatencyMeasurement() : c.startAcousticCalibration();
        fixture.runToRest(c);
        if (test.message.empty()) {
            EXPECT_EQ(fixture.timeline_.at(0), "requestingPermission@0");
            EXPECT_EQ(fixture.timeline_.at(1), "connectingSpeakers@3000");
            EXPECT_EQ(phaseName(c.calibrationPhase().get()), "succeeded");
        } else {
            // The flag is true here and false in the other failures of these tests: this failure
            // is about microphone permission. No stream may have been started before the
            // permission was settled.
            EXPECT_EQ(c.calibrationPhase().get(), Phase::failed(test.message, true));
            EXPECT_EQ(fixture.transmitter_->count("startSynchronizedStream"), 0u);
        }
        EXPECT_FALSE(c.isMeasuringLatencyOnly().get());
        EXPECT_FALSE(c.hasCalibrationTask());
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, PermissionTest, ::testing::ValuesIn(kPermissionCases), caseName<PermissionCase>);

TEST_F(CalibrationTest, MicrophoneProblemsEndTheFlowWithTheirText)
{
    auto& c = createPair(SpeakerTransportKind::wired);
    // Kept so that the second half of the test can put the same microphone back.
    const auto microphone = microphones_->resolvePreferredPhysicalMicrophone({});
    microphones_->set(std::nullopt);
    c.startAcousticCalibration();
    runToRest(c);
    EXPECT_EQ(c.calibrationPhase().get(), Phase::failed("No microphone available on this Mac.", false));

    microphones_->set(microphone);
    startAndComplete(c);
    // Makes the next attempt to open the microphone fail, this time with a user's stream running.
    // The failure must end the flow without touching that stream.
    measurement_->hardware->failNext(SimulatedOperation::createIOProc, -50);
    c.startAcousticCalibration();
    runToRest(c);
    const auto* failed = c.calibrationPhase().get().as<Phase::Failed>();
    ASSERT_NE(failed, nullptr);
    // Compares the beginning of the message, since what follows depends on the underlying error.
    // The flow's own text comes first, then the recorder's.
    EXPECT_EQ(failed->message.rfind("Could not open Test Mic: Unable to open microphone", 0), 0u) << failed->message;
    EXPECT_EQ(c.activeMicRecorder(), nullptr);
    EXPECT_FALSE(capture_->calibrationIsolation);
    EXPECT_TRUE(c.isStreaming().get());
    EXPECT_EQ(c.statusBanner().get(), "Streaming stereo");
}

// ---- Volumes ----------------------------------------------------------------------------------

struct VolumeCase {
    const char* name;
    float volume;
    bool muted;
    bool single; // only the left speaker, measured alone
    std::vector<float> raised; // left, right dB sent by the preparation; empty: none
    // The user's own level, which must be in force again once the flow has ended; -144 dB stands
    // for a muted stream.
    float restoredDB;
};
void PrintTo(const VolumeCase& test, std::ostream* out)
{
    *out << test.name;
}


// Unmuted levels follow 30 * (volume - 1) dB: 0.2 gives -24 and 0.6 gives -12. The 0.2 stream is
// raised to -15.6 dB for the probe, while 0.6 is loud enough and sends nothing. A muted stream at
// 0.8 is raised to its own unmuted level, 30 * (0.8 - 1) = -6 dB. With the left speaker measured
// alone, the right one stays at -144 dB.
const VolumeCase kVolumeCases[] = {
        {"0.2", 0.2f, false, false, {-15.6f, -15.6f}, -24.0f},
        {"0.6", 0.6f, false, false, {}, -12.0f},
        {"muted 0.8", 0.8f, true, false, {-6.0f, -6.0f}, -144.0f},
        {"muted 0.8, left alone", 0.8f, true, true, {-6.0f, -144.0f}, -144.0f},
};

class VolumeTest : public CalibrationTest, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(VolumeTest, QuietOrMutedStreamsAreRaisedForTheProbeAndRestoredAfter)
{
    const auto& test = GetParam();
    {
        CalibrationTest& fixture = *this;
        auto& c = test.single ? fixture.createLeftOnly() : fixture.createPair(SpeakerTransportKind::wired);
        c.dsp()->masterVolume.set(test.volume);
        c.dsp()->isMuted.set(test.muted);
        fixture.startAndComplete(c);
        fixture.runFor(200ms); // the volume's own sends
        // What remains after this comes from the calibration flow alone.
        fixture.transmitter_->volumeSends.clear();
        fixture.transmitter_->calls.clear();
        // Both kinds of result are scripted, so the pair cases and the single case can share this
        // code; the flow uses the one it asks for.
        fixture.measurement_->scriptStereo(measuredPair());
        fixture.measurement_->scriptSingle(AcousticSyncCalibrator::SingleChannelAnalysis {40.0, 22.0f});
        test.single ? c.startLatencyMeasurement() : c.startAcousticCalibration();
        fixture.runToRest(c);
        auto expected = test.raised;
        // A raise is followed by one restore to both sides, so the 0.2 case expects -15.6, -15.6,
        // -24, -24. Without a raise there is nothing to restore and the list stays empty.
        if (!test.raised.empty()) {
            expected.push_back(test.restoredDB);
            expected.push_back(test.restoredDB);
        }
        EXPECT_THAT(fixture.preparationVolumeSends(), ::testing::Pointwise(::testing::FloatNear(0.001f), expected));
        // The last send of the flow comes with the clock resync and must carry the user's level
        // too, or the resync would undo the restore.
        const auto& resync = fixture.transmitter_->volumeSends.back();
        EXPECT_TRUE(resync.withResync);
        EXPECT_NEAR(resync.leftDB, test.restoredDB, 0.001f);
        EXPECT_EQ(phaseName(c.calibrationPhase().get()), "succeeded");
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, VolumeTest, ::testing::ValuesIn(kVolumeCases), caseName<VolumeCase>);

// A cancel sends the level even when no flow is running, which makes it a way back to the user's
// volume from any state.
TEST_F(CalibrationTest, ACancelSendsTheUsersLevelToBothSpeakers)
{
    auto& c = createPair(SpeakerTransportKind::wired);
    startAndComplete(c);
    struct Case {
        float volume;
        bool muted;
        float db;
    };
    // The mute wins over the volume: full volume gives -144 dB while muted and 0 dB once unmuted.
    // The last case gives 30 * (0.5 - 1) = -15 dB.
    for (const auto& test : {Case {1.0f, true, -144.0f}, Case {1.0f, false, 0.0f}, Case {0.5f, false, -15.0f}}) {
        c.dsp()->masterVolume.set(test.volume);
        c.dsp()->isMuted.set(test.muted);
        transmitter_->volumeSends.clear();
        c.cancelAcousticCalibration();
        ASSERT_EQ(transmitter_->volumeSends.size(), 2u); // the level, then the resync
        for (const auto& send : transmitter_->volumeSends) {
            EXPECT_FLOAT_EQ(send.leftDB, test.db);
            EXPECT_FLOAT_EQ(send.rightDB, test.db);
        }
    }
    EXPECT_EQ(log_->count("Synchronisation acoustique annulée."), 0u); // already idle
}

TEST_F(CalibrationTest, AChannelTestKeepsRoutingIsolationAndTheClockThroughACleanup)
{
    auto& c = createPair(SpeakerTransportKind::wired);
    startAndComplete(c);
    // Quiet enough for the preparation to raise the hardware level, so the cleanup has something
    // to restore.
    c.dsp()->masterVolume.set(0.2f);
    measurement_->scriptStereo(measuredPair());
    c.startAcousticCalibration();
    // A running local pair listens to the left from 1560 ms to 2310 ms at the default volume. At
    // 2000 ms a raised one is in that phase as well, which the next line confirms.
    runFor(2000ms);
    ASSERT_EQ(phaseName(c.calibrationPhase().get()), "listeningLeft");
    // Clears the flow's own calls, so the checks below see what the cancel and the cleanup do.
    capture_->calls.clear();
    transmitter_->calls.clear();
    // A channel test that began meanwhile owns the routing. Its start lands with the automation
    // issue; until then the test sets the side the coordinator publishes.
    const_cast<Published<std::optional<StereoChannelSide>>&>(c.activeChannelTestSide()).set(StereoChannelSide::left);
    c.cancelAcousticCalibration();
    runToRest(c);
    // Turning isolation off or resyncing the clock would disturb the channel test that is now
    // playing. The hardware level is restored regardless, because it was this flow that raised it.
    EXPECT_THAT(capture_->calls, Not(Contains("setCalibrationIsolationActive:off")));
    EXPECT_THAT(transmitter_->calls, Not(Contains("resyncClockAndRefreshVolumes")));
    EXPECT_THAT(transmitter_->calls, Contains("updateHardwareVolumes"));
    EXPECT_FALSE(c.dsp()->isEmittingCalibrationSignal());
    EXPECT_EQ(c.calibrationPhase().get(), Phase::idle());
}

// ---- Cancellation -----------------------------------------------------------------------------

struct CancelCase {
    const char* name;
    bool streaming;
    bool latencyOnly;
    bool single;
    float volume;
    // Runs after the state to be restored has been noted and before the flow starts.
    std::function<void(CalibrationTest&)> arrange;
    std::chrono::milliseconds at; // of virtual time after the start
    // Checked just before the cancel, so a change in the flow's timing makes the case fail instead
    // of quietly testing another wait.
    const char* phase; // when the cancel comes
};
void PrintTo(const CancelCase& test, std::ostream* out)
{
    *out << test.name;
}


// Stands in for cases without special setup: calling an empty std::function would throw.
void nothing(CalibrationTest&) {}

// The moments follow from the sync timelines. A local pair without a stream prepares from 120 ms,
// listens left from 430, right from 1180 and analyses from 2110, so 300, 700, 1500 and 2500 ms
// fall into those phases in turn. With a stream running, 600 ms lies within the 1.25 s limit of
// the fade-out, and 2000 ms within listeningLeft.
const CancelCase kCancelCases[] = {
        {"permission", false, false, false, 0.65f,
            [](CalibrationTest& t) {
                t.permission_->status = MicrophoneAuthorizationStatus::notDetermined;
                t.permission_->delay = 2s;
            },
            1000ms, "requestingPermission"},
        {"temporary stream connecting", false, false, false, 0.65f,
            [](CalibrationTest& t) {
                t.transmitter_->scriptStart({StreamTopologyState::stereo("L", "R"), std::nullopt, true});
            },
            1000ms, "connectingSpeakers"},
        {"joining a connecting stream", true, false, false, 0.65f, nothing, 60ms, "connectingSpeakers"},
        {"fade-out poll", true, false, false, 0.65f, nothing, 600ms, "preparingStream"},
        {"settling", false, false, false, 0.65f, nothing, 300ms, "preparingStream"},
        {"volume settle", false, false, false, 0.2f, nothing, 400ms, "preparingStream"},
        {"recorder lead-in", false, false, false, 0.65f, nothing, 400ms, "preparingStream"},
        {"listening left", false, false, false, 0.65f, nothing, 700ms, "listeningLeft"},
        {"listening right", false, false, false, 0.65f, nothing, 1500ms, "listeningRight"},
        {"analysis in flight", false, false, false, 0.65f, [](CalibrationTest& t) { t.measurement_->holdAnalyses(); },
            2500ms, "analyzing"},
        {"retry pause", false, false, false, 0.65f,
            [](CalibrationTest& t) { t.measurement_->scriptStereo(tooWeak("weak")); }, 2200ms, "analyzing"},
        {"latency over a pair", true, true, false, 0.65f, nothing, 2000ms, "listeningLeft"},
        {"single speaker listening", false, true, true, 0.65f, nothing, 700ms, "listeningLeft"},
};

class CancelTest : public CalibrationTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelTest, PutsEverythingBack)
{
    const auto& test = GetParam();
    {
        CalibrationTest& fixture = *this;
        auto& c = test.single ? fixture.createLeftOnly() : fixture.createPair(SpeakerTransportKind::wired);
        c.dsp()->masterVolume.set(test.volume);
        if (test.streaming) {
            fixture.startAndComplete(c);
            if (std::string(test.name) == "joining a connecting stream") {
                // Starts the stream again with a 3 s delay, so the calibration finds a start
                // already under way and waits for it instead of making its own.
                fixture.transmitter_->scriptStart({StreamTopologyState::stereo("L", "R"), 3s});
                c.startStreaming(false);
                fixture.loop_.runPending();
            }
        }
        // Taken before the case's own setup and before the flow, as the state that the cancel has
        // to bring back.
        const auto storedFlag = fixture.stored(StereoCoordinator::wasStreamingLastSessionKey);
        const bool wasStreaming = c.isStreaming().get();
        const auto bannerBefore = c.statusBanner().get();
        test.arrange(fixture);
        // Scripted after arrange(), so that in the retry case the weak result stays first in line
        // and this one would go to the second pass.
        fixture.measurement_->scriptStereo(measuredPair());
        fixture.measurement_->scriptSingle(AcousticSyncCalibrator::SingleChannelAnalysis {40.0, 22.0f});
        test.latencyOnly ? c.startLatencyMeasurement() : c.startAcousticCalibration();
        fixture.runFor(test.at);
        ASSERT_EQ(phaseName(c.calibrationPhase().get()), test.phase);
        fixture.capture_->calls.clear();

        c.cancelAcousticCalibration();
        // The cancel itself publishes idle and drops the recorder. The flow's task is still there
        // at this point and ends when the loop next runs.
        EXPECT_EQ(c.calibrationPhase().get(), Phase::idle());
        EXPECT_EQ(c.activeMicRecorder(), nullptr);
        fixture.loop_.runPending(); // the flow wakes and cleans up
        EXPECT_FALSE(c.hasCalibrationTask());
        // Lets a held analysis finish after the cancel, so that its late answer has a chance to do
        // harm during the time that follows.
        fixture.measurement_->release();
        // Longer than the delays a flow can leave pending here: the 3 s stream start, the 6 s
        // result timer and the 6.5 s connection wait.
        fixture.runFor(12s); // nothing the flow left behind may fire

        EXPECT_EQ(c.calibrationPhase().get(), Phase::idle());
        EXPECT_FALSE(c.isMeasuringLatencyOnly().get());
        EXPECT_EQ(c.dsp()->interSpeakerDelayMs.get(), 0.0f);
        EXPECT_TRUE(c.calibratedProfiles().get().empty());
        EXPECT_TRUE(c.measuredSpeakerLatenciesMs().get().empty());
        EXPECT_FALSE(c.dsp()->isEmittingCalibrationSignal());
        EXPECT_FALSE(c.dsp()->isPreCalibrationFadeOutComplete()); // no silence held
        EXPECT_FALSE(fixture.capture_->calibrationIsolation);
        EXPECT_EQ(fixture.measurement_->hardware->liveIOProcCount(), 0u);
        EXPECT_EQ(c.isStreaming().get(), wasStreaming);
        EXPECT_EQ(c.statusBanner().get(), wasStreaming ? "Streaming stereo" : bannerBefore);
        // A flag that was not stored counts as false, so a flow that wrote false where nothing
        // stood before still passes.
        EXPECT_EQ(fixture.stored(StereoCoordinator::wasStreamingLastSessionKey).value_or(DefaultsValue(false)),
            storedFlag.value_or(DefaultsValue(false)));
        EXPECT_EQ(fixture.log_->count("Synchronisation acoustique annulée."), 1u);
        EXPECT_EQ(fixture.log_->count("réussie"), 0u);
        // Cleanup once: the cancel and at most one cleanup turn isolation off.
        EXPECT_LE(std::count(fixture.capture_->calls.begin(), fixture.capture_->calls.end(),
                      "setCalibrationIsolationActive:off"),
            2);
    }
}

INSTANTIATE_TEST_SUITE_P(Waits, CancelTest, ::testing::ValuesIn(kCancelCases), caseName<CancelCase>);

// Two flows overlap here: the first is cancelled while its worker is still analysing, and the
// second is listening when that worker answers. The old answer must not change the second flow's
// phase, recorder, task or isolation.
TEST_F(CalibrationTest, AnOldFlowsLateResultNeverTouchesANewerFlow)
{
    auto& c = createPair(SpeakerTransportKind::wired);
    startAndComplete(c);
    measurement_->holdAnalyses();
    c.startAcousticCalibration();
    while (!c.calibrationPhase().get().as<Phase::Analyzing>())
        loop_.advance(1ms);
    // The phase changes before the worker's thread has necessarily begun. Waiting for it makes
    // sure that the cancel hits an analysis that is really in flight.
    ASSERT_TRUE(loop_.runUntil([&] { return measurement_->analysesStarted() == 1; }));
    c.cancelAcousticCalibration();
    c.startAcousticCalibration(); // the old flow has not cleaned up yet: ignored
    EXPECT_EQ(c.calibrationPhase().get(), Phase::idle());
    // Here the old flow wakes and lets go of its task; only then is a new start accepted.
    loop_.runPending();

    measurement_->scriptStereo(measuredPair());
    c.startAcousticCalibration();
    while (!c.calibrationPhase().get().as<Phase::ListeningLeft>())
        loop_.advance(1ms);
    // Kept to show later that the recorder is still the very same one, and not merely that there
    // is one.
    const auto recorder = c.activeMicRecorder();
    ASSERT_NE(recorder, nullptr);
    EXPECT_EQ(measurement_->recorders.size(), 2u);

    // The old worker finishes now; its answer must be dropped.
    measurement_->release();
    ASSERT_TRUE(loop_.runUntil([&] { return measurement_->analysesFinished() == 1; }));
    // Gives an answer that the worker may have posted to the main queue the chance to run before
    // the state is checked.
    loop_.runPending();
    EXPECT_EQ(c.activeMicRecorder(), recorder);
    EXPECT_TRUE(c.hasCalibrationTask());
    EXPECT_EQ(c.calibrationPhase().get(), Phase::listeningLeft());
    EXPECT_TRUE(capture_->calibrationIsolation);

    c.cancelAcousticCalibration();
    loop_.runPending();
    EXPECT_FALSE(c.hasCalibrationTask());
    EXPECT_EQ(c.activeMicRecorder(), nullptr);
    EXPECT_FALSE(capture_->calibrationIsolation);
    // The one finished analysis is the old worker's. The second flow was cancelled while listening
    // and did not ask for its own.
    EXPECT_EQ(measurement_->analysesFinished(), 1);
}

TEST_F(CalibrationTest, DismissalsLeaveRunningFlowsAloneAndANewStartCancelsAPendingOne)
{
    auto& c = createPair(SpeakerTransportKind::wired);
    startAndComplete(c);
    measurement_->scriptStereo(measuredPair());
    // Holds the flow in its analysing phase, so that the dismissal meets a running flow.
    measurement_->holdAnalyses();
    c.startAcousticCalibration();
    while (!c.calibrationPhase().get().as<Phase::Analyzing>())
        loop_.advance(1ms);
    c.dismissCalibrationBanner();
    EXPECT_EQ(c.calibrationPhase().get(), Phase::analyzing());
    measurement_->release();
    runToRest(c);
    ASSERT_EQ(phaseName(c.calibrationPhase().get()), "succeeded");
    EXPECT_TRUE(c.hasCalibrationDismissTask());

    // A second sync a second later: the first success's timer must not clear the second's result.
    loop_.advance(1s);
    measurement_->scriptStereo(measuredPair());
    c.startAcousticCalibration();
    runToRest(c);
    markOrigin();
    ASSERT_EQ(phaseName(c.calibrationPhase().get()), "succeeded");
    advanceSincePhaseChange(5999ms);
    EXPECT_EQ(phaseName(c.calibrationPhase().get()), "succeeded");
    loop_.advance(1ms);
    EXPECT_EQ(c.calibrationPhase().get(), Phase::idle());

    // Sets a failure directly, without running a flow. Unlike a success it has no timer, so the
    // dismissal is what clears it.
    c.setCalibrationPhase(Phase::failed("x", false));
    c.dismissCalibrationBanner();
    EXPECT_EQ(c.calibrationPhase().get(), Phase::idle());
}

} // namespace
} // namespace tandrel::testing
