/*
 * Runs an RzUdpServer over loopback UDP against fake studio, relay and broker endpoints, and
 * checks the bytes it sends, the datagrams it accepts or drops and the lines it logs. DataReader
 * and Connector are the two receivers handed to the server; they record its calls under a mutex
 * while the test polls the recorded counts with waitUntil. A test usually names the expected
 * senders, opens the candidate sockets with setPeerAddress, sends raw bytes from a fake and then
 * waits for a count to change before it looks at contents. The first accepted message normally
 * makes its socket the active one, because DataReader calls back into the server from inside the
 * delivery.
 */
#include "net/RzUdpServer.h"
#include "net/IBaseSocketReceiver.h"
#include "net/IUdpDataReader.h"
#include "net/RzUdpBaseSocket.h"
#include "tests/common/EventGuard.h"

#include "tests/net/FakePeers.h"
#include "tests/common/FakeClock.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QWaitCondition>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

using namespace fake;

namespace {

// Polls about once a millisecond and returns true as soon as the condition holds, or false once
// the time is up. The condition is tested before the deadline, so one that already holds passes
// even with a time-out of 0. It runs on the caller's thread with no lock held here, so it has to
// lock what it reads; a caller already holding that mutex would block for ever.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(1);
    }
    return true;
}

// The media socket's part: takes messages and, like it, makes the socket
// that brought one the active socket.
class DataReader : public IUdpDataReader
{
public:
    void receiveMessage(const char *data, int length, const RzHostAddress &sender) override
    {
        // The hook runs before the mutex is taken, so a hook that blocks, as in the disconnect
        // test, does not also block messageCount() on the test thread.
        if (onMessage)
            onMessage();
        if (server && select)
            server->selectActivePeer();
        // Recording comes last on purpose: once messageCount() has risen, selectActivePeer() has
        // already returned, so a test may check the active peer, its address and the log without a
        // further wait.
        QMutexLocker lock(&mutex);
        messages.append(QByteArray(data, length));
        senders.append(sender.address() + ':' + QString::number(sender.port()));
    }
    void receiveError(int code) override
    {
        QMutexLocker lock(&mutex);
        receiveErrors.append(code);
    }
    void transmitError(int code) override
    {
        QMutexLocker lock(&mutex);
        transmitErrors.append(code);
    }
    int messageCount()
    {
        QMutexLocker lock(&mutex);
        return messages.size();
    }
    int errorCount()
    {
        QMutexLocker lock(&mutex);
        return receiveErrors.size();
    }

    // Not owned: the fixture holds the server and sets this pointer in SetUp. This and the next
    // two fields are not guarded by the mutex, so they are set before the datagrams that lead to
    // their use are sent.
    RzUdpServer *server = nullptr;
    // When false, no socket becomes active through this reader, so messages can go on arriving
    // through several candidate sockets.
    bool select = true;
    std::function<void()> onMessage;
    // Guards the four lists below. It is not recursive: a test that holds it to compare a list
    // must not call messageCount() or errorCount() meanwhile.
    QMutex mutex;
    QList<QByteArray> messages;
    QStringList senders;
    QList<int> receiveErrors;
    QList<int> transmitErrors;
};

// The broker client's part: takes broker messages and log lines.
class Connector : public IBaseSocketReceiver
{
public:
    // The socket is ignored, so broker messages that came through the main socket and through a
    // peer socket add up in one count.
    void receiveDatagram(const QByteArray &datagram, RzUdpBaseSocket *) override
    {
        QMutexLocker lock(&mutex);
        brokerMessages.append(datagram);
    }
    void logMessage(const QString &text) override
    {
        QMutexLocker lock(&mutex);
        lines.append(text);
    }
    int brokerCount()
    {
        QMutexLocker lock(&mutex);
        return brokerMessages.size();
    }
    // Searches everything logged since the fixture was built, as the lines are never cleared. A
    // hit may therefore come from an earlier step of the test, and a false result means the text
    // has not appeared at all so far.
    bool logged(const QString &part)
    {
        QMutexLocker lock(&mutex);
        for (const QString &line : qAsConst(lines))
            if (line.contains(part))
                return true;
        return false;
    }

    QMutex mutex;
    QList<QByteArray> brokerMessages;
    QStringList lines;
};

const QString kLocal = QStringLiteral("127.0.0.1");
// A second loopback address plays another host, so two fakes can hold the same port number and
// differ by address alone.
const QString kOther = QStringLiteral("127.0.0.2");

class UdpServerLoopback : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The server is given the addresses of both receivers, so they exist before it and must
        // outlive it; TearDown ends the server while they are still alive.
        server = std::make_unique<RzUdpServer>(&reader, &connector);
        reader.server = server.get();
    }
    void TearDown() override { server.reset(); }

    static RzHostAddress endpoint(const QString &address, quint16 port) { return RzHostAddress(address, port, QString()); }

    // Sends raw bytes from a fake to the program's socket for `remotePort`.
    static void sendRaw(UdpPeer &from, const QByteArray &bytes, quint16 remotePort)
    {
        // A fatal assertion leaves only this helper, not the calling test, which then goes on and
        // usually fails at its next wait. The caller passes the plain port number; the shift is
        // applied here.
        ASSERT_TRUE(from.sendTo(bytes, kLocal, shifted(remotePort)));
    }

    // The server binds the same port number as the remote side it talks to, which on one machine
    // would clash with the fake holding that number. The fake therefore sits on port P and the
    // server's socket on shifted(P). Declared first, the shift is in force before the server is
    // made and ends after it.
    ScopedPortShift shift;
    DataReader reader;
    Connector connector;
    std::unique_ptr<RzUdpServer> server;
};

// Takes int because a literal such as 0xB7 does not fit a signed char in a braced list; the cast
// keeps the low eight bits.
QByteArray bytesOf(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return b;
}

} // namespace

TEST_F(UdpServerLoopback, GoldenFragmentHeaders)
{
    // The value needs more than 32 bits, and the header has room for the low 32 only: 0x10A0B0C0D
    // becomes 0x0A0B0C0D, sent as 0D 0C 0B 0A.
    FakeClock clock(0x10A0B0C0D);
    FakeStudio studio({kStudioPublicPort});
    ASSERT_TRUE(studio.isBound());
    ASSERT_TRUE(server->setPeerAddress(endpoint(kLocal, kStudioPublicPort), {}));
    // An empty message sends nothing and returns 0 but still uses up an id. The loop runs 0x1233
    // times and takes ids 1 to 0x1233, so the next message gets 0x1234, whose two bytes differ and
    // show the byte order.
    for (int i = 1; i < 0x1234; ++i)
        ASSERT_EQ(server->send("x", 0), 0);
    // The cast makes the token negative and sign-extends it to 64 bits; the header must still hold
    // its low 32 bits, EF BE AD DE.
    server->setToken(qint64(qint32(0xDEADBEEF)));
    QByteArray message(497, '\0');
    for (int i = 0; i < message.size(); ++i)
        message[i] = char(i * 13);

    // The result counts message bytes, not bytes on the wire: 497, although the two datagrams hold
    // 512 + 17 = 529.
    ASSERT_EQ(server->send(message.constData(), message.size()), 497);
    QList<Datagram> got = studio.socket(0).receiveAll(500);
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0].port, shifted(kStudioPublicPort));
    // Size 00 02 is 0x0200 = 512, the 16-byte header plus 496 bytes of content. The id 34 12 is
    // 0x1234 and the offset is 0; flags 00 mean that more fragments follow.
    EXPECT_EQ(got[0].bytes.left(16),
              bytesOf({0xB7, 0x00, 0x00, 0x02, 0x34, 0x12, 0x00, 0x00, 0x0D, 0x0C, 0x0B, 0x0A, 0xEF, 0xBE, 0xAD, 0xDE}));
    EXPECT_EQ(got[0].bytes.mid(16), message.left(496));
    // The one byte left over: flags 01 mark the last fragment, size 11 00 is 17, and offset F0 01
    // is 0x01F0 = 496, the place of this byte in the message.
    EXPECT_EQ(got[1].bytes.left(16),
              bytesOf({0xB7, 0x01, 0x11, 0x00, 0x34, 0x12, 0xF0, 0x01, 0x0D, 0x0C, 0x0B, 0x0A, 0xEF, 0xBE, 0xAD, 0xDE}));
    EXPECT_EQ(got[1].bytes.mid(16), message.mid(496));

    // With reset: the id that was due, flags 02 and 03; the next message is id 1.
    server->setReset(true);
    ASSERT_EQ(server->send(message.constData(), message.size()), 497);
    server->setReset(false);
    got = studio.socket(0).receiveAll(500);
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0].bytes.left(6), bytesOf({0xB7, 0x02, 0x00, 0x02, 0x35, 0x12}));
    EXPECT_EQ(got[1].bytes.left(6), bytesOf({0xB7, 0x03, 0x11, 0x00, 0x35, 0x12}));
    ASSERT_EQ(server->send("a", 1), 1);
    got = studio.socket(0).receiveAll(500);
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0].bytes.left(8), bytesOf({0xB7, 0x01, 0x11, 0x00, 0x01, 0x00, 0x00, 0x00}));
}

TEST_F(UdpServerLoopback, MessageLengths)
{
    FakeStudio studio({kStudioPublicPort});
    ASSERT_TRUE(server->setPeerAddress(endpoint(kLocal, kStudioPublicPort), {}));
    // The longest message, 65535 bytes, takes 132 full fragments (132 * 496 = 65472 = 0xFFC0) and
    // one of 63 bytes, so 133 datagrams, the last 16 + 63 = 79 bytes long. Both 65536 and 131072
    // have zero low 16 bits: cut to 16 bits they would pass for an empty message, yet they must be
    // reported as errors, while a true length of 0 is not one.
    const struct
    {
        int length;
        qint64 result;
        int datagrams;
        int lastSize;
        quint16 lastOffset;
    } cases[] = {
        {496, 496, 1, 512, 0},
        {497, 497, 2, 17, 496},
        {1, 1, 1, 17, 0},
        {65535, 65535, 133, 79, 0xFFC0},
        {65536, 0, 0, 0, 0},
        {131072, 0, 0, 0, 0},
        {0, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        const QByteArray message(c.length, 'm');
        EXPECT_EQ(server->send(message.constData(), c.length), c.result);
        const QList<Datagram> got = studio.socket(0).receiveAll(300);
        ASSERT_EQ(got.size(), c.datagrams);
        // last() needs a list that is not empty, so the refused lengths stop here.
        if (c.datagrams == 0)
            continue;
        QList<wire::Fragment> fragments;
        for (const Datagram &d : got) {
            wire::Fragment f;
            ASSERT_TRUE(wire::decodeFragment(d.bytes, &f));
            EXPECT_EQ(f.size, d.bytes.size());
            // The last fragment is recognised by its address in the list, which works because got
            // is const and last() then returns the element itself. Only that one may carry the
            // flag.
            EXPECT_EQ(f.flags & wire::kFlagLast, &d == &got.last() ? wire::kFlagLast : 0);
            fragments.append(f);
        }
        EXPECT_EQ(got.last().bytes.size(), c.lastSize);
        EXPECT_EQ(fragments.last().offset, c.lastOffset);
        EXPECT_EQ(wire::joinFragments(fragments), message);
    }
    // Only the two oversized lengths count here. The oversized connection message below is refused
    // in the same way and brings the third code in the reader's list.
    EXPECT_EQ(server->statistics().transmitErrors, 2);
    EXPECT_FALSE(server->writeConnectionMessage(QByteArray(65536, 'b').constData(), 65536));
    QMutexLocker lock(&reader.mutex);
    EXPECT_EQ(reader.transmitErrors, (QList<int>{2048, 2048, 2048}));
}

TEST_F(UdpServerLoopback, SendReturnsZeroWhenNothingWentOut)
{
    // No peer sockets at all.
    EXPECT_EQ(server->send("abc", 3), 0);
    // Only a socket whose port is taken by another program.
    UdpPeer squatter(QStringLiteral("0.0.0.0"), shifted(kStudioPublicPort));
    ASSERT_TRUE(squatter.isBound());
    // True although the bind fails: the result says that a new socket was made, not that it can be
    // used. The failure shows in the log and in send() returning 0.
    EXPECT_TRUE(server->setPeerAddress(endpoint(kLocal, kStudioPublicPort), {}));
    EXPECT_TRUE(connector.logged(QStringLiteral("bind error on port %1").arg(kStudioPublicPort)));
    EXPECT_EQ(server->send("abc", 3), 0);
}

TEST_F(UdpServerLoopback, BadDatagramsGiveReceiveError2)
{
    FakeStudio studio({kStudioPublicPort});
    server->setExpectedSenders(kLocal, RzHostAddress());
    ASSERT_TRUE(server->setPeerAddress(endpoint(kLocal, kStudioPublicPort), {}));
    wire::Fragment f;
    f.flags = wire::kFlagLast;
    f.id = 9;
    f.payload = QByteArray(20, 'p');
    QByteArray badMarker = wire::encodeFragment(f);
    badMarker[0] = char(0xB8);
    wire::BrokerPacket packet;
    // Each entry breaks one rule: shorter than the 16-byte header; 497 bytes of content, one over
    // the limit; a wrong marker; a stated size of 37 where the datagram has 16 + 20 = 36; and a
    // broker message cut to 191 bytes, with bytes 2 and 3 rewritten to 191 so that they agree with
    // the cut.
    const QList<QByteArray> bad = {
        QByteArray(15, char(0xB7)),
        wire::encodeFragment(wire::Fragment{0xB7, 1, 0, 9, 0, 0, 0, QByteArray(497, 'p')}),
        badMarker,
        wire::encodeFragment(f, 37),
        wire::encodeBroker(packet).left(191).replace(2, 2, bytesOf({191, 0})),
    };
    for (const QByteArray &b : bad)
        sendRaw(studio.socket(0), b, kStudioPublicPort);
    ASSERT_TRUE(waitUntil([&] { return reader.errorCount() == bad.size(); }));
    // A good fragment after the bad ones shows that the errors did not stop reception.
    sendRaw(studio.socket(0), wire::encodeFragment(f), kStudioPublicPort);
    ASSERT_TRUE(waitUntil([&] { return reader.messageCount() == 1; }));
    QMutexLocker lock(&reader.mutex);
    EXPECT_EQ(reader.receiveErrors, QVector<int>(bad.size(), 2).toList());
    EXPECT_TRUE(connector.logged(QStringLiteral("RzUdpServer: data error, no active socket")));
    EXPECT_TRUE(connector.logged(QStringLiteral("data error 2")));
    EXPECT_TRUE(connector.logged(QStringLiteral("connection message size error")));
}

TEST_F(UdpServerLoopback, MalformedFloodIsLoggedOnceASecondAndForeignOnesGiveNoError)
{
    // The test never advances this clock, so the whole flood falls within one second of the log
    // limit however long the sockets take.
    FakeClock clock;
    FakeStudio studio({kStudioPublicPort});
    UdpPeer foreign(QStringLiteral("127.0.0.3"), 0);
    ASSERT_TRUE(foreign.isBound());
    server->setExpectedSenders(kLocal, RzHostAddress());
    ASSERT_TRUE(server->setPeerAddress(endpoint(kLocal, kStudioPublicPort), {}));
    const QList<QByteArray> bad = {QByteArray(15, char(0xB7)), QByteArray(700, 'x'),
                                   wire::encodeFragment(wire::Fragment{0xB8, 1, 0, 9, 0, 0, 0, QByteArray(20, 'p')}),
                                   wire::encodeBroker(wire::BrokerPacket()).left(100).replace(2, 2, bytesOf({100, 0}))};
    // A foreign host's garbage: dropped, counted, no receive error.
    for (int i = 0; i < 50; ++i)
        sendRaw(foreign, bad[i % bad.size()], kStudioPublicPort);
    // Waiting here keeps the two floods apart: the foreign datagrams have all been handled before
    // the error count is read and before the studio's own begin.
    ASSERT_TRUE(waitUntil([&] { return server->droppedCount() == 50; }));
    EXPECT_EQ(reader.errorCount(), 0);
    // The studio's own: each a receive error, each kind logged once in the second.
    for (int i = 0; i < 60; ++i)
        sendRaw(studio.socket(0), bad[i % bad.size()], kStudioPublicPort);
    ASSERT_TRUE(waitUntil([&] { return reader.errorCount() == 60; }));
    // Held because the lines are read directly below; logged() takes the same mutex and would
    // block here.
    QMutexLocker lock(&connector.mutex);
    int errorLines = 0;
    int foreignLines = 0;
    for (const QString &line : qAsConst(connector.lines)) {
        // The bool result adds 0 or 1, so a line that holds both texts still counts once. The 60
        // errors leave three such lines, and the 50 foreign datagrams leave two.
        errorLines += line.contains(QStringLiteral("data error")) || line.contains(QStringLiteral("size error"));
        foreignLines += line.contains(QStringLiteral("ignore data from 127.0.0.3"))
            || line.contains(QStringLiteral("connection message error"));
    }
    EXPECT_EQ(errorLines, 3) << connector.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(foreignLines, 2);
}

TEST_F(UdpServerLoopback, BrokerMessagesOnlyFromTheBrokersAddressAndPort)
{
    FakeBroker broker;
    // One sender has the broker's address with a wrong port, the other its port with a wrong
    // address. Both must be dropped, so neither half of the endpoint is enough by itself.
    UdpPeer otherPort(kLocal, 47500);
    FakeBroker otherAddress(kOther);
    FakeStudio studio({kStudioPublicPort});
    ASSERT_TRUE(broker.isBound() && otherPort.isBound() && otherAddress.isBound());
    ASSERT_TRUE(server->open(endpoint(QStringLiteral("localhost"), kBrokerPort)));
    ASSERT_FALSE(server->mainSocket()->bindError());
    EXPECT_EQ(server->mainSocket()->destination()->address(), kLocal);
    ASSERT_TRUE(server->setPeerAddress(endpoint(kLocal, kStudioPublicPort), {}));

    wire::BrokerPacket packet;
    packet.type = 3;
    const QByteArray bytes = wire::encodeBroker(packet);
    sendRaw(otherPort, bytes, kBrokerPort);
    sendRaw(otherAddress, bytes, kBrokerPort);
    ASSERT_TRUE(waitUntil([&] { return server->droppedCount() == 2; }));
    EXPECT_TRUE(connector.logged(QStringLiteral("connection message error")));
    sendRaw(broker, bytes, kBrokerPort);
    // Also through a peer socket, while none is active.
    sendRaw(broker, bytes, kStudioPublicPort);
    ASSERT_TRUE(waitUntil([&] { return connector.brokerCount() == 2; }));
    EXPECT_EQ(connector.brokerMessages.value(0), bytes);

    // The performer's broker messages go out through the main socket.
    ASSERT_TRUE(server->writeConnectionMessage(bytes.constData(), bytes.size()));
    Datagram d;
    ASSERT_TRUE(broker.receive(&d, rig::kEventGuardMs));
    EXPECT_EQ(d.bytes, bytes);
    // The source port shows that the message left through the main socket and not through the peer
    // socket opened above.
    EXPECT_EQ(d.port, shifted(kBrokerPort));
    // Its log line says it went out, and where to; the peer sockets' state
    // has nothing to do with it.
    const QString line =
        QStringLiteral("RzUdpServer: connection message sent to %1 port %2").arg(kLocal).arg(kBrokerPort);
    EXPECT_TRUE(connector.logged(line)) << line.toStdString();
    EXPECT_FALSE(connector.logged(QStringLiteral("write connection message")));
}

TEST_F(UdpServerLoopback, DataOnlyFromTheExpectedSenders)
{
    FakeStudio studio({kStudioPublicPort});
    FakeStudio stranger({47600}, kOther);
    FakeRelay relay(kOther);
    UdpPeer relayOtherPort(kOther, 47601);
    ASSERT_TRUE(studio.isBound() && stranger.isBound() && relay.isBound() && relayOtherPort.isBound());
    // With an active socket, datagrams through the other candidates would be dropped as foreign.
    // Here the studio's and the relay's sockets both have to stay in use.
    reader.select = false;
    ASSERT_TRUE(server->setPeerAddress(endpoint(kLocal, kStudioPublicPort), {kRelayPort}));
    const QByteArray one = wire::cutMessage("hello", 1, 0, 0x5555).value(0);

    // Nobody named yet: dropped, and the token stays.
    sendRaw(studio.socket(0), one, kStudioPublicPort);
    ASSERT_TRUE(waitUntil([&] { return server->droppedCount() == 1; }));
    EXPECT_EQ(server->token(), 0);

    server->setExpectedSenders(kLocal, endpoint(kOther, kRelayPort));
    // Both of these come from the relay's address but not from its port, so they test that the
    // relay is matched by the full endpoint. With the one dropped before, the count reaches 3.
    sendRaw(stranger.socket(0), one, kStudioPublicPort);
    sendRaw(relayOtherPort, one, kRelayPort);
    ASSERT_TRUE(waitUntil([&] { return server->droppedCount() == 3; }));
    EXPECT_EQ(reader.messageCount(), 0);
    EXPECT_EQ(server->token(), 0);
    EXPECT_TRUE(connector.logged(QStringLiteral("ignore data from 127.0.0.1 port %1 (1 dropped)").arg(kStudioPublicPort)));

    // The wait between the two sends fixes their order, since they arrive through different
    // sockets. The token then has to be that of the later message.
    sendRaw(studio.socket(0), wire::cutMessage("studio", 2, 0, 0x11223344).value(0), kStudioPublicPort);
    ASSERT_TRUE(waitUntil([&] { return reader.messageCount() == 1; }));
    sendRaw(relay, wire::cutMessage("relay", 3, 0, 0x0FEDCBA9).value(0), kRelayPort);
    ASSERT_TRUE(waitUntil([&] { return reader.messageCount() == 2; }));
    EXPECT_EQ(server->token(), 0x0FEDCBA9);
    QMutexLocker lock(&reader.mutex);
    EXPECT_EQ(reader.messages, (QList<QByteArray>{"studio", "relay"}));
    EXPECT_EQ(reader.senders, (QStringList{QStringLiteral("127.0.0.1:%1").arg(kStudioPublicPort),
                                           QStringLiteral("127.0.0.2:%1").arg(kRelayPort)}));
}

TEST_F(UdpServerLoopback, ActivePeerTakesOverSendingAndReceiving)
{
    const quint16 priv = kStudioPrivatePort, pub = kStudioPublicPort;
    FakeStudio studio({priv, pub, quint16(pub + 1)});
    UdpPeer stranger(kLocal, 47700);
    ASSERT_TRUE(studio.isBound() && stranger.isBound());
    ASSERT_TRUE(server->open(endpoint(kLocal, kBrokerPort)));
    server->setExpectedSenders(kLocal, RzHostAddress());
    // The public port twice and the broker's port: one socket each, none for the broker's.
    ASSERT_TRUE(server->setPeerAddress(endpoint(kLocal, pub), {priv, pub, quint16(pub + 1), kBrokerPort}));
    EXPECT_EQ(server->peerSocketCount(), 3);

    // Before a peer is chosen every candidate gets every fragment.
    ASSERT_EQ(server->send("probe", 5), 5);
    for (int i = 0; i < 3; ++i) {
        Datagram d;
        ASSERT_TRUE(studio.socket(i).receive(&d, rig::kEventGuardMs)) << i;
        EXPECT_EQ(d.port, shifted(studio.socket(i).port()));
    }

    // The studio's answer through the public port chooses that socket.
    sendRaw(studio.socket(1), wire::cutMessage("hello", 1, 0, 0x01020304).value(0), pub);
    ASSERT_TRUE(waitUntil([&] { return reader.messageCount() == 1; }));
    EXPECT_TRUE(connector.logged(QStringLiteral("New active Peer")));
    EXPECT_EQ(server->peerAddress()->address(), kLocal);
    EXPECT_EQ(server->peerAddress()->port(), pub);
    EXPECT_EQ(server->token(), 0x01020304);

    // From now on fragments go to the peer endpoint only, with the token echoed.
    ASSERT_EQ(server->send("data", 4), 4);
    Datagram d;
    ASSERT_TRUE(studio.socket(1).receive(&d, rig::kEventGuardMs));
    wire::Fragment f;
    ASSERT_TRUE(wire::decodeFragment(d.bytes, &f));
    EXPECT_EQ(f.token, 0x01020304u);
    EXPECT_EQ(f.payload, QByteArray("data"));
    // Silence can only be shown by waiting. The first 200 ms also cover the third socket, so 50 ms
    // more is enough there.
    EXPECT_FALSE(studio.socket(0).receive(&d, 200));
    EXPECT_FALSE(studio.socket(2).receive(&d, 50));

    // Other candidates' datagrams are foreign; another sender to the active
    // socket is not the peer: both dropped, the token untouched.
    // One after the other: they reach two sockets, whose order is not kept,
    // and the foreign-sender line is written at most once a second.
    const QString foreignLine =
        QStringLiteral("ignore receive foreign, rcv: 127.0.0.1 port %1, trm: 127.0.0.1 port %1").arg(priv);
    sendRaw(studio.socket(0), wire::cutMessage("x", 2, 0, 7).value(0), priv);
    ASSERT_TRUE(waitUntil([&] { return connector.logged(foreignLine); }));
    sendRaw(stranger, wire::cutMessage("y", 2, 0, 8).value(0), pub);
    ASSERT_TRUE(waitUntil([&] { return server->droppedCount() == 2; }));
    EXPECT_EQ(server->token(), 0x01020304);
    // Id 2 again, now from the peer itself: a message count of exactly 2 shows that neither "x"
    // nor "y" was delivered, and the token follows the peer to 9.
    sendRaw(studio.socket(1), wire::cutMessage("z", 2, 0, 9).value(0), pub);
    ASSERT_TRUE(waitUntil([&] { return reader.messageCount() == 2; }));
    EXPECT_EQ(server->token(), 9);
}

TEST_F(UdpServerLoopback, PeerMessagesThroughTheMainSocketAreAccepted)
{
    FakeBroker broker;
    // It has the broker's port number at another address, so both fakes can be bound at once and
    // the server's main socket hears both.
    UdpPeer studioOnBrokerPort(kOther, kBrokerPort);
    ASSERT_TRUE(broker.isBound() && studioOnBrokerPort.isBound());
    ASSERT_TRUE(server->open(endpoint(kLocal, kBrokerPort)));
    server->setExpectedSenders(kOther, RzHostAddress());
    // No peer socket is made for the broker's port: nothing new opened.
    EXPECT_FALSE(server->setPeerAddress(endpoint(kOther, kBrokerPort), {}));
    EXPECT_EQ(server->peerSocketCount(), 0);
    sendRaw(studioOnBrokerPort, wire::cutMessage("hi", 1).value(0), kBrokerPort);
    ASSERT_TRUE(waitUntil([&] { return reader.messageCount() == 1; }));
    EXPECT_EQ(server->peerAddress()->address(), kOther);
    // Selecting the peer turned the main socket into the active one, so the reply must go to the
    // studio's address although the socket was opened for the broker.
    ASSERT_EQ(server->send("back", 4), 4);
    Datagram d;
    ASSERT_TRUE(studioOnBrokerPort.receive(&d, rig::kEventGuardMs));
    EXPECT_EQ(d.port, shifted(kBrokerPort));
}

// Calls selectActivePeer() from the receive path while disconnectPeers() is under way on another
// thread. The two must not wait for each other, and the late selection must not bring a peer back.
TEST_F(UdpServerLoopback, DisconnectWhileTheReaderSelectsThePeer)
{
    FakeStudio studio({kStudioPublicPort});
    server->setExpectedSenders(kLocal, RzHostAddress());
    ASSERT_TRUE(server->setPeerAddress(endpoint(kLocal, kStudioPublicPort), {}));
    std::atomic<bool> entered{false};
    std::atomic<bool> sawDisconnecting{false};
    // The reader waits inside the receive path until disconnectPeers runs,
    // then selects the peer, as the media socket does on a hello.
    reader.onMessage = [&] {
        entered = true;
        // Limited to 3 s, less than the 10 s allowed for the disconnect, so the hook ends by
        // itself even if the state is never seen.
        sawDisconnecting = waitUntil([&] { return server->isDisconnecting(); }, 3000);
    };
    sendRaw(studio.socket(0), wire::cutMessage("hello", 1).value(0), kStudioPublicPort);
    // The disconnect starts only once a delivery is known to be inside the hook; otherwise it
    // could finish before the message arrives and the overlap would not be tested.
    ASSERT_TRUE(waitUntil([&] { return entered.load(); }));
    std::atomic<bool> done{false};
    std::thread disconnecter([&] {
        server->disconnectPeers();
        done = true;
    });
    const bool finished = waitUntil([&] { return done.load(); }, 10000);
    // A std::thread that is still joinable when destroyed terminates the program, so it is
    // detached or joined on either path.
    if (!finished) {
        // Watchdog: a deadlock here would hang the whole test binary.
        disconnecter.detach();
        FAIL() << "disconnectPeers did not end";
    }
    disconnecter.join();
    EXPECT_TRUE(sawDisconnecting.load());
    // The message in progress is still recorded, but its selection had no effect: no socket is
    // left, no new peer is logged and send() has nowhere to go.
    EXPECT_TRUE(waitUntil([&] { return reader.messageCount() == 1; }));
    EXPECT_EQ(server->peerSocketCount(), 0);
    EXPECT_FALSE(connector.logged(QStringLiteral("New active Peer")));
    EXPECT_EQ(server->send("x", 1), 0);
}
