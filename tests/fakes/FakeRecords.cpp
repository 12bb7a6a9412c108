/*
 * Converts value records and option lists between structs and packet bytes. Each encoder fills a
 * zeroed header at fixed offsets, and its decoder checks marker, type and length before it reads
 * the same offsets. The functions keep no state between calls.
 */
#include "tests/fakes/FakeRecords.h"

#include <cstring>

#include "tests/fakes/WireBytes.h"

namespace fake {
namespace records {

namespace {

using bytes::put16;
using bytes::put32;
using bytes::get16;
using bytes::get32;

// The text of a NUL-terminated field of `width` bytes; empty without a NUL.
QByteArray fieldText(const QByteArray &b, int at, int width)
{
    const int nul = b.indexOf('\0', at);
    // The search runs on to the end of the packet, so a NUL found beyond the field must be refused
    // here.
    if (nul < 0 || nul >= at + width)
        return QByteArray();
    return b.mid(at, nul - at);
}

} // namespace

QByteArray encodeValueRecord(const ValueRecord &record, quint8 counter, quint8 mediaFlags)
{
    QByteArray b(kValueRecordSize, '\0');
    b[0] = char(0xA9);
    b[1] = char(kValueRecordType);
    put16(b, 2, kValueRecordSize);
    b[4] = char(counter);
    b[5] = char(mediaFlags);
    // The double travels as its raw 64 bits, low half first: 1.0 is 0x3FF0000000000000, so 0 goes
    // to offset 8 and 0x3FF00000 to offset 12.
    quint64 bits = 0;
    std::memcpy(&bits, &record.value, sizeof bits);
    put32(b, 8, quint32(bits));
    put32(b, 12, quint32(bits >> 32));
    put32(b, 16, record.id);
    put16(b, 20, record.flags);
    // The field runs from 24 to 71; stopping at 47 bytes leaves byte 71 as the NUL that fieldText
    // needs.
    const int n = qMin(record.name.size(), 47);
    std::memcpy(b.data() + 24, record.name.constData(), size_t(n));
    return b;
}

bool decodeValueRecord(const QByteArray &packet, ValueRecord *record)
{
    if (packet.size() < kValueRecordSize || quint8(packet[0]) != 0xA9 || quint8(packet[1]) != kValueRecordType ||
        get16(packet, 2) != kValueRecordSize)
        return false;
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined.
    const quint64 bits = quint64(get32(packet, 8)) | (quint64(get32(packet, 12)) << 32);
    std::memcpy(&record->value, &bits, sizeof bits);
    record->id = get32(packet, 16);
    record->flags = get16(packet, 20);
    record->name = fieldText(packet, 24, 48);
    return true;
}

QByteArray encodeStringList(const StringList &list)
{
    // Each item costs its bytes and a NUL: "Mic" and "Line" give 64 + 4 + 5 = 73.
    int length = kStringListHeaderSize;
    for (const QByteArray &item : list.items)
        length += item.size() + 1;
    QByteArray b(kStringListHeaderSize, '\0');
    b[0] = char(0xA9);
    b[1] = char(kStringListType);
    put16(b, 2, quint16(length));
    put32(b, 8, list.id);
    put16(b, 12, quint16(list.items.size()));
    put16(b, 14, list.selected);
    if (list.caption.size() <= 46)
        std::memcpy(b.data() + 16, list.caption.constData(), size_t(list.caption.size()));
    for (const QByteArray &item : list.items) {
        b += item;
        b += '\0';
    }
    return b;
}

bool decodeStringList(const QByteArray &packet, StringList *list)
{
    if (packet.size() < kStringListHeaderSize || quint8(packet[0]) != 0xA9 ||
        quint8(packet[1]) != kStringListType)
        return false;
    const int length = get16(packet, 2);
    if (length < kStringListHeaderSize || length > packet.size())
        return false;
    list->id = get32(packet, 8);
    const int count = get16(packet, 12);
    list->selected = get16(packet, 14);
    list->caption = fieldText(packet, 16, 48);
    list->items.clear();
    int at = kStringListHeaderSize;
    for (int i = 0; i < count; ++i) {
        const int nul = packet.indexOf('\0', at);
        // The NUL must lie inside the stated length, not just inside the packet. On this return
        // the list already holds the items read so far.
        if (nul < 0 || nul >= length)
            return false;
        list->items << packet.mid(at, nul - at);
        at = nul + 1;
    }
    // The items must end exactly at the stated length; bytes left over after the last one make the
    // list invalid.
    return at == length;
}

} // namespace records
} // namespace fake
