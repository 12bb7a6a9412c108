#pragma once

// A broker on a thread of its own: it answers a registration with "ok" and a
// greeting, a start request with the session ID of the studio it was given,
// keep-alives and unregistrations with "ok", and records every packet it
// reads in arrival order. Replies go to the datagram's sender. A slow broker
// is played by holding the answers to one request type until released.

#include "tests/fakes/FakePeers.h"

#include <QString>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace fake {

class BrokerServer
{
public:
    explicit BrokerServer(const QString &address = QStringLiteral("127.0.0.1"), quint16 port = kBrokerPort);
    ~BrokerServer();
    BrokerServer(const BrokerServer &) = delete;
    BrokerServer &operator=(const BrokerServer &) = delete;

    bool isBound() const { return m_socket.isBound(); }
    // The studio named in session IDs (address in dotted form).
    void setStudio(const QString &address, quint16 publicPort, quint16 privatePort, const QByteArray &name);
    void start();
    void stop();

    std::vector<wire::BrokerPacket> received();
    // The types received, in order.
    std::vector<quint8> types();
    // Requests of this type (0: none) are recorded at once, but their answers
    // are kept until releaseHeldAnswers().
    void holdAnswersTo(quint8 type);
    // Sends the kept answers, in order, and holds no more.
    void releaseHeldAnswers();

private:
    void run();

    UdpPeer m_socket;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<wire::BrokerPacket> m_received;
    quint32 m_studioIpv4 = 0;
    quint16 m_studioPublicPort = 0;
    quint16 m_studioPrivatePort = 0;
    QByteArray m_studioName;
    quint8 m_heldType = 0;
    struct HeldAnswer
    {
        QByteArray bytes;
        QString address;
        quint16 port = 0;
    };
    std::vector<HeldAnswer> m_held;
};

// The dotted address as the broker's IPv4 field carries it (first number
// most significant); 0 when it is not a dotted IPv4 address.
quint32 ipv4Value(const QString &dotted);

} // namespace fake
