#pragma once

#include "media/IAudioEncoderPacketReceiver.h"
#include "media/RzAudioStreamDecoder.h"
#include "media/VorbisPacketRecord.h"

#include <QByteArray>
#include <QMutex>

#include <vorbis/codec.h>

#include <array>
#include <atomic>

// Decodes a byte stream of VorbisPacketRecords, cut anywhere, into planar
// float audio. The first three records must be the stream's header packets;
// when they are lost, header packets built locally by prime() stand in.
//
// Every operation but isReady() takes the decoder's mutex.
class RzVorbisDecoder : public RzAudioStreamDecoder, public IAudioEncoderPacketReceiver
{
public:
    // The most bytes held between two calls: more than one whole record.
    static constexpr qint64 StreamBufferSize = 60032;

    RzVorbisDecoder();
    ~RzVorbisDecoder() override;

    RzVorbisDecoder(const RzVorbisDecoder &) = delete;
    RzVorbisDecoder &operator=(const RzVorbisDecoder &) = delete;

    bool open() override;
    void reset() override;
    // Records whose bytes field is outside 1..30,000 are dropped with the
    // rest of the input. Every record of one call gets the same position.
    void pushPacket(const quint8 *data, qint64 length, qint64 position,
                    IAudioDecoderPacketReceiver *receiver) override;
    bool isReady() const override { return m_ready.load(); }

    // Builds the three header packets a sender with these settings produces
    // and keeps them to stand in for lost ones. True when they were built;
    // false when the headers kept were already those of these settings, or
    // when the encoder cannot open at them (then none are kept).
    bool prime(double sampleRate, qint64 channels, qint64 bitrate, bool flag);
    // Number of header packets kept by prime(), and a copy of one.
    int savedHeaderCount();
    QByteArray savedHeader(int index);

    // Only inside prime(): keeps the local encoder's header packets.
    void receiveAudioPacket(const quint8 *record, qint64 length, qint64 previousGranule,
                            qint64 granuleDelta, int type, bool flag) override;

private:
    void checkRecord(const VorbisPacketRecord &head, IAudioDecoderPacketReceiver *receiver);
    void decodeRecord(const quint8 *record, const VorbisPacketRecord &head, qint64 position,
                      IAudioDecoderPacketReceiver *receiver);
    bool acceptHeader(const quint8 *record, const VorbisPacketRecord &head);
    void headerStage(const quint8 *record, const VorbisPacketRecord &head);
    void handleRecord(const quint8 *record, qint64 position, IAudioDecoderPacketReceiver *receiver);
    void clearCodec();
    static ogg_packet packetOf(const quint8 *record, const VorbisPacketRecord &head);

    QMutex m_mutex;
    qint64 m_lastPacketNumber = 0;
    ogg_packet m_packet;
    vorbis_info m_info;
    vorbis_comment m_comment;
    vorbis_dsp_state m_dsp;
    vorbis_block m_block;
    std::array<quint8, StreamBufferSize> m_stream{};
    qint64 m_held = 0;
    int m_headerCount = 0;
    std::array<QByteArray, 3> m_savedHeaders;
    int m_savedHeaderCount = 0;
    // What the kept headers were built for.
    double m_primedRate = 0.0;
    qint64 m_primedChannels = 0;
    qint64 m_primedBitrate = 0;
    bool m_open = false;
    std::atomic<bool> m_ready{false};
};
