/*
 * Runs real UDP sockets against fake peers on loopback and checks ports, delivery, restarts and
 * destination look-up. A socket binds locally to its destination's port plus a shift taken from
 * the environment, which lets a peer on the same host hold the unshifted port. Datagrams reach a
 * receiver that stores them under a mutex, and the test body blocks on it until enough have
 * arrived. Failures show in two places: a failed look-up makes the opening call return false,
 * while a failed bind is reported separately after the call has succeeded.
 */
#include "net/RzUdpBaseSocket.h"
#include "net/IBaseSocketReceiver.h"
#include "net/RzNetPorts.h"
#include "tests/common/EventGuard.h"

#include "tests/net/FakePeers.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSignalSpy>
#include <QWaitCondition>

#include <gtest/gtest.h>

namespace {

class CollectingReceiver : public IBaseSocketReceiver
{
public:
    void receiveDatagram(const QByteArray &datagram, RzUdpBaseSocket *socket) override
    {
        QMutexLocker lock(&m_mutex);
        m_datagrams.append(datagram);
        // The sender is read during the callback because the socket keeps only the latest one, and
        // a later datagram would replace it.
        m_senders.append(socket->senderAddress()->address() + QLatin1Char(':')
                         + QString::number(socket->senderAddress()->port()));
        m_arrived.wakeAll();
    }
    void logMessage(const QString &) override {}

    // The count is the total since construction, not the number of new arrivals, so datagrams that
    // came before the call satisfy it too.
    bool waitFor(int count, int timeoutMs = rig::kEventGuardMs)
    {
        QMutexLocker lock(&m_mutex);
        // One deadline covers the whole loop, so wake-ups that bring too few datagrams do not
        // extend the wait.
        QDeadlineTimer deadline(timeoutMs);
        while (m_datagrams.size() < count)
            if (!m_arrived.wait(&m_mutex, deadline))
                return false;
        return true;
    }
    QList<QByteArray> datagrams()
    {
        QMutexLocker lock(&m_mutex);
        return m_datagrams;
    }
    QStringList senders()
    {
        QMutexLocker lock(&m_mutex);
        return m_senders;
    }

private:
    QMutex m_mutex;
    QWaitCondition m_arrived;
    QList<QByteArray> m_datagrams;
    QStringList m_senders;
};

const quint16 kPort = 47400;

class UdpSocketLoopback : public ::testing::Test
{
protected:
    // A member, so the shift is in place before a test body creates its first socket.
    fake::ScopedPortShift shift;

    static RzHostAddress to(quint16 port, const char *address = "127.0.0.1")
    {
        return RzHostAddress(QString::fromLatin1(address), port, QString());
    }
};

} // namespace

TEST(RzNetPorts, ShiftIsAnIntegerAndBoundsTheLocalPort)
{
    const struct
    {
        const char *shift; // nullptr: not set
        quint16 destination;
        bool ok;
        // Compared only when ok is true. 51111 + 20000 = 71111 and 65535 + 1 = 65536 exceed the
        // port range, and 51111 - 51111 = 0 is refused as well. Text that is not wholly an
        // integer, such as "12x", counts as no shift, while spaces around a number are accepted:
        // 10 + 7 = 17.
        quint16 local;
    } cases[] = {
        {nullptr, 51111, true, 51111}, {"0", 51111, true, 51111},     {"1000", 51111, true, 52111},
        {"-11", 51111, true, 51100},   {"abc", 51111, true, 51111},   {"12x", 51111, true, 51111},
        {"", 4000, true, 4000},        {"20000", 51111, false, 0},    {"-51111", 51111, false, 0},
        {"0", 0, false, 0},            {"1", 65535, false, 0},        {" 7 ", 10, true, 17},
    };
    const rig::SavedEnv shift("RZ_NET_LOCAL_PORT_SHIFT");
    for (const auto &c : cases) {
        if (c.shift)
            qputenv("RZ_NET_LOCAL_PORT_SHIFT", c.shift);
        else
            qunsetenv("RZ_NET_LOCAL_PORT_SHIFT");
        quint16 local = 0;
        EXPECT_EQ(rznet::localPortFor(c.destination, &local), c.ok) << (c.shift ? c.shift : "unset");
        if (c.ok) {
            EXPECT_EQ(local, c.local) << (c.shift ? c.shift : "unset");
        }
    }
}

TEST_F(UdpSocketLoopback, BindsTheShiftedDestinationPortAndReadsDatagrams)
{
    fake::UdpPeer peer(QStringLiteral("127.0.0.1"), kPort);
    ASSERT_TRUE(peer.isBound());
    CollectingReceiver receiver;
    RzUdpBaseSocket socket;
    socket.setReceiver(&receiver);
    ASSERT_TRUE(socket.open(to(kPort)));
    EXPECT_FALSE(socket.bindError());
    EXPECT_EQ(socket.localPort(), fake::shifted(kPort));

    // Sending goes to the fake; the fake's answer comes back to the receiver.
    ASSERT_TRUE(socket.sendUdpTo("hello", 5, to(kPort)));
    fake::Datagram got;
    ASSERT_TRUE(peer.receive(&got, rig::kEventGuardMs));
    EXPECT_EQ(got.bytes, QByteArray("hello"));
    // The peer sees the socket's bound port as the source, so an answer sent there gets back to
    // the socket.
    EXPECT_EQ(got.port, fake::shifted(kPort));
    ASSERT_TRUE(peer.sendTo("x", got.address, got.port));
    ASSERT_TRUE(receiver.waitFor(1));
    EXPECT_EQ(receiver.senders().value(0), QStringLiteral("127.0.0.1:%1").arg(kPort));
    socket.stop();
    EXPECT_FALSE(socket.sendUdpTo("late", 4, to(kPort)));
}

TEST_F(UdpSocketLoopback, SecondSocketOnTheSamePortReportsABindError)
{
    RzUdpBaseSocket first, second;
    ASSERT_TRUE(first.open(to(kPort)));
    // The other destination address does not help: the local port follows from the destination
    // port alone, so both sockets want the same one. The call still returns true, and only
    // bindError tells of the clash.
    ASSERT_TRUE(second.open(to(kPort, "127.0.0.2")));
    EXPECT_FALSE(first.bindError());
    EXPECT_TRUE(second.bindError());
    // An unbound socket never sends from a port of its own choosing.
    EXPECT_FALSE(second.sendUdpTo("x", 1, to(kPort)));
}

TEST_F(UdpSocketLoopback, ShiftOutOfRangeIsABindError)
{
    // Replaces the fixture's shift for this test: 40000 + 30000 = 70000 is above 65535, so there
    // is no local port to bind.
    const rig::ScopedEnv outOfRange("RZ_NET_LOCAL_PORT_SHIFT", "30000");
    RzUdpBaseSocket socket;
    ASSERT_TRUE(socket.open(to(40000)));
    EXPECT_TRUE(socket.bindError());
}

TEST_F(UdpSocketLoopback, OpenWithTheSameEndpointRestartsTheThread)
{
    RzUdpBaseSocket socket;
    QSignalSpy finished(&socket, &QThread::finished);
    ASSERT_TRUE(socket.open(to(kPort)));
    EXPECT_EQ(finished.count(), 0);
    ASSERT_TRUE(socket.open(to(kPort)));
    // Read without waiting, so the second open must have ended the old thread before it returned.
    // The port has to be free by then, or the new bind would fail.
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(socket.bindError());
    EXPECT_EQ(socket.localPort(), fake::shifted(kPort));
}

TEST_F(UdpSocketLoopback, EmptyDatagramIsDroppedButUpdatesTheSender)
{
    fake::UdpPeer empty(QStringLiteral("127.0.0.1"), kPort);
    fake::UdpPeer other(QStringLiteral("127.0.0.1"), kPort + 1);
    CollectingReceiver receiver;
    RzUdpBaseSocket socket;
    ASSERT_TRUE(socket.open(to(kPort)));
    socket.setReceiver(&receiver);
    ASSERT_TRUE(empty.sendTo(QByteArray(), QStringLiteral("127.0.0.1"), fake::shifted(kPort)));
    // A dropped datagram triggers no callback to wait on, so the sender address is polled until it
    // shows the first peer or time runs out.
    QDeadlineTimer deadline(rig::kEventGuardMs);
    while (socket.senderAddress()->port() != kPort && !deadline.hasExpired())
        QThread::yieldCurrentThread();
    EXPECT_EQ(socket.senderAddress()->port(), kPort);
    EXPECT_EQ(socket.senderAddress()->address(), QStringLiteral("127.0.0.1"));
    // Acts as a marker: the empty datagram has been read by now, so a list holding this one alone
    // shows that the empty one was not delivered.
    ASSERT_TRUE(other.sendTo("kept", QStringLiteral("127.0.0.1"), fake::shifted(kPort)));
    ASSERT_TRUE(receiver.waitFor(1));
    EXPECT_EQ(receiver.datagrams(), QList<QByteArray>{QByteArray("kept")});
}

TEST_F(UdpSocketLoopback, DestinationLookUpIsIPv4Only)
{
    const struct
    {
        const char *address;
        const char *resolved; // nullptr: does not resolve
    } cases[] = {
        {"localhost", "127.0.0.1"},
        {"127.0.0.1", "127.0.0.1"},
        {"::ffff:127.0.0.1", "127.0.0.1"},
        {"::1", nullptr},
        {"", nullptr},
        {"no-such-host.invalid", nullptr},
    };
    for (const auto &c : cases) {
        RzUdpBaseSocket socket;
        // A known destination is set first, so the failing rows can show that a failed look-up
        // leaves the previous one untouched.
        ASSERT_TRUE(socket.setDestination(to(1, "10.9.8.7")));
        EXPECT_EQ(socket.setDestination(to(kPort, c.address)), c.resolved != nullptr) << c.address;
        if (c.resolved) {
            EXPECT_EQ(socket.destination()->address(), QString::fromLatin1(c.resolved));
            EXPECT_EQ(socket.destination()->port(), kPort);
        } else {
            EXPECT_EQ(socket.destination()->address(), QStringLiteral("10.9.8.7")) << c.address;
            EXPECT_EQ(socket.destination()->port(), 1);
        }
    }
}

TEST_F(UdpSocketLoopback, FailedLookUpLeavesARunningSocketAlone)
{
    RzUdpBaseSocket socket;
    ASSERT_TRUE(socket.open(to(kPort)));
    // The look-up fails before the running thread or its destination is touched, so the socket
    // keeps serving the first endpoint.
    EXPECT_FALSE(socket.open(to(kPort + 1, "no-such-host.invalid")));
    EXPECT_TRUE(socket.isRunning());
    EXPECT_EQ(socket.localPort(), fake::shifted(kPort));
    EXPECT_EQ(socket.destination()->port(), kPort);
}
