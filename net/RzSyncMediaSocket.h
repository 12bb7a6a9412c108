#pragma once

#include "foundation/RzEventThread.h"
#include "foundation/RzObject.h"
#include "media/IAudioDecoderPacketReceiver.h"
#include "media/IVideoDecoderPacketReceiver.h"
#include "media/RzFrameProvider.h"
#include "media/RzVorbisDecoder.h"
#include "net/IRzMediaPacketReceiver.h"
#include "net/RzAudioTimeBuffer.h"
#include "net/RzLogLimit.h"

#include <QMutex>
#include <QPointer>
#include <QString>

#include <atomic>
#include <vector>

class IRzMediaPacketSink;
class QImage;
class RzMediaSocket;
class RzTransportLink;
class RzVideoDecoder;
class RzVideoTimeBuffer;

// The performer's one entry to the media channel. It owns the media socket
// and takes the studio's packets from it: Vorbis audio is decoded on the
// socket thread into the audio time buffer, which the audio thread reads at
// the transport position (readAudio); VP8 video is queued in the video time
// buffer and the due pictures are decoded on this object's receive thread.
// Problems become status reports to the studio; missing studio audio is
// answered with a decoder restart and "restart audio". Every other packet
// and connection event goes on to the packet receiver (the audio process).
//
// The audio thread only reads and counts: its reports, the sample-rate
// request and the missing-audio restart are marked with atomics and carried
// out by the receive thread. Tests (and fuzzing) may build the object
// without its receive thread and run the thread's work with
// runReceivePass().
class RzSyncMediaSocket : public RzEventThread,
                          public RzObject,
                          public RzFrameProvider,
                          public IRzMediaPacketReceiver,
                          public IVideoDecoderPacketReceiver,
                          public IAudioDecoderPacketReceiver,
                          public IAudioTimeBufferMessageReceiver
{
    Q_OBJECT

public:
    enum { TooManyChannels = 4097 };
    static constexpr qint64 AudioHeaderSize = 32;
    static constexpr qint64 AudioInfoSize = 32;
    static constexpr qint64 VideoHeaderSize = 24;
    static constexpr int MaxFramesPerWakeUp = 25;
    static constexpr qint64 PictureValidMs = 2000;

    // The program's receive side, with a media socket that has its own
    // message layer. The packet receiver is not owned.
    explicit RzSyncMediaSocket(IRzMediaPacketReceiver *receiver);
    // With a sink (not owned), a media socket without a message layer that
    // sends to it; with none, the program's media socket. The transport link
    // (null: the program's transport) is not owned. Without
    // startReceiveThread, runReceivePass() does the receive thread's work.
    RzSyncMediaSocket(IRzMediaPacketReceiver *receiver, IRzMediaPacketSink *sink,
                      RzTransportLink *transport, bool startReceiveThread);
    ~RzSyncMediaSocket() override;

    // Audio thread: the studio's audio for one block at the transport
    // position given. channelsOut receives channels unchanged.
    qint64 readAudio(float *const *outputs, qint64 channels, double position, qint64 frames,
                     qint64 &channelsOut); // audio thread
    void resetBuffers(bool sync, bool driveTransport, bool withVideo);
    void resetAllBuffers(bool ignored, bool withVideo);
    void resetAllBuffers(bool withVideo) { resetAllBuffers(true, withVideo); }
    void setBufferDelay(double seconds);
    double bufferDelay() const { return m_bufferDelay.load(); }
    qint64 takeAudioErrorCount(bool reset);
    qint64 takeVideoErrorCount(bool reset);
    qint64 takeErrorCount(bool reset);
    RzMediaSocket *mediaSocket() const;
    RzAudioTimeBuffer *audioTimeBuffer() const { return m_audioTimeBuffer.data(); }
    RzVideoTimeBuffer *videoTimeBuffer() const { return m_videoBuffer; }
    void setRemoteDelay(double seconds);
    double remoteDelay() const { return m_remoteDelay.load(); }
    double streamSampleRate() const { return m_streamSampleRate.load(); }
    qint64 audioCodec() const { return m_audioCodec.load(); }
    qint64 missingAudioSamples() const { return m_missingAudio.load(); }
    // Packets dropped as malformed (too short, impossible rate, more than
    // two channels).
    qint64 droppedPacketCount() const { return m_droppedPackets.load(); }

    // The receive thread's work once: what the audio thread marked, then up
    // to 25 due pictures.
    void runReceivePass();

    // RzFrameProvider
    QImage *currentFrame() override;
    // IRzMediaPacketReceiver (socket threads)
    void receivePacket(const quint8 *packet, qint64 length, const RzHostAddress &sender) override;
    void peerConnected() override;
    void peerDisconnected() override;
    void showMessage(const QString &text) override;
    // IVideoDecoderPacketReceiver (receive thread)
    void receiveI420Frame(I420Frame *frame, int64_t width, int64_t height) override;
    void receiveRgbFrame(const uint8_t *rgb, int64_t width, int64_t height) override;
    void videoError(int code) override;
    // IAudioDecoderPacketReceiver (socket thread, inside the intake)
    void receiveAudio(float **channels, qint64 channelCount, qint64 frames, qint64 position) override;
    void audioError(int code) override;
    // IAudioTimeBufferMessageReceiver (audio thread: count and mark only)
    void timeBufferMessage(int code) override; // audio thread
    void sampleRateMismatch(double transportRate, double streamRate) override; // audio thread
    void logMessage(const QString &text) override;

    void log(const QString &text);
    // A line that the studio's packets cause: at most one a second, the next
    // one with the count of those left out.
    void logLimited(RzLogLimit &limit, const QString &text);
    bool isAudioReady() const; // audio thread

public slots:
    void remoteDelayChanged(double seconds);

protected:
    void run() override;
    void prepareForDeletion() override;

private:
    void init(RzMediaSocket *socket, bool startReceiveThread);
    void shutDown();
    // setBufferDelay with the intake mutex held.
    void applyBufferDelay(double seconds);
    void missingAudio(); // audio thread
    void serviceAudioEvents();
    void decodeDueVideo();
    void restartAudio();
    void dropMalformed(bool audio, std::atomic<bool> &logged, const char *what);
    void intakeAudio(const quint8 *packet, qint64 length);
    void intakeAudioInfo(const quint8 *packet, qint64 length);
    void intakeVideo(const quint8 *packet, qint64 length);
    void storeFrame(const uint8_t *rgb, const I420Frame *frame, int64_t width, int64_t height);

    RzVorbisDecoder m_vorbis;
    QMutex m_intakeMutex;
    QMutex m_frameMutex;
    QMutex m_videoDecoderMutex; // decode, open and close of the VP8 decoder
    // Held by the receive thread through each pass, and by the destructor
    // while it takes the media socket away, so the pass never uses a media
    // socket being deleted.
    QMutex m_passMutex;
    std::atomic<double> m_streamSampleRate{48000.0};
    std::atomic<double> m_bufferDelay{0.125};
    std::atomic<double> m_remoteDelay{1.0};
    QPointer<RzMediaSocket> m_mediaSocket;
    RzMediaSocket *m_socket = nullptr; // owned; the same object
    QPointer<RzAudioTimeBuffer> m_audioTimeBuffer;
    RzAudioTimeBuffer *m_audioBuffer = nullptr; // owned; the same object
    QImage *m_picture = nullptr;
    RzVideoTimeBuffer *m_videoBuffer = nullptr;
    RzVideoDecoder *m_videoDecoder = nullptr;
    IRzMediaPacketReceiver *m_packetReceiver = nullptr;
    RzTransportLink *m_transport = nullptr;
    std::vector<quint8> m_rgb; // guarded by m_frameMutex
    qint64 m_rgbWidth = 0;     // guarded by m_frameMutex
    qint64 m_rgbHeight = 0;    // guarded by m_frameMutex
    std::atomic<qint64> m_audioErrors{0};
    std::atomic<qint64> m_videoErrors{0};
    std::atomic<qint64> m_lastReadFrames{0};
    std::atomic<qint64> m_missingAudio{0};
    std::atomic<qint64> m_frameTime{0};
    std::atomic<qint64> m_audioCodec{-1};
    std::atomic<qint64> m_droppedPackets{0};

    // Marked on the audio thread, carried out on the receive thread.
    std::atomic<quint32> m_dueReports{0}; // detail bits of category 2
    std::atomic<qint64> m_dueProblems{0};
    std::atomic<bool> m_dueRestart{false};
    std::atomic<bool> m_dueNoAudioLog{false};
    std::atomic<double> m_dueSampleRate{0.0};

    std::atomic<bool> m_shortAudioLogged{false};
    std::atomic<bool> m_badRateLogged{false};
    std::atomic<bool> m_shortVideoLogged{false};
    std::atomic<bool> m_manyChannelsLogged{false};
    RzLogLimit m_audioInfoLog;
    RzLogLimit m_primeLog;
    bool m_shutDown = false;
};
