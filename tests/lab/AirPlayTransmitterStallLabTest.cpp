// The sending process frozen whole (SIGSTOP, then SIGCONT) while it streams to the lab's two
// receivers as a pair: its timing threads stop with it, so the receivers' timing requests wait in
// its sockets. After each stall the two receivers must play in step to the end, and the sender must
// tell in one line what the stall cost: the audio it says it dropped is the audio the receivers
// never played. (Their stdout output is not paced by a clock: it shows where audio is missing, and
// the 9 silent packets that reopen the stream, but not how long the silence lasted in time.)
#include "tests/lab/support/LabPairTest.h"
#include "tests/lab/support/ReceiverPCM.h"
#include "tests/lab/support/ReceiverReport.h"

#include "capture/DSPProcessor.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tandrel::lab {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kRate = ReceiverPCM::kSampleRate;
constexpr double kToneSeconds = 100.0; // longer than the test streams
// The sender's tone (0.5 of full scale at 1 kHz on both channels) at -3 dB, the DSP's centred pan.
const double kSideAmplitude = 0.5 * DSPProcessor::minus3dBScalar * 32767.0; // the tone's whole level
// Quieter than this for 5 ms is a gap; a 1 kHz tone is below it only near its zero crossings.
const double kQuiet = kSideAmplitude / 10.0;
constexpr std::size_t kGapFrames = 220;
// Enough of a receiver's log to hold all it said of the stalls after the first one out of step.
constexpr std::size_t kFailureLogLines = 400;

// Where one receiver's left slot had sound: the first and the last loud frame and the quiet
// stretches of 5 ms or more between them, [begin, end) in frames.
struct Played {
    std::size_t first = 0;
    std::size_t last = 0;
    std::vector<std::pair<std::size_t, std::size_t>> gaps;
};

Played played(const std::vector<std::int16_t>& interleaved)
{
    Played result;
    std::optional<std::size_t> lastLoud;
    for (std::size_t frame = 0; frame < interleaved.size() / 2; ++frame) {
        if (std::abs(static_cast<double>(interleaved[2 * frame])) < kQuiet)
            continue;
        if (!lastLoud)
            result.first = frame;
        else if (frame - *lastLoud > kGapFrames)
            result.gaps.emplace_back(*lastLoud + 1, frame);
        lastLoud = frame;
    }
    result.last = lastLoud.value_or(0);
    return result;
}

double milliseconds(double frames)
{
    return frames * 1000.0 / kRate;
}

// Where in the tone a receiver's frames [begin, begin + 441) lie, in frames of the tone, by their
// level (ToneSignal::risingLevel): 441 frames are ten whole periods of 1 kHz, over which the RMS
// is the level over the square root of 2.
constexpr std::size_t kLevelWindow = 441;

double toneFrameAt(const std::vector<std::int16_t>& interleaved, std::size_t begin)
{
    double sum = 0.0;
    for (std::size_t frame = begin; frame < begin + kLevelWindow; ++frame) {
        const double x = interleaved.at(2 * frame);
        sum += x * x;
    }
    const double level = std::sqrt(2.0 * sum / kLevelWindow) / kSideAmplitude;
    return (level - 0.2) / 0.8 * kToneSeconds * kRate + kLevelWindow / 2.0;
}

// The tone's frames that a gap [begin, end) of a receiver's output took away, up to `until` (the
// next gap, or the tone's end): where the tone stands just before `until` less where it stood
// before the gap, less the tone's frames played between the two. The gap is the silence the stream
// reopened with; after it the stall's backlog comes, which the transmitter sends as far as the
// clock allows and drops the rest of, for as long as the sender takes to deliver it (a busy machine
// takes seconds): those later skips have no silence, and only a point past them counts them.
double lostFrames(const std::vector<std::int16_t>& interleaved, std::size_t begin, std::size_t end, std::size_t until)
{
    // Clear of the quiet edge of the tone's period before a gap.
    constexpr std::size_t kMargin = 88;
    const std::size_t before = begin - kMargin - kLevelWindow;
    const std::size_t after = until - kMargin - kLevelWindow;
    return toneFrameAt(interleaved, after) - toneFrameAt(interleaved, before)
        - static_cast<double>(after - before - (end - begin));
}

// The sender, its standard input a pipe (closed: it stops) and its output a file.
class SenderProcess {
public:
    explicit SenderProcess(const std::filesystem::path& output)
    {
        int stdinPipe[2];
        if (pipe2(stdinPipe, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, stdinPipe[0], STDIN_FILENO);
        posix_spawn_file_actions_addopen(
            &actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::string seconds = std::to_string(kToneSeconds);
        char* const arguments[] = { const_cast<char*>(TANDREL_LAB_STALL_SENDER), const_cast<char*>(seconds.c_str()),
            nullptr };
        if (posix_spawn(&pid_, TANDREL_LAB_STALL_SENDER, &actions, nullptr, arguments, environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(stdinPipe[0]);
        stdin_ = stdinPipe[1];
    }
    ~SenderProcess()
    {
        if (pid_ > 0) {
            kill(pid_, SIGCONT);
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (stdin_ >= 0)
            close(stdin_);
    }
    SenderProcess(const SenderProcess&) = delete;
    SenderProcess& operator=(const SenderProcess&) = delete;

    bool running() const { return pid_ > 0; }
    void freeze(std::chrono::milliseconds duration) const
    {
        kill(pid_, SIGSTOP);
        std::this_thread::sleep_for(duration);
        kill(pid_, SIGCONT);
    }
    // Ends the stream and waits up to `limit` for the process; its exit status, or -1.
    int finish(std::chrono::seconds limit)
    {
        close(std::exchange(stdin_, -1));
        const auto deadline = Clock::now() + limit;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline)
                return -1;
            std::this_thread::sleep_for(50ms);
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
};

class AirPlayTransmitterStallLabTest : public LabPairTest {
protected:
    std::string logsOfBoth(std::size_t lines = 40) const
    {
        return receiverReport(leftReceiver(), leftPCM(), lines) + receiverReport(rightReceiver(), rightPCM(), lines);
    }
};

// Three times 0.7 s, 1.5 s and 3.5 s (a 3.5 s stall always holds a timing request: the receivers
// ask every 3 s). Each receiver plays the one tone on both channels, so that in step the two
// outputs are the same frames from the tone's first: every stall's gap must end on the same frame
// on both, and the tone on the same last frame.
TEST_F(AirPlayTransmitterStallLabTest, AfterEachStallThePairPlaysInStepAndOneLineTellsTheAudioLost)
{
    const std::vector<std::chrono::milliseconds> stalls { 700ms, 1500ms, 3500ms, 700ms, 1500ms, 3500ms, 700ms,
        1500ms, 3500ms };
    const auto output = std::filesystem::temp_directory_path() / ("tandrel-stall-sender-" + std::to_string(getpid()));
    SenderProcess sender(output);
    ASSERT_TRUE(sender.running()) << "cannot start " << TANDREL_LAB_STALL_SENDER;

    // Liveness limits only: how soon the receivers play is not judged here.
    const auto playedFor = [&](double seconds) {
        const auto deadline = Clock::now() + 20s;
        while (Clock::now() < deadline) {
            const auto left = played(leftPCM().samplesSinceMark());
            const auto right = played(rightPCM().samplesSinceMark());
            if (left.last > left.first + static_cast<std::size_t>(seconds * kRate)
                && right.last > right.first + static_cast<std::size_t>(seconds * kRate))
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    };
    ASSERT_TRUE(playedFor(2.0)) << "the pair did not play; " << logsOfBoth();
    for (const auto stall : stalls) {
        sender.freeze(stall);
        // The flush, the re-anchoring and some tone after it.
        std::this_thread::sleep_for(3s);
    }
    const int status = sender.finish(15s);
    std::ifstream lines(output);
    std::vector<std::string> log;
    for (std::string line; std::getline(lines, line);)
        log.push_back(line);
    std::filesystem::remove(output);
    ASSERT_EQ(status, 0) << "the sender failed; its log:\n" << [&] {
        std::string text;
        for (const auto& line : log)
            text += line + "\n";
        return text;
    }();

    // What the receivers have played out by now: they stop writing once the session ends.
    for (std::size_t before = 0;;) {
        std::this_thread::sleep_for(500ms);
        const std::size_t now = leftPCM().framesSinceMark() + rightPCM().framesSinceMark();
        if (now == before)
            break;
        before = now;
    }
    const auto leftSamples = leftPCM().samplesSinceMark();
    const auto rightSamples = rightPCM().samplesSinceMark();
    const Played left = played(leftSamples);
    const Played right = played(rightSamples);
    const std::regex reanchored(
        R"(Re-anchored: (.*) (\d+) ms; (\d+) ms of audio dropped; the receivers play (\d+) ms of silence)");
    std::vector<std::smatch> told;
    for (const auto& line : log) {
        std::smatch match;
        if (std::regex_search(line, match, reanchored))
            told.push_back(match);
    }
    for (const auto* side : { &left, &right }) {
        std::cout << (side == &left ? "left" : "right") << " played frames " << side->first << " to " << side->last
                  << "; gaps:";
        for (const auto& [begin, end] : side->gaps)
            std::cout << " " << begin << "+" << end - begin;
        std::cout << "\n";
    }

    ASSERT_EQ(left.gaps.size(), stalls.size()) << logsOfBoth();
    ASSERT_EQ(right.gaps.size(), stalls.size()) << logsOfBoth();
    ASSERT_EQ(told.size(), stalls.size()) << "one line for each stall";
    // The receivers' logs go with the first stall that leaves them apart: a later one would have
    // pushed what they said of it out of the lines shown.
    bool reported = false;
    for (std::size_t i = 0; i < stalls.size(); ++i) {
        const std::string name = "lab_stall_" + std::to_string(stalls[i].count()) + "ms_";
        SCOPED_TRACE("stall " + std::to_string(i + 1) + " of " + std::to_string(stalls[i].count()) + " ms");
        const auto& [leftBegin, leftEnd] = left.gaps[i];
        const auto& [rightBegin, rightEnd] = right.gaps[i];
        const auto offset = static_cast<long long>(leftEnd - left.first) - static_cast<long long>(rightEnd - right.first);
        const std::size_t leftUntil = i + 1 < stalls.size() ? left.gaps[i + 1].first : left.last;
        const std::size_t rightUntil = i + 1 < stalls.size() ? right.gaps[i + 1].first : right.last;
        const double lost = milliseconds(lostFrames(leftSamples, leftBegin, leftEnd, leftUntil));
        const double dropped = std::stod(told[i][3].str());
        std::cout << "figure " << name << "lr_offset_frames " << offset << " frames\n"
                  << "figure " << name << "lost_ms " << std::lround(lost) << " ms (right "
                  << std::lround(milliseconds(lostFrames(rightSamples, rightBegin, rightEnd, rightUntil))) << ")\n"
                  << "figure " << name << "told_dropped_ms " << dropped << " ms (" << told[i][1].str() << " "
                  << told[i][2].str() << " ms; silence " << told[i][4].str() << " ms)\n";
        EXPECT_EQ(offset, 0) << "the right receiver resumed " << offset << " frames before the left; the sender: "
                             << told[i].prefix().str() << told[i][0].str() << told[i].suffix().str()
                             << (offset != 0 && !reported ? logsOfBoth(kFailureLogLines) : "");
        reported = reported || offset != 0;
        EXPECT_NEAR(dropped, lost, lost * 0.1) << told[i][0].str();
    }
    EXPECT_EQ(static_cast<long long>(left.last - left.first), static_cast<long long>(right.last - right.first))
        << "the pair ended out of step";
}

} // namespace
} // namespace tandrel::lab
