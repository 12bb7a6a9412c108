#pragma once

#include "foundation/RzEventThread.h"
#include "media/IAudioEncoderPacketReceiver.h"

#include <QMutex>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class RzAudioStreamEncoder;
class RzMediaSocket;
class RzTimeBlockFifo;

// The performer's outgoing audio: takes planar blocks from the audio thread
// into a preallocated block queue without waiting, encodes them with Vorbis on
// its own high-priority thread and hands each coded packet, wrapped in an
// audio media packet stamped with the transport position of its audio, to the
// media socket.
//
// Problems seen on the audio thread (audio while stopped, a block larger than
// the queue's, a full queue, a transport jump) only raise flags there; the
// owner's timer reports them and rebuilds the queue (flushReports).
class RzAudioTransmit : public RzEventThread, public IAudioEncoderPacketReceiver
{
    Q_OBJECT

public:
    static constexpr qint64 PacketBufferSize = 131078;
    static constexpr qint64 HeaderSize = 32;
    // The longest record a packet's 16-bit length can carry behind the header.
    static constexpr qint64 MaxRecordLength = 65535 - HeaderSize;
    static constexpr qint64 CodecVorbis = 5;

    using EncoderFactory = std::function<std::unique_ptr<RzAudioStreamEncoder>()>;

    // The socket is the owner; it must outlive this object.
    explicit RzAudioTransmit(RzMediaSocket *socket);
    ~RzAudioTransmit() override;

    // Any thread but the audio thread. Rebuilds the block queue for blocks of
    // up to `frames` frames; the encoder thread is stopped between blocks
    // while the queue is replaced. A new sample rate while enabled closes the
    // encoder until the owner reopens it (reopenWanted), so that the studio
    // is told the rate and gets a stream coded at it.
    // A sender that is wanted on but whose encoder did not open asks for
    // the same reopening on any new format.
    void setFormat(qint64 frames, double sampleRate);
    // On: sending is wanted until it is switched off, even when the encoder
    // fails to open (that failure is reported to the studio and logged);
    // the next format or bitrate change, restart or switching on tries again.
    void setEnabled(bool on);
    void restart();
    bool setCodec(qint64 codec);
    void setBitrate(qint64 kbitPerSecond);

    // Copies one block into the queue; false when the block was dropped.
    // A single channel feeds both sides; a negative position or playing value
    // means the transport's.
    bool writeAudio(const float *const *channels, int channelCount, qint64 frames,
                    qint64 position, int playing); // audio thread

    // Encoder side: one coded record becomes one audio packet.
    void receiveAudioPacket(const quint8 *record, qint64 length, qint64 previousGranule,
                            qint64 granuleDelta, int type, bool flag) override;

    // Owner's timer: sends the reports the audio thread raised, logs a
    // transport jump and rebuilds the queue for an oversized block.
    void flushReports();
    // The sample rate changed while enabled (or the format while wanted but
    // not open): the stream waits to be opened again (setEnabled(true)),
    // which the owner does off its own thread.
    bool reopenWanted() const { return m_reopenWanted.load(); }

    // While on, blocks that arrive before the stream has started are dropped
    // without a report.
    void setStarting(bool on) { m_starting.store(on); }

    bool isEnabled() const { return m_enabled.load(); }
    qint64 framesPerBlock() const { return m_framesPerBlock; }
    double sampleRate() const { return m_sampleRate; }
    qint64 bitrate() const { return m_bitrate; }
    qint64 codec() const { return m_codec; }
    qint64 queueCount() const;
    // How full the block queue is: bytes in use over its byte size, 0..1.
    double queueFill() const;
    qint64 refusedRecords() const { return m_refusedRecords.load(); }

    // Tests: another encoder, and shorter pauses around the encoder's start.
    void setEncoderFactory(EncoderFactory factory) { m_encoderFactory = std::move(factory); }
    void setStartPause(int ms) { m_startPauseMs = ms; }

protected:
    void run() override;

private:
    struct Anchor
    {
        qint64 start = 0; // running count of the block's first frame
        qint64 frames = 0;
        quint64 anchor = 0; // block position (high word) and anchor count (low word)
    };

    void openEncoder();
    double systemSampleRate() const;
    quint64 anchorFor(qint64 granule) const;
    void log(const QString &text);

    RzMediaSocket *const m_socket;
    QMutex m_mutex; // writeAudio, queue replacement and encoder deletion
    std::unique_ptr<RzAudioStreamEncoder> m_encoder;
    std::unique_ptr<RzTimeBlockFifo> m_queue;
    std::vector<quint8> m_packet;
    EncoderFactory m_encoderFactory;

    double m_sampleRate = 48000.0;
    qint64 m_framesPerBlock = 0;
    qint64 m_bitrate = 128;
    qint64 m_codec = CodecVorbis;
    quint64 m_headerCount = 0;
    int m_startPauseMs = 50;

    // Audio thread, under m_mutex.
    qint64 m_blockPosition = 0;
    qint64 m_runningCount = 0;
    qint64 m_anchorCount = 0;
    bool m_lastPlaying = false;

    // Encoder thread: the anchors of the latest blocks handed to the encoder.
    std::array<Anchor, 64> m_anchors{};
    size_t m_anchorNext = 0;
    quint64 m_currentAnchor = 0;

    std::atomic<bool> m_enabled{false};
    std::atomic<bool> m_starting{false};
    std::atomic<bool> m_reportNotRunning{false};
    std::atomic<bool> m_reportTooLong{false};
    std::atomic<bool> m_reportQueueFull{false};
    std::atomic<bool> m_jumpSeen{false};
    // The sample rate changed while enabled: the encoder is closed and waits
    // for the owner to open it at the new rate.
    std::atomic<bool> m_reopenWanted{false};
    // Switched on and not off since: sending is wanted, whether or not the
    // encoder opened.
    std::atomic<bool> m_wanted{false};
    // The rate the stream was last opened at: its packets say this rate,
    // whatever the device has moved on to since. Set before each open (the
    // headers the open emits read it); only the open stream's packets read
    // it, so it keeps its value after the stream closes (0 before the first).
    std::atomic<double> m_streamRate{0.0};
    std::atomic<qint64> m_requestedFrames{0};
    std::atomic<qint64> m_refusedRecords{0};
    std::atomic<bool> m_refusedLogged{false};
};
