/*
 * Prepares a coordinator with a left and a right speaker for streaming tests: discovery gets the
 * speakers and their assignment first, then the coordinator is created and the main loop run. A
 * test then starts the stream and reads back the titles of the notifications added.
 */
#pragma once

#include "tests/coordinator/support/CoordinatorFixture.h"

#include <string>

namespace tandrel::testing {

inline AirPlaySpeaker makeSpeaker(const std::string& id, SpeakerTransportKind kind = SpeakerTransportKind::airPlay,
    std::optional<std::string> deviceUID = std::nullopt, const std::string& address = "127.0.0.2")
{
    return AirPlaySpeaker(id, id + "@Room", id, "host.local", address, 7000, "model", "", "0,1", "0", "0x4", kind,
        std::move(deviceUID));
}

// The coordinator fixture with a pair assigned: speakers "L" and "R" listed by discovery.
class StreamingFixture : public CoordinatorFixture {
public:
    void assign(std::optional<std::string> left, std::optional<std::string> right)
    {
        discovery_->setLeftSpeakerID(std::move(left));
        discovery_->setRightSpeakerID(std::move(right));
    }
    StereoCoordinator& createWithPair()
    {
        discovery_->setSpeakers({makeSpeaker("L"), makeSpeaker("R")});
        assign("L", "R");
        auto& c = create();
        loop_.runPending();
        return c;
    }
    // Starts and lets the completion run.
    void startAndComplete(StereoCoordinator& c)
    {
        c.startStreaming(false);
        loop_.runPending();
    }
    std::vector<std::string> notificationTitles() const
    {
        std::vector<std::string> titles;
        for (const auto& request : notifications_->added)
            titles.push_back(request.title);
        return titles;
    }
};

} // namespace tandrel::testing
