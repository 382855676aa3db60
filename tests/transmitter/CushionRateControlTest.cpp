#include "transmitter/CushionRateControl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace tandrel {
namespace {

constexpr int kCushion = 1408;

TEST(CushionRateControl, ReadsGentlyNearTheCushionAndAtTheFullSlopeBeyondWithinAQuarterPercent)
{
    struct Case {
        int offCushion;
        double ratio;
    };
    const Case cases[] = {
        { 0, 1.0 },
        { 16, 1.000024 },
        { -16, 0.999976 },
        { 32, 1.000048 },
        { 100, 1.001068 },
        { -100, 0.998932 },
        { 195, 1.002493 },
        { 197, 1.0025 },
        { 3000, 1.0025 },
        { -1408, 0.9975 },
    };
    for (const auto& c : cases) {
        CushionRateControl control;
        control.restart(kCushion + c.offCushion);
        EXPECT_NEAR(control.nextCycleRatio(kCushion + c.offCushion, kCushion, 352), c.ratio, 1e-9) << c.offCushion;
    }
}

// A local output on a 48 kHz device with 512-frame cycles: each cycle reads 470 or 471 ring
// frames, while the capture delivers 352-frame quanta, one or two before each cycle.
class QuantaAgainstCycles {
public:
    explicit QuantaAgainstCycles(double fillFrames)
        : fill_(fillFrames)
    {
        control_.restart(int(fillFrames));
    }

    // Runs one cycle and returns its read ratio.
    double cycle()
    {
        captured_ += 470.4;
        while (captured_ >= 352) {
            captured_ -= 352;
            fill_ += 352;
        }
        const double due = pending_ + 470.4;
        const auto frames = std::uint32_t(due);
        pending_ = due - frames;
        const double ratio = control_.nextCycleRatio(int(fill_), kCushion, frames);
        fill_ -= frames * ratio;
        return ratio;
    }
    double fill() const { return fill_; }
    void jump(double frames) { fill_ += frames; }

private:
    CushionRateControl control_;
    double fill_;
    double captured_ = 0;
    double pending_ = 0;
};

TEST(CushionRateControl, QuantaArrivingOneOrTwoACycleBarelyMoveTheSettledPace)
{
    QuantaAgainstCycles output(kCushion);
    for (int i = 0; i < 1000; ++i) // 10 s to settle
        output.cycle();
    // Over the next 20 s the level at a cycle's start moves by a quantum from cycle to cycle,
    // and its three-cycle pattern drifts against the quanta; the pace stays within 0.003 %
    // (from the level alone it would swing to the 0.25 % limit and back).
    double deviation = 0;
    double minFill = 1e9;
    double maxFill = -1e9;
    for (int i = 0; i < 2000; ++i) {
        deviation = std::max(deviation, std::abs(output.cycle() - 1));
        minFill = std::min(minFill, output.fill());
        maxFill = std::max(maxFill, output.fill());
    }
    EXPECT_LT(deviation, 0.00003);
    EXPECT_GT(maxFill - minFill, 300); // the level itself did swing by about a quantum
}

// The capture's hand-over to its own clock moves the level by about a quantum; a latency trim or
// a stall by more.
TEST(CushionRateControl, AJumpIsWonBackAtTheLimitWithinSecondsThenThePaceSettlesAgain)
{
    for (const double jump : { -352.0, 704.0 }) {
        QuantaAgainstCycles output(kCushion);
        for (int i = 0; i < 1000; ++i)
            output.cycle();
        output.jump(jump);
        double read = 0; // frames read beyond the nominal pace since the jump
        double ratio = 1;
        for (int i = 0; i < 100; ++i) { // a second in, the average has seen it
            ratio = output.cycle();
            read += (ratio - 1) * 470.4;
        }
        EXPECT_DOUBLE_EQ(ratio, jump > 0 ? 1.0025 : 0.9975) << jump;
        for (int i = 0; i < 900; ++i) {
            ratio = output.cycle();
            read += (ratio - 1) * 470.4;
        }
        EXPECT_NEAR(read, jump, 10) << jump;
        EXPECT_NEAR(ratio, 1, 0.00003) << jump;
    }
}

} // namespace
} // namespace tandrel
