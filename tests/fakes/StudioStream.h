#pragma once

// A fake studio on one UDP socket with a thread of its own: it answers a
// performer's "hello version 28" (and "restart audio" by starting its audio
// stream afresh: audio info, Vorbis headers, then audio), then sends Vorbis audio of a tone (paced by
// the clock it is given, 512 frames at a time at 48 kHz or the rate set), only "nop" every
// 2 s, or nothing. Its audio and video carry its transport: standing at a
// sample position or playing from one, the position then advancing with the
// audio it sends. It reads what the performer sends: texts, audio and video
// packets, their flags, and stream-counter gaps, which it reports back as the
// performer does (AudioLoss, VideoLoss on its next packet). It replies to
// whoever last sent it a datagram unless a destination is set.

#include "tests/fakes/FakeMedia.h"
#include "tests/fakes/FakePeers.h"
#include "tests/fakes/FakeVp8.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace fake {

class StudioStream
{
public:
    using Clock = std::function<qint64()>;
    enum Mode { Quiet, NopOnly, Audio };
    // The tone it streams: a sine of this frequency and peak amplitude in
    // both channels, and a 1 ms pulse of 0.6 at the start of each second.
    static constexpr double kToneHz = 440.0;
    static constexpr double kToneAmplitude = 0.3;
    static constexpr double kSampleRate = 48000.0;

    struct Seen
    {
        qint64 time = 0; // the clock when it arrived
        quint8 type = 0;
        quint8 flags = 0;
        quint8 counter = 0;
        bool keyFrame = false; // video: a VP8 key frame
        // video: what the studio's decoder made of it, and the counter read
        Vp8Decoder::Result picture = Vp8Decoder::Failed;
        quint32 pictureCounter = 0;
        // status report: its category and detail
        quint32 reportCategory = 0;
        quint32 reportDetail = 0;
    };

    StudioStream(const QString &address, quint16 port, Clock clock, quint32 token = 0x5157);
    ~StudioStream();

    bool isBound() const { return m_socket.isBound(); }
    UdpPeer &socket() { return m_socket; }
    void setDestination(const QString &address, quint16 port);
    void setMode(Mode mode) { m_mode.store(mode); }
    // The rate its audio is coded and paced at (48 kHz unless set); a new
    // rate while it streams starts its audio stream afresh at that rate, as
    // a studio that switches its device does: audio info, headers, audio.
    void setSampleRate(double rate) { m_sampleRate.store(rate); }
    double sampleRate() const { return m_sampleRate.load(); }
    void setAnswerHello(bool on) { m_answerHello.store(on); }
    // Called on the studio's thread with every audio packet the performer
    // sends (set before start()).
    void setAudioTap(std::function<void(const QByteArray &packet)> tap) { m_audioTap = std::move(tap); }
    // Called on the studio's thread with every whole message the performer
    // sends, of any type (set before start()).
    void setPacketTap(std::function<void(const QByteArray &packet)> tap) { m_packetTap = std::move(tap); }
    // Called on the studio's thread with the rate of each audio stream it
    // starts, just before that stream's audio info goes out (set before
    // start()).
    void setStreamTap(std::function<void(double rate)> tap) { m_streamTap = std::move(tap); }
    // Coded VP8 frames (the first a key frame) sent in a loop, one every
    // 56 ms of its clock while it streams audio (set before start()).
    void setVideoFrames(std::vector<QByteArray> frames, quint16 width, quint16 height)
    {
        m_videoFrames = std::move(frames);
        m_videoWidth = width;
        m_videoHeight = height;
    }
    // Instead: the counter pattern coded live (Vp8Encoder), one picture every
    // 56 ms while it streams audio, numbered 0, 1, 2...; a key frame first and
    // after each packet of the performer flagged VideoLoss, as the performer
    // answers the studio (set before start()).
    void setLiveVideo(quint16 width, quint16 height)
    {
        m_liveVideo = true;
        m_videoWidth = width;
        m_videoHeight = height;
    }
    std::atomic<quint32> livePicturesSent{0};
    // The studio's transport from its next audio block on: playing or
    // standing, at `position` samples (48 kHz), or where it is when negative.
    void setTransport(bool playing, qint64 position = -1);
    // Where the studio's transport stands or has played to, in samples, as
    // of the last audio sent; whether it plays.
    qint64 transportPosition() const { return m_transportPosition.load(); }
    bool transportPlaying() const { return m_transportPlaying.load(); }
    std::atomic<int> keyFramesForced{0};
    // The clock when the studio last sent a datagram (0 before the first).
    qint64 lastSendTime() const { return m_lastSend.load(); }
    void start();
    void stop();

    // Sends one message (thread-safe) and remembers it as the studio's.
    void send(const QByteArray &message);
    // Remembers a message the test sent through this socket by other means.
    void remember(const QByteArray &message);
    // Whether a dispatched packet is (the start of) one the studio sent.
    bool sentByStudio(const QByteArray &packet);

    std::vector<QByteArray> texts();
    std::vector<Seen> seen();
    int count(quint8 type);
    std::atomic<int> audioGaps{0};
    std::atomic<int> videoGaps{0};
    std::atomic<int> audioSent{0};
    std::atomic<int> audioRestarts{0}; // "restart audio" answered
    // The clock up to which the studio has sent everything it had to send
    // (its audio coded and out); -1 before its first pass.
    std::atomic<qint64> handledUntil{-1};

private:
    void run();
    void take(const QByteArray &message, qint64 now);
    void sendLocked(const QByteArray &message);

    UdpPeer m_socket;
    Clock m_clock;
    std::function<void(const QByteArray &)> m_audioTap;
    std::function<void(const QByteArray &)> m_packetTap;
    std::function<void(double)> m_streamTap;
    std::vector<QByteArray> m_videoFrames;
    bool m_liveVideo = false;
    std::atomic<bool> m_keyFrameWanted{false};
    quint16 m_videoWidth = 0;
    quint16 m_videoHeight = 0;
    std::atomic<qint64> m_lastSend{0};
    quint32 m_token;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_mode{Quiet};
    std::atomic<bool> m_answerHello{true};
    std::atomic<bool> m_restartAudio{false};
    std::atomic<double> m_sampleRate{kSampleRate};
    // The state sent, and a transport request not yet taken (under m_mutex).
    std::atomic<qint64> m_transportPosition{0};
    std::atomic<bool> m_transportPlaying{false};
    std::mutex m_mutex;
    QString m_destination;
    quint16 m_destinationPort = 0;
    bool m_destinationFixed = false;
    quint16 m_nextId = 1;
    quint8 m_pendingFlags = 0;
    bool m_transportRequested = false;
    bool m_requestPlaying = false;
    qint64 m_requestPosition = -1;
    int m_lastAudioCounter = -1;
    int m_lastVideoCounter = -1;
    std::vector<QByteArray> m_sent;
    std::vector<QByteArray> m_texts;
    std::vector<Seen> m_seen;
    Vp8Decoder m_videoDecoder; // studio thread
};

} // namespace fake
