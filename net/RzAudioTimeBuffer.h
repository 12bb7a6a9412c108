#pragma once

#include "audio/TransportTimeInfo.h"
#include "foundation/RzSeqLock.h"

#include <QObject>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <memory>

class RzTimeBlockFifo;
class RzTransportLink;

// Codes the audio time buffer reports. 0 is handled by the receive side but
// never sent.
enum TimeBufferMessage {
    TimeBufferNone = 0,
    TimeBufferUnderrun = 1,
    TimeBufferOverflow = 2,
    TimeBufferRateMismatch = 3,
};

// Where the audio time buffer reports; called on the audio thread, so an
// implementation must not allocate, lock or wait there.
class IAudioTimeBufferMessageReceiver
{
public:
    virtual ~IAudioTimeBufferMessageReceiver() = default;
    virtual void timeBufferMessage(int code) { Q_UNUSED(code); }             // audio thread
    virtual void sampleRateMismatch(double transportRate, double streamRate) // audio thread
    {
        Q_UNUSED(transportRate); Q_UNUSED(streamRate);
    }
    virtual void logMessage(const QString &text) { Q_UNUSED(text); }
};

// The studio's decoded audio between the socket thread that decodes it and
// the audio thread that plays it.
//
// Free-running, blocks play in order behind a prefill, and the queue is
// emptied when it holds more than an adaptive maximum (0.5 s to 0.7 s).
// Synchronised, each sample is placed at the studio's transport position
// that the audio packets announce: the performer's transport is started a
// pre-roll before the studio's position, asked to locate when the two drift
// apart and to stop when the studio stops, takes over the studio's cycle and
// mirrors its recording state. The transport is only ever asked (requests
// carried out by its own timer), never changed from the audio thread.
//
// Threads: write() and setStreamInfo() run on the socket thread; read() on
// the audio thread. The stream anchor (positions, rate, flags) reaches the
// audio thread as one record through a seqlock, so read() never sees half of
// an update. setStreamInfo(), reset(), setMode() and setLatency() must not
// run at the same time as each other (the receive side calls them under its
// intake mutex).
class RzAudioTimeBuffer : public QObject
{
public:
    // Studio stream flags (the audio packets' transport flags).
    enum StreamFlag : quint64 {
        StudioPlaying = 0x02,
        StudioCycle = 0x04,
        StudioRecording = 0x08,
        StudioSilence = 0x40,
    };
    static constexpr qint64 DescriptorCount = 4096;
    static constexpr qint64 ByteSize = 3840000;

    RzAudioTimeBuffer(double sampleRate, IAudioTimeBufferMessageReceiver *receiver,
                      RzTransportLink *transport = nullptr);
    ~RzAudioTimeBuffer() override;

    void setMode(bool sync, bool driveTransport);
    bool isSync() const { return m_sync.load(); }
    bool driveTransport() const { return m_drive.load(); }
    void setFollowRecord(bool on) { m_followRecord.store(on); }
    bool followStudioRecord() const { return m_followRecord.load(); }
    // The prefill threshold: seconds of audio at the stream's rate; empties
    // the queue.
    void setLatency(double seconds);
    void setPreroll(double seconds) { m_preroll.store(seconds); }
    double preroll() const { return m_preroll.load(); }

    // The stream's rate, ahead of the next packet's anchor (the prefill is
    // counted at it from the next setLatency on).
    void setStreamSampleRate(double rate);
    // From a checked audio packet header (at least 32 bytes).
    void setStreamInfo(const quint8 *header);

    // Socket thread. One block of decoded audio.
    virtual bool write(float *const *channels, qint64 channelCount, qint64 frames, qint64 position);
    // Audio thread. The output block for the transport time given (null:
    // silence); channels is lowered to 2 when higher. Returns the samples
    // delivered.
    virtual qint64 read(const TransportTimeInfo *info, float *const *outputs, qint64 &channels,
                        qint64 frames); // audio thread

    // Empties the queue, ends the synchronised placement and the cycle, and
    // clears the stream flags until the next packet.
    void reset();
    double position();
    double fillLevel() const;
    qint64 toleranceSamples() const;

    double sampleRate() const { return m_writerSampleRate; }
    double maximumFill() const { return m_maximumFill.load(); }
    qint64 lastAdaptationTime() const { return m_lastAdaptation.load(); }
    bool isSynced() const { return m_synced.load(); }
    double cycleLength() const { return m_cycleLength.load(); }
    qint64 messageCount(int code) const;
    RzTimeBlockFifo *queue() const { return m_queue.get(); }

private:
    struct Anchor
    {
        qint64 blockPosition = 0;
        qint64 runningPosition = 0;
        double sampleRate = 0.0;
        quint64 flags = 0;
    };

    void report(int code); // audio thread
    void resetFromRead(); // audio thread
    void silence(float *const *outputs, qint64 channels, qint64 offset, qint64 count); // audio thread
    void publishAnchor();

    std::unique_ptr<RzTimeBlockFifo> m_queue;
    IAudioTimeBufferMessageReceiver *m_receiver;
    RzTransportLink *m_transport;

    // Writer side (socket thread, or the owner under its intake mutex).
    Anchor m_anchor;
    double m_writerSampleRate = 48000.0;
    bool m_silencePending = false;
    quint64 m_silenceUntil = 0;
    RzSeqLock<Anchor> m_anchorLock;

    // The anchor's flags count as 0 while the seqlock's sequence is this
    // (set by a reset on the audio thread until the next packet).
    std::atomic<quint64> m_flagsClearedAt{~quint64(0)};

    std::atomic<double> m_maximumFill{0.5};
    std::atomic<double> m_preroll{0.125};
    std::atomic<double> m_cycleLength{0.0};
    std::atomic<double> m_loopOffset{0.0};
    std::atomic<qint64> m_cycleStart{0};
    std::atomic<qint64> m_cycleEnd{0};
    std::atomic<qint64> m_lastAdaptation{0};
    std::atomic<bool> m_sync{false};
    std::atomic<bool> m_synced{false};
    std::atomic<bool> m_drive{false};
    std::atomic<bool> m_followRecord{false};
    int m_recordRequested = -1; // audio thread: last Record asked for
    std::atomic<qint64> m_messageCounts[4] = {};
};
