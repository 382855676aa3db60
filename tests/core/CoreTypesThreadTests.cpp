/*
 * Runs four reader threads that keep questioning one speaker and the text comparisons while the
 * main thread swaps the identity in force 200 times. The readers count wrong answers in an atomic,
 * and the main thread checks the total after joining them.
 */
#include "core/AirPlaySpeaker.h"
#include "core/HostIdentity.h"
#include "tests/support/FakeHostIdentity.h"
#include "core/TextCompare.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tandrel {
namespace {

using testing::FakeHostIdentity;

// The speaker's questions are asked from discovery, transmitter and main threads at once, while
// a test may swap the identity in force.
TEST(CoreTypesThreadTest, IdentityQuestionsFromManyThreadsWhileTheIdentityChanges)
{
    auto host = std::make_shared<FakeHostIdentity>(FakeHostIdentity::Facts{.ipv4Addresses = {"192.168.1.20"}});
    HostIdentity::Override override(host);
    AirPlaySpeaker local("F0F1F2F3F4F5", "F0F1F2F3F4F5@Atelier", "Atelier", "atelier.local", "192.168.1.20", 7000,
                         "MacBookPro18,1", "", "", "", "", SpeakerTransportKind::airPlay);

    std::atomic<bool> stop{false};
    std::atomic<int> wrongAnswers{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                if (!local.isLocalMac() || !caseInsensitiveEquals("MacBook", "MACBOOK")
                    || !caseInsensitiveContains("Salon Vovi", "vovi") || local.isFlagshipEdgeSpeaker())
                    wrongAnswers.fetch_add(1);
            }
        });
    }
    for (int round = 0; round < 200; ++round) {
        auto other = std::make_shared<FakeHostIdentity>(FakeHostIdentity::Facts{.ipv4Addresses = {"192.168.1.20"}});
        HostIdentity::Override nested(other);
        host->setFacts({.ipv4Addresses = {"192.168.1.20"}, .hostName = "round" + std::to_string(round)});
    }
    // Has to precede the joins: each reader loops until it sees this flag.
    stop.store(true);
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(wrongAnswers.load(), 0);
}

} // namespace
} // namespace tandrel
