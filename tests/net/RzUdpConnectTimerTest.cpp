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
