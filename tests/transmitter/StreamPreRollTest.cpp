#include "transmitter/StreamPreRoll.h"

#include <gtest/gtest.h>

namespace tandrel {
namespace {

// The pre-roll sits on the 9 positions just before the first real packet, both numbers wrapping.
TEST(StreamPreRoll, StartsNinePositionsBeforeTheFirstRealPacket)
{
    struct Case {
        RTPPosition firstReal;
        RTPPosition preRoll;
    };
    const Case cases[] = {
        { { 1, 88200 }, { 65528, 85032 } }, // a new stream: seq wraps, RTP does not
        { { 9, 3168 }, { 0, 0 } },
        { { 5, 1000 }, { 65532, 4294965128u } }, // both wrap
        { { 30000, 5000000 }, { 29991, 4996832 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.firstReal.seq << "/" << c.firstReal.rtpTimestamp);
        EXPECT_EQ(StreamPreRoll::start(c.firstReal), c.preRoll);
        EXPECT_EQ(StreamPreRoll::firstRealAfter(c.preRoll), c.firstReal);
    }
}

// A restart's FLUSH names a latency of positions (126 quanta, 44,352 frames) before the pre-roll.
TEST(StreamPreRoll, AFlushNamesALatencyBeforeThePreRoll)
{
    struct Case {
        RTPPosition preRoll;
        RTPPosition named;
    };
    const Case cases[] = {
        { { 11, 91720 }, { 65421, 47368 } }, // seq wraps
        { { 30000, 5000000 }, { 29874, 4955648 } },
        { { 100, 1000 }, { 65510, 4294923944u } }, // both wrap
    };
    static_assert(StreamPreRoll::kFlushLookBack * RTPStreamClock::kFramesPerQuantum >= RTPStreamClock::kLatencySamples);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.preRoll.seq << "/" << c.preRoll.rtpTimestamp);
        EXPECT_EQ(StreamPreRoll::flushNamed(c.preRoll), c.named);
    }
}

} // namespace
} // namespace tandrel
