#include "platform/RzTerminationSignals.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <csignal>

TEST(RzTerminationSignals, EachSignalArrivesOnTheMainThreadAndOldHandlersReturn)
{
    struct sigaction before[3];
    const int numbers[] = {SIGTERM, SIGHUP, SIGINT};
    for (int i = 0; i < 3; ++i)
        ::sigaction(numbers[i], nullptr, &before[i]);
    {
        RzTerminationSignals signals_;
        ASSERT_TRUE(signals_.isInstalled());
        RzTerminationSignals second;
        EXPECT_FALSE(second.isInstalled()) << "one owner per process";

        QSignalSpy spy(&signals_, &RzTerminationSignals::terminationRequested);
        for (int n : numbers) {
            ::raise(n);
            ASSERT_TRUE(spy.wait(5000)) << n;
            EXPECT_EQ(spy.takeFirst().at(0).toInt(), n);
        }
    }
    for (int i = 0; i < 3; ++i) {
        struct sigaction after;
        ::sigaction(numbers[i], nullptr, &after);
        EXPECT_EQ(after.sa_handler, before[i].sa_handler) << numbers[i];
    }
}
