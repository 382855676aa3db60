/*
 * Checks which phase values count as running and that equality takes a phase's payload into
 * account, with phases built through the static factories and compared by value.
 */
#include "calibration/AcousticCalibrationPhase.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

TEST(AcousticCalibrationPhase, RunsExactlyInTheSixInProgressCases)
{
    using P = AcousticCalibrationPhase;
    for (const P& running : { P::requestingPermission(), P::connectingSpeakers(), P::preparingStream(),
             P::listeningLeft(), P::listeningRight(), P::analyzing() })
        EXPECT_TRUE(running.isRunning());
    for (const P& resting : { P::idle(), P::succeeded(1.5f, 20, "Mic"), P::failed("No", true) })
        EXPECT_FALSE(resting.isRunning());
    // A default-constructed phase is idle, so a holder needs no explicit start value.
    EXPECT_EQ(P(), P::idle());
}

TEST(AcousticCalibrationPhase, ComparesEveryPayloadMember)
{
    using P = AcousticCalibrationPhase;
    EXPECT_EQ(P::succeeded(12.5f, 30, "Mic"), P::succeeded(12.5f, 30, "Mic"));
    // Each inequality between two succeeded or two failed phases changes one argument, so a
    // failure points to the member left out of the comparison.
    EXPECT_NE(P::succeeded(12.5f, 30, "Mic"), P::succeeded(12.5f, 30, "USB Mic"));
    EXPECT_NE(P::succeeded(12.5f, 30, "Mic"), P::succeeded(12.4f, 30, "Mic"));
    EXPECT_NE(P::succeeded(12.5f, 30, "Mic"), P::succeeded(12.5f, 31, "Mic"));
    EXPECT_EQ(P::failed("Denied", true), P::failed("Denied", true));
    EXPECT_NE(P::failed("Denied", true), P::failed("Denied", false));
    EXPECT_NE(P::failed("Denied", true), P::failed("Other", true));
    EXPECT_NE(P::listeningLeft(), P::listeningRight());
    // The pointer is checked first, because the next line reads through it.
    ASSERT_NE(P::failed("Denied", true).as<P::Failed>(), nullptr);
    EXPECT_TRUE(P::failed("Denied", true).as<P::Failed>()->needsMicPermission);
}

} // namespace
} // namespace tandrel
