#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

class IRzMediaPacketReceiver;
class QImage;
class RzNetConnect;
class RzFrameProvider;
class RzMediaSocket;

// What the performer's audio process uses of the connection: the receive side
// (the studio's audio, its time buffer and its video as a frame provider) and
// the send side it owns (connection state, the performer's audio, packets).
// The operations carry the names and argument orders of the receive side and
// of the media socket, so the program's implementation only forwards them.
class IRzReceiveSide
{
public:
    virtual ~IRzReceiveSide() = default;

    // Receive side.
    // The studio's audio for one block: channelsRead is set to channelCount;
    // answers the frames delivered (an underrun counts as delivered, a
    // sample-rate mismatch delivers 0).
    virtual qint64 readAudio(float **channels, int channelCount, qint64 position, qint64 frames,
                             int *channelsRead) = 0; // audio thread
    virtual void resetAllBuffers(bool ignored, bool withVideo) = 0;
    virtual void setBufferDelay(double seconds) = 0;
    virtual quint64 takeAudioErrorCount(bool reset) = 0;
    // The studio's video; null when there is none.
    virtual RzFrameProvider *frameProvider() = 0;

    // The receive side's audio time buffer.
    virtual bool hasAudioTimeBuffer() = 0;
    virtual void setFollowRecord(bool on) = 0;
    virtual double audioTimeBufferPosition() = 0;
    virtual double audioTimeBufferFillLevel() = 0;

    // Send side.
    virtual bool hasMediaSocket() = 0;
    // The program's media socket, or null (fakes, or none).
    virtual RzMediaSocket *mediaSocket() = 0;
    virtual bool isConnected() = 0; // audio thread
    virtual bool writeAudio(const float *const *channels, int channelCount, qint64 frames, qint64 position,
                            int playing) = 0; // audio thread
    virtual bool sendPacket(quint8 *packet, qint64 capacity = -1, bool resetMark = false) = 0;
    virtual void setAudioFormat(qint64 framesPerBlock, double sampleRate) = 0;

    // The send side's upstream rates (kbit/s), camera pictures and broker
    // client. The defaults forward to mediaSocket(); without one the rates
    // read 128 and nothing else happens. Main thread.
    virtual qint64 audioBitrate();
    virtual qint64 videoBitrate();
    virtual void setAudioBitrate(qint64 kbitPerSecond);
    virtual void setVideoBitrate(qint64 kbitPerSecond);
    virtual void encodeVideoFrame(const QImage *picture, qint64 samplePosition);
    // The broker client, or null.
    virtual RzNetConnect *netConnect();
    // True while a connection's hello exchange is not yet complete.
    virtual bool handshaking();
    // Hands a line to the program's log (window and file); false while
    // logging is off or there is no media socket. Main thread.
    virtual bool logLine(const QString &text);
};

// Makes the receive side of every audio process built afterwards, with the
// process as its packet receiver; a factory answering null leaves the process
// without one.
using RzReceiveSideFactory = std::function<std::unique_ptr<IRzReceiveSide>(IRzMediaPacketReceiver *receiver)>;

// Replaces the factory; an empty one restores the standard factory. Answers
// the factory in use before. Main thread.
RzReceiveSideFactory setReceiveSideFactory(RzReceiveSideFactory factory);
std::unique_ptr<IRzReceiveSide> createReceiveSide(IRzMediaPacketReceiver *receiver);

// A receive side that is never connected and delivers silence (for tests and
// tools that run the process without a network).
class RzSilentReceiveSide : public IRzReceiveSide
{
public:
    qint64 readAudio(float **channels, int channelCount, qint64 position, qint64 frames,
                     int *channelsRead) override; // audio thread
    void resetAllBuffers(bool, bool) override {}
    void setBufferDelay(double) override {}
    quint64 takeAudioErrorCount(bool) override { return 0; }
    RzFrameProvider *frameProvider() override { return nullptr; }
    bool hasAudioTimeBuffer() override { return false; }
    void setFollowRecord(bool) override {}
    double audioTimeBufferPosition() override { return 0.0; }
    double audioTimeBufferFillLevel() override { return 0.0; }
    bool hasMediaSocket() override { return false; }
    RzMediaSocket *mediaSocket() override { return nullptr; }
    bool isConnected() override { return false; } // audio thread
    bool writeAudio(const float *const *, int, qint64, qint64, int) override { return false; } // audio thread
    bool sendPacket(quint8 *, qint64, bool) override { return false; }
    void setAudioFormat(qint64, double) override {}
};
