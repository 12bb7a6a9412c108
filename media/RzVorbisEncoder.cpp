#include "media/RzVorbisEncoder.h"

#include "media/IAudioEncoderPacketReceiver.h"
#include "media/RzVorbisState.h"

#include <vorbis/vorbisenc.h>

#include <cstring>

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

// libvorbis's own estimate of the bitrate of a VBR stream at this quality;
// 0 where its set-up for the rate carries none (above 48 kHz).
long vbrEstimate(int channels, long sampleRate, float quality)
{
    vorbis_info info;
    vorbis_info_init(&info);
    long estimate = 0;
    if (vorbis_encode_setup_vbr(&info, channels, sampleRate, quality) == 0
        && vorbis_encode_setup_init(&info) == 0)
        estimate = info.bitrate_nominal > 0 ? info.bitrate_nominal : 0;
    vorbis_info_clear(&info);
    return estimate;
}

// The highest VBR quality (in steps of 0.05 from -0.1 to 1.0) whose estimate
// stays at or below the bitrate, so that the bitrate management has choices
// on both sides of it. Where the rate's set-up has no estimates, those of
// 48 kHz stand in: its tables are the nearest.
float vbrQualityFor(int channels, long sampleRate, long bitrate)
{
    const long probeRate = vbrEstimate(channels, sampleRate, 0.0f) > 0 ? sampleRate : 48000;
    float chosen = -0.1f;
    for (int step = -2; step <= 20; ++step) {
        const float quality = float(step) / 20.0f;
        const long estimate = vbrEstimate(channels, probeRate, quality);
        if (estimate > 0 && estimate <= bitrate)
            chosen = quality;
    }
    return chosen;
}

// Sets up `info` (initialised here; cleared again on failure) for a stream of
// these channels and rate held to `bitrate`: libvorbis's managed constant
// bitrate where it has a set-up for them, else its VBR mode with the bitrate
// management held to the same rate (the managed set-ups end at 48 kHz, and
// below it at a few high rates).
bool setUpStream(vorbis_info *info, int channels, long sampleRate, long bitrate)
{
    vorbis_info_init(info);
    if (vorbis_encode_setup_managed(info, channels, sampleRate, bitrate, bitrate, bitrate) == 0
        && vorbis_encode_setup_init(info) == 0)
        return true;
    vorbis_info_clear(info);

    vorbis_info_init(info);
    ovectl_ratemanage2_arg manage;
    std::memset(&manage, 0, sizeof manage);
    bool works = vorbis_encode_setup_vbr(info, channels, sampleRate,
                                         vbrQualityFor(channels, sampleRate, bitrate)) == 0
                 && vorbis_encode_ctl(info, OV_ECTL_RATEMANAGE2_GET, &manage) == 0;
    if (works) {
        // As the managed set-up holds it: the limits and the average at the
        // bitrate, a reservoir of two seconds' bits.
        manage.management_active = 1;
        manage.bitrate_limit_min_kbps = bitrate / 1000;
        manage.bitrate_limit_max_kbps = bitrate / 1000;
        manage.bitrate_average_kbps = bitrate / 1000;
        manage.bitrate_limit_reservoir_bits = bitrate * 2;
        manage.bitrate_limit_reservoir_bias = 0.1;
        manage.bitrate_average_damping = 1.5;
        works = vorbis_encode_ctl(info, OV_ECTL_RATEMANAGE2_SET, &manage) == 0
                && vorbis_encode_setup_init(info) == 0;
    }
    if (!works)
        vorbis_info_clear(info);
    return works;
}

bool usableSampleRate(double sampleRate)
{
    return sampleRate >= 1.0 && sampleRate < 1e7;
}

} // namespace

bool RzVorbisEncoder::opensAt(qint64 channels, double sampleRate, qint64 bitrate)
{
    if (channels < 1 || channels > MaxChannels || !usableSampleRate(sampleRate) || bitrate < 1)
        return false;
    vorbis_info info;
    if (!setUpStream(&info, int(channels), long(sampleRate), long(ladderBitrate(bitrate))))
        return false;
    vorbis_info_clear(&info);
    return true;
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

    if (channels < 1 || channels > MaxChannels || !usableSampleRate(sampleRate))
        return false;
    if (!setUpStream(&m_info, int(channels), long(sampleRate), long(m_bitrate)))
        return false;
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
