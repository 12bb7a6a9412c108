#pragma once

#include "audio/TransportTimeInfo.h"
#include "foundation/RzEventThread.h"
#include "media/IVideoEncoderPacketReceiver.h"
#include "net/IRzBrokerOwner.h"
#include "net/IUdpDataReader.h"
#include "net/RzHostAddress.h"
#include "net/RzLogLimit.h"
#include "net/RzMediaRingbuffer.h"
#include "net/RzUdpServer.h"

#include <QMutex>
#include <QPointer>
#include <QString>
#include <QWaitCondition>
#include <QWidget>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class IRzMediaPacketReceiver;
class IRzMediaPacketSink;
class QImage;
class RzAudioTransmit;
class RzLogger;
class RzMediaRestarter;
class RzNetConnect;
class RzTransportLink;
class RzUdpConnect;
class RzUdpServer;
class RzVideoEncoder;

// The performer's end of the media channel: send side.
//
// Every packet goes through sendPacket(), which stamps the marker and the
// pending error flags and queues a copy: audio packets in the audio queue,
// everything else in the other queue. The send thread (high priority) takes
// one audio packet and then one other packet in turn, stamps the stream
// counters and loss flags and hands each to the packet sink.
//
// Connection side: a hello handshake over the paths the broker client opens,
// text commands in text packets, intake and dispatch of received packets to
// the packet receiver, and a 200 ms timer that keeps the connection alive and
// ends it when the peer falls silent.
class RzMediaSocket : public RzEventThread,
                      public IVideoEncoderPacketReceiver,
                      public IUdpDataReader,
                      public IRzBrokerOwner
{
    Q_OBJECT

public:
    static constexpr int ProtocolVersion = 28;
    static constexpr qint64 KeepAliveMs = 2500;
    static constexpr qint64 ReceiveTimeoutMs = 10000;
    static constexpr qint64 HandshakeTimeoutMs = 4000;
    static constexpr qint64 VersionWarningMs = 5000;
    static constexpr int TimerIntervalMs = 200;
    static constexpr qint64 MaxReceivedLength = 131078;
    enum { MalformedPacket = 4096 };

    using VideoEncoderFactory = RzVideoEncoder *(*)();
    // Makes the video encoder of every media socket built afterwards.
    static VideoEncoderFactory setVideoEncoderFactory(VideoEncoderFactory factory);

    // The program's media socket: its own UDP message layer, audio sender and
    // video encoder, the 200 ms timer and the send thread. The receiver is
    // not owned.
    explicit RzMediaSocket(IRzMediaPacketReceiver *receiver);
    // Without a message layer: every packet goes to the sink (not owned).
    RzMediaSocket(IRzMediaPacketReceiver *receiver, IRzMediaPacketSink *sink);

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

    // Connection. receiveMessage runs on the socket thread that delivered
    // the message, one message at a time.
    void receiveMessage(const char *data, int length, const RzHostAddress &sender) override;
    // Queues a text packet (1 to 16,382 Latin-1 characters); with reset the
    // message layer's reset flag is on while this packet alone is sent.
    bool sendMessage(const QString &text, bool reset);
    void sendHello() override;
    bool waitForConnection(int timeoutMs) override;
    void disconnectRequest(bool notifyPeer) override;
    void doDisconnect();
    void restartMedia();
    // Waits (at most timeoutMs) until no restart or media start a peer asked
    // for is pending or running; false on time-out.
    bool waitForRestarts(int timeoutMs);
    // The restarts run so far and the requests merged into pending ones.
    RzMediaRestarter *restarter() const { return m_restarter.get(); }
    void setRemoteDelay(double seconds);
    // Main thread: queues "disconnect", waits up to 200 ms (of
    // RzReplaceableClock) until the send thread has sent it, then ends the
    // connection.
    void endWithNotice();
    // Waits (at most timeoutMs) until the send thread has handed over every
    // packet queued so far in the other queue; false on time-out.
    bool waitForOtherQueueSent(int timeoutMs);
    // One pass of the 200 ms timer (called by the timer; tests call it).
    void timerTick();

    bool handshaking() override { return m_handshaking.load(); }
    double remoteDelay() const { return m_remoteDelay.load(); }
    RzHostAddress peerAddress() const { return RzHostAddress(m_peerAddress); }

    // Audio thread: hands one block to the audio sender while connected.
    bool writeAudio(const float *const *channels, int channelCount, qint64 frames,
                    qint64 position, int playing); // audio thread
    void setAudioFormat(qint64 framesPerBlock, double sampleRate);
    void setAudioBitrate(qint64 kbitPerSecond);
    RzAudioTransmit *audioTransmit() const { return m_audioTransmit.get(); }

    // No more calls reach the packet receiver once this returns: a call in
    // progress on a socket thread is waited for.
    void removePacketReceiver();

    void setLogging(bool on);
    // Null while logging is off. A window once made stays alive (hidden
    // while off) until this object is destroyed.
    RzLogger *logWindow() override { return m_logger.load(); }
    // Writes "RzMediaSocket: text" to the log window, when there is one.
    void log(const QString &text);
    RzUdpServer *udpServer() override { return m_udpServer.data(); }
    // The broker client, or null for a media socket without a message layer.
    RzNetConnect *netConnect();
    // Unit tests only (the end-to-end suite uses none of the test seams):
    // the broker client that netConnect() answers from now on (not owned;
    // null goes back to the socket's own).
    void setNetConnectForTest(RzNetConnect *client) { m_testNetConnect = client; }
    // The widget that parents this object's message boxes.
    QPointer<QWidget> view;

signals:
    void connectionEstablished();
    void connectionTerminated();
    void remoteDelayChanged(double seconds);

public:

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
    void receiveError(int code) override;
    void transmitError(int code) override;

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
    // The transport whose position and flags video packets carry (not
    // owned; it must outlive this object). The receive side that builds the
    // program's socket gives it the link it reads the transport through.
    // Without a transport and a time source, position and flags are 0.
    void setTransport(RzTransportLink *transport) { m_transport.store(transport); }
    // Unit tests only: a time record standing in for the transport's. The
    // end-to-end suite uses none of the test seams (this one,
    // setConnectedForTest, setNetConnectForTest): it runs the shipped wiring.
    void setTimeInfoSource(TimeInfoSource source);

    bool isConnected() override { return m_connected.load(); }
    // Stands in for the connection handshake in unit tests only; the
    // end-to-end suite uses none of the test seams.
    void setConnectedForTest(bool connected) { m_connected.store(connected); }

    qint64 videoWidth() const { return m_videoWidth; }
    qint64 videoHeight() const { return m_videoHeight; }
    qint64 videoBitrate() const { return m_videoBitrate; }
    qint64 audioBitrate() const { return m_audioBitrate.load(); }
    qint64 lastSendTime() const { return m_lastSendTime.load(); }
    RzMediaRingbuffer &audioQueue() { return m_audioQueue; }
    RzMediaRingbuffer &otherQueue() { return m_otherQueue; }
    // Whether the send thread holds a packet it took from a queue and has
    // not yet handed to the sink: with both queues empty and this false,
    // nothing queued is still on its way out of this socket.
    bool holdsPacket() const { return m_holdingPacket.load(); }

    // The text of a text packet of `count` bytes; empty unless the type is
    // 11, the length lies in 7..16,390 and within count, and the last byte
    // is NUL.
    static QString messageText(const quint8 *packet, qint64 count);

protected:
    void run() override;
    void timerEvent(QTimerEvent *event) override;

private:
    // A peer-driven log line of one kind: at most one a second, counting
    // those left out.
    using RateLimit = RzLogLimit;
    void logLimited(RateLimit &limit, const QString &text);
    void handleMessage(const quint8 *packet, qint64 length);
    void handleHello(const QString &text);
    void completeHandshake(quint64 generation, bool initiated);
    void startMediaForHandshake(); // restart thread
    void runRestarts(int kinds);   // restart thread
    void dispatchToReceiver(const quint8 *packet, qint64 length);
    void clearQueues();
    // As waitForOtherQueueSent, the time-out read from RzReplaceableClock.
    bool waitForOtherQueueSentOnClock(int timeoutMs);
    bool sendNext(RzMediaRingbuffer &queue);
    TransportTimeInfo currentTimeInfo();

    QMutex m_mutex; // held around every push to m_otherQueue
    RzMediaRingbuffer m_audioQueue;
    RzMediaRingbuffer m_otherQueue;
    double m_sendRateValue = 0.0;    // guarded by m_rateMutex
    double m_receiveRateValue = 0.0; // guarded by m_rateMutex
    IRzMediaPacketSink *m_sink = nullptr;
    std::unique_ptr<IRzMediaPacketSink> m_ownSink;
    std::unique_ptr<RzUdpConnect> m_brokerClient;
    RzNetConnect *m_testNetConnect = nullptr;
    QPointer<RzUdpServer> m_udpServer;
    std::unique_ptr<RzAudioTransmit> m_audioTransmit;
    std::atomic<RzLogger *> m_logger{nullptr};
    std::unique_ptr<RzLogger> m_ownedLogger;
    int m_timerId = 0;

    QMutex m_receiverMutex; // innermost around each call of the receiver
    IRzMediaPacketReceiver *m_packetReceiver = nullptr;
    QMutex m_connectionMutex; // media start and doDisconnect, one at a time
    std::atomic<quint64> m_connectionGeneration{0};
    std::atomic<bool> m_handshaking{false};
    // This end sent a hello since the last disconnect (a "hello ok" may
    // answer it); this end answered a peer's hello and waits for "hello ok ok".
    std::atomic<bool> m_helloSent{false};
    std::atomic<bool> m_answering{false};
    std::atomic<bool> m_disconnectRequested{false};
    std::atomic<bool> m_sendDisconnect{false};
    std::atomic<bool> m_intakeStopped{false};
    std::atomic<qint64> m_helloTime{0};
    std::atomic<qint64> m_lastReceiveTime{0};
    std::atomic<qint64> m_lastVersionWarning{0};
    std::atomic<qint64> m_lastNotConnectedLog{0};
    std::atomic<double> m_remoteDelay{0.0};
    RzHostAddress m_peerAddress{0};
    quint8 m_expectedAudioCounter = 0; // socket thread
    quint8 m_expectedVideoCounter = 0; // socket thread
    RateLimit m_textLog;
    RateLimit m_helloLog;
    RateLimit m_versionLog;
    RateLimit m_malformedLog;
    RateLimit m_audioCountLog;
    RateLimit m_videoCountLog;
    RateLimit m_restartLog;
    // Restarts and the handshake's media start, off the threads that ask.
    std::unique_ptr<RzMediaRestarter> m_restarter;
    std::atomic<quint64> m_audioRestartGeneration{0};
    std::atomic<quint64> m_videoRestartGeneration{0};
    std::atomic<quint64> m_startGeneration{0};
    std::atomic<bool> m_startInitiated{false};
    // The studio's latest tempo and time signature (numerator * 256 +
    // denominator) while one change waits for the main thread.
    std::atomic<double> m_pendingTempo{0.0};
    std::atomic<bool> m_tempoQueued{false};
    std::atomic<int> m_pendingSignature{0};
    std::atomic<bool> m_signatureQueued{false};
    bool m_timeoutBoxOpen = false; // main thread

    // Other-queue packets queued and handed to the sink, for endWithNotice.
    QMutex m_sentMutex;
    QWaitCondition m_sentChanged;
    qint64 m_otherQueued = 0; // guarded by m_sentMutex
    qint64 m_otherDone = 0;   // guarded by m_sentMutex
    // Set before the send thread takes a packet, cleared once it has gone.
    std::atomic<bool> m_holdingPacket{false};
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
    std::atomic<qint64> m_audioBitrate{128};
    qint64 m_videoBitrate = 128;
    qint64 m_videoPosition = -1;
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_audioLossSeen{false};
    std::atomic<bool> m_videoLossSeen{false};
    quint8 m_audioCounter = 0; // send thread only
    quint8 m_videoCounter = 0; // send thread only

    TimeInfoSource m_timeInfoSource; // main thread
    std::atomic<RzTransportLink *> m_transport{nullptr};
    bool m_lastPlaying = false;      // main thread: play state last put in a video packet
    std::vector<quint8> m_videoPacket; // main thread: reused video packet buffer
    std::atomic<bool> m_oversizeLogged{false};
};
