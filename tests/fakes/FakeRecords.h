#pragma once

// The two records a studio and the performer's window trade about the
// performer's values, byte by byte from the wire tables: the 72-byte value
// record (type 9, both ways) and the option list (type 10, performer to
// studio: a menu value's choices and its current entry). Little-endian,
// Latin-1 texts with a NUL. Nothing here uses the program's classes.

#include <QByteArray>
#include <QList>

namespace fake {
namespace records {

const quint8 kValueRecordType = 9;
const quint8 kStringListType = 10;
const int kValueRecordSize = 72;
const int kStringListHeaderSize = 64;

struct ValueRecord
{
    double value = 0;
    quint32 id = 0;
    quint16 flags = 0;
    QByteArray name; // at most 47 characters on the wire
};

// The marker 0xA9 is written; counter and media flags as given.
QByteArray encodeValueRecord(const ValueRecord &record, quint8 counter = 0, quint8 mediaFlags = 0);
// False for anything but a well-formed 72-byte type-9 packet.
bool decodeValueRecord(const QByteArray &packet, ValueRecord *record);

struct StringList
{
    quint32 id = 0;
    quint16 selected = 0;
    QByteArray caption; // at most 46 characters, else the field stays 0
    QList<QByteArray> items;
};

QByteArray encodeStringList(const StringList &list);
// False when the length, the count or an item runs past the packet.
bool decodeStringList(const QByteArray &packet, StringList *list);

// The ids of the eight menu values as the option lists carry them.
enum ListId : quint32 {
    AudioDevice = 19,
    MicInput = 20,
    InstrInput = 21,
    AudioOutputs = 23,
    ArtistAudioUpstream = 24,
    ArtistVideoUpstream = 25,
    ArtistVideoDevice = 26,
    ChannelMode = 43,
};

} // namespace records
} // namespace fake
