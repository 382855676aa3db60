#pragma once

#include "core/AirPlaySpeaker.h"
#include "tests/lab/support/LabSpeaker.h"
#include "tests/lab/support/NetworkLabTest.h"
#include "tests/lab/support/ReceiverPCM.h"
#include "tests/lab/support/ReceiverVolume.h"

#include <optional>

namespace tandrel::lab {

// Base of tests that stream a stereo pair to two lab receivers: receiver 1 is the left side,
// receiver 2 the right. Gives their speaker values and what each has played since SetUp.
class LabPairTest : public NetworkLabTest {
protected:
    void SetUp() override
    {
        NetworkLabTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_GE(lab().receivers().size(), 2u) << "the lab needs two receivers for a pair";
        settleFreshReceivers(lab());
        leftPCM_.emplace(leftReceiver().pcmPath);
        rightPCM_.emplace(rightReceiver().pcmPath);
    }

    static const LabReceiver& leftReceiver() { return lab().receiver(1); }
    static const LabReceiver& rightReceiver() { return lab().receiver(2); }
    static AirPlaySpeaker leftSpeaker() { return speakerFor(leftReceiver()); }
    static AirPlaySpeaker rightSpeaker() { return speakerFor(rightReceiver()); }

    // What each side played since SetUp.
    const ReceiverPCM& leftPCM() const { return *leftPCM_; }
    const ReceiverPCM& rightPCM() const { return *rightPCM_; }

private:
    std::optional<ReceiverPCM> leftPCM_;
    std::optional<ReceiverPCM> rightPCM_;
};

} // namespace tandrel::lab
