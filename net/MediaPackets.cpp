/*
 * Writes and reads the binary packets of the media connection: a common header, then the fields of
 * one packet type at fixed little-endian offsets. The write methods work on a copy of the header
 * and stamp the type themselves, so the caller's object stays unchanged and the type always fits
 * the record. The read methods parse the header first, then check type and lengths before touching
 * the rest. They don't look at the marker; isMediaPacket() does that and belongs before them.
 * Buffers for writing are not bounds-checked, so the caller must provide room for the whole
 * record.
 */
#include "net/MediaPackets.h"

#include <QtEndian>

#include <cstring>

namespace mediabytes {

void putU8(quint8 *at, quint8 v) { *at = v; }
void putU16(quint8 *at, quint16 v) { qToLittleEndian<quint16>(v, at); }
void putU32(quint8 *at, quint32 v) { qToLittleEndian<quint32>(v, at); }
void putU64(quint8 *at, quint64 v) { qToLittleEndian<quint64>(v, at); }
void putF64(quint8 *at, double v)
{
    quint64 bits;
    // Copies the bit pattern into an integer, as a pointer cast would break the aliasing rules.
    // The integer then gets the fixed byte order: 1.0 is 0x3FF0000000000000, so its last two bytes
    // on the wire are F0 3F.
    std::memcpy(&bits, &v, sizeof bits);
    putU64(at, bits);
}
quint16 getU16(const quint8 *at) { return qFromLittleEndian<quint16>(at); }
quint32 getU32(const quint8 *at) { return qFromLittleEndian<quint32>(at); }
quint64 getU64(const quint8 *at) { return qFromLittleEndian<quint64>(at); }
double getF64(const quint8 *at)
{
    const quint64 bits = getU64(at);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

} // namespace mediabytes

using namespace mediabytes;

namespace {

// The header and the record both fit, and the record is of the wanted type.
bool covers(const MediaPacketHeader &header, const quint8 *bytes, qint64 count, quint8 type,
            qint64 size)
{
    // Both lengths count: count is what was really received, header.length is what the sender
    // claims. The header must have been read successfully before this call.
    return bytes && count >= size && header.type == type && header.length >= size;
}

// A NUL-terminated Latin-1 field of fieldSize bytes: at most fieldSize - 1
// characters, the rest zero.
QByteArray readField(const quint8 *at, int fieldSize)
{
    const void *nul = std::memchr(at, 0, size_t(fieldSize));
    // Without a NUL the last byte of the field is dropped, so the result never exceeds fieldSize -
    // 1 bytes.
    const int n = nul ? int(static_cast<const quint8 *>(nul) - at) : fieldSize - 1;
    return QByteArray(reinterpret_cast<const char *>(at), n);
}

} // namespace

void MediaPacketHeader::write(quint8 *buffer) const
{
    putU8(buffer, marker);
    putU8(buffer + 1, type);
    putU16(buffer + 2, length);
    putU8(buffer + 4, streamCounter);
    putU8(buffer + 5, flags);
}

bool MediaPacketHeader::read(const quint8 *bytes, qint64 count)
{
    if (!bytes || count < Size)
        return false;
    marker = bytes[0];
    type = bytes[1];
    length = getU16(bytes + 2);
    streamCounter = bytes[4];
    flags = bytes[5];
    return true;
}

// A first filter for received bytes. The stated length may be smaller than count, so trailing
// bytes are tolerated, but a packet claiming more than arrived is refused. The type is not checked
// here.
bool MediaPacketHeader::isMediaPacket(const quint8 *bytes, qint64 count)
{
    MediaPacketHeader h;
    if (count > MediaPacketMaxReceived || !h.read(bytes, count))
        return false;
    return h.marker == MediaPacketMarker && h.length <= count;
}

// ---------------------------------------------------------------------------

void AudioPacketHeader::write(quint8 *buffer) const
{
    // The length is kept as the caller set it, unlike in the fixed-size records further down,
    // which overwrite it with their Size.
    MediaPacketHeader h = header;
    h.type = MediaPacketAudio;
    h.write(buffer);
    std::memset(buffer + 6, 0, 2);
    putU32(buffer + 8, blockPosition);
    putU32(buffer + 12, runningPosition);
    putU32(buffer + 16, previousGranule);
    putU32(buffer + 20, sampleRate);
    putU16(buffer + 24, codec);
    putU16(buffer + 26, channels);
    putU16(buffer + 28, headerIndex);
    putU16(buffer + 30, transportFlags);
}

bool AudioPacketHeader::read(const quint8 *bytes, qint64 count)
{
    // The header member is overwritten before the type is known, so after a false result it may
    // hold the values of another packet while the remaining fields keep their old ones. The other
    // read methods built on covers() behave the same way.
    if (!header.read(bytes, count) || !covers(header, bytes, count, MediaPacketAudio, Size))
        return false;
    blockPosition = getU32(bytes + 8);
    runningPosition = getU32(bytes + 12);
    previousGranule = getU32(bytes + 16);
    sampleRate = getU32(bytes + 20);
    codec = getU16(bytes + 24);
    channels = getU16(bytes + 26);
    headerIndex = getU16(bytes + 28);
    transportFlags = getU16(bytes + 30);
    return true;
}

// ---------------------------------------------------------------------------

void VideoPacketHeader::write(quint8 *buffer) const
{
    MediaPacketHeader h = header;
    h.type = MediaPacketVideo;
    h.write(buffer);
    std::memset(buffer + 6, 0, 2);
    putU32(buffer + 8, samplePosition);
    // The field widths differ from the audio header: the transport flags take 32 bits here and 16
    // there, the codec 8 bits here and 16 there.
    putU32(buffer + 12, transportFlags);
    putU8(buffer + 16, codec);
    putU8(buffer + 17, frameRate);
    putU16(buffer + 18, headerFlag);
    putU16(buffer + 20, width);
    putU16(buffer + 22, height);
}

bool VideoPacketHeader::read(const quint8 *bytes, qint64 count)
{
    if (!header.read(bytes, count) || !covers(header, bytes, count, MediaPacketVideo, Size))
        return false;
    samplePosition = getU32(bytes + 8);
    transportFlags = getU32(bytes + 12);
    codec = bytes[16];
    frameRate = bytes[17];
    headerFlag = getU16(bytes + 18);
    width = getU16(bytes + 20);
    height = getU16(bytes + 22);
    return true;
}

// ---------------------------------------------------------------------------

void StatusReportPacket::write(quint8 *buffer) const
{
    MediaPacketHeader h = header;
    h.type = MediaPacketStatusReport;
    h.length = quint16(Size);
    h.write(buffer);
    // Clears bytes 6 to 15, so that the double starts at offset 16, a multiple of eight, and no
    // stale buffer content is sent.
    std::memset(buffer + 6, 0, 10);
    putF64(buffer + 16, value);
    putU32(buffer + 24, code);
    putU32(buffer + 28, category);
    putU32(buffer + 32, detail);
    std::memset(buffer + 36, 0, 4);
}

bool StatusReportPacket::read(const quint8 *bytes, qint64 count)
{
    if (!header.read(bytes, count) || !covers(header, bytes, count, MediaPacketStatusReport, Size))
        return false;
    value = getF64(bytes + 16);
    code = getU32(bytes + 24);
    category = getU32(bytes + 28);
    detail = getU32(bytes + 32);
    return true;
}

// ---------------------------------------------------------------------------

void AudioInfoPacket::write(quint8 *buffer) const
{
    MediaPacketHeader h = header;
    h.type = MediaPacketAudioInfo;
    h.length = quint16(Size);
    h.write(buffer);
    std::memset(buffer + 6, 0, 2);
    putF64(buffer + 8, sampleRate);
    putU32(buffer + 16, bitrate);
    putU16(buffer + 20, channels);
    putU16(buffer + 22, codec);
    putU16(buffer + 24, flags);
    // Fills up bytes 26 to 31, so the record ends at a multiple of eight with every byte defined.
    std::memset(buffer + 26, 0, 6);
}

bool AudioInfoPacket::read(const quint8 *bytes, qint64 count)
{
    if (!header.read(bytes, count) || !covers(header, bytes, count, MediaPacketAudioInfo, Size))
        return false;
    sampleRate = getF64(bytes + 8);
    bitrate = getU32(bytes + 16);
    channels = getU16(bytes + 20);
    codec = getU16(bytes + 22);
    flags = getU16(bytes + 24);
    return true;
}

// ---------------------------------------------------------------------------

bool TextMessagePacket::setText(const QString &message)
{
    // The limit on characters also limits the bytes, because toLatin1() gives one byte per QChar.
    // On false, the text and header stay as they were.
    if (message.isEmpty() || message.size() > MaxCharacters)
        return false;
    text = message.toLatin1();
    // A NUL inside the text would end it early at the reader.
    text.replace('\0', '?');
    header.type = MediaPacketText;
    header.length = quint16(size());
    return true;
}

void TextMessagePacket::write(quint8 *buffer) const
{
    MediaPacketHeader h = header;
    // Type and length are derived again from the text, so the result doesn't depend on the header
    // setText() left behind.
    h.type = MediaPacketText;
    h.length = quint16(size());
    h.write(buffer);
    std::memcpy(buffer + 6, text.constData(), size_t(text.size()));
    // The closing NUL counts as part of the packet: "hello" takes bytes 6 to 10, the NUL byte 11,
    // and 12 bytes are written in all.
    buffer[6 + text.size()] = 0;
}

bool TextMessagePacket::read(const quint8 *bytes, qint64 count)
{
    if (!header.read(bytes, count) || header.type != MediaPacketText)
        return false;
    const qint64 length = header.length;
    // The order matters: length has to be within count before bytes[length - 1] may be read.
    if (length < MinSize || length > MaxSize || length > count || bytes[length - 1] != 0)
        return false;
    const quint8 *start = bytes + 6;
    // The last byte was just found to be zero, so this search always finds a NUL. An earlier one
    // ends the text sooner, and what follows it is ignored.
    const void *nul = std::memchr(start, 0, size_t(length - 6));
    text = QByteArray(reinterpret_cast<const char *>(start),
                      int(static_cast<const quint8 *>(nul) - start));
    return true;
}

// ---------------------------------------------------------------------------

void ValueRecordPacket::write(quint8 *buffer) const
{
    MediaPacketHeader h = header;
    h.type = MediaPacketValueRecord;
    h.length = quint16(Size);
    h.write(buffer);
    std::memset(buffer + 6, 0, 2);
    putF64(buffer + 8, value);
    putU32(buffer + 16, id);
    putU16(buffer + 20, flags);
    // Clears the two reserved bytes and the whole name field in one go, as the name starts right
    // behind them at offset 24.
    std::memset(buffer + 22, 0, 2 + NameField);
    // A longer name is cut to NameField - 1 bytes, which leaves the last zero of the cleared field
    // as its terminator.
    const int n = qMin(name.size(), NameField - 1);
    std::memcpy(buffer + 24, name.constData(), size_t(n));
}

bool ValueRecordPacket::read(const quint8 *bytes, qint64 count)
{
    if (!header.read(bytes, count) || !covers(header, bytes, count, MediaPacketValueRecord, Size))
        return false;
    value = getF64(bytes + 8);
    id = getU32(bytes + 16);
    flags = getU16(bytes + 20);
    name = readField(bytes + 24, NameField);
    return true;
}

// ---------------------------------------------------------------------------

qint64 StringListPacket::size() const
{
    qint64 n = HeaderSize;
    // Each item costs its bytes plus one NUL: the items "ab" and "" add 3 + 1 = 4 bytes to the
    // header.
    for (const QByteArray &item : items)
        n += item.size() + 1;
    return n;
}

bool StringListPacket::write(quint8 *buffer) const
{
    const qint64 total = size();
    // Decided before the first byte is written, so a refused list leaves the buffer untouched. The
    // second limit exists because the item count travels in 16 bits.
    if (total > MediaPacketMaxWritten || items.size() > 0xFFFF)
        return false;
    MediaPacketHeader h = header;
    h.type = MediaPacketStringList;
    h.length = quint16(total);
    h.write(buffer);
    std::memset(buffer + 6, 0, 2);
    putU32(buffer + 8, listId);
    putU16(buffer + 12, quint16(items.size()));
    putU16(buffer + 14, selected);
    std::memset(buffer + 16, 0, CaptionField);
    if (caption.size() < CaptionField - 1)
        std::memcpy(buffer + 16, caption.constData(), size_t(caption.size()));
    quint8 *at = buffer + HeaderSize;
    // The items are packed one after another without length fields. The reader splits at the NULs,
    // so an item must not contain one itself.
    for (const QByteArray &item : items) {
        std::memcpy(at, item.constData(), size_t(item.size()));
        at[item.size()] = 0;
        at += item.size() + 1;
    }
    return true;
}

bool StringListPacket::read(const quint8 *bytes, qint64 count)
{
    // Here header.length must also lie within count, because the items are read up to the stated
    // length and not up to a fixed size.
    if (!header.read(bytes, count)
        || !covers(header, bytes, count, MediaPacketStringList, HeaderSize)
        || header.length > count)
        return false;
    listId = getU32(bytes + 8);
    const int itemCount = getU16(bytes + 12);
    selected = getU16(bytes + 14);
    caption = readField(bytes + 16, CaptionField);
    items.clear();
    const quint8 *at = bytes + HeaderSize;
    const quint8 *end = bytes + header.length;
    for (int i = 0; i < itemCount; ++i) {
        // The search is limited to the bytes left. If the count says 3 but only two strings are
        // present, the third search covers zero bytes, finds nothing and the read fails.
        const void *nul = std::memchr(at, 0, size_t(end - at));
        if (!nul)
            return false;
        // An empty item is valid: stop equals at, an empty array is appended, and at moves on by
        // one byte. As stop lies before end, at can reach end but not pass it.
        const quint8 *stop = static_cast<const quint8 *>(nul);
        items.append(QByteArray(reinterpret_cast<const char *>(at), int(stop - at)));
        at = stop + 1;
    }
    // Bytes left after the last counted item are ignored, and selected is not compared with the
    // number of items; that is up to the caller. After a false result from the loop, items holds
    // only those read so far.
    return true;
}
