/*
 * Cuts incoming bytes into records and feeds them to libvorbis, passing the decoded samples to the
 * receiver. pushPacket() finds the record boundaries and holds an unfinished record in m_stream
 * until the next call. Until three headers have been accepted, records go to the header stage;
 * after that they are decoded as audio. prime() runs a local encoder whose headers are kept, and
 * these replace the stream's own when one is refused. open() must come before pushPacket(), while
 * the kept headers survive both open() and reset().
 */
#include "media/RzVorbisDecoder.h"

#include "media/IAudioDecoderPacketReceiver.h"
#include "media/RzVorbisEncoder.h"
#include "media/RzVorbisState.h"

#include <QMutexLocker>
#include <QtEndian>

#include <cstring>

namespace {

constexpr qint64 LengthPrefix = 8; // the head bytes that hold the packet length

// This bound also guarantees that an unfinished record fits in m_stream.
bool validBytes(qint32 bytes)
{
    return bytes >= 1 && bytes <= VorbisPacketRecord::MaxPacketBytes;
}

} // namespace

RzVorbisDecoder::RzVorbisDecoder()
{
    zeroVorbisState(m_dsp, m_block, m_info, m_comment, m_packet);
}

RzVorbisDecoder::~RzVorbisDecoder()
{
    reset();
}

bool RzVorbisDecoder::open()
{
    QMutexLocker lock(&m_mutex);
    // Opening an open decoder changes nothing, so a running stream keeps its headers and held
    // bytes.
    if (!m_open) {
        zeroVorbisState(m_dsp, m_block, m_info, m_comment, m_packet);
        vorbis_info_init(&m_info);
        vorbis_comment_init(&m_comment);
        m_headerCount = 0;
        m_held = 0;
        m_lastPacketNumber = 0;
        m_open = true;
    }
    return true;
}

void RzVorbisDecoder::clearCodec()
{
    // The dsp state and block exist only once m_ready is set. They go before the headers, because
    // clearing the dsp state still reads m_info.
    if (m_ready.load())
        clearVorbisCodec(m_dsp, m_block);
    m_ready.store(false);
    clearVorbisHeaders(m_info, m_comment);
}

void RzVorbisDecoder::reset()
{
    QMutexLocker lock(&m_mutex);
    if (m_open) {
        m_open = false;
        clearCodec();
        m_headerCount = 0;
    }
    m_ready.store(false);
}

// The packet points into the record without copying it, so it is usable only while the record's
// bytes stay in place.
ogg_packet RzVorbisDecoder::packetOf(const quint8 *record, const VorbisPacketRecord &head)
{
    ogg_packet op;
    std::memset(&op, 0, sizeof op);
    // libvorbis only reads the packet.
    op.packet = const_cast<unsigned char *>(record + VorbisPacketRecord::Size);
    op.bytes = head.bytes;
    op.b_o_s = head.b_o_s;
    op.e_o_s = head.e_o_s;
    op.granulepos = head.granulepos;
    op.packetno = head.packetno;
    return op;
}

void RzVorbisDecoder::checkRecord(const VorbisPacketRecord &head,
                                  IAudioDecoderPacketReceiver *receiver)
{
    // After number 7, both 7 and 8 pass, while 10 reports a gap; the record is decoded either way.
    // A last number of 0 or -1 turns the check off for one record.
    if (m_headerCount > 0 && m_lastPacketNumber > 0 && head.packetno != m_lastPacketNumber
        && quint64(head.packetno) != quint64(m_lastPacketNumber) + 1) // the peer's number may be any value
        receiver->audioError(IAudioDecoderPacketReceiver::PacketNumberGap);
    m_lastPacketNumber = head.packetno;
}

bool RzVorbisDecoder::acceptHeader(const quint8 *record, const VorbisPacketRecord &head)
{
    if (m_headerCount == 0) {
        // Start from fresh records, so that an identification header is taken
        // again and nothing a failed header left behind is kept.
        clearVorbisHeaders(m_info, m_comment);
        vorbis_info_init(&m_info);
        vorbis_comment_init(&m_comment);
    }
    m_packet = packetOf(record, head);
    // A refused header puts the count back to 0, so the next one is tried as the first of a new
    // set.
    if (vorbis_synthesis_headerin(&m_info, &m_comment, &m_packet) != 0) {
        m_headerCount = 0;
        return false;
    }
    m_headerCount += 1;
    if (m_headerCount == 3 && !m_ready.load()) {
        if (vorbis_synthesis_init(&m_dsp, &m_info) != 0) {
            m_headerCount = 0;
            return false;
        }
        vorbis_block_init(&m_dsp, &m_block);
        // Set only after the dsp state and block are built, since clearCodec() relies on it to
        // know whether they need freeing.
        m_ready.store(true);
        // Audio may be joined in mid-stream, so the first audio record is not compared with the
        // last header's number.
        m_lastPacketNumber = -1;
    }
    return true;
}

void RzVorbisDecoder::headerStage(const quint8 *record, const VorbisPacketRecord &head)
{
    if (m_headerCount >= 3 || acceptHeader(record, head))
        return;
    if (m_savedHeaderCount < 3)
        return;
    // acceptHeader() has just reset the count, so the kept set is replayed from its first header.
    // The record that was refused is not tried again, and decoding starts with the next one.
    for (const QByteArray &copy : m_savedHeaders) {
        const auto *bytes = reinterpret_cast<const quint8 *>(copy.constData());
        VorbisPacketRecord saved;
        if (!saved.read(bytes, copy.size()) || !saved.isValid()
            || saved.totalSize() > copy.size() || !acceptHeader(bytes, saved)) {
            for (QByteArray &c : m_savedHeaders)
                c.clear();
            // A count below 3 also makes the next prime() build the headers anew, even for the
            // same settings.
            m_savedHeaderCount = 0;
            m_headerCount = 0;
            return;
        }
    }
}

void RzVorbisDecoder::decodeRecord(const quint8 *record, const VorbisPacketRecord &head,
                                   qint64 position, IAudioDecoderPacketReceiver *receiver)
{
    if (!m_ready.load()) {
        headerStage(record, head);
        return;
    }
    m_packet = packetOf(record, head);
    // A packet that libvorbis refuses adds no block, but samples already waiting are still drained
    // below.
    if (vorbis_synthesis(&m_block, &m_packet) == 0)
        vorbis_synthesis_blockin(&m_dsp, &m_block);
    float **pcm = nullptr;
    int n;
    while ((n = vorbis_synthesis_pcmout(&m_dsp, &pcm)) > 0) {
        receiver->receiveAudio(pcm, m_info.channels, n, position);
        // Marks the samples as consumed; without it the loop would get the same ones forever. A
        // record at position 5000 that yields 1024 samples puts its next chunk at 6024.
        vorbis_synthesis_read(&m_dsp, n);
        position += n;
    }
}

void RzVorbisDecoder::handleRecord(const quint8 *record, qint64 position,
                                   IAudioDecoderPacketReceiver *receiver)
{
    VorbisPacketRecord head;
    head.read(record, VorbisPacketRecord::Size);
    // Must come before decoding: the third header sets the last number to -1, which this check
    // would overwrite.
    checkRecord(head, receiver);
    decodeRecord(record, head, position, receiver);
}

void RzVorbisDecoder::pushPacket(const quint8 *data, qint64 length, qint64 position,
                                 IAudioDecoderPacketReceiver *receiver)
{
    // The receiver is called with this non-recursive mutex held, so calling back into anything but
    // isReady() would deadlock.
    QMutexLocker lock(&m_mutex);
    if (!m_open || !receiver || !data || length <= 0)
        return;

    // 1. Complete a record held from an earlier call.
    if (m_held > 0) {
        if (m_held < LengthPrefix) {
            // With 5 bytes held and 100 arriving, 3 complete the prefix and 97 remain for the
            // steps below.
            const qint64 take = qMin(LengthPrefix - m_held, length);
            std::memcpy(m_stream.data() + m_held, data, size_t(take));
            m_held += take;
            data += take;
            length -= take;
            if (m_held < LengthPrefix)
                return;
        }
        const qint32 bytes = qFromLittleEndian<qint32>(m_stream.data());
        if (!validBytes(bytes)) {
            m_held = 0;
            return;
        }
        const qint64 total = VorbisPacketRecord::Size + bytes;
        if (m_held + length < total) {
            std::memcpy(m_stream.data() + m_held, data, size_t(length));
            m_held += length;
            return;
        }
        // With a total of 1000, 300 held and 900 arriving, 700 finish the record and 200 go on to
        // step 2.
        const qint64 take = total - m_held;
        std::memcpy(m_stream.data() + m_held, data, size_t(take));
        data += take;
        length -= take;
        m_held = 0;
        handleRecord(m_stream.data(), position, receiver);
    }

    // 2. Whole records straight from the input.
    while (length >= LengthPrefix) {
        const qint32 bytes = qFromLittleEndian<qint32>(data);
        // Without a valid length the next record's start is unknown, so the rest of the input is
        // dropped.
        if (!validBytes(bytes))
            return;
        const qint64 total = VorbisPacketRecord::Size + bytes;
        if (length < total)
            break;
        handleRecord(data, position, receiver);
        data += total;
        length -= total;
    }

    // 3. Keep the rest: under 8 bytes, or the start of a valid record.
    if (length > 0) {
        std::memcpy(m_stream.data(), data, size_t(length));
        m_held = length;
    }
}

bool RzVorbisDecoder::prime(double sampleRate, qint64 channels, qint64 bitrate, bool flag)
{
    QMutexLocker lock(&m_mutex);
    // The same stream again (a studio repeats its audio info): the headers
    // kept are those a new encoder would build, so none is built; building
    // one takes milliseconds.
    const qint64 encoderBitrate = RzVorbisEncoder::ladderBitrate(bitrate);
    // The ladder step is compared, not the request: 50000 and 64000 both become 64000 and share
    // one set of headers.
    if (m_savedHeaderCount == 3 && sampleRate == m_primedRate && channels == m_primedChannels
        && encoderBitrate == m_primedBitrate)
        return false;
    for (QByteArray &c : m_savedHeaders)
        c.clear();
    m_savedHeaderCount = 0;
    m_primedRate = sampleRate;
    m_primedChannels = channels;
    m_primedBitrate = encoderBitrate;
    RzVorbisEncoder encoder;
    // The headers arrive through receiveAudioPacket() while open() is still running, on this
    // thread and under the mutex.
    if (encoder.open(this, channels, bitrate, flag, sampleRate))
        encoder.close();
    // An encoder that cannot open at these settings builds no headers: none
    // stands in, and the next audio info tries again.
    if (m_savedHeaderCount == 3)
        return true;
    // The encoder skips a packet over the record limit, so a partial set is possible; it is
    // discarded.
    for (QByteArray &c : m_savedHeaders)
        c.clear();
    m_savedHeaderCount = 0;
    return false;
}

int RzVorbisDecoder::savedHeaderCount()
{
    QMutexLocker lock(&m_mutex);
    return m_savedHeaderCount;
}

QByteArray RzVorbisDecoder::savedHeader(int index)
{
    QMutexLocker lock(&m_mutex);
    return index >= 0 && index < m_savedHeaderCount ? m_savedHeaders[size_t(index)] : QByteArray();
}

// Takes no lock, because prime() already holds the mutex and a second lock would deadlock.
void RzVorbisDecoder::receiveAudioPacket(const quint8 *record, qint64 length,
                                         qint64 previousGranule, qint64 granuleDelta, int type,
                                         bool flag)
{
    Q_UNUSED(previousGranule);
    Q_UNUSED(granuleDelta);
    Q_UNUSED(flag);
    if (type != HeaderPacket || m_savedHeaderCount >= 3 || !record || length <= 0)
        return;
    // A deep copy is needed, since the encoder reuses its record buffer for the next header.
    m_savedHeaders[size_t(m_savedHeaderCount)] =
        QByteArray(reinterpret_cast<const char *>(record), int(length));
    m_savedHeaderCount += 1;
}
