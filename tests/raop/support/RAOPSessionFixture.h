#pragma once

#include "raop/RAOPSession.h"
#include "tests/raop/support/FakeRAOPReceiver.h"
#include "tests/support/LogLines.h"
#include "tests/support/ThreadNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tandrel::test {

inline constexpr std::uint64_t kFixedNTPTime = 0xE000000180000000ULL;

// The loss reports a session made, as its owner sees them. Any thread.
class ReportLog {
public:
    RAOPSession::InterruptionHandler handler()
    {
        return [this](const std::shared_ptr<RAOPSession>&, RAOPInterruptionReason reason) {
            std::lock_guard guard(lock_);
            reports_.push_back(std::move(reason));
            changed_.notify_all();
        };
    }
    bool waitForCount(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, timeout, [&] { return reports_.size() >= count; });
    }
    std::vector<RAOPInterruptionReason> reports() const
    {
        std::lock_guard guard(lock_);
        return reports_;
    }

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<RAOPInterruptionReason> reports_;
};

// Names of this process's threads ("NTP.LEFT", ...).
inline std::vector<std::string> threadNames()
{
    std::vector<std::string> names;
    for (const auto& [tid, name] : tandrel::testing::threadNamesById())
        names.push_back(name);
    return names;
}

inline std::size_t countThreadsNamed(const std::string& name)
{
    const auto names = threadNames();
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
}

// Waits for a condition that no receiver event announces (a session ending on another thread).
inline bool eventually(
    const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline AirPlaySpeaker speakerAt(const std::string& address, std::uint16_t port, std::string encryptionTypes = "0,1",
    std::string model = "AudioAccessory5,1", std::string name = "Kitchen")
{
    return AirPlaySpeaker("kitchen-id", "AABBCCDDEEFF@" + name, name, name + ".local", address, port, std::move(model),
        "366.0", "0,1,2,3", std::move(encryptionTypes), "0x4", SpeakerTransportKind::airPlay);
}

// A session against an in-process receiver, with its log lines and reports collected.
class RAOPSessionFixture : public ::testing::Test {
protected:
    ~RAOPSessionFixture() override
    {
        // The session ends first (its TEARDOWN needs the receiver); a report still being delivered
        // holds it, and must be done before `reports` goes.
        std::weak_ptr<RAOPSession> ending = session;
        session.reset();
        EXPECT_TRUE(eventually([&] { return ending.expired(); })) << "the session outlived its test";
        // A session that ends on its own RTSP queue leaves that thread detached, still exiting. The
        // test's process must not end before it has: OpenSSL frees the thread's error queue in the
        // thread's exit handlers, and a leak check that runs in between reports it.
        EXPECT_TRUE(eventually([] {
            const auto names = threadNames();
            return std::none_of(
                names.begin(), names.end(), [](const std::string& name) { return name.starts_with("RTSP."); });
        })) << "an RTSP queue thread outlived its session";
    }

    FakeRAOPReceiver& pairedReceiver()
    {
        if (!paired)
            paired = std::make_unique<FakeRAOPReceiver>(FakeRAOPReceiver::Mode::paired, "127.0.0.3");
        return *paired;
    }

    // A paired session on pairedReceiver(), connected like connectPlain().
    void connectPaired()
    {
        auto& receiver = pairedReceiver();
        session = makeSession(speakerAt(receiver.address(), receiver.rtspPort(), "0,1,3,4"));
        ASSERT_TRUE(session->connectAndStart(1, 88200, -30).ok());
    }

    std::shared_ptr<RAOPSession> makeSession(const AirPlaySpeaker& speaker, std::string role = "LEFT",
        RAOPSession::NTPTimeProvider clock = [] { return kFixedNTPTime; })
    {
        auto made = RAOPSession::create(std::move(role), speaker, 0x4C454654, std::move(clock));
        made->setOnSessionInterrupted(reports.handler());
        return made;
    }

    // A plain session on `receiver`, connected with seq 1, rtptime 88200 and -30 dB.
    void connectPlain(std::string role = "LEFT")
    {
        session = makeSession(speakerAt(receiver.address(), receiver.rtspPort()), std::move(role));
        ASSERT_TRUE(session->connectAndStart(1, 88200, -30).ok());
    }

    tandrel::testing::LogSinkReset sinkReset;
    std::shared_ptr<tandrel::testing::LogLines> log = tandrel::testing::LogLines::install();
    ReportLog reports;
    FakeRAOPReceiver receiver;
    std::unique_ptr<FakeRAOPReceiver> paired;
    std::shared_ptr<RAOPSession> session;
};

} // namespace tandrel::test
