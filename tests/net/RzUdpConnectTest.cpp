// The broker client against a fake broker on loopback: the real client and
// message layer, the broker's ports taken by the fake through the port shift.

#include "BrokerTestSupport.h"

#include "net/BrokerPacket.h"
#include "net/RzHostAddress.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <functional>

using namespace brokertest;
using WirePacket = fake::wire::BrokerPacket;

namespace {

const QString kPassword = QStringLiteral("Pa55-secret-word");

RzHostAddress brokerAt(const QString &address = QStringLiteral("127.0.0.1"))
{
    return RzHostAddress(address, fake::kBrokerPort, QString());
}

RzHostAddress relayAt(const QString &address)
{
    return RzHostAddress(address, fake::kRelayPort, QString());
}

class RzUdpConnectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(broker.socket.isBound()) << "the fake broker cannot take 127.0.0.1:51111";
        // Register is answered ok with a text; everything else is not answered.
        broker.answer = [](const WirePacket &request) {
            QList<WirePacket> replies;
            if (request.type == 1)
                replies << reply(127, 1, QByteArray("Welcome"));
            return replies;
        };
    }

    qint64 registerUser(const QString &relay = QString(), const QString &name = QStringLiteral("anna"))
    {
        return owner.client->registerUser(brokerAt(), relayAt(relay), fake::kAnnouncedPort, name, kPassword);
    }

    // Broker packets the client has handled so far: its log has a line for
    // each it read.
    int handledReplies()
    {
        int handled = 0;
        for (const QString &line : owner.logLines())
            handled += line.startsWith(QStringLiteral("RzUdpConnect: receive connection packet")) ? 1 : 0;
        return handled;
    }

    // Lets the clock run out, ending a reply wait, once `done` holds: what
    // the wait was to make of the replies has been made of them. Should that
    // never come, the guard fails the test and ends the wait all the same.
    void expireWaitWhen(std::function<bool()> done)
    {
        auto *poll = new QTimer(&expiries);
        const QDeadlineTimer guard(rig::kEventGuardMs);
        QObject::connect(poll, &QTimer::timeout, poll, [this, poll, done, guard] {
            if (!done()) {
                if (!guard.hasExpired())
                    return;
                ADD_FAILURE() << "the reply wait never got to what it was to make of the replies";
            }
            poll->stop();
            poll->deleteLater();
            clock.advance(RzUdpConnect::ReplyWaitMs + 1);
        });
        poll->start(5);
    }

    // Lets the clock run out once the client has handled `replies` more
    // broker packets.
    void expireWaitOnceHandled(int replies)
    {
        const int until = handledReplies() + replies;
        expireWaitWhen([this, until] { return handledReplies() >= until; });
    }

    // Waits until the broker has read `count` packets.
    bool brokerReceived(int count)
    {
        return waitFor([&] {
            broker.poll();
            return broker.received.size() >= count;
        });
    }

    FakeClock clock;
    FakeOwner owner;
    BrokerResponder broker;
    QObject expiries; // the expiring timers, gone with the test
};

} // namespace

TEST_F(RzUdpConnectTest, RegisterAnsweredOkGivesOkAndTheServerText)
{
    EXPECT_EQ(registerUser(), BrokerStatusOk);
    EXPECT_TRUE(owner.client->isRegistered());
    EXPECT_EQ(owner.client->serverText(), QStringLiteral("Welcome"));
    EXPECT_FALSE(owner.client->isWaiting());

    ASSERT_EQ(broker.received.size(), 1);
    const WirePacket &sent = broker.received.first();
    EXPECT_EQ(sent.type, 1);
    EXPECT_EQ(sent.flags, 1);
    EXPECT_EQ(sent.constant, 1);
    EXPECT_EQ(sent.privatePort, fake::kAnnouncedPort);
    EXPECT_EQ(sent.text1, QByteArray("anna"));
    EXPECT_EQ(sent.text2, kPassword.toLatin1());
    EXPECT_EQ(broker.fromPort, fake::kBrokerPort + kShift);
}

TEST_F(RzUdpConnectTest, RegisterResultFollowsTheReply)
{
    struct Case
    {
        const char *name;
        QList<WirePacket> replies; // sent when the register arrives
        qint64 expected;
    };
    const QList<Case> cases = {
        {"no reply", {}, BrokerStatusNoReply},
        {"not authorized", {reply(131, 1)}, 131},
        {"invalid type", {reply(0, 1)}, BrokerStatusUnexpected},
        {"unknown type", {reply(77, 1)}, BrokerStatusUnexpected},
        {"ok to another request", {reply(127, 7)}, BrokerStatusNoReply},
        {"error to another request", {reply(128, 7)}, BrokerStatusNoReply},
        {"session ID does not end a register wait", {sessionId(0x7F000001, 6000, 5000)}, BrokerStatusNoReply},
        {"ok after a stray reply", {reply(127, 2), reply(127, 1)}, BrokerStatusOk},
    };
    for (const Case &c : cases) {
        const QList<WirePacket> replies = c.replies;
        // A negative status does not end the wait; the clock does.
        const bool expire = c.expected < 0;
        broker.answer = [&, replies, expire](const WirePacket &request) {
            if (request.type == 1 && expire)
                expireWaitOnceHandled(replies.size());
            return request.type == 1 ? replies : QList<WirePacket>();
        };
        EXPECT_EQ(registerUser(), c.expected) << c.name;
        EXPECT_EQ(owner.client->isRegistered(), c.expected == BrokerStatusOk) << c.name;
        owner.client->disconnectPeer();
    }
}

TEST_F(RzUdpConnectTest, StatusTable)
{
    // -2: empty user name; -4: the media connection is up.
    EXPECT_EQ(registerUser(QString(), QString()), BrokerStatusNoSocketOrText);
    owner.mediaConnected = true;
    EXPECT_EQ(registerUser(), BrokerStatusAlreadyConnected);
    EXPECT_EQ(owner.client->connectTo(QStringLiteral("key")), BrokerStatusAlreadyConnected);
    owner.mediaConnected = false;

    // -9: a relay named by a host name; nothing is sent.
    EXPECT_EQ(registerUser(QStringLiteral("relay.example.org")), BrokerStatusBadRelayAddress);
    EXPECT_EQ(registerUser(QStringLiteral("10.0.0.300")), BrokerStatusBadRelayAddress);
    EXPECT_TRUE(owner.logLines().contains(
        QStringLiteral("RzUdpConnect: Registration fails: relay address is not a numeric IPv4 address")));
    broker.poll();
    EXPECT_TRUE(broker.received.isEmpty());

    // -2: connect with an empty key.
    EXPECT_EQ(registerUser(QStringLiteral("127.0.0.1")), BrokerStatusOk);
    EXPECT_EQ(owner.client->connectTo(QString()), BrokerStatusNoSocketOrText);

    // -7: a session ID without an address (the wait runs out with it).
    broker.answer = [this](const WirePacket &request) {
        if (request.type == 2)
            expireWaitOnceHandled(1);
        return request.type == 2 ? QList<WirePacket>{sessionId(0, 6000, 5000)} : QList<WirePacket>();
    };
    EXPECT_EQ(owner.client->connectTo(QStringLiteral("key")), BrokerStatusNotOpened);
    EXPECT_FALSE(owner.client->isConnecting());

    // -5: connect while a session waits to be used.
    broker.answer = [](const WirePacket &request) {
        return request.type == 2 ? QList<WirePacket>{sessionId(0x7F000001, 6000, 5000)} : QList<WirePacket>();
    };
    EXPECT_EQ(owner.client->connectTo(QStringLiteral("key")), BrokerStatusOk);
    ASSERT_TRUE(owner.client->isConnecting());
    const int sent = broker.received.size();
    EXPECT_EQ(owner.client->connectTo(QStringLiteral("key")), BrokerStatusBusy);
    broker.poll();
    EXPECT_EQ(broker.received.size(), sent);
}

TEST_F(RzUdpConnectTest, RegisterOrConnectDuringAWaitIsRefusedAndSendsNothing)
{
    QList<qint64> nested;
    bool waiting = false;
    broker.answer = [&](const WirePacket &request) {
        if (request.type == 1) {
            waiting = owner.client->isWaiting();
            nested << registerUser() << owner.client->connectTo(QStringLiteral("key"));
            return QList<WirePacket>{reply(127, 1)};
        }
        return QList<WirePacket>();
    };
    EXPECT_EQ(registerUser(), BrokerStatusOk);
    EXPECT_TRUE(waiting);
    EXPECT_EQ(nested, (QList<qint64>{BrokerStatusBusy, BrokerStatusBusy}));
    EXPECT_EQ(broker.receivedTypes(), QList<quint8>{1});
}

TEST_F(RzUdpConnectTest, MainPortTakenGives137)
{
    fake::UdpPeer squatter(QStringLiteral("127.0.0.1"), quint16(fake::kBrokerPort + kShift));
    ASSERT_TRUE(squatter.isBound());
    EXPECT_EQ(registerUser(), BrokerStatusSocketError);
    broker.poll();
    EXPECT_TRUE(broker.received.isEmpty());
}

TEST_F(RzUdpConnectTest, WithoutAMediaSocketNothingIsSent)
{
    auto *gone = new FakeOwner;
    RzUdpConnect orphan(gone);
    delete gone;
    EXPECT_EQ(orphan.connectTo(QStringLiteral("key")), BrokerStatusNoMediaSocket);
    EXPECT_EQ(orphan.registerUser(brokerAt(), relayAt(QString()), fake::kAnnouncedPort, QStringLiteral("anna"),
                                  kPassword),
              BrokerStatusNoSocketOrText);
    orphan.timerEvent(nullptr);
    broker.poll();
    EXPECT_TRUE(broker.received.isEmpty());
}

TEST_F(RzUdpConnectTest, ConnectThenSessionIdOpensTheCandidatesOnTheNextTick)
{
    fake::FakeStudio studio({5000, 6000, 6001});
    ASSERT_TRUE(studio.isBound());
    ASSERT_EQ(registerUser(), BrokerStatusOk);
    broker.answer = [](const WirePacket &request) {
        return request.type == 2 ? QList<WirePacket>{sessionId(0x7F000001, 6000, 5000, "Studio\nfake line")}
                                 : QList<WirePacket>();
    };
    EXPECT_EQ(owner.client->connectTo(QStringLiteral("the key")), BrokerStatusOk);
    ASSERT_EQ(broker.received.last().type, 2);
    EXPECT_EQ(broker.received.last().text1, QByteArray("anna"));
    EXPECT_EQ(broker.received.last().text2, QByteArray("the key"));
    EXPECT_TRUE(owner.client->isConnecting());

    owner.client->timerEvent(nullptr);
    EXPECT_TRUE(owner.takeEvents().contains(QStringLiteral("hello")));
    EXPECT_EQ(owner.server->peerSocketCount(), 3);
    for (int i = 0; i < 3; ++i) {
        fake::Datagram d;
        ASSERT_TRUE(studio.socket(i).receive(&d, rig::kEventGuardMs)) << "candidate " << i;
        fake::wire::Fragment f;
        ASSERT_TRUE(fake::wire::decodeFragment(d.bytes, &f));
        EXPECT_EQ(f.payload, QByteArray("hello"));
    }
    const QStringList lines = owner.logLines();
    EXPECT_TRUE(lines.contains(QStringLiteral(
        "RzUdpConnect: timer: Attempt P2P connection ip: 127.0.0.1 peerPrivatePort: 5000 peerPublicPort: 6000")));
    // The studio's name reaches the log escaped, on one line.
    EXPECT_TRUE(lines.contains(QStringLiteral(
        "RzUdpConnect: Connection request, name: Studio\\nfake line ip: 2130706433 pub: 6000 priv: 5000")));
}

TEST_F(RzUdpConnectTest, KeepAliveOkDuringTheConnectWaitDoesNotEndIt)
{
    ASSERT_EQ(registerUser(), BrokerStatusOk);
    broker.answer = [this](const WirePacket &request) {
        if (request.type == 2) {
            QTimer::singleShot(150, [this] { broker.push(sessionId(0x7F000001, 6000, 5000)); });
            return QList<WirePacket>{reply(127, 7)};
        }
        return QList<WirePacket>();
    };
    EXPECT_EQ(owner.client->connectTo(QStringLiteral("key")), BrokerStatusOk);
    EXPECT_TRUE(owner.client->isConnecting()) << "the wait ended before the session ID";
    EXPECT_TRUE(owner.logLines().contains(
        QStringLiteral("RzUdpConnect: Connection Error: unexpected server reply 127 reply to 7")));
}

TEST_F(RzUdpConnectTest, KeepAliveAndRegistrationRenewal)
{
    ASSERT_EQ(registerUser(), BrokerStatusOk);
    const qint64 registeredAt = clock.now();
    broker.answer = nullptr; // the broker stays silent for now
    broker.received.clear();

    clock.set(registeredAt + RzUdpConnect::KeepAliveMs);
    owner.client->timerEvent(nullptr);
    clock.set(registeredAt + RzUdpConnect::KeepAliveMs + 1);
    owner.client->timerEvent(nullptr);
    ASSERT_TRUE(brokerReceived(1));
    EXPECT_EQ(broker.receivedTypes(), QList<quint8>{7});
    EXPECT_EQ(broker.received.first().text1, QByteArray("anna"));
    EXPECT_EQ(broker.received.first().text2, kPassword.toLatin1());

    // The broker has forgotten us: "not registered" answering the keep-alive.
    broker.push(reply(128, 7));
    ASSERT_TRUE(waitFor([&] { return !owner.client->isRegistered(); }));

    // The next tick registers again, and again every keep-alive period.
    const qint64 lostAt = clock.now();
    owner.client->timerEvent(nullptr);
    clock.set(lostAt + 5000);
    owner.client->timerEvent(nullptr);
    clock.set(lostAt + RzUdpConnect::KeepAliveMs + 1);
    owner.client->timerEvent(nullptr);
    ASSERT_TRUE(brokerReceived(3));
    EXPECT_EQ(broker.receivedTypes(), (QList<quint8>{7, 1, 1}));
    EXPECT_EQ(broker.received.last().text2, kPassword.toLatin1());

    // An ok answering the register restores the registration and its clock.
    broker.push(reply(127, 1));
    ASSERT_TRUE(waitFor([&] { return owner.client->isRegistered(); }));
    const qint64 renewedAt = clock.now();
    clock.set(renewedAt + RzUdpConnect::KeepAliveMs);
    owner.client->timerEvent(nullptr);
    clock.set(renewedAt + RzUdpConnect::KeepAliveMs + 1);
    owner.client->timerEvent(nullptr);
    ASSERT_TRUE(brokerReceived(4));
    EXPECT_EQ(broker.receivedTypes(), (QList<quint8>{7, 1, 1, 7}));
}

TEST_F(RzUdpConnectTest, RepliesFromAnotherAddressOrPortAreIgnored)
{
    fake::UdpPeer otherHost(QStringLiteral("127.0.0.2"), fake::kBrokerPort);
    fake::UdpPeer otherPort(QStringLiteral("127.0.0.1"), quint16(fake::kBrokerPort + 7));
    ASSERT_TRUE(otherHost.isBound());
    ASSERT_TRUE(otherPort.isBound());
    broker.answer = [&](const WirePacket &request) {
        if (request.type == 1) {
            const QByteArray ok = fake::wire::encodeBroker(reply(127, 1));
            const quint16 to = quint16(fake::kBrokerPort + kShift);
            const qint64 dropped = owner.server->droppedCount();
            otherHost.sendTo(ok, QStringLiteral("127.0.0.1"), to);
            otherPort.sendTo(ok, QStringLiteral("127.0.0.1"), to);
            expireWaitWhen([this, dropped] { return owner.server->droppedCount() >= dropped + 2; });
        }
        return QList<WirePacket>();
    };
    EXPECT_EQ(registerUser(), BrokerStatusNoReply);
    EXPECT_FALSE(owner.client->isRegistered());
}

TEST_F(RzUdpConnectTest, UnregisterSendsType8AndPauses)
{
    ASSERT_EQ(registerUser(), BrokerStatusOk);
    QElapsedTimer elapsed;
    elapsed.start();
    owner.client->unregisterUser();
    EXPECT_GE(elapsed.elapsed(), RzUdpConnect::UnregisterPauseMs);
    EXPECT_FALSE(owner.client->isRegistered());
    ASSERT_TRUE(brokerReceived(2));
    EXPECT_EQ(broker.received.last().type, 8);
    EXPECT_EQ(broker.received.last().text1, QByteArray("anna"));
    EXPECT_EQ(broker.received.last().text2, kPassword.toLatin1());
}

TEST_F(RzUdpConnectTest, NoLogLineContainsThePassword)
{
    broker.answer = [](const WirePacket &request) {
        QList<WirePacket> replies;
        if (request.type == 1)
            replies << reply(127, 1);
        if (request.type == 2)
            replies << sessionId(0x7F000001, 6000, 5000);
        if (request.type == 7)
            replies << reply(128, 7);
        return replies;
    };
    ASSERT_EQ(registerUser(QStringLiteral("127.0.0.1")), BrokerStatusOk);
    ASSERT_EQ(owner.client->connectTo(QStringLiteral("key")), BrokerStatusOk);
    owner.client->timerEvent(nullptr);
    clock.advance(RzUdpConnect::KeepAliveMs + 1);
    owner.client->timerEvent(nullptr);
    ASSERT_TRUE(waitFor([&] { return !owner.client->isRegistered(); }));
    owner.client->timerEvent(nullptr);
    owner.client->unregisterUser();
    const QStringList lines = owner.logLines();
    ASSERT_GT(lines.size(), 20);
    for (const QString &line : lines)
        EXPECT_FALSE(line.contains(kPassword)) << line.toStdString();
}

TEST_F(RzUdpConnectTest, OkToStartWithoutASessionGivesUpAfter9000)
{
    ASSERT_EQ(registerUser(), BrokerStatusOk);
    broker.answer = [](const WirePacket &request) {
        return request.type == 2 ? QList<WirePacket>{reply(127, 2)} : QList<WirePacket>();
    };
    EXPECT_EQ(owner.client->connectTo(QStringLiteral("key")), BrokerStatusOk);
    EXPECT_FALSE(owner.client->isConnecting());
    const qint64 okAt = clock.now();
    owner.takeEvents();
    broker.received.clear();

    clock.set(okAt + RzUdpConnect::GiveUpMs);
    owner.client->timerEvent(nullptr);
    EXPECT_TRUE(owner.takeEvents().isEmpty());
    clock.set(okAt + RzUdpConnect::GiveUpMs + 1);
    owner.client->timerEvent(nullptr);
    EXPECT_EQ(owner.takeEvents(), (QStringList{"disconnectRequest", "connectionFailed"}));
    ASSERT_TRUE(brokerReceived(1));
    EXPECT_EQ(broker.received.first().type, 6);
    EXPECT_EQ(broker.received.first().text1, QByteArray("anna"));
    EXPECT_TRUE(broker.received.first().text2.isEmpty());
}

TEST_F(RzUdpConnectTest, EndSessionFromTheBrokerDisconnects)
{
    ASSERT_EQ(registerUser(), BrokerStatusOk);
    broker.push(sessionId(0x7F000001, 6000, 5000));
    ASSERT_TRUE(waitFor([&] { return owner.client->isConnecting(); }));
    owner.client->timerEvent(nullptr);
    owner.takeEvents();
    broker.push(reply(6, 0));
    ASSERT_TRUE(waitFor([&] { return !owner.client->isConnecting(); }));
    EXPECT_EQ(owner.takeEvents(), QStringList{"disconnectRequest"});
}

TEST_F(RzUdpConnectTest, LayerDestroyedDuringTheWaitEndsItAtOnce)
{
    broker.answer = [this](const WirePacket &request) {
        if (request.type == 1)
            QTimer::singleShot(0, [this] { delete owner.server; });
        return QList<WirePacket>();
    };
    // The clock stands: only the layer's end can end the wait. Should it not,
    // this guard lets the clock run out after all, and says so.
    bool ranOut = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [this, &ranOut] {
        ranOut = true;
        clock.advance(RzUdpConnect::ReplyWaitMs + 1);
    });
    guard.start(60000);
    EXPECT_EQ(registerUser(), BrokerStatusNoReply);
    EXPECT_FALSE(ranOut) << "the wait went on after the layer was gone";
    EXPECT_FALSE(owner.client->isRegistered());
}

// A wait cut short from inside (the window closing) ends at its next step as
// "no reply"; an abort asked for while nothing waits spares the next wait.
TEST_F(RzUdpConnectTest, AnAbortedWaitEndsAtOnceAndOnlyThatWait)
{
    const auto answer = broker.answer;
    broker.answer = [this](const WirePacket &request) {
        if (request.type == 1)
            QTimer::singleShot(0, [this] { owner.client->abortWait(); });
        return QList<WirePacket>();
    };
    // The clock stands: without the abort, the wait ends only when this
    // guard lets the clock run out, and says so. The timer is this test's
    // own, so that it cannot fire into a later test.
    bool ranOut = false;
    QTimer expiry;
    expiry.setSingleShot(true);
    QObject::connect(&expiry, &QTimer::timeout, [this, &ranOut] {
        ranOut = true;
        clock.advance(RzUdpConnect::ReplyWaitMs + 1);
    });
    expiry.start(60000);
    EXPECT_EQ(registerUser(), BrokerStatusNoReply);
    EXPECT_FALSE(ranOut) << "the aborted wait went on until the clock ran out";
    expiry.stop();
    EXPECT_FALSE(owner.client->isWaiting());
    EXPECT_FALSE(owner.client->isRegistered());

    owner.client->abortWait();
    broker.answer = answer;
    EXPECT_EQ(registerUser(), BrokerStatusOk);
}

// A register that left and got no answer may stand at the broker, which can
// answer late: the log-out (and the client's end) tells the broker the user
// is gone. A register the broker refused leaves nothing to end.
TEST_F(RzUdpConnectTest, RegisterLeftWithoutAnAnswerIsUnregisteredAtTheLogOut)
{
    enum End { Aborted, TimedOut, Refused };
    const struct
    {
        const char *what;
        End end;
        qint64 result;
        bool unregister;
    } rows[] = {
        {"wait aborted (window closed)", Aborted, BrokerStatusNoReply, true},
        {"wait timed out", TimedOut, BrokerStatusNoReply, true},
        {"refused by the broker", Refused, 131, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        broker.received.clear();
        const End end = row.end;
        // The expiry timer is this case's own, so that it cannot fire later.
        QTimer expiry;
        expiry.setSingleShot(true);
        QObject::connect(&expiry, &QTimer::timeout, [this] { clock.advance(RzUdpConnect::ReplyWaitMs + 1); });
        broker.answer = [this, end, &expiry](const WirePacket &request) {
            QList<WirePacket> replies;
            if (request.type != 1)
                return replies;
            if (end == Aborted)
                QTimer::singleShot(0, [this] { owner.client->abortWait(); });
            else if (end == TimedOut)
                expiry.start(0);
            else
                replies << reply(131, 1);
            return replies;
        };
        EXPECT_EQ(registerUser(), row.result);
        EXPECT_FALSE(owner.client->isRegistered());
        ASSERT_TRUE(brokerReceived(1));
        owner.client->unregisterUser();
        if (row.unregister) {
            ASSERT_TRUE(brokerReceived(2)) << "no unregister reached the broker";
            EXPECT_EQ(broker.received.at(1).type, 8);
            EXPECT_EQ(broker.received.at(1).text1, QByteArray("anna"));
            EXPECT_EQ(broker.received.at(1).text2, kPassword.toLatin1());
        }
        // Once told, the broker hears no more of it.
        owner.client->unregisterUser();
        broker.poll();
        EXPECT_EQ(broker.received.size(), row.unregister ? 2 : 1);
    }
}

TEST_F(RzUdpConnectTest, ClientDestroyedAfterTheLayerSendsNothing)
{
    ASSERT_EQ(registerUser(), BrokerStatusOk);
    broker.received.clear();
    delete owner.server;
    delete owner.client; // registered: would send unregister if it could
    broker.poll();
    EXPECT_TRUE(broker.received.isEmpty());
}

// The broker's "ok" to a register comes after the wait ran out: the user was
// told the server does not respond, yet the broker holds the registration.
// The late "ok" is answered at once by the unregister, carrying the name that
// was registered even though another one was typed since. An "ok" from
// anyone but the broker, a repeated one, and the answer to the unregister
// itself send nothing more.
TEST_F(RzUdpConnectTest, ALateOkToTheRegisterIsUnregisteredAtOnce)
{
    QTimer expiry; // this test's own, so that it cannot fire later
    expiry.setSingleShot(true);
    QObject::connect(&expiry, &QTimer::timeout, [this] { clock.advance(RzUdpConnect::ReplyWaitMs + 1); });
    broker.answer = [&expiry](const WirePacket &request) {
        if (request.type == 1)
            expiry.start(0);
        return QList<WirePacket>();
    };
    EXPECT_EQ(registerUser(), BrokerStatusNoReply);
    ASSERT_TRUE(brokerReceived(1));
    broker.answer = [](const WirePacket &request) {
        return request.type == 8 ? QList<WirePacket>{reply(127, 8)} : QList<WirePacket>();
    };
    owner.client->setUserName(QStringLiteral("bob"));

    fake::UdpPeer otherHost(QStringLiteral("127.0.0.2"), fake::kBrokerPort);
    fake::UdpPeer otherPort(QStringLiteral("127.0.0.1"), quint16(fake::kBrokerPort + 7));
    ASSERT_TRUE(otherHost.isBound());
    ASSERT_TRUE(otherPort.isBound());
    const QByteArray forged = fake::wire::encodeBroker(reply(127, 1));
    const qint64 dropped = owner.server->droppedCount();
    otherHost.sendTo(forged, QStringLiteral("127.0.0.1"), quint16(fake::kBrokerPort + kShift));
    otherPort.sendTo(forged, QStringLiteral("127.0.0.1"), quint16(fake::kBrokerPort + kShift));
    ASSERT_TRUE(waitFor([&] { return owner.server->droppedCount() >= dropped + 2; }));

    // The unregister answers the ok itself: nothing moves the clock from
    // here on, so one left for a later tick (a keep-alive, the log-out's)
    // never comes, and the wait's guard fails the test.
    const qint64 okAt = clock.now();
    broker.push(reply(127, 1, QByteArray("Welcome")));
    ASSERT_TRUE(brokerReceived(2)) << "the late ok left the registration standing";
    EXPECT_EQ(clock.now(), okAt) << "the clock moved before the unregister went out";
    const WirePacket &unregister = broker.received.at(1);
    EXPECT_EQ(unregister.type, 8);
    EXPECT_EQ(unregister.text1, QByteArray("anna"));
    EXPECT_EQ(unregister.text2, kPassword.toLatin1());
    EXPECT_FALSE(owner.client->isRegistered());

    // The broker's ok to the unregister, and the late ok once more: with
    // the first, three replies reached the client.
    broker.push(reply(127, 1));
    ASSERT_TRUE(waitFor([&] { return handledReplies() >= 3; }));
    owner.client->unregisterUser();
    owner.client->timerEvent(nullptr);
    broker.poll();
    EXPECT_EQ(broker.receivedTypes(), (QList<quint8>{1, 8}));
}

// What is sent for a registration that stands, or may stand, carries the
// name and password it was made with, whatever was typed since; a login
// under another name first ends the registration made under the old one.
TEST_F(RzUdpConnectTest, MessagesForARegistrationCarryTheNameItWasMadeWith)
{
    ASSERT_EQ(registerUser(), BrokerStatusOk);
    broker.received.clear();
    owner.client->setUserName(QStringLiteral("bob"));
    clock.advance(RzUdpConnect::KeepAliveMs + 1);
    owner.client->timerEvent(nullptr);
    ASSERT_TRUE(brokerReceived(1));
    EXPECT_EQ(broker.received.at(0).type, 7);
    EXPECT_EQ(broker.received.at(0).text1, QByteArray("anna"));
    owner.client->unregisterUser();
    ASSERT_TRUE(brokerReceived(2));
    EXPECT_EQ(broker.received.at(1).type, 8);
    EXPECT_EQ(broker.received.at(1).text1, QByteArray("anna"));

    // A standing registration, then one whose register got no answer.
    const struct
    {
        const char *what;
        bool answered;
    } rows[] = {{"registered", true}, {"register unanswered", false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const bool answered = row.answered;
        QTimer expiry;
        expiry.setSingleShot(true);
        QObject::connect(&expiry, &QTimer::timeout, [this] { clock.advance(RzUdpConnect::ReplyWaitMs + 1); });
        broker.answer = [answered, &expiry](const WirePacket &request) {
            if (request.type == 1 && !answered)
                expiry.start(0);
            return request.type == 1 && answered ? QList<WirePacket>{reply(127, 1)} : QList<WirePacket>();
        };
        registerUser();
        broker.answer = [](const WirePacket &request) {
            return request.type == 1 ? QList<WirePacket>{reply(127, 1)} : QList<WirePacket>();
        };
        broker.received.clear();
        owner.client->setUserName(QStringLiteral("bob"));
        ASSERT_EQ(registerUser(QString(), QStringLiteral("bob")), BrokerStatusOk);
        ASSERT_TRUE(brokerReceived(2));
        QList<QByteArray> names;
        for (const WirePacket &p : broker.received)
            names << p.text1;
        EXPECT_EQ(broker.receivedTypes(), (QList<quint8>{8, 1}));
        EXPECT_EQ(names, (QList<QByteArray>{"anna", "bob"}));
        owner.client->unregisterUser();
        ASSERT_TRUE(brokerReceived(3));
        EXPECT_EQ(broker.received.at(2).type, 8);
        EXPECT_EQ(broker.received.at(2).text1, QByteArray("bob"));
    }
}

// A session ID is taken only while a login stands. After a login that got no
// answer or was refused (also when an earlier one had succeeded), and after a
// log-out, the broker's session ID starts nothing: no hello, no socket, no
// attempt. After a login that succeeded, the same session ID is taken.
TEST_F(RzUdpConnectTest, ASessionIdIsTakenOnlyWhileALoginStands)
{
    enum Register { Ok, NoAnswer, Refused, None };
    const struct
    {
        const char *what;
        Register first, second; // the logins, in turn
        bool logOut;            // then the log-out
        bool taken;
    } rows[] = {
        {"first login got no answer", NoAnswer, None, false, false},
        {"login refused after one that succeeded", Ok, Refused, false, false},
        {"login got no answer after one that succeeded", Ok, NoAnswer, false, false},
        {"logged out", Ok, None, true, false},
        {"logged in", Ok, None, false, true},
    };
    const auto sessionIdsHandled = [this] {
        return owner.logLines()
            .filter(QStringLiteral("RzUdpConnect: receive connection packet, type: session ID"))
            .size();
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        for (Register login : {row.first, row.second}) {
            if (login == None)
                continue;
            // The expiry timer is this login's own, so that it cannot fire later.
            QTimer expiry;
            expiry.setSingleShot(true);
            QObject::connect(&expiry, &QTimer::timeout,
                             [this] { clock.advance(RzUdpConnect::ReplyWaitMs + 1); });
            broker.answer = [login, &expiry](const WirePacket &request) {
                QList<WirePacket> replies;
                if (request.type == 1 && login == NoAnswer)
                    expiry.start(0);
                else if (request.type == 1)
                    replies << reply(login == Ok ? 127 : 131, 1);
                return replies;
            };
            const qint64 expected = login == Ok         ? qint64(BrokerStatusOk)
                                    : login == NoAnswer ? qint64(BrokerStatusNoReply)
                                                        : 131;
            EXPECT_EQ(registerUser(), expected);
            broker.answer = nullptr;
        }
        if (row.logOut)
            owner.client->unregisterUser();
        owner.takeEvents();

        const int before = sessionIdsHandled();
        broker.push(sessionId(0x7F000001, 6000, 5000));
        ASSERT_TRUE(waitFor([&] { return sessionIdsHandled() > before; }));
        for (int tick = 0; tick < 3; ++tick) {
            owner.client->timerEvent(nullptr);
            clock.advance(RzUdpConnect::TickMs);
        }
        EXPECT_EQ(owner.takeEvents().contains(QStringLiteral("hello")), row.taken);
        EXPECT_EQ(owner.client->isConnecting(), row.taken);
        EXPECT_EQ(owner.server->peerSocketCount(), row.taken ? 3 : 0);

        owner.client->unregisterUser();
        owner.takeEvents();
    }
}
