#pragma once

// Test seams for the broker client: an owner standing in for the media socket
// (with a real message layer and a real log window), and a fake broker that
// answers from the test's own event loop, so the client's blocking calls get
// their replies while they process events.

#include "FakePeers.h"
#include "foundation/RzLogger.h"
#include "net/IRzBrokerOwner.h"
#include "net/IUdpDataReader.h"
#include "net/RzUdpConnect.h"
#include "net/RzUdpServer.h"
#include "tests/common/EventGuard.h"
#include "tests/common/FakeClock.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <functional>

namespace brokertest {

// The shift these tests set: the program's sockets bind port + 2000, so the
// fakes can take the broker's, the relay's and the studio's real ports
// (5000, 6000, 6001, 7000, 7001) without meeting the program's own.
const int kShift = 2000;

class FakeOwner : public QObject, public IRzBrokerOwner, public IUdpDataReader
{
public:
    FakeOwner()
    {
        logger = new RzLogger(nullptr, QStringLiteral("broker client test log.txt"));
        client = new RzUdpConnect(this);
        server = new RzUdpServer(this, client);
        QObject::connect(client, &RzUdpConnect::connectionFailed, this, [this] { note("connectionFailed"); });
        QObject::connect(client, &RzUdpConnect::connected, this,
                         [this](bool relayed) { note(relayed ? "connected(true)" : "connected(false)"); });
    }
    ~FakeOwner() override
    {
        delete client;
        delete server;
        delete logger;
    }

    bool isConnected() override { return mediaConnected; }
    bool handshaking() override { return mediaHandshaking; }
    void sendHello() override
    {
        note("hello");
        if (server != nullptr)
            server->send("hello", 5);
    }
    void disconnectRequest(bool) override { note("disconnectRequest"); }
    bool waitForConnection(int) override { return mediaConnected; }
    RzLogger *logWindow() override { return logger.data(); }
    RzUdpServer *udpServer() override { return server.data(); }
    // Socket thread: a whole message the layer let through. With
    // answersConnect, a "hello ok" connects, as the media socket's does: the
    // socket it came through becomes the active one.
    void receiveMessage(const char *data, int length, const RzHostAddress &from) override
    {
        const QByteArray text(data, length);
        if (answersConnect && text == "hello ok" && server != nullptr) {
            server->selectActivePeer();
            mediaConnected = true;
        }
        QMutexLocker lock(&messagesLock);
        messages << qMakePair(QString::fromLatin1(text), from.address());
    }
    // The messages received so far, each with its sender's address.
    QList<QPair<QString, QString>> receivedMessages()
    {
        QMutexLocker lock(&messagesLock);
        return messages;
    }
    // The tests take the client's steps themselves, at chosen times: its
    // own timer could take one between two of theirs.
    void stopClientTimer()
    {
        for (const QAbstractEventDispatcher::TimerInfo &timer :
             QAbstractEventDispatcher::instance()->registeredTimers(client))
            client->killTimer(timer.timerId);
    }

    // A marker in the log and in the event list, so orders can be compared.
    void note(const QString &event)
    {
        events << event;
        if (logger)
            logger->log(QStringLiteral("TEST ") + event);
    }
    QStringList takeEvents()
    {
        QStringList e = events;
        events.clear();
        return e;
    }
    QStringList logLines()
    {
        if (!logger)
            return QStringList();
        logger->timerEvent(nullptr);
        QStringList lines;
        // Strip the time stamp "dd-MMM-yyyy hh:mm:ss.zzz: ".
        for (const QString &line : logger->toPlainText().split(QLatin1Char('\n')))
            lines << line.mid(line.indexOf(QStringLiteral(": ")) + 2);
        return lines;
    }

    // First, so that it is set before the client's sockets and put back
    // after they went.
    fake::ScopedPortShift shift{kShift};
    QPointer<RzLogger> logger;
    QPointer<RzUdpConnect> client;
    QPointer<RzUdpServer> server;
    QStringList events;
    std::atomic<bool> mediaConnected{false};
    bool mediaHandshaking = false;
    std::atomic<bool> answersConnect{false};
    QMutex messagesLock;
    QList<QPair<QString, QString>> messages;
};

// The broker on 127.0.0.1:51111. While polling (from the test thread's event
// loop) it records every packet it reads and answers through `answer`.
class BrokerResponder : public QObject
{
public:
    using Answer = std::function<QList<fake::wire::BrokerPacket>(const fake::wire::BrokerPacket &request)>;

    explicit BrokerResponder(const QString &address = QStringLiteral("127.0.0.1"))
        : socket(address, fake::kBrokerPort)
    {
        QObject::connect(&timer, &QTimer::timeout, this, [this] { poll(); });
        timer.start(2);
    }

    void poll()
    {
        fake::Datagram d;
        while (socket.receive(&d, 0)) {
            fake::wire::BrokerPacket p;
            if (!fake::wire::decodeBroker(d.bytes, &p))
                continue;
            received << p;
            fromPort = d.port;
            if (answer) {
                for (const fake::wire::BrokerPacket &reply : answer(p))
                    socket.sendTo(fake::wire::encodeBroker(reply), d.address, d.port);
            }
        }
    }
    // Sends a packet to the client's main socket (shifted broker port).
    void push(const fake::wire::BrokerPacket &packet)
    {
        socket.sendTo(fake::wire::encodeBroker(packet), QStringLiteral("127.0.0.1"),
                      quint16(fake::kBrokerPort + kShift));
    }
    QList<quint8> receivedTypes() const
    {
        QList<quint8> types;
        for (const fake::wire::BrokerPacket &p : received)
            types << p.type;
        return types;
    }

    fake::UdpPeer socket;
    QTimer timer;
    Answer answer;
    QList<fake::wire::BrokerPacket> received;
    quint16 fromPort = 0;
};

inline fake::wire::BrokerPacket reply(quint8 type, quint8 answered, const QByteArray &text2 = QByteArray())
{
    fake::wire::BrokerPacket p;
    p.type = type;
    p.answeredType = answered;
    p.text2 = text2;
    return p;
}

inline fake::wire::BrokerPacket sessionId(quint32 ipv4, quint16 publicPort, quint16 privatePort,
                                          const QByteArray &name = QByteArray("Studio"))
{
    fake::wire::BrokerPacket p;
    p.type = 3;
    p.answeredType = 2;
    p.ipv4 = ipv4;
    p.publicPort = publicPort;
    p.privatePort = privatePort;
    p.text1 = name;
    return p;
}

// Processes events until the condition holds; the guard bounds only a
// condition that never comes to hold.
inline bool waitFor(const std::function<bool()> &condition, int timeoutMs = rig::kEventGuardMs)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

} // namespace brokertest
