#pragma once

// Byte-exact records of the media packets exchanged with the studio. Every
// multi-byte field is little-endian; each record is written and read field
// by field, so the in-memory layout of these structs never matters.
//
// write(buffer) fills exactly the record's bytes (reserved bytes zero) and
// always writes the record's own type; fixed-size records, texts and string
// lists also write their own length, audio and video headers the length the
// caller set (header plus payload). read(bytes,
// count) returns false, leaving the record unspecified, when the record's
// type is wrong or when either count or the packet's length field is shorter
// than the record.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

enum MediaPacketType : quint8 {
    MediaPacketAudio = 1,
    MediaPacketVideo = 2,
    MediaPacketType3 = 3, // no record; refused while not connected
    MediaPacketStatusReport = 7,
    MediaPacketAudioInfo = 8,
    MediaPacketValueRecord = 9,
    MediaPacketStringList = 10,
    MediaPacketText = 11,
};

enum MediaPacketFlags : quint8 {
    MediaFlagReceiveError = 0x02,
    MediaFlagTransmitError = 0x04,
    MediaFlagReceiveProblem = 0x08,
    MediaFlagVideoLoss = 0x20,
    MediaFlagAudioLoss = 0x40,
};

// Status-report categories and details.
enum MediaStatusCategory : quint32 {
    StatusAudioSending = 1,
    StatusAudioReceiving = 2,
    StatusVideoReceiving = 8,
};

enum MediaStatusDetail : quint32 {
    StatusSenderNotRunning = 0x2,
    StatusBlockTooLong = 0x4,
    StatusEncoderOpenFailed = 0x8,
    StatusSenderQueueFull = 0x10,
    StatusTimeBufferZero = 0x100,
    StatusTimeBufferEmpty = 0x200,
    StatusTimeBufferEmptyLong = 0x400,
    StatusDecoderReopenFailed = 0x800,
    StatusTimeBufferOverflow = 0x1000,
    StatusAudioDecoderError = 0x4000,
    StatusVideoDecoderError = 0x1000000,
    StatusVideoDecoderOpenFailed = 0x2000000,
};

constexpr quint8 MediaPacketMarker = 0xA9;
constexpr int MediaCodecVorbis = 5;
constexpr int MediaCodecVp8 = 2;
// The longest packet a peer may send: the UDP layer's largest message plus 6.
constexpr qint64 MediaPacketMaxReceived = 131078;
// The longest packet this side writes: the length field is 16 bits.
constexpr qint64 MediaPacketMaxWritten = 65535;

// Little-endian field access.
namespace mediabytes {
void putU8(quint8 *at, quint8 v);
void putU16(quint8 *at, quint16 v);
void putU32(quint8 *at, quint32 v);
void putU64(quint8 *at, quint64 v);
void putF64(quint8 *at, double v);
quint16 getU16(const quint8 *at);
quint32 getU32(const quint8 *at);
quint64 getU64(const quint8 *at);
double getF64(const quint8 *at);
} // namespace mediabytes

struct MediaPacketHeader
{
    static constexpr qint64 Size = 6;

    quint8 marker = 0;
    quint8 type = 0;
    quint16 length = 0;
    quint8 streamCounter = 0;
    quint8 flags = 0;

    void write(quint8 *buffer) const;
    // Needs only the 6 header bytes.
    bool read(const quint8 *bytes, qint64 count);
    // True for a received message that is a media packet: at least 6 bytes,
    // the marker, a length within the bytes received and no more than
    // MediaPacketMaxReceived bytes.
    static bool isMediaPacket(const quint8 *bytes, qint64 count);
};

struct AudioPacketHeader
{
    static constexpr qint64 Size = 32;

    MediaPacketHeader header{0, MediaPacketAudio, 0, 0, 0};
    quint32 blockPosition = 0;
    quint32 runningPosition = 0;
    quint32 previousGranule = 0;
    quint32 sampleRate = 0;
    quint16 codec = MediaCodecVorbis;
    quint16 channels = 2;
    quint16 headerIndex = 0;
    quint16 transportFlags = 0;

    void write(quint8 *buffer) const;
    bool read(const quint8 *bytes, qint64 count);
};

struct VideoPacketHeader
{
    static constexpr qint64 Size = 24;

    MediaPacketHeader header{0, MediaPacketVideo, 0, 0, 0};
    quint32 samplePosition = 0;
    quint32 transportFlags = 0;
    quint8 codec = MediaCodecVp8;
    quint8 frameRate = 0;
    quint16 headerFlag = 0;
    quint16 width = 0;
    quint16 height = 0;

    void write(quint8 *buffer) const;
    bool read(const quint8 *bytes, qint64 count);
};

struct StatusReportPacket
{
    static constexpr qint64 Size = 40;

    MediaPacketHeader header{0, MediaPacketStatusReport, quint16(Size), 0, 0};
    double value = 0.0;
    quint32 code = 0;
    quint32 category = 0;
    quint32 detail = 0;

    void write(quint8 *buffer) const;
    bool read(const quint8 *bytes, qint64 count);
};

struct AudioInfoPacket
{
    static constexpr qint64 Size = 32;

    MediaPacketHeader header{0, MediaPacketAudioInfo, quint16(Size), 0, 0};
    double sampleRate = 0.0;
    quint32 bitrate = 0;
    quint16 channels = 2;
    quint16 codec = MediaCodecVorbis;
    quint16 flags = 1;

    void write(quint8 *buffer) const;
    bool read(const quint8 *bytes, qint64 count);
};

// Type 11: a Latin-1 text and one NUL.
struct TextMessagePacket
{
    static constexpr qint64 MinSize = 7;        // the shortest a reader takes
    static constexpr qint64 MaxSize = 16390;    // the longest a reader takes
    static constexpr qint64 MaxCharacters = 16382;

    MediaPacketHeader header{0, MediaPacketText, 0, 0, 0};
    QByteArray text; // Latin-1, without the NUL

    // Builds the packet for a text of 1 to 16,382 Latin-1 characters (a
    // character outside Latin-1 becomes '?'); returns false for any other.
    bool setText(const QString &message);
    qint64 size() const { return MediaPacketHeader::Size + text.size() + 1; }
    void write(quint8 *buffer) const;
    // Fails unless the type is 11, the length lies in 7..16,390 and within
    // count, and the byte at length - 1 is NUL; text is the bytes from
    // offset 6 up to the first NUL.
    bool read(const quint8 *bytes, qint64 count);
};

// Type 9: one value of the performer's process.
struct ValueRecordPacket
{
    static constexpr qint64 Size = 72;
    static constexpr int NameField = 48;

    MediaPacketHeader header{0, MediaPacketValueRecord, quint16(Size), 0, 0};
    double value = 0.0;
    quint32 id = 0;
    quint16 flags = 0;
    QByteArray name; // Latin-1; at most 47 bytes are written

    void write(quint8 *buffer) const;
    bool read(const quint8 *bytes, qint64 count);
};

// Type 10: the choices of one menu value.
struct StringListPacket
{
    static constexpr qint64 HeaderSize = 64;
    static constexpr int CaptionField = 48;

    MediaPacketHeader header{0, MediaPacketStringList, 0, 0, 0};
    quint32 listId = 0;
    quint16 selected = 0;
    QByteArray caption;      // Latin-1; 47 or more characters leave the field zero
    QList<QByteArray> items; // Latin-1, each without its NUL

    // 64 + the sum over the items of (length + 1).
    qint64 size() const;
    // Returns false, writing nothing, when size() exceeds 65,535 bytes.
    bool write(quint8 *buffer) const;
    // Reads the item count's worth of NUL-terminated items within length.
    bool read(const quint8 *bytes, qint64 count);
};
