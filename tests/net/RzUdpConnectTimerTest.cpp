// Timelines of the connection attempt on the replaceable clock: the test calls
// the client's tick at chosen times and compares what went out (hellos and
// disconnects at the owner, packets at the fake broker and relay) with a table.

#include "BrokerTestSupport.h"

#include "net/BrokerPacket.h"
#include "net/RzHostAddress.h"

#include <gtest/gtest.h>

using namespace brokertest;
using WirePacket = fake::wire::BrokerPacket;

namespace {

const quint32 kLoopback = 0x7F000001;      // 127.0.0.1: not a private network by the rule
const quint32 kPrivateStudio = 0xC0A80114; // 192.168.1.20

struct Step
{
    qint64 at;               // ms after the attempt's start
    QStringList ownerEvents; // hellos, disconnects and signals, in order
    QList<quint8> relay;     // packet types read by the fake relay
    QList<quint8> broker;    // packet types read by the fake broker
};

class RzUdpConnectTimerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(broker.socket.isBound());
        ASSERT_TRUE(relay.isBound());
        broker.answer = [](const WirePacket &request) {
            return request.type == 1 ? QList<WirePacket>{reply(127, 1)} : QList<WirePacket>();
        };
    }

    void registerWithRelay(bool withRelay)
    {
        const RzHostAddress brokerEndpoint(QStringLiteral("127.0.0.1"), fake::kBrokerPort, QString());
        const RzHostAddress relayEndpoint(withRelay ? QStringLiteral("127.0.0.1") : QString(), fake::kRelayPort,
                                          QString());
        ASSERT_EQ(owner.client->registerUser(brokerEndpoint, relayEndpoint, fake::kAnnouncedPort,
                                             QStringLiteral("anna"), QStringLiteral("pw")),
                  BrokerStatusOk);
        // Keep-alives stay out of the timelines below.
        broker.answer = nullptr;
        broker.received.clear();
    }

    // The broker sends a session ID; the first tick starts the attempt.
    void startAttempt(quint32 ipv4, quint16 publicPort, quint16 privatePort)
    {
        const int before = requestLines();
        owner.takeEvents();
        start = clock.now();
        broker.push(sessionId(ipv4, publicPort, privatePort));
        // The client's own timer may start the attempt (at the same clock
        // time) while this waits; its hello then counts for the tick at 0.
        ASSERT_TRUE(waitFor([&] { return requestLines() > before; }));
        ASSERT_TRUE(owner.client->isConnecting());
    }

    int requestLines()
    {
        return owner.logLines().filter(QStringLiteral("RzUdpConnect: Connection request")).size();
    }

    QList<quint8> relayTypes()
    {
        QList<quint8> types;
        fake::Datagram d;
        while (relay.receive(&d, 30)) {
            WirePacket p;
            if (fake::wire::decodeBroker(d.bytes, &p))
                types << p.type;
        }
        return types;
    }

    QList<quint8> brokerTypes()
    {
        fake::Datagram d;
        QList<quint8> types;
        while (broker.socket.receive(&d, 30)) {
            WirePacket p;
            if (fake::wire::decodeBroker(d.bytes, &p))
                types << p.type;
        }
        return types;
    }

    void run(const QList<Step> &steps)
    {
        for (const Step &step : steps) {
            clock.set(start + step.at);
            owner.client->timerEvent(nullptr);
            EXPECT_EQ(owner.takeEvents(), step.ownerEvents) << "at " << step.at;
            EXPECT_EQ(relayTypes(), step.relay) << "at " << step.at;
            EXPECT_EQ(brokerTypes(), step.broker) << "at " << step.at;
        }
    }

    int indexOfLine(const QStringList &lines, const QString &text)
    {
        for (int i = 0; i < lines.size(); ++i) {
            if (lines.at(i).contains(text))
                return i;
        }
        return -1;
    }

    FakeClock clock;
    FakeOwner owner;
    BrokerResponder broker;
    fake::UdpPeer relay{QStringLiteral("127.0.0.1"), fake::kRelayPort};
    qint64 start = 0;
};

} // namespace

TEST_F(RzUdpConnectTimerTest, CandidatePorts)
{
    struct Case
    {
        quint16 privatePort, publicPort;
        QStringList ports;
    };
    const QList<Case> cases = {
        {5000, 6000, {"5000", "6000", "6001"}},
        {7000, 7000, {"7000", "7001"}},
    };
    registerWithRelay(true);
    for (const Case &c : cases) {
        // Earlier lines are forgotten before the session ID comes: the
        // client's own timer may take the attempt's first step (and open the
        // ports) while startAttempt waits.
        owner.logLines();
        owner.logger->clear();
        startAttempt(kLoopback, c.publicPort, c.privatePort);
        owner.client->timerEvent(nullptr);
        EXPECT_EQ(owner.takeEvents(), QStringList{"hello"});
        EXPECT_EQ(owner.server->peerSocketCount(), c.ports.size());
        const QStringList lines = owner.logLines();
        for (const QString &port : c.ports)
            EXPECT_GE(indexOfLine(lines, QStringLiteral("add peer port: ") + port), 0) << port.toStdString();
        owner.client->disconnectPeer();
    }
}

TEST_F(RzUdpConnectTimerTest, WithRelayTheAttemptMovesToTheRelayAndGivesUp)
{
    registerWithRelay(true);
    startAttempt(kLoopback, 6000, 5000);
    run({
        {0, {"hello"}, {}, {}},
        {300, {"hello"}, {}, {}},
        {2999, {"hello"}, {}, {}},
        {3000, {"hello"}, {11}, {}},
        {3100, {}, {}, {}},
        {3400, {"hello"}, {}, {}},
        {5999, {"hello"}, {}, {}},
        {6000, {}, {}, {}},
        {9000, {}, {}, {}},
        {9001, {"disconnectRequest", "connectionFailed"}, {12}, {6}},
        {9301, {}, {}, {}},
    });
    EXPECT_FALSE(owner.client->isConnecting());

    // The relay's socket replaced the candidates at 3000 ms.
    const QStringList lines = owner.logLines();
    EXPECT_GE(indexOfLine(lines, QStringLiteral("timer: P2P failed, trying relay connection 127.0.0.1")), 0);
    // "end session", then "relay unregister", then the signal.
    const int endSession = indexOfLine(lines, QStringLiteral("sendConnectionMessage type: end session"));
    const int disconnect = indexOfLine(lines, QStringLiteral("TEST disconnectRequest"));
    const int failed = indexOfLine(lines, QStringLiteral("TEST connectionFailed"));
    EXPECT_GE(endSession, 0);
    EXPECT_LT(endSession, disconnect);
    EXPECT_LT(disconnect, failed);
}

TEST_F(RzUdpConnectTimerTest, WithoutRelayDirectHellosLastFourSeconds)
{
    registerWithRelay(false);
    startAttempt(kLoopback, 6000, 5000);
    run({
        {0, {"hello"}, {}, {}},
        {3000, {"hello"}, {}, {}},
        {3999, {"hello"}, {}, {}},
        {4000, {}, {}, {}},
        {6000, {}, {}, {}},
        {9000, {}, {}, {}},
        {9001, {"disconnectRequest", "connectionFailed"}, {}, {6}},
    });
}

TEST_F(RzUdpConnectTimerTest, HandshakingPausesTheAttemptAndANewSessionRestartsIt)
{
    registerWithRelay(true);
    startAttempt(kLoopback, 6000, 5000);
    run({{0, {"hello"}, {}, {}}});
    owner.mediaHandshaking = true;
    run({
        {300, {}, {}, {}},
        {3500, {}, {}, {}},
    });
    owner.mediaHandshaking = false;
    // The attempt's clock ran on: the next step is already the relay's.
    run({{3600, {"hello"}, {11}, {}}});

    // A new session ID starts a fresh direct attempt (no relay unregister).
    startAttempt(kLoopback, 6100, 5100);
    EXPECT_TRUE(relayTypes().isEmpty());
    run({
        {0, {"hello"}, {}, {}},
        {2999, {"hello"}, {}, {}},
        {3000, {"hello"}, {11}, {}},
    });
    EXPECT_EQ(owner.server->peerSocketCount(), 1);
}

TEST_F(RzUdpConnectTimerTest, ConnectionIsReportedByWhereTheStudioIs)
{
    struct Case
    {
        const char *name;
        quint32 ipv4;
        qint64 connectedAt; // after 3000 ms the relay is in use
        QList<quint8> broker;
        QString signal;
    };
    const QList<Case> cases = {
        {"public, direct", kLoopback, 300, {4}, "connected(false)"},
        {"public, relayed", kLoopback, 3300, {5}, "connected(true)"},
        {"private network", kPrivateStudio, 300, {}, "connected(false)"},
        {"private network, relayed", kPrivateStudio, 3300, {}, "connected(false)"},
    };
    registerWithRelay(true);
    for (const Case &c : cases) {
        owner.mediaConnected = false;
        startAttempt(c.ipv4, 6000, 5000);
        owner.client->timerEvent(nullptr);
        if (c.connectedAt > 3000) {
            clock.set(start + 3000);
            owner.client->timerEvent(nullptr);
        }
        owner.takeEvents();
        relayTypes();
        owner.mediaConnected = true;
        clock.set(start + c.connectedAt);
        owner.client->timerEvent(nullptr);
        EXPECT_EQ(owner.takeEvents(), QStringList{c.signal}) << c.name;
        EXPECT_EQ(brokerTypes(), c.broker) << c.name;
        EXPECT_FALSE(owner.client->isConnecting()) << c.name;
        // Reported once.
        clock.advance(300);
        owner.client->timerEvent(nullptr);
        EXPECT_TRUE(owner.takeEvents().isEmpty()) << c.name;
        owner.mediaConnected = false;
        owner.client->disconnectPeer();
        owner.takeEvents();
        relayTypes();
    }
    EXPECT_GE(indexOfLine(owner.logLines(), QStringLiteral("Local connection established.")), 0);
}

// A second session ID (a repeated datagram) comes while the studio is
// connected, or while an attempt already reached the relay; then the user
// logs out. The relay hears its unregister whenever it heard a registration,
// and nothing starts again: for 10 s no hello, no relay registration, no
// broker request.
TEST_F(RzUdpConnectTimerTest, ALogOutAfterASecondSessionIdStaysLoggedOut)
{
    struct Case
    {
        const char *name;
        qint64 connectedAt;    // -1: still in the relay phase at the log-out
        bool relayRegistered;  // a relay registration went out before the log-out
    };
    const QList<Case> cases = {
        {"connected through the relay", 3300, true},
        {"connected directly", 300, false},
        {"relay phase, attempt restarted", -1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        registerWithRelay(true);
        owner.mediaConnected = false;
        startAttempt(kLoopback, 6000, 5000);
        owner.client->timerEvent(nullptr);
        if (c.connectedAt > 3000 || c.connectedAt < 0) {
            clock.set(start + 3000);
            owner.client->timerEvent(nullptr);
        }
        if (c.connectedAt > 0) {
            owner.mediaConnected = true;
            clock.set(start + c.connectedAt);
            owner.client->timerEvent(nullptr);
        }
        EXPECT_EQ(relayTypes(), c.relayRegistered ? QList<quint8>{11} : QList<quint8>());
        brokerTypes();

        // The same session ID again; the client has handled it once its log
        // shows it read the packet.
        const auto handled = [this] {
            return owner.logLines()
                .filter(QStringLiteral("RzUdpConnect: receive connection packet, type: session ID"))
                .size();
        };
        const int before = handled();
        broker.push(sessionId(kLoopback, 6000, 5000));
        ASSERT_TRUE(waitFor([&] { return handled() > before; }));
        owner.takeEvents();

        // The log-out; the media connection ends with it.
        owner.client->unregisterUser();
        owner.mediaConnected = false;
        const qint64 loggedOutAt = clock.now();
        EXPECT_EQ(owner.takeEvents(), QStringList{"disconnectRequest"});
        EXPECT_EQ(relayTypes(), c.relayRegistered ? QList<quint8>{12} : QList<quint8>());
        EXPECT_EQ(brokerTypes(), QList<quint8>{8});

        for (qint64 t = 0; t <= 10000; t += RzUdpConnect::TickMs) {
            clock.set(loggedOutAt + t);
            owner.client->timerEvent(nullptr);
        }
        EXPECT_TRUE(owner.takeEvents().isEmpty());
        EXPECT_TRUE(relayTypes().isEmpty());
        EXPECT_TRUE(brokerTypes().isEmpty());
        EXPECT_FALSE(owner.client->isConnecting());
        EXPECT_EQ(owner.server->peerSocketCount(), 0);

        // The broker answers the next case's register.
        broker.answer = [](const WirePacket &request) {
            return request.type == 1 ? QList<WirePacket>{reply(127, 1)} : QList<WirePacket>();
        };
    }
}

// A session ID for another studio restarts an attempt that already reached
// the relay: the relay registration named the first studio, so it is undone
// at once, and the second studio's own comes in its relay phase.
TEST_F(RzUdpConnectTimerTest, ASessionForAnotherStudioUndoesTheRelayRegistrationOfTheFirst)
{
    const auto relayPackets = [this] {
        QList<WirePacket> packets;
        fake::Datagram d;
        while (relay.receive(&d, 30)) {
            WirePacket p;
            if (fake::wire::decodeBroker(d.bytes, &p))
                packets << p;
        }
        return packets;
    };
    registerWithRelay(true);
    startAttempt(kLoopback, 6000, 5000);
    owner.client->timerEvent(nullptr);
    clock.set(start + 3000);
    owner.client->timerEvent(nullptr);
    QList<WirePacket> packets = relayPackets();
    ASSERT_EQ(packets.size(), 1);
    EXPECT_EQ(packets.at(0).type, 11);
    // The password is set: the studio's address is in the second field.
    EXPECT_EQ(packets.at(0).text2, QByteArray("127.0.0.1"));

    startAttempt(0x7F000002, 6100, 5100); // 127.0.0.2
    packets = relayPackets();
    ASSERT_EQ(packets.size(), 1);
    EXPECT_EQ(packets.at(0).type, 12);
    EXPECT_EQ(packets.at(0).text2, QByteArray("127.0.0.1"));

    owner.client->timerEvent(nullptr);
    clock.set(start + 3000);
    owner.client->timerEvent(nullptr);
    packets = relayPackets();
    ASSERT_EQ(packets.size(), 1);
    EXPECT_EQ(packets.at(0).type, 11);
    EXPECT_EQ(packets.at(0).text2, QByteArray("127.0.0.2"));
    owner.client->disconnectPeer();
    packets = relayPackets();
    ASSERT_EQ(packets.size(), 1);
    EXPECT_EQ(packets.at(0).type, 12);
    EXPECT_EQ(packets.at(0).text2, QByteArray("127.0.0.2"));
}

namespace {

const quint32 kStudioA = 0x7F000002; // 127.0.0.2
const quint32 kStudioB = 0x7F000003; // 127.0.0.3

// One message from a fake peer's socket to the program's local port.
void sendText(fake::UdpPeer &from, const QByteArray &text, quint16 toLocalPort)
{
    static quint16 id = 100;
    for (const QByteArray &d : fake::wire::cutMessage(text, id++))
        from.sendTo(d, QStringLiteral("127.0.0.1"), toLocalPort);
}

// The hellos the fake peer has read; every other datagram it had is dropped.
int helloCount(fake::UdpPeer &peer)
{
    int count = 0;
    fake::Datagram d;
    while (peer.receive(&d, 30)) {
        fake::wire::Fragment f;
        if (fake::wire::decodeFragment(d.bytes, &f) && f.payload == "hello")
            ++count;
    }
    return count;
}

} // namespace

// Studio B's session ID comes while the attempt to studio A runs, in its
// direct phase or in its relay phase. B's session replaces the attempt whole:
// at once A's candidate or relay socket closes and A's relay pairing ends, so
// A's answer, coming late through the paths A's attempt opened, connects
// nothing. B is tried, and once B answers, the signal, the broker's report and
// the peer name all say B.
TEST_F(RzUdpConnectTimerTest, ASessionForAnotherStudioReplacesTheAttemptWhole)
{
    struct Case
    {
        const char *name;
        QList<Step> attemptToA;       // A's attempt up to B's session ID
        QList<quint8> relayAtSession; // what the relay reads as B's session is taken
        bool bThroughRelay;           // B answers through the relay, in B's relay phase
        QList<quint8> report;         // what the broker reads of B's connection
        QString signal;
    };
    const QList<Case> cases = {
        {"direct phase",
         {{0, {"hello"}, {}, {}}, {300, {"hello"}, {}, {}}},
         {},
         false,
         {4},
         "connected(false)"},
        {"relay phase",
         {{0, {"hello"}, {}, {}}, {3000, {"hello"}, {11}, {}}, {3300, {"hello"}, {}, {}}},
         {12},
         true,
         {5},
         "connected(true)"},
    };
    fake::FakeStudio studioA({5000, 6000, 6001}, QStringLiteral("127.0.0.2"));
    fake::FakeStudio studioB({5100, 6100, 6101}, QStringLiteral("127.0.0.3"));
    ASSERT_TRUE(studioA.isBound());
    ASSERT_TRUE(studioB.isBound());
    owner.stopClientTimer();
    owner.answersConnect = true;
    registerWithRelay(true);
    const quint16 mainPort = quint16(fake::kBrokerPort + kShift);

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startAttempt(kStudioA, 6000, 5000);
        run(c.attemptToA);
        for (int i = 0; i < 3; ++i)
            EXPECT_GT(helloCount(studioA.socket(i)), 0) << "A's candidate " << i;

        // B's session ID, handled before any tick.
        const int before = requestLines();
        broker.push(sessionId(kStudioB, 6100, 5100, "Studio B"));
        ASSERT_TRUE(waitFor([&] { return requestLines() > before; }));
        EXPECT_EQ(relayTypes(), c.relayAtSession);
        EXPECT_EQ(owner.server->peerSocketCount(), 0) << "A's sockets stay open";

        // A's answer comes late: through the relay when A's attempt reached
        // it, else from A's ports; to the socket that sent the hellos, and to
        // the main socket. Once the main socket has dropped it, nothing of A
        // is left on its way.
        const qint64 dropped = owner.server->droppedCount();
        if (!c.relayAtSession.isEmpty()) {
            sendText(relay, "hello ok", quint16(fake::kRelayPort + kShift));
            sendText(relay, "hello ok", mainPort);
        } else {
            for (int i = 0; i < 3; ++i)
                studioA.sendMessage(i, "hello ok", quint16(200 + i));
            sendText(studioA.socket(1), "hello ok", mainPort);
        }
        ASSERT_TRUE(waitFor(
            [&] { return !owner.receivedMessages().isEmpty() || owner.server->droppedCount() > dropped; }));
        EXPECT_TRUE(owner.receivedMessages().isEmpty()) << "A's late answer was taken";
        EXPECT_FALSE(owner.mediaConnected.load());

        // The next tick tries B, and only B.
        start = clock.now() + 1;
        run({{0, {"hello"}, {}, {}}});
        EXPECT_EQ(owner.server->peerSocketCount(), 3);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(helloCount(studioA.socket(i)), 0) << "A's candidate " << i;
            EXPECT_EQ(helloCount(studioB.socket(i)), 1) << "B's candidate " << i;
        }

        if (c.bThroughRelay) {
            run({{3000, {"hello"}, {11}, {}}});
            sendText(relay, "hello ok", quint16(fake::kRelayPort + kShift));
        } else {
            studioB.sendMessage(1, "hello ok", 300);
        }
        ASSERT_TRUE(waitFor([&] { return owner.mediaConnected.load(); }));
        ASSERT_EQ(owner.receivedMessages().size(), 1);
        EXPECT_EQ(owner.receivedMessages().first().second,
                  c.bThroughRelay ? QStringLiteral("127.0.0.1") : QStringLiteral("127.0.0.3"));
        clock.advance(RzUdpConnect::TickMs);
        owner.client->timerEvent(nullptr);
        EXPECT_EQ(owner.takeEvents(), QStringList{c.signal});
        EXPECT_EQ(brokerTypes(), c.report);
        EXPECT_EQ(owner.client->peerName(), QStringLiteral("Studio B"));

        owner.mediaConnected = false;
        owner.client->disconnectPeer();
        owner.takeEvents();
        relayTypes();
        helloCount(relay);
        {
            QMutexLocker lock(&owner.messagesLock);
            owner.messages.clear();
        }
    }
}

// The old studio's answer got in just as B's session ID was taken: the
// connection that stands before B's attempt starts is A's. It ends without a
// report and without B's name; B's attempt starts once it has ended.
TEST_F(RzUdpConnectTimerTest, AConnectionOfTheReplacedAttemptIsEndedUnreported)
{
    owner.stopClientTimer();
    registerWithRelay(true);
    startAttempt(kStudioA, 6000, 5000);
    run({{0, {"hello"}, {}, {}}});
    const int before = requestLines();
    broker.push(sessionId(kStudioB, 6100, 5100, "Studio B"));
    ASSERT_TRUE(waitFor([&] { return requestLines() > before; }));

    owner.mediaConnected = true;
    EXPECT_TRUE(owner.client->peerName().isEmpty());
    run({{300, {"disconnectRequest"}, {}, {}}});
    EXPECT_TRUE(owner.client->peerName().isEmpty());
    // As that connection ends, B's session still waits: the end is not
    // the end of the login.
    EXPECT_TRUE(owner.client->hasWaitingSession());

    owner.mediaConnected = false;
    run({{600, {"hello"}, {}, {}}});
    EXPECT_FALSE(owner.client->hasWaitingSession());
    EXPECT_EQ(owner.server->peerSocketCount(), 3);
    EXPECT_TRUE(
        owner.logLines().contains(QStringLiteral("RzUdpConnect: timer: Attempt P2P connection ip: 127.0.0.3 "
                                                 "peerPrivatePort: 5100 peerPublicPort: 6100")));
}
