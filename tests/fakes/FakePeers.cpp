/*
 * Runs plain UDP sockets as the peers a test talks to, and turns message fragments and broker
 * records into bytes and back. Outgoing messages pass through cutMessage and encodeFragment to
 * UdpPeer::sendTo; for incoming ones, receive yields a datagram, decodeFragment reads it and
 * joinFragments puts the pieces together. The port shift is shared by the whole process, and
 * FakeStudio adds it to its own port to find where to send.
 */
#include "tests/fakes/FakePeers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "tests/fakes/WireBytes.h"

namespace fake {

namespace {
std::atomic<int> g_portShift{kTestPortShift};
} // namespace

void setPortShift(int shift)
{
    // The atomic serves portShift() and the variable serves code that reads the environment, so
    // both have to change together or the two sides would use different ports.
    g_portShift.store(shift);
    qputenv("RZ_NET_LOCAL_PORT_SHIFT", QByteArray::number(shift));
}

int portShift()
{
    return g_portShift.load();
}

int bindUdpSocket(const QString &address, quint16 port, quint16 *bound, int receiveBufferBytes)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (receiveBufferBytes > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    ::inet_pton(AF_INET, address.toLatin1().constData(), &local.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    // Read back from the system, because with port 0 the number is chosen during bind.
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length);
    *bound = ntohs(local.sin_port);
    return fd;
}

UdpPeer::UdpPeer(const QString &address, quint16 port)
    : m_address(address)
    , m_port(port)
{
    m_fd = bindUdpSocket(address, port, &m_port);
}

UdpPeer::~UdpPeer()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool UdpPeer::sendTo(const QByteArray &bytes, const QString &address, quint16 port)
{
    if (m_fd < 0)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, address.toLatin1().constData(), &to.sin_addr);
    const ssize_t sent = ::sendto(m_fd, bytes.constData(), size_t(bytes.size()), 0,
                                  reinterpret_cast<sockaddr *>(&to), sizeof to);
    return sent == bytes.size();
}

bool UdpPeer::receive(Datagram *datagram, int timeoutMs)
{
    if (m_fd < 0)
        return false;
    pollfd p{m_fd, POLLIN, 0};
    // 0 means the time ran out and a negative result means poll failed; both count as nothing
    // received. A negative timeoutMs waits without limit.
    if (::poll(&p, 1, timeoutMs) <= 0)
        return false;
    char buffer[65536];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t got = ::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &length);
    if (got < 0)
        return false;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    datagram->bytes = QByteArray(buffer, int(got));
    datagram->address = QString::fromLatin1(text);
    datagram->port = ntohs(from.sin_port);
    return true;
}

QList<Datagram> UdpPeer::receiveAll(int timeoutMs)
{
    QList<Datagram> all;
    Datagram d;
    // The wait starts anew after each datagram: with 50 ms and arrivals at 0, 40 and 80 ms, all
    // three are taken and the call ends near 130 ms.
    while (receive(&d, timeoutMs))
        all.append(d);
    return all;
}

namespace wire {
namespace {
using bytes::put16;
using bytes::put32;
using bytes::get16;
using bytes::get32;
void putText(QByteArray &b, int at, const QByteArray &text)
{
    // At most 63 of the 64 bytes are filled, so a zero-filled record keeps a NUL after the text.
    const int n = std::min(text.size(), 63);
    for (int i = 0; i < n; ++i)
        b[at + i] = text[i];
}
QByteArray getText(const QByteArray &b, int at)
{
    QByteArray field = b.mid(at, 64);
    const int nul = field.indexOf('\0');
    return nul >= 0 ? field.left(nul) : field;
}
} // namespace

QByteArray encodeFragment(const Fragment &f, int sizeField)
{
    QByteArray b(kHeaderSize, '\0');
    b[0] = char(f.marker);
    b[1] = char(f.flags);
    // 100 bytes of payload give 116. A sizeField of 0 or more goes in even when it does not match
    // the payload.
    put16(b, 2, quint16(sizeField >= 0 ? sizeField : kHeaderSize + f.payload.size()));
    put16(b, 4, f.id);
    put16(b, 6, f.offset);
    put32(b, 8, f.time);
    put32(b, 12, f.token);
    return b + f.payload;
}

bool decodeFragment(const QByteArray &bytes, Fragment *f)
{
    if (bytes.size() < kHeaderSize)
        return false;
    f->marker = quint8(bytes[0]);
    f->flags = quint8(bytes[1]);
    f->size = get16(bytes, 2);
    f->id = get16(bytes, 4);
    f->offset = get16(bytes, 6);
    f->time = get32(bytes, 8);
    f->token = get32(bytes, 12);
    f->payload = bytes.mid(kHeaderSize);
    return true;
}

QList<QByteArray> cutMessage(const QByteArray &message, quint16 id, quint8 extraFlags, quint32 token, quint32 time)
{
    QList<QByteArray> out;
    int sent = 0;
    while (sent < message.size()) {
        // 1000 bytes become pieces of 496, 496 and 8 at offsets 0, 496 and 992, with kFlagLast on
        // the third only. An empty message yields no datagrams.
        const int n = std::min(kMaxPayload, message.size() - sent);
        Fragment f;
        f.flags = quint8(extraFlags | (sent + n == message.size() ? kFlagLast : 0));
        f.id = id;
        f.offset = quint16(sent);
        f.time = time;
        f.token = token;
        f.payload = message.mid(sent, n);
        out.append(encodeFragment(f));
        sent += n;
    }
    return out;
}

QByteArray joinFragments(const QList<Fragment> &fragments)
{
    QByteArray message;
    // Stays -1 until a fragment marked last is seen, since only that one tells where the message
    // ends.
    int length = -1;
    for (const Fragment &f : fragments) {
        const int end = f.offset + f.payload.size();
        // Grown before the copy, because fragments may come in any order and memcpy must stay
        // inside the buffer.
        if (message.size() < end)
            message.resize(end);
        std::memcpy(message.data() + f.offset, f.payload.constData(), size_t(f.payload.size()));
        if (f.flags & kFlagLast)
            length = end;
    }
    if (length < 0)
        return QByteArray();
    message.truncate(length);
    return message;
}

QByteArray encodeBroker(const BrokerPacket &p, quint8 fragmentFlags)
{
    // Zero-filled first: bytes 6 to 11, 16 to 19 and 32 to 63 are not written below, and putText
    // relies on the zeros for its NUL.
    QByteArray b(kBrokerPacketSize, '\0');
    b[0] = char(kMarker);
    b[1] = char(fragmentFlags);
    put16(b, 2, kBrokerPacketSize);
    put16(b, 4, p.id);
    put32(b, 12, p.token);
    b[20] = char(p.flags);
    b[21] = char(p.constant);
    b[22] = char(p.type);
    b[23] = char(p.answeredType);
    put16(b, 24, p.publicPort);
    put16(b, 26, p.privatePort);
    put32(b, 28, p.ipv4);
    putText(b, 64, p.text1);
    putText(b, 128, p.text2);
    return b;
}

bool decodeBroker(const QByteArray &b, BrokerPacket *p)
{
    // The size is tested first, as the fixed offsets need all 192 bytes. The default flags 0x09
    // pass because they contain kFlagConnection (0x08). A refused record leaves *p unchanged.
    if (b.size() != kBrokerPacketSize || quint8(b[0]) != kMarker || (quint8(b[1]) & kFlagConnection) == 0
        || get16(b, 2) != kBrokerPacketSize)
        return false;
    p->id = get16(b, 4);
    p->token = get32(b, 12);
    p->flags = quint8(b[20]);
    p->constant = quint8(b[21]);
    p->type = quint8(b[22]);
    p->answeredType = quint8(b[23]);
    p->publicPort = get16(b, 24);
    p->privatePort = get16(b, 26);
    p->ipv4 = get32(b, 28);
    p->text1 = getText(b, 64);
    p->text2 = getText(b, 128);
    return true;
}

} // namespace wire

FakeStudio::FakeStudio(const QVector<quint16> &ports, const QString &address)
{
    // A port that cannot be bound still gets its entry, so socket(index) keeps the order of ports
    // and isBound() reports the failure.
    for (quint16 port : ports)
        m_sockets.push_back(std::make_unique<UdpPeer>(address, port));
}

bool FakeStudio::isBound() const
{
    for (const auto &s : m_sockets)
        if (!s->isBound())
            return false;
    return true;
}

void FakeStudio::sendMessage(int index, const QByteArray &message, quint16 id, quint8 extraFlags, quint32 token)
{
    UdpPeer &s = socket(index);
    // With a socket on port 47310 and a shift of 1000 the pieces go to 48310. While m_shift is
    // negative, the process-wide shift is looked up at each send.
    for (const QByteArray &d : wire::cutMessage(message, id, extraFlags, token))
        s.sendTo(d, QStringLiteral("127.0.0.1"), shifted(s.port(), m_shift >= 0 ? m_shift : portShift()));
}

} // namespace fake
