#pragma once

#include "media/RzAudioStreamEncoder.h"
#include "media/VorbisPacketRecord.h"

#include <vorbis/codec.h>

#include <array>

// Vorbis at a managed constant bitrate (where libvorbis has no managed set-up
// for the rate and channels, its VBR mode with the bitrate management held to
// the same rate: above 48 kHz, and at the ladder's top steps at low rates).
// open() emits the three header
// packets; encode() emits audio packets as libvorbis completes them. Each
// packet goes out as a VorbisPacketRecord from the encoder's own buffer.
class RzVorbisEncoder : public RzAudioStreamEncoder
{
public:
    RzVorbisEncoder();
    ~RzVorbisEncoder() override;

    RzVorbisEncoder(const RzVorbisEncoder &) = delete;
    RzVorbisEncoder &operator=(const RzVorbisEncoder &) = delete;

    // The requested bitrate is raised to the next step of the ladder 48000,
    // 64000, 96000, 128000, 192000, 256000, 320000, 384000 (anything above
    // goes to 384000). flag is not used.
    bool open(IAudioEncoderPacketReceiver *receiver, qint64 channels, qint64 bitrate, bool flag,
              double sampleRate) override;
    void setBitrate(qint64 bitrate) override;
    void encode(const float *const *channels, qint64 frames,
                IAudioEncoderPacketReceiver *receiver) override;
    void close() override;
    qint64 minBitrate() const override { return 32000; }
    qint64 maxBitrate() const override { return 1536000; }

    static qint64 ladderBitrate(qint64 requested);
    // Whether open() opens a stream of these channels and rate for this
    // requested bitrate (bit/s; below 1 is no rate): the library's set-up at
    // the ladder step, asked each time.
    static bool opensAt(qint64 channels, double sampleRate, qint64 bitrate);
    bool isOpen() const { return m_open; }
    qint64 bitrate() const { return m_bitrate; }

private:
    void writeRecord(const ogg_packet &packet, int type, IAudioEncoderPacketReceiver *receiver);

    double m_sampleRate = 0.0;
    qint64 m_previousGranule = 0;
    IAudioEncoderPacketReceiver *m_receiver = nullptr;
    qint64 m_channels = 0;
    qint64 m_bitrate = 48000;
    vorbis_dsp_state m_dsp;
    vorbis_block m_block;
    vorbis_info m_info;
    vorbis_comment m_comment;
    ogg_packet m_packet;
    std::array<quint8, VorbisPacketRecord::Size + VorbisPacketRecord::MaxPacketBytes> m_record{};
    bool m_open = false;
};
