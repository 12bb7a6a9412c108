/*
 * Packs values and string lists into bytes and unpacks value records, leaving the byte layout to
 * the packet types. Failure shows in the result: an empty array from stringList, a ReadResult
 * other than Read from readValue.
 */
#include "app/BivaneStudioRecords.h"

#include "net/MediaPackets.h"

#include <cstring>

void BivaneStudioRecords::writeValue(quint8 *buffer, const QString &name, double value, quint32 id,
                                     quint16 flags)
{
    ValueRecordPacket record;
    record.value = value;
    record.id = id;
    record.flags = flags;
    // Cut before the conversion, at one byte per character, so at least one byte of the name field
    // stays free.
    record.name = name.left(ValueRecordPacket::NameField - 1).toLatin1();
    record.write(buffer);
}

QByteArray BivaneStudioRecords::stringList(quint32 id, const QString &caption, const QStringList &items,
                                           qint64 selected)
{
    // Every character is one byte, so the size is known before converting.
    qint64 total = StringListHeaderSize;
    // Items "a" and "bcd" add 2 + 4 = 6 bytes to the header size.
    for (const QString &item : items) {
        total += item.size() + 1;
        if (total > StringListMaxSize)
            return QByteArray();
    }
    StringListPacket list;
    list.listId = id;
    // Only the low 16 bits are kept, so -1 is stored as 65535.
    list.selected = quint16(selected & 0xFFFF);
    list.caption = caption.toLatin1();
    list.items.reserve(items.size());
    for (const QString &item : items)
        list.items.append(item.toLatin1());
    QByteArray bytes(int(total), '\0');
    // The size is compared first, so write never runs on a buffer of another length.
    if (list.size() != total || !list.write(reinterpret_cast<quint8 *>(bytes.data())))
        return QByteArray();
    return bytes;
}

// The id and value targets are set only on Read and must not be null then.
BivaneStudioRecords::ReadResult BivaneStudioRecords::readValue(const quint8 *packet, qint64 length, quint32 *id,
                                                               double *value)
{
    MediaPacketHeader header;
    if (packet == nullptr || !header.read(packet, length) || header.type != MediaPacketValueRecord)
        return ReadResult::OtherType;
    ValueRecordPacket record;
    if (!record.read(packet, length))
        return ReadResult::TooShort;
    *id = record.id;
    *value = record.value;
    return ReadResult::Read;
}
