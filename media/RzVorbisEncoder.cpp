#include "media/RzVorbisEncoder.h"

#include "media/IAudioEncoderPacketReceiver.h"
#include "media/RzVorbisState.h"

#include <vorbis/vorbisenc.h>

#include <cstring>
#include <limits>

namespace {
// More channels than any stream of this program carries; keeps a bad
// request from building a huge encoder.
constexpr qint64 MaxChannels = 8;
} // namespace

RzVorbisEncoder::RzVorbisEncoder()
{
    zeroVorbisState(m_dsp, m_block, m_info, m_comment, m_packet);
}

RzVorbisEncoder::~RzVorbisEncoder()
{
    close();
}

qint64 RzVorbisEncoder::ladderBitrate(qint64 requested)
{
    static const qint64 ladder[] = {48000, 64000, 96000, 128000, 192000, 256000, 320000};
    for (qint64 step : ladder) {
        if (requested <= step)
            return step;
    }
    return 384000;
}

namespace {

bool managedSetupWorks(int channels, long sampleRate, long bitrate)
{
    vorbis_info info;
    vorbis_info_init(&info);
    const bool works = vorbis_encode_setup_managed(&info, channels, sampleRate, bitrate, bitrate, bitrate) == 0
                       && vorbis_encode_setup_init(&info) == 0;
    vorbis_info_clear(&info);
    return works;
}

} // namespace

bool RzVorbisEncoder::opensAt(qint64 channels, double sampleRate, qint64 bitrate)
{
    if (channels < 1 || channels > MaxChannels || !(sampleRate >= 1.0 && sampleRate < 1e7) || bitrate < 1
        || bitrate > std::numeric_limits<long>::max())
        return false;
    return managedSetupWorks(int(channels), long(sampleRate), long(bitrate))
           && managedSetupWorks(int(channels), long(sampleRate), long(ladderBitrate(bitrate)));
}

bool RzVorbisEncoder::open(IAudioEncoderPacketReceiver *receiver, qint64 channels, qint64 bitrate,
                           bool flag, double sampleRate)
{
    Q_UNUSED(flag);
    close();
    m_receiver = receiver;
    m_sampleRate = sampleRate;
    m_channels = channels;
    m_bitrate = bitrate;
    m_previousGranule = 0;
    m_bitrate = ladderBitrate(bitrate);

    if (channels < 1 || channels > MaxChannels || !(sampleRate >= 1.0 && sampleRate < 1e7))
        return false;

    vorbis_info_init(&m_info);
    const long br = long(m_bitrate);
    if (vorbis_encode_setup_managed(&m_info, int(channels), long(sampleRate), br, br, br) != 0
        || vorbis_encode_setup_init(&m_info) != 0) {
        vorbis_info_clear(&m_info);
        return false;
    }
    vorbis_comment_init(&m_comment);
    vorbis_comment_add_tag(&m_comment, "ENCODER", "Rz");
    vorbis_analysis_init(&m_dsp, &m_info);
    vorbis_block_init(&m_dsp, &m_block);

    ogg_packet headers[3];
    vorbis_analysis_headerout(&m_dsp, &m_comment, &headers[0], &headers[1], &headers[2]);
    m_open = true;
    for (const ogg_packet &header : headers)
        writeRecord(header, IAudioEncoderPacketReceiver::HeaderPacket, m_receiver);
    return true;
}

void RzVorbisEncoder::writeRecord(const ogg_packet &packet, int type,
                                  IAudioEncoderPacketReceiver *receiver)
{
    const qint64 previous = m_previousGranule;
    // The next packet's samples begin after this one's, sent or not.
    m_previousGranule = packet.granulepos;
    if (packet.bytes < 1 || packet.bytes > VorbisPacketRecord::MaxPacketBytes)
        return;
    VorbisPacketRecord head;
    head.bytes = qint32(packet.bytes);
    head.b_o_s = qint32(packet.b_o_s);
    head.e_o_s = qint32(packet.e_o_s);
    head.granulepos = packet.granulepos;
    head.packetno = packet.packetno;
    head.write(m_record.data());
    std::memcpy(m_record.data() + VorbisPacketRecord::Size, packet.packet, size_t(packet.bytes));
    if (receiver)
        receiver->receiveAudioPacket(m_record.data(), head.totalSize(), previous,
                                     packet.granulepos - previous, type, false);
}

void RzVorbisEncoder::encode(const float *const *channels, qint64 frames,
                             IAudioEncoderPacketReceiver *receiver)
{
    if (!m_open || !receiver || !channels || frames <= 0 || frames > (1 << 20))
        return;
    float **buffer = vorbis_analysis_buffer(&m_dsp, int(frames));
    if (!buffer)
        return;
    for (qint64 c = 0; c < m_channels; ++c) {
        if (channels[c])
            std::memcpy(buffer[c], channels[c], size_t(frames) * sizeof(float));
        else
            std::memset(buffer[c], 0, size_t(frames) * sizeof(float));
    }
    vorbis_analysis_wrote(&m_dsp, int(frames));
    while (vorbis_analysis_blockout(&m_dsp, &m_block) == 1) {
        vorbis_analysis(&m_block, nullptr);
        vorbis_bitrate_addblock(&m_block);
        while (vorbis_bitrate_flushpacket(&m_dsp, &m_packet) == 1)
            writeRecord(m_packet, IAudioEncoderPacketReceiver::AudioPacket, receiver);
    }
}

void RzVorbisEncoder::close()
{
    if (!m_open)
        return;
    m_open = false;
    clearVorbisCodec(m_dsp, m_block);
    clearVorbisHeaders(m_info, m_comment);
}

void RzVorbisEncoder::setBitrate(qint64 bitrate)
{
    if (!m_open)
        return;
    bitrate = qBound(minBitrate(), bitrate, maxBitrate());
    if (bitrate == m_bitrate)
        return;
    close();
    open(m_receiver, m_channels, bitrate, false, m_sampleRate);
}
