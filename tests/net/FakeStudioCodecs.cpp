/*
 * Turns plain samples and generated pictures into coded packets for the receiving side's tests.
 * Audio enters the libvorbis state through encode(), and drain() takes out each packet that is
 * ready, wraps it with record() and puts the audio header before it. That state and the last
 * granule position carry over from call to call, so the order is headers, audio, then finish(),
 * after which the stream takes no more. The VP8 function stands apart and opens a new encoder on
 * each call.
 */
#include "tests/net/FakeStudioCodecs.h"

#include <vorbis/vorbisenc.h>
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

namespace receivetest {

namespace {

// Writes the low byte first and needs eight bytes from `at`. The cast makes the shift plain for
// negative values: -1 becomes eight FF bytes.
void put64(Bytes &b, size_t at, qint64 v)
{
    for (int i = 0; i < 8; ++i)
        b[at + size_t(i)] = quint8(quint64(v) >> (8 * i));
}

} // namespace

FakeVorbisStudio::FakeVorbisStudio(double rate, int channels, long bitrate) : m_channels(channels)
{
    vorbis_info_init(&m_info);
    // The bitrate is the nominal one; the -1 on either side sets no upper or lower limit.
    vorbis_encode_init(&m_info, channels, long(rate), -1, bitrate, -1);
    vorbis_comment_init(&m_comment);
    vorbis_analysis_init(&m_dsp, &m_info);
    vorbis_block_init(&m_dsp, &m_block);
}

FakeVorbisStudio::~FakeVorbisStudio()
{
    // Cleared in the reverse order of the constructor, since the block refers to the analysis
    // state and that to the info.
    vorbis_block_clear(&m_block);
    vorbis_dsp_clear(&m_dsp);
    vorbis_comment_clear(&m_comment);
    vorbis_info_clear(&m_info);
}

Bytes FakeVorbisStudio::record(const ogg_packet &packet)
{
    // A 100-byte packet gives 132 bytes. Bytes 12 to 15 are not written below and keep the zero
    // they get here.
    Bytes r(32 + size_t(packet.bytes), 0);
    put32(r, 0, quint32(packet.bytes));
    put32(r, 4, quint32(packet.b_o_s));
    put32(r, 8, quint32(packet.e_o_s));
    put64(r, 16, packet.granulepos);
    put64(r, 24, packet.packetno);
    std::memcpy(r.data() + 32, packet.packet, size_t(packet.bytes));
    return r;
}

std::vector<Bytes> FakeVorbisStudio::headerPackets(const AudioFields &base)
{
    ogg_packet id, comment, code;
    vorbis_analysis_headerout(&m_dsp, &m_comment, &id, &comment, &code);
    std::vector<Bytes> out;
    quint16 index = 1;
    for (ogg_packet *p : {&id, &comment, &code}) {
        AudioFields f = base;
        f.headerIndex = index++;
        f.previousGranule = 0;
        out.push_back(audioPacket(f, record(*p)));
    }
    return out;
}

std::vector<Bytes> FakeVorbisStudio::drain(const AudioFields &base)
{
    std::vector<Bytes> out;
    ogg_packet packet;
    while (vorbis_analysis_blockout(&m_dsp, &m_block) == 1) {
        // With bitrate management the packet is not taken from the analysis call, hence the null;
        // it comes out of the flush loop below.
        vorbis_analysis(&m_block, nullptr);
        vorbis_bitrate_addblock(&m_block);
        while (vorbis_bitrate_flushpacket(&m_dsp, &packet) == 1) {
            AudioFields f = base;
            f.headerIndex = 0;
            // Read before the update below: the first packet carries 0, and if it ends at 576, the
            // next one carries 576. A negative granule position marks no position and leaves the
            // last one standing.
            f.previousGranule = quint32(m_lastGranule);
            out.push_back(audioPacket(f, record(packet)));
            if (packet.granulepos >= 0)
                m_lastGranule = packet.granulepos;
        }
    }
    return out;
}

std::vector<Bytes> FakeVorbisStudio::encode(const std::vector<std::vector<float>> &pcm, const AudioFields &base)
{
    const int frames = pcm.empty() ? 0 : int(pcm[0].size());
    float **buffer = vorbis_analysis_buffer(&m_dsp, frames);
    // The modulo reuses planes when there are fewer than channels, so a single plane fills both
    // sides of a stereo stream.
    for (int c = 0; c < m_channels; ++c)
        std::memcpy(buffer[c], pcm[size_t(c) % pcm.size()].data(), size_t(frames) * sizeof(float));
    vorbis_analysis_wrote(&m_dsp, frames);
    return drain(base);
}

std::vector<Bytes> FakeVorbisStudio::finish(const AudioFields &base)
{
    // Zero samples tell libvorbis that the input has ended, which releases the blocks it was
    // holding back.
    vorbis_analysis_wrote(&m_dsp, 0);
    return drain(base);
}

std::vector<Bytes> encodeVp8Frames(int count, int width, int height)
{
    std::vector<Bytes> out;
    vpx_codec_enc_cfg_t cfg;
    if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK)
        return out;
    cfg.g_w = unsigned(width);
    cfg.g_h = unsigned(height);
    cfg.g_timebase.num = 1;
    cfg.g_timebase.den = 18;
    cfg.rc_target_bitrate = 200;
    cfg.g_threads = 1;
    vpx_codec_ctx_t codec;
    if (vpx_codec_enc_init(&codec, vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK)
        return out;
    vpx_image_t image;
    vpx_img_alloc(&image, VPX_IMG_FMT_I420, unsigned(width), unsigned(height), 1);
    for (int i = 0; i < count; ++i) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.planes[0][y * image.stride[0] + x] = quint8((x + y + i) & 0xFF);
        // 128 is neutral colour, which leaves the picture grey. The colour planes have half the
        // size rounded up, so a width of 65 needs 33 bytes a row.
        for (int p = 1; p < 3; ++p)
            for (int y = 0; y < (height + 1) / 2; ++y)
                std::memset(image.planes[p] + y * image.stride[p], 128, size_t((width + 1) / 2));
        vpx_codec_encode(&codec, &image, i, 1, 0, VPX_DL_REALTIME);
        vpx_codec_iter_t iter = nullptr;
        // One call may yield no packet or several. Their data belongs to the codec, so it is
        // copied out before the next call.
        while (const vpx_codec_cx_pkt_t *pkt = vpx_codec_get_cx_data(&codec, &iter)) {
            if (pkt->kind == VPX_CODEC_CX_FRAME_PKT) {
                const quint8 *data = static_cast<const quint8 *>(pkt->data.frame.buf);
                out.emplace_back(data, data + pkt->data.frame.sz);
            }
        }
    }
    vpx_img_free(&image);
    vpx_codec_destroy(&codec);
    return out;
}

} // namespace receivetest
