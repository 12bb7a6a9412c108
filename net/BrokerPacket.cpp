/*
 * Builds and checks the 192-byte packets exchanged with the broker. Outgoing packets come from
 * build(), directly or through buildRelay(), which fills a zeroed buffer field by field at the
 * offsets of the header. Incoming datagrams go through parse(), which fills a reply only after all
 * its checks have passed. Nothing here keeps state between calls, and the byte helpers give the
 * same wire order on every host.
 */
#include "net/BrokerPacket.h"

#include <cstring>

namespace {

void putU16(char *at, quint16 value)
{
    at[0] = char(value & 0xFF);
    at[1] = char(value >> 8);
}

void putU32(char *at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = char((value >> (8 * i)) & 0xFF);
}

quint16 getU16(const char *at)
{
    // The quint8 casts matter where char is signed: a byte of 0xC8 would otherwise widen to a
    // negative number and spoil the high bits.
    return quint16(quint8(at[0]) | (quint16(quint8(at[1])) << 8));
}

quint32 getU32(const char *at)
{
    quint32 value = 0;
    // Starts with the last byte, the most significant one: 04 03 02 01 gives 0x01020304, the
    // address 1.2.3.4.
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | quint8(at[i]);
    return value;
}

} // namespace

void BrokerPacket::writeText(char *field, const QString &text)
{
    // Clearing all 64 bytes first supplies both the fill and the closing zero, since at most 63
    // bytes are copied over it.
    std::memset(field, 0, TextSize);
    if (text.isEmpty())
        return;
    // A text of 63 characters is kept whole, while one of 64 shrinks to 39. Latin-1 gives one byte
    // per QChar, so the byte count follows the character count.
    const QByteArray latin1 = (text.size() > TextSize - 1 ? text.left(39) : text).toLatin1();
    const int count = qMin(latin1.size(), TextSize - 1);
    std::memcpy(field, latin1.constData(), size_t(count));
}

QByteArray BrokerPacket::readText(const char *field)
{
    const void *zero = std::memchr(field, 0, TextSize);
    // A field without a zero byte yields all 64 bytes, so the search never runs into the next
    // field.
    const int length = zero != nullptr ? int(static_cast<const char *>(zero) - field) : TextSize;
    return QByteArray(field, length);
}

QByteArray BrokerPacket::build(quint8 type, quint32 token, bool usePassword, quint16 announcedPort,
                               const QString &text1, const QString &text2)
{
    // Zeroing the array also settles the fields not set below: message id, offset, send time,
    // public port and the reserved bytes.
    char p[Size] = {};
    p[MarkerOffset] = char(Marker);
    p[FragmentFlagsOffset] = char(FragmentFlags);
    putU16(p + SizeOffset, Size);
    putU32(p + TokenOffset, token);
    p[FlagsOffset] = usePassword ? 1 : 0;
    p[ConstantOffset] = 1;
    p[TypeOffset] = char(type);
    p[AnsweredTypeOffset] = 0;
    putU16(p + PrivatePortOffset, announcedPort);
    putU32(p + Ipv4Offset, 0);
    writeText(p + Text1Offset, text1);
    writeText(p + Text2Offset, text2);
    return QByteArray(p, Size);
}

QByteArray BrokerPacket::buildRelay(quint8 type, quint32 token, bool usePassword, quint16 announcedPort,
                                    const QString &studioAddress)
{
    // Exactly one text carries the address and the other is left all zero; the password flag tells
    // the reader which one to look at.
    return usePassword ? build(type, token, true, announcedPort, QString(), studioAddress)
                       : build(type, token, false, announcedPort, studioAddress, QString());
}

BrokerPacket::Check BrokerPacket::parse(const char *data, qint64 length, BrokerReply *reply)
{
    // Comes before any byte is read: 16 bytes are enough for the marker, the flags and the size
    // field used by the next checks.
    if (data == nullptr || length < MinDatagram || length > MaxDatagram)
        return SizeError;
    const quint16 sizeField = getU16(data + SizeOffset);
    if (quint8(data[MarkerOffset]) != Marker || sizeField != length)
        return IntegrityError;
    if ((quint8(data[FragmentFlagsOffset]) & ConnectionFlag) == 0)
        return NotConnectionPacket;
    // The size field already equals the datagram length here, so passing this check means that 192
    // bytes are present and every offset below can be read. A 100-byte datagram stating 100 fails
    // here; one stating 192 has already failed as IntegrityError.
    if (sizeField != Size)
        return WrongPacketSize;
    if (reply != nullptr) {
        reply->fragmentFlags = quint8(data[FragmentFlagsOffset]);
        reply->type = quint8(data[TypeOffset]);
        reply->answeredType = quint8(data[AnsweredTypeOffset]);
        reply->publicPort = getU16(data + PublicPortOffset);
        reply->privatePort = getU16(data + PrivatePortOffset);
        reply->ipv4 = getU32(data + Ipv4Offset);
        reply->text1 = readText(data + Text1Offset);
        reply->text2 = readText(data + Text2Offset);
    }
    return Valid;
}

// Takes a signed 64-bit code, so negative client statuses can be passed too; they have no name,
// and -3 gives "unknown type: -3".
QString BrokerPacket::typeName(qint64 code)
{
    switch (code) {
    case BrokerInvalid: return QStringLiteral("invalid");
    case BrokerRegister: return QStringLiteral("register");
    case BrokerStart: return QStringLiteral("start");
    case BrokerSessionId: return QStringLiteral("session ID");
    case BrokerEstablished: return QStringLiteral("established");
    case BrokerNoConnection: return QStringLiteral("no connection");
    case BrokerEndSession: return QStringLiteral("end session");
    case BrokerKeepAlive: return QStringLiteral("keep alive");
    case BrokerUnregister: return QStringLiteral("unregister");
    case BrokerMonitor: return QStringLiteral("monitor");
    case BrokerReport: return QStringLiteral("report");
    case BrokerRelayRegistration: return QStringLiteral("relay registration");
    case BrokerRelayUnregister: return QStringLiteral("relay unregister");
    case BrokerOk: return QStringLiteral("ok");
    case BrokerNotRegistered: return QStringLiteral("not registered");
    case BrokerAlreadyInSession: return QStringLiteral("already in session");
    case BrokerSelfConnect: return QStringLiteral("self connect");
    case BrokerNotAuthorized: return QStringLiteral("not authorized");
    case BrokerTimeout: return QStringLiteral("timeout");
    case BrokerSessionNotFound: return QStringLiteral("session not found");
    case BrokerCantSend: return QStringLiteral("can't send");
    case BrokerTargetIsMaster: return QStringLiteral("target is master");
    case BrokerUnexpectedReply: return QStringLiteral("unexpected reply");
    case BrokerSocketError: return QStringLiteral("socket error");
    default: return QStringLiteral("unknown type: %1").arg(code);
    }
}
