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

} // namespace
} // namespace tandrel
