// The raise request between a second copy and the running one, in one
// process: the running side on a thread of its own, the asking side here.

#include "app/RzRaiseServer.h"
#include "tests/common/EventGuard.h"
#include "tests/common/FakeClock.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

namespace {

bool waitFor(const std::function<bool()> &condition)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > rig::kEventGuardMs)
            return false;
        QThread::msleep(1);
    }
    return true;
}

} // namespace

// A running copy that answers confirms the request and raises its window
// once. The asker is given the guard as its wait here, so only the answer
// itself is tested, not how soon this machine lets the other side run.
TEST(RzRaiseServer, ARequestAnsweredIsConfirmedAndRaisesOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("rozivozod.socket"));
    QThread serving;
    auto *server = new RzRaiseServer;
    server->moveToThread(&serving);
    std::atomic<int> raised{0};
    QObject::connect(
        server, &RzRaiseServer::raiseRequested, server, [&raised] { ++raised; }, Qt::DirectConnection);
    serving.start();
    bool listening = false;
    QMetaObject::invokeMethod(
        server, [&] { listening = server->listen(path); }, Qt::BlockingQueuedConnection);
    EXPECT_TRUE(listening);

    EXPECT_TRUE(RzRaiseServer::askToRaise(path, rig::kEventGuardMs)) << "no confirmation came";
    EXPECT_TRUE(waitFor([&] { return raised.load() >= 1; })) << "the window was not raised";
    int requests = 0;
    QMetaObject::invokeMethod(
        server, [&] { requests = server->requestCount(); }, Qt::BlockingQueuedConnection);
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(raised.load(), 1);

    QMetaObject::invokeMethod(
        server, [server] { delete server; }, Qt::BlockingQueuedConnection);
    serving.quit();
    serving.wait();
}

// Nobody answers at the socket (its listener takes connections into its
// queue and never reads them): on the asker's clock, it still waits 999 ms
// on and gives up at its second, with no confirmation.
TEST(RzRaiseServer, AskerGivesUpAfterASecondWithoutAnAnswer)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("rozivozod.socket"));
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(path));
    const qint64 start = 5000000;
    FakeClock clock(start);
    std::atomic<int> confirmed{-1};
    std::thread asker([&] { confirmed.store(RzRaiseServer::askToRaise(path) ? 1 : 0); });
    struct Release // lets an asker that waits on end, however long it would wait
    {
        FakeClock &clock;
        std::thread &asker;
        ~Release()
        {
            clock.set(std::numeric_limits<qint64>::max() / 2);
            asker.join();
        }
    } release{clock, asker};

    // Its wait starts at its first look at the clock.
    ASSERT_TRUE(waitFor([&] { return clock.reads() > 0; }));
    clock.set(start + 999);
    const int readsBefore = clock.reads();
    ASSERT_TRUE(waitFor([&] { return clock.reads() >= readsBefore + 3 || confirmed.load() != -1; }));
    EXPECT_EQ(confirmed.load(), -1) << "it gave up before its second";

    clock.set(start + 1000);
    EXPECT_TRUE(waitFor([&] { return confirmed.load() != -1; })) << "it waited on past its second";
    EXPECT_EQ(confirmed.load(), 0);
}
