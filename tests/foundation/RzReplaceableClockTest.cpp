/*
 * Reads the time through an installed FakeClock and, once that object has left its scope, checks
 * that readings lie between two calls of nowMilliseconds.
 */
#include "foundation/RzReplaceableClock.h"
#include "foundation/RzUtilities.h"
#include "tests/common/FakeClock.h"

#include <gtest/gtest.h>

TEST(RzReplaceableClock, FollowsAnInstalledSourceAndRestoresTheDefault)
{
    {
        FakeClock clock(5000);
        EXPECT_EQ(RzReplaceableClock::now(), 5000);
        clock.advance(250);
        EXPECT_EQ(RzReplaceableClock::now(), 5250);
    }
    const qint64 before = nowMilliseconds();
    const qint64 now = RzReplaceableClock::now();
    EXPECT_GE(now, before);
    EXPECT_LE(now, nowMilliseconds());
}
