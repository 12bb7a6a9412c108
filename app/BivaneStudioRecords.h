#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// The two records that the performer's audio process exchanges with the
// studio over the media channel, written and read through the media packet
// structs: the value record (type 9, 72 bytes, both directions) and the
// option list (type 10, performer to studio), with which the studio learns the
// choices and the current entry of one menu value.
//
// Texts go out as Latin-1 (a character outside it becomes '?'). The writers
// fill the type and the total length and leave marker, stream counter and
// media flags 0; the media socket sets them on its copy.
class BivaneStudioRecords
{
public:
    static constexpr qint64 ValueRecordSize = 72;
    static constexpr qint64 StringListHeaderSize = 64;
    // The longest option list the 16-bit length field can state.
    static constexpr qint64 StringListMaxSize = 65535;
    // The flags of a meter value's record.
    static constexpr quint16 MeterFlags = 5;

    // Fills a 72-byte buffer with one value record: the number, the id, the
    // flags and the name cut to 47 characters with a NUL after it.
    static void writeValue(quint8 *buffer, const QString &name, double value, quint32 id, quint16 flags);

    // One option list: 64 + the sum over the items of (length + 1) bytes;
    // selected goes out as its low 16 bits, a caption of 47 or more
    // characters leaves the caption field 0. An empty array when the list
    // would be longer than 65,535 bytes.
    static QByteArray stringList(quint32 id, const QString &caption, const QStringList &items, qint64 selected);

    enum class ReadResult {
        Read,           // a whole value record: id and value are set
        OtherType,      // not a value record
        TooShort,       // a value record whose stated length or received size is below 72
    };
    // Reads the id and the number of a received value record. Nothing
    // beyond the stated length or the received size is read; the name and
    // the flags are not looked at.
    static ReadResult readValue(const quint8 *packet, qint64 length, quint32 *id, double *value);
};
