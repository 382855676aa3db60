#include "platform/audio/PulsePollBatcher.h"

#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <vector>

namespace tandrel {
namespace {

using namespace std::chrono_literals;

// A scripted poll(2): each call takes the next answer and lets the time pass that the answer
// says the kernel waited. What each call was asked is kept.
class ScriptedPoll {
public:
    struct Answer {
        int ready;
        std::chrono::milliseconds waited;
    };
    struct Call {
        bool wakeOnly; // the wake-up descriptor alone
        nfds_t count;
        int timeoutMs;
    };

    explicit ScriptedPoll(int wakeFD)
        : wakeFD_(wakeFD)
    {
    }

    void answer(int ready, std::chrono::milliseconds waited = 0ms) { answers_.push_back({ ready, waited }); }
    MonotonicTime now() const { return now_; }
    void advance(std::chrono::milliseconds by) { now_ += by; }
    const std::vector<Call>& calls() const { return calls_; }

    int operator()(pollfd* fds, nfds_t count, int timeoutMs)
    {
        calls_.push_back({ count == 1 && fds[0].fd == wakeFD_, count, timeoutMs });
        if (answers_.empty())
            return 0;
        const Answer answer = answers_.front();
        answers_.pop_front();
        now_ += answer.waited;
        return answer.ready;
    }

private:
    int wakeFD_;
    std::deque<Answer> answers_;
    std::vector<Call> calls_;
    MonotonicTime now_ { std::chrono::seconds(100) };
};

class PulsePollBatcherTest : public ::testing::Test {
protected:
    PulsePollBatcherTest()
        : wakeFD_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
        , script_(wakeFD_)
        , batcher_(
              40ms, wakeFD_, [this](pollfd* fds, nfds_t count, int timeout) { return script_(fds, count, timeout); },
              [this] { return script_.now(); })
    {
        fds_.resize(3, pollfd { -1, POLLIN, 0 });
    }
    ~PulsePollBatcherTest() override { ::close(wakeFD_); }

    int poll(int timeoutMs) { return batcher_.poll(fds_.data(), fds_.size(), timeoutMs); }
    // The first poll finds work, so that the next one is held back.
    void startWindow()
    {
        batcher_.setBatching(true);
        script_.answer(1);
        ASSERT_EQ(poll(-1), 1);
    }

    int wakeFD_;
    ScriptedPoll script_;
    PulsePollBatcher batcher_;
    std::vector<pollfd> fds_;
};

TEST_F(PulsePollBatcherTest, WithoutBatchingEveryPollIsThePlainOne)
{
    script_.answer(2);
    script_.answer(1);
    EXPECT_EQ(poll(-1), 2);
    EXPECT_EQ(poll(25), 1);
    ASSERT_EQ(script_.calls().size(), 2u);
    for (const auto& call : script_.calls()) {
        EXPECT_FALSE(call.wakeOnly);
        EXPECT_EQ(call.count, 3u);
    }
    EXPECT_EQ(script_.calls()[1].timeoutMs, 25);
}

TEST_F(PulsePollBatcherTest, AfterAPollThatFoundWorkTheNextWaitsOutTheWindowThenTakesEverything)
{
    struct Case {
        const char* what;
        std::chrono::milliseconds alreadyPassed;
        int timeoutMs; // the mainloop's next timer
        int expectedWaitMs;
    };
    const Case cases[] = {
        { "no timer", 0ms, -1, 40 },
        { "a later timer", 0ms, 100, 40 },
        { "an earlier timer ends the window", 0ms, 15, 15 },
        { "only what is left of the window", 25ms, -1, 15 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedPoll script(wakeFD_);
        PulsePollBatcher batcher(
            40ms, wakeFD_, [&](pollfd* fds, nfds_t count, int timeout) { return script(fds, count, timeout); },
            [&] { return script.now(); });
        batcher.setBatching(true);
        script.answer(1);
        ASSERT_EQ(batcher.poll(fds_.data(), fds_.size(), -1), 1);
        script.advance(c.alreadyPassed);

        script.answer(0, std::chrono::milliseconds(c.expectedWaitMs)); // the window passes quietly
        script.answer(3); // then the pieces that came meanwhile, at once
        EXPECT_EQ(batcher.poll(fds_.data(), fds_.size(), c.timeoutMs), 3);
        ASSERT_EQ(script.calls().size(), 3u);
        EXPECT_TRUE(script.calls()[1].wakeOnly);
        EXPECT_EQ(script.calls()[1].timeoutMs, c.expectedWaitMs);
        EXPECT_FALSE(script.calls()[2].wakeOnly);
        EXPECT_EQ(script.calls()[2].count, 3u);
        EXPECT_EQ(script.calls()[2].timeoutMs, 0);
    }
}

// libpulse reads one message per poll: a window's batch is read whole, poll after poll without
// waiting, and only then does the next window begin. Otherwise a server that sends many small
// messages (PipeWire) is read one message per window, ever further behind.
TEST_F(PulsePollBatcherTest, AWindowsBatchIsReadWholeBeforeTheNextWindowBegins)
{
    startWindow();
    script_.answer(0, 40ms); // the window
    script_.answer(1); // the batch
    EXPECT_EQ(poll(-1), 1);
    script_.answer(1);
    EXPECT_EQ(poll(-1), 1);
    script_.answer(1);
    EXPECT_EQ(poll(-1), 1);
    ASSERT_EQ(script_.calls().size(), 5u);
    for (std::size_t i : { 3u, 4u }) {
        EXPECT_FALSE(script_.calls()[i].wakeOnly) << i;
        EXPECT_EQ(script_.calls()[i].timeoutMs, 0) << i;
    }

    script_.answer(0); // all read
    script_.answer(0, 40ms); // the next window
    script_.answer(2);
    EXPECT_EQ(poll(-1), 2);
    ASSERT_EQ(script_.calls().size(), 8u);
    EXPECT_FALSE(script_.calls()[5].wakeOnly);
    EXPECT_TRUE(script_.calls()[6].wakeOnly);
    EXPECT_EQ(script_.calls()[6].timeoutMs, 40);
    EXPECT_EQ(script_.calls()[7].timeoutMs, 0);
}

TEST_F(PulsePollBatcherTest, AWakeUpEndsTheWindowAtOnceAndIsDrained)
{
    startWindow();
    const std::uint64_t one = 1;
    ASSERT_EQ(::write(wakeFD_, &one, sizeof one), ssize_t(sizeof one));
    script_.answer(1, 5ms); // another thread wrote the wake-up descriptor
    script_.answer(1);
    EXPECT_EQ(poll(-1), 1);
    ASSERT_EQ(script_.calls().size(), 3u);
    EXPECT_TRUE(script_.calls()[1].wakeOnly);
    EXPECT_EQ(script_.calls()[2].timeoutMs, 0);
    std::uint64_t left = 0;
    EXPECT_LT(::read(wakeFD_, &left, sizeof left), 0) << "the wake-up was not drained";
}

TEST_F(PulsePollBatcherTest, OnlyAPollThatFoundWorkHoldsTheNextBack)
{
    batcher_.setBatching(true);
    script_.answer(0, 30ms); // a timer, nothing read
    EXPECT_EQ(poll(30), 0);
    script_.answer(1);
    EXPECT_EQ(poll(-1), 1);
    for (const auto& call : script_.calls())
        EXPECT_FALSE(call.wakeOnly);

    // A window that ends with nothing ready lets the next poll sleep until the server sends.
    script_.answer(0, 40ms);
    script_.answer(0);
    EXPECT_EQ(poll(-1), 0);
    script_.answer(1);
    EXPECT_EQ(poll(-1), 1);
    ASSERT_EQ(script_.calls().size(), 5u);
    EXPECT_FALSE(script_.calls()[4].wakeOnly);
    EXPECT_EQ(script_.calls()[4].timeoutMs, -1);
}

TEST_F(PulsePollBatcherTest, BatchingSwitchedOffEndsTheHoldingBackAndErrorsComeThrough)
{
    startWindow();
    batcher_.setBatching(false);
    script_.answer(1);
    EXPECT_EQ(poll(-1), 1);
    EXPECT_FALSE(script_.calls().back().wakeOnly);

    batcher_.setBatching(true);
    script_.answer(-1); // EINTR on the wake-up descriptor
    EXPECT_EQ(poll(-1), -1);
    EXPECT_TRUE(script_.calls().back().wakeOnly);
}

} // namespace
} // namespace tandrel
