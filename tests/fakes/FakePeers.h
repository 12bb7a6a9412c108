#pragma once

// Test peers on loopback: a fake studio, relay server and broker, each a plain
// UDP socket of the operating system, with encoders and decoders of their own
// for the datagrams between peers (16-byte fragment header) and the 192-byte
// broker record. They share no code with the program's network classes.
//
// The program's sockets bind the destination port plus RZ_NET_LOCAL_PORT_SHIFT,
// so the fakes can take the real ports; kTestPortShift keeps them apart.

#include "tests/common/ScopedState.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>

#include <memory>
#include <vector>

namespace fake {

// Ports the program talks to, and the shift the tests set.
const quint16 kBrokerPort = 51111;
const quint16 kRelayPort = 51112;
const quint16 kAnnouncedPort = 51113;
const int kTestPortShift = 1000;
// Studio candidate ports (private, public, public + 1).
const quint16 kStudioPrivatePort = 47310;
const quint16 kStudioPublicPort = 47320;

// Sets RZ_NET_LOCAL_PORT_SHIFT for the sockets bound from now on.
void setPortShift(int shift = kTestPortShift);
// The shift set last (kTestPortShift before any).
int portShift();

// Sets the shift for a scope; at its end the shift and the environment
// variable are back as they were found.
class ScopedPortShift
{
public:
    explicit ScopedPortShift(int shift = kTestPortShift)
        : m_found(portShift())
        , m_environment("RZ_NET_LOCAL_PORT_SHIFT", QByteArray::number(shift))
    {
        setPortShift(shift);
    }
    // The variable's own guard puts it back after this.
    ~ScopedPortShift() { setPortShift(m_found); }
    ScopedPortShift(const ScopedPortShift &) = delete;
    ScopedPortShift &operator=(const ScopedPortShift &) = delete;

private:
    int m_found;
    rig::ScopedEnv m_environment;
};

struct Datagram
{
    QByteArray bytes;
    QString address;
    quint16 port = 0;
};

// A UDP socket bound to address:port (0: one the system picks), written to
// *bound; -1 when it cannot be had. Close-on-exec, so that a program a test
// starts does not inherit the port. receiveBufferBytes > 0 asks for that
// much room for datagrams not yet read.
int bindUdpSocket(const QString &address, quint16 port, quint16 *bound, int receiveBufferBytes = 0);

// One UDP socket bound to address:port, read with a deadline.
class UdpPeer
{
public:
    UdpPeer(const QString &address, quint16 port);
    ~UdpPeer();
    UdpPeer(const UdpPeer &) = delete;
    UdpPeer &operator=(const UdpPeer &) = delete;

    bool isBound() const { return m_fd >= 0; }
    // The socket, for a poll over several peers.
    int fd() const { return m_fd; }
    quint16 port() const { return m_port; }
    QString address() const { return m_address; }
    bool sendTo(const QByteArray &bytes, const QString &address, quint16 port);
    // Waits at most timeoutMs for one datagram.
    bool receive(Datagram *datagram, int timeoutMs);
    // Every datagram that arrives within timeoutMs of the last one.
    QList<Datagram> receiveAll(int timeoutMs);

private:
    int m_fd = -1;
    QString m_address;
    quint16 m_port = 0;
};

namespace wire {

const quint8 kMarker = 0xB7;
const quint8 kFlagLast = 0x01;
const quint8 kFlagReset = 0x02;
const quint8 kFlagConnection = 0x08;
const int kHeaderSize = 16;
const int kMaxDatagram = 512;
const int kMaxPayload = 496;
const int kBrokerPacketSize = 192;

struct Fragment
{
    quint8 marker = kMarker;
    quint8 flags = 0;
    quint16 size = 0;
    quint16 id = 0;
    quint16 offset = 0;
    quint32 time = 0;
    quint32 token = 0;
    QByteArray payload;
};

// Header then payload; the size field is 16 + payload unless sizeField >= 0.
QByteArray encodeFragment(const Fragment &fragment, int sizeField = -1);
bool decodeFragment(const QByteArray &bytes, Fragment *fragment);
// A message cut into datagrams of at most 512 bytes, as a peer sends it.
QList<QByteArray> cutMessage(const QByteArray &message, quint16 id, quint8 extraFlags = 0, quint32 token = 0,
                             quint32 time = 0);
// Rebuilds one message from fragments of a single id (in any order); empty
// when they do not tile it.
QByteArray joinFragments(const QList<Fragment> &fragments);

struct BrokerPacket
{
    quint16 id = 0;
    quint32 token = 0;
    quint8 flags = 1;
    quint8 constant = 1;
    quint8 type = 0;
    quint8 answeredType = 0;
    quint16 publicPort = 0;
    quint16 privatePort = 0;
    quint32 ipv4 = 0; // most significant byte = first dotted number
    QByteArray text1;
    QByteArray text2;
};

QByteArray encodeBroker(const BrokerPacket &packet, quint8 fragmentFlags = 0x09);
bool decodeBroker(const QByteArray &bytes, BrokerPacket *packet);

} // namespace wire

// The studio: one socket per candidate port on its address.
class FakeStudio
{
public:
    explicit FakeStudio(const QVector<quint16> &ports, const QString &address = QStringLiteral("127.0.0.1"));
    bool isBound() const;
    UdpPeer &socket(int index) { return *m_sockets[size_t(index)]; }
    // Sends a message from socket `index` to the program's shifted local port
    // for `remotePort` on 127.0.0.1.
    void sendMessage(int index, const QByteArray &message, quint16 id, quint8 extraFlags = 0, quint32 token = 0);
    // The shift sendMessage adds to the studio's port (kTestPortShift unless set).
    void setPortShift(int shift) { m_shift = shift; }

private:
    std::vector<std::unique_ptr<UdpPeer>> m_sockets;
    int m_shift = -1; // -1: the shift set last (portShift())
};

// The relay server and the broker: one socket each on their real ports.
class FakeRelay : public UdpPeer
{
public:
    explicit FakeRelay(const QString &address = QStringLiteral("127.0.0.1"))
        : UdpPeer(address, kRelayPort)
    {
    }
};

class FakeBroker : public UdpPeer
{
public:
    explicit FakeBroker(const QString &address = QStringLiteral("127.0.0.1"))
        : UdpPeer(address, kBrokerPort)
    {
    }
};

// The local port the program binds for a remote port while the tests' shift is set.
inline quint16 shifted(quint16 remotePort)
{
    return quint16(remotePort + portShift());
}
inline quint16 shifted(quint16 remotePort, int shift)
{
    return quint16(remotePort + shift);
}

} // namespace fake
