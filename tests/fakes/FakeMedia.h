#pragma once

// The media packets a studio exchanges with the program, built and read byte
// by byte from the wire tables (6-byte media header, little-endian fields),
// a studio's own Vorbis coder on libvorbis, and a joiner that rebuilds whole
// messages from the datagrams a fake peer reads. Nothing here uses the
// program's classes.

#include "tests/fakes/FakePeers.h"

#include <QByteArray>
#include <QList>

#include <map>
#include <memory>
#include <vector>

namespace fake {
namespace media {

const quint8 kMarker = 0xA9;
enum Type : quint8 { Audio = 1, Video = 2, StatusReport = 7, AudioInfo = 8, ValueRecord = 9, StringList = 10, Text = 11 };
const quint8 kVideoLoss = 0x20;
const quint8 kAudioLoss = 0x40;
// Transport flags of audio and video packets: the bits always set, and
// the studio's transport playing.
const quint16 kTransportFixed = 0x7700;
const quint16 kTransportPlaying = 0x02;

struct Header
{
    quint8 marker = 0;
    quint8 type = 0;
    quint16 length = 0;
    quint8 counter = 0;
    quint8 flags = 0;
};
bool readHeader(const QByteArray &packet, Header *header);

// "A9 0B length counter flags" then the text and a NUL.
QByteArray textPacket(const QByteArray &text);
// The text of a type-11 packet; empty for anything else.
QByteArray textOf(const QByteArray &packet);

// One Vorbis packet as a 32-byte record and the packet.
struct VorbisRecord
{
    QByteArray packet;
    qint32 bos = 0;
    qint32 eos = 0;
    qint64 granule = 0;
    qint64 packetNo = 0;
};
QByteArray encodeVorbisRecord(const VorbisRecord &record);
bool decodeVorbisRecord(const QByteArray &bytes, VorbisRecord *record);

struct AudioFields
{
    quint8 counter = 0;
    quint8 flags = 0;
    quint32 blockPosition = 0;
    quint32 runningPosition = 0;
    quint32 previousGranule = 0;
    quint32 sampleRate = 48000;
    quint16 headerIndex = 0;
    quint16 transportFlags = 0x7700;
};
// Type 1: 32-byte header then one Vorbis record.
QByteArray audioPacket(const AudioFields &fields, const QByteArray &record);
bool readAudioPacket(const QByteArray &packet, AudioFields *fields, QByteArray *record);

// Type 2: 24-byte header then one VP8 frame.
QByteArray videoPacket(quint8 counter, quint8 flags, quint32 samplePosition, quint16 width, quint16 height,
                       const QByteArray &frame, quint32 transportFlags = 0x7700);
// Type 8 (32 bytes).
QByteArray audioInfoPacket(double sampleRate, quint32 bitsPerSecond);
// Type 9 (72 bytes).
QByteArray valueRecordPacket(quint32 id, double value, const QByteArray &name);

// The studio's Vorbis encoder: three header records at open, then records of
// audio (stereo float blocks of any length).
class VorbisEncoder
{
public:
    VorbisEncoder();
    ~VorbisEncoder();
    bool open(int sampleRate, int kbitPerSecond, std::vector<VorbisRecord> *headers);
    void encode(const float *left, const float *right, int frames, std::vector<VorbisRecord> *out);

private:
    struct State;
    std::unique_ptr<State> d;
};

// The studio's Vorbis decoder: header records first, then audio records;
// appends the decoded left channel. An identification header at any time
// starts a new stream.
class VorbisDecoder
{
public:
    VorbisDecoder();
    ~VorbisDecoder();
    // False when the record is refused (a header out of place, a bad packet).
    bool push(const VorbisRecord &record, std::vector<float> *left);
    bool ready() const;
    // What the identification header says; 0 before the headers are in.
    int sampleRate() const;
    int channels() const;

private:
    struct State;
    std::unique_ptr<State> d;
};

// Rebuilds messages from the fragments of one sender: fragments of an id are
// kept until the one marked last arrives and the pieces tile the message.
class MessageJoiner
{
public:
    // True with the message when this datagram completed one.
    bool add(const QByteArray &datagram, QByteArray *message);
    int pendingIds() const { return int(m_pending.size()); }

private:
    std::map<quint16, QList<wire::Fragment>> m_pending;
};

} // namespace media
} // namespace fake
