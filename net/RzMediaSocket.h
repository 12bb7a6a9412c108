#pragma once

#include "audio/TransportTimeInfo.h"
#include "foundation/RzEventThread.h"
#include "media/IVideoEncoderPacketReceiver.h"
#include "net/RzMediaRingbuffer.h"

#include <QMutex>
#include <QString>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class IRzMediaPacketSink;
class QImage;
class RzVideoEncoder;

// The performer's end of the media channel: send side.
//
// Every packet goes through sendPacket(), which stamps the marker and the
// pending error flags and queues a copy: audio packets in the audio queue,
// everything else in the other queue. The send thread (high priority) takes
// one audio packet and then one other packet in turn, stamps the stream
// counters and loss flags and hands each to the packet sink.
class RzMediaSocket : public RzEventThread, public IVideoEncoderPacketReceiver
{
    Q_OBJECT

public:
    // Error codes reported through transmitError.
    enum { TransmitFailed = 4098, PacketTooLong = 2048 };
    static constexpr qint64 VideoHeaderSize = 24;
    // The largest coded frame that still fits a packet's 16-bit length.
    static constexpr qint64 MaxVideoPayload = 65535 - VideoHeaderSize;

    using TimeInfoSource = std::function<TransportTimeInfo()>;

    // The sink is not owned and must outlive this object. Starts the send
    // thread.
    explicit RzMediaSocket(IRzMediaPacketSink *sink);
    ~RzMediaSocket() override;

    // Stamps and queues a copy of a packet built by any writer; the caller
    // keeps its buffer, which afterwards differs only in its marker (0xA9).
    // capacity, when not negative, is the number of bytes the buffer holds;
    // a packet whose length field passes it is refused. With resetMark the
    // send thread turns the message layer's reset on for this packet alone.
    // Returns false, queueing nothing, for a null packet, a length under 6,
    // and audio, video and type 3 packets while not connected.
    virtual bool sendPacket(quint8 *packet, qint64 capacity = -1, bool resetMark = false);

    // Main thread. Encodes one RGB888 picture while connected; a picture of
    // another size re-opens the encoder at that size first.
    virtual void encodeVideoFrame(const QImage *picture, qint64 samplePosition);
    // Each coded frame of the video encoder (called from inside
    // encodeVideoFrame); becomes one video packet.
    void receiveVideoPacket(const quint8 *data, qint64 size, qint64 position, int kind) override;

    // Error events of the message layer and of this object; the code is not
    // examined.
    virtual void receiveError(int code);
    virtual void transmitError(int code);

    // Sends a status report unless this (category, detail) pair was already
    // reported in the current period.
    void reportStatus(quint64 category, quint64 detail, qint32 code, double value);
    // Marks a (category, detail) pair as reported in the current period;
    // false when it already was. Starts the period with the first pair.
    bool claimReport(quint64 category, quint64 detail);
    // Ends the report period when it began more than 1000 ms ago.
    void expireReportPeriod();

    qint64 takeAudioRestartCount(bool reset);
    qint64 takeVideoRestartCount(bool reset);
    // Bytes per millisecond over the current window.
    quint64 sendRate();
    quint64 receiveRate();
    // Bytes sent whole in the current send-rate window.
    qint64 sentBytesInWindow();
    // The receive path counts each accepted packet's length here.
    void countReceivedBytes(qint64 length);

    // A received stream counter was not the expected one: the next packet
    // the send thread takes carries AudioLoss or VideoLoss.
    void markAudioLoss() { m_audioLossSeen.store(true); }
    void markVideoLoss() { m_videoLossSeen.store(true); }
    // Problems of the receive side: the next queued packet carries
    // ReceiveProblem.
    void markReceiveProblem() { m_pendingReceiveProblem.fetch_add(1); }

    void setVideoBitrate(qint64 kbitPerSecond);
    // Takes ownership of the video encoder (null: none).
    void setVideoEncoder(RzVideoEncoder *encoder);
    RzVideoEncoder *videoEncoder() const { return m_videoEncoder.get(); }
    // The transport's time for video packet headers; without one the
    // position and flags are 0.
    void setTimeInfoSource(TimeInfoSource source);

    bool isConnected() const { return m_connected.load(); }
    // Stands in for the connection handshake in tests.
    void setConnectedForTest(bool connected) { m_connected.store(connected); }

    qint64 videoWidth() const { return m_videoWidth; }
    qint64 videoHeight() const { return m_videoHeight; }
    qint64 videoBitrate() const { return m_videoBitrate; }
    qint64 audioBitrate() const { return m_audioBitrate; }
    qint64 lastSendTime() const { return m_lastSendTime.load(); }
    RzMediaRingbuffer &audioQueue() { return m_audioQueue; }
    RzMediaRingbuffer &otherQueue() { return m_otherQueue; }

    // The text of a text packet of `count` bytes; empty unless the type is
    // 11, the length lies in 7..16,390 and within count, and the last byte
    // is NUL.
    static QString messageText(const quint8 *packet, qint64 count);

protected:
    void run() override;

private:
    bool sendNext(RzMediaRingbuffer &queue);
    TransportTimeInfo currentTimeInfo();

    QMutex m_mutex; // held around every push to m_otherQueue
    RzMediaRingbuffer m_audioQueue;
    RzMediaRingbuffer m_otherQueue;
    double m_sendRateValue = 0.0;    // guarded by m_rateMutex
    double m_receiveRateValue = 0.0; // guarded by m_rateMutex
    IRzMediaPacketSink *const m_sink;
    std::unique_ptr<RzVideoEncoder> m_videoEncoder;
    QMutex m_encoderMutex; // serialises the video encoder's use
    QMutex m_rateMutex;
    qint64 m_sendWindowStart = 0;    // guarded by m_rateMutex
    qint64 m_sentBytes = 0;          // guarded by m_rateMutex
    qint64 m_receiveWindowStart = 0; // guarded by m_rateMutex
    qint64 m_receivedBytes = 0;      // guarded by m_rateMutex
    qint64 m_videoWidth = 640;
    qint64 m_videoHeight = 480;
    std::atomic<qint64> m_audioRestartCount{0};
    std::atomic<qint64> m_videoRestartCount{0};
    std::atomic<qint64> m_pendingReceiveError{0};
    std::atomic<qint64> m_pendingTransmitError{0};
    std::atomic<qint64> m_pendingReceiveProblem{0};
    qint64 m_videoFrameRate = 18;

    // Pairs reported in the current period; a full table suppresses.
    QMutex m_reportMutex;
    std::array<std::pair<quint64, quint64>, 32> m_reportedPairs{};
    int m_reportedPairCount = 0; // guarded by m_reportMutex
    qint64 m_reportPeriodStart = 0; // guarded by m_reportMutex

    std::atomic<qint64> m_lastSendTime{0};
    qint64 m_audioBitrate = 128;
    qint64 m_videoBitrate = 128;
    qint64 m_videoPosition = -1;
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_audioLossSeen{false};
    std::atomic<bool> m_videoLossSeen{false};
    quint8 m_audioCounter = 0; // send thread only
    quint8 m_videoCounter = 0; // send thread only

    TimeInfoSource m_timeInfoSource; // main thread
    bool m_lastPlaying = false;      // main thread: play state last put in a video packet
    std::vector<quint8> m_videoPacket; // main thread: reused video packet buffer
    std::atomic<bool> m_oversizeLogged{false};
};
