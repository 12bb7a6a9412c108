#pragma once

// Hostile datagrams for flood runs, each kind built from the wire tables with
// a seeded generator: random bytes, fragment headers with random fields,
// single-fragment messages holding random media packets, a hello or a value
// record, and 192-byte broker-flagged packets.

#include <QByteArray>
#include <QList>

#include <random>

namespace fake {

enum class FloodKind { RandomBytes, RandomFragment, RandomMediaPacket, Hello, ValueRecord, BrokerFlagged, Count };

// One datagram of the kind; fragments carry `token` and message ids from the
// generator.
QByteArray floodDatagram(std::mt19937 &random, FloodKind kind, quint32 token);

// The local UDP ports of this process's open sockets (from /proc), bound to
// any address.
QList<quint16> openUdpPortsOfThisProcess();

} // namespace fake
