#include "platform/RzTerminationSignals.h"
#include "tests/common/EventGuard.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <csignal>

TEST(RzTerminationSignals, EachSignalArrivesOnTheMainThreadAndOldHandlersReturn)
{
    // Started as a shell starts the program: none of the three ignored (a run
    // under nohup ignores SIGHUP, and the program rightly keeps it so). The
    // signals' dispositions as found come back at the end.
    const int numbers[] = {SIGTERM, SIGHUP, SIGINT};
    struct sigaction found[3];
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    for (int i = 0; i < 3; ++i)
        ::sigaction(numbers[i], &byDefault, &found[i]);
    struct Restore
    {
        const int *numbers;
        const struct sigaction *found;
        ~Restore()
        {
            for (int i = 0; i < 3; ++i)
                ::sigaction(numbers[i], &found[i], nullptr);
        }
    } restore{numbers, found};
    struct sigaction before[3];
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
            ASSERT_TRUE(spy.wait(rig::kEventGuardMs)) << n;
            EXPECT_EQ(spy.takeFirst().at(0).toInt(), n);
        }
    }
    for (int i = 0; i < 3; ++i) {
        struct sigaction after;
        ::sigaction(numbers[i], nullptr, &after);
        EXPECT_EQ(after.sa_handler, before[i].sa_handler) << numbers[i];
    }
}

TEST(RzTerminationSignals, ASignalBeforeTheObjectExistsWaitsAndAnIgnoredOneStaysIgnored)
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction hupBefore;
    ::sigaction(SIGHUP, &ignore, &hupBefore);
    struct sigaction termBefore;
    ::sigaction(SIGTERM, nullptr, &termBefore);

    // Start-up: the handlers are in place before any event loop exists.
    ASSERT_TRUE(RzTerminationSignals::installHandlers());
    EXPECT_TRUE(RzTerminationSignals::wasIgnored(SIGHUP));
    EXPECT_FALSE(RzTerminationSignals::wasIgnored(SIGTERM));
    ::raise(SIGTERM); // would end the process without the handler
    ::raise(SIGHUP);  // ignored, as whoever started the process asked
    {
        RzTerminationSignals signals_;
        ASSERT_TRUE(signals_.isInstalled());
        QSignalSpy spy(&signals_, &RzTerminationSignals::terminationRequested);
        ASSERT_TRUE(spy.wait(rig::kEventGuardMs));
        ASSERT_EQ(spy.size(), 1);
        EXPECT_EQ(spy.takeFirst().at(0).toInt(), SIGTERM);
        EXPECT_FALSE(spy.wait(100)) << "the ignored SIGHUP arrived";
        struct sigaction hupNow;
        ::sigaction(SIGHUP, nullptr, &hupNow);
        EXPECT_EQ(hupNow.sa_handler, SIG_IGN);
    }
    struct sigaction termAfter;
    ::sigaction(SIGTERM, nullptr, &termAfter);
    EXPECT_EQ(termAfter.sa_handler, termBefore.sa_handler);
    ::sigaction(SIGHUP, &hupBefore, nullptr);
}
