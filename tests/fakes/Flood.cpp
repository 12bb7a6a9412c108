#include "tests/fakes/Flood.h"

#include "tests/fakes/FakeMedia.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <unistd.h>

namespace fake {

namespace {

QByteArray randomBytes(std::mt19937 &random, int size)
{
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char(random() & 0xFF);
    return b;
}

int between(std::mt19937 &random, int low, int high)
{
    return std::uniform_int_distribution<int>(low, high)(random);
}

QByteArray singleFragment(std::mt19937 &random, const QByteArray &message, quint32 token)
{
    wire::Fragment f;
    f.flags = wire::kFlagLast;
    f.id = quint16(random());
    f.token = token;
    f.payload = message.left(wire::kMaxPayload);
    return wire::encodeFragment(f);
}

} // namespace

QByteArray floodDatagram(std::mt19937 &random, FloodKind kind, quint32 token)
{
    switch (kind) {
    case FloodKind::RandomBytes:
        return randomBytes(random, between(random, 0, 1500));
    case FloodKind::RandomFragment: {
        wire::Fragment f;
        f.flags = quint8(random());
        f.id = quint16(random());
        f.offset = quint16(random());
        f.time = quint32(random());
        f.token = token;
        f.payload = randomBytes(random, between(random, 0, wire::kMaxPayload));
        return wire::encodeFragment(f);
    }
    case FloodKind::RandomMediaPacket: {
        // A media header with a random type, counter and flags, and a length
        // field that may or may not tell the truth.
        const int size = between(random, 6, wire::kMaxPayload);
        QByteArray p = randomBytes(random, size);
        p[0] = char(media::kMarker);
        p[1] = char(between(random, 0, 12));
        const int length = (random() & 1) ? size : between(random, 0, 0xFFFF);
        p[2] = char(length & 0xFF);
        p[3] = char(length >> 8);
        return singleFragment(random, p, token);
    }
    case FloodKind::Hello:
        return singleFragment(random, media::textPacket("hello version 28"), token);
    case FloodKind::ValueRecord:
        return singleFragment(random, media::valueRecordPacket(quint32(between(random, 0, 50)),
                                                               double(random()) / 1e6, "flood"),
                              token);
    case FloodKind::BrokerFlagged: {
        wire::BrokerPacket b;
        b.token = token;
        b.type = quint8(random());
        b.answeredType = quint8(random());
        b.publicPort = quint16(random());
        b.privatePort = quint16(random());
        b.ipv4 = quint32(random());
        b.text1 = "flood";
        return wire::encodeBroker(b);
    }
    case FloodKind::Count:
        break;
    }
    return QByteArray();
}

QList<quint16> openUdpPortsOfThisProcess()
{
    QSet<QByteArray> inodes;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[128] = {};
        const QByteArray path = fds.absoluteFilePath(fd).toLocal8Bit();
        const ssize_t n = ::readlink(path.constData(), target, sizeof target - 1);
        const QByteArray text(target, n > 0 ? int(n) : 0);
        if (text.startsWith("socket:[") && text.endsWith(']'))
            inodes.insert(text.mid(8, text.size() - 9));
    }
    QList<quint16> ports;
    QFile table(QStringLiteral("/proc/self/net/udp"));
    if (!table.open(QIODevice::ReadOnly))
        return ports;
    table.readLine();
    while (!table.atEnd()) {
        const QList<QByteArray> fields = table.readLine().simplified().split(' ');
        if (fields.size() < 10 || !inodes.contains(fields[9]))
            continue;
        const QList<QByteArray> local = fields[1].split(':');
        if (local.size() != 2)
            continue;
        bool ok = false;
        const quint16 port = quint16(local[1].toUInt(&ok, 16));
        if (ok && !ports.contains(port))
            ports.append(port);
    }
    return ports;
}

} // namespace fake
