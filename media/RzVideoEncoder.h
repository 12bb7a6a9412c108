#pragma once

#include <QtGlobal>

#include <atomic>

class QImage;
struct I420Frame;
class IVideoEncoderPacketReceiver;

// Base of the video encoders. It keeps the frame size, rate and bitrate given
// to open(), turns an RGB888 picture into a planar 4:2:0 frame of that size
// and hands it to encodeFrame() of the concrete codec.
//
// One thread at a time calls open, close, encodeImage and encodeFrame (the
// owner serialises them); only requestKeyFrame may come from any thread.
class RzVideoEncoder
{
public:
    RzVideoEncoder();
    virtual ~RzVideoEncoder();

    RzVideoEncoder(const RzVideoEncoder &) = delete;
    RzVideoEncoder &operator=(const RzVideoEncoder &) = delete;

    // Encodes one contiguous frame of the encoder size; each coded packet goes
    // to receiver (dropped when receiver is null).
    virtual void encodeFrame(I420Frame *frame, IVideoEncoderPacketReceiver *receiver) = 0;
    // Scales an RGB888 picture to the encoder size (ignoring its aspect
    // ratio), converts it and calls encodeFrame. Nothing happens unless the
    // encoder is open and the picture is an RGB888 image.
    virtual void encodeImage(const QImage *picture, IVideoEncoderPacketReceiver *receiver);
    virtual void close() {}
    virtual qint64 minBitrate() const { return 32000; }
    virtual qint64 maxBitrate() const { return 2000000; }
    virtual bool isOpen() const { return m_open; }
    virtual qint64 width() const { return m_width; }
    virtual qint64 height() const { return m_height; }
    virtual qint64 fps() const { return m_fps; }
    virtual qint64 bitrate() const { return m_bitrate; } // bit/s
    virtual void unused() {}
    // Any thread.
    virtual void requestKeyFrame();
    // Returns the pending key-frame request and clears it.
    virtual bool takeKeyFrameRequest();
    // Sets up the codec for the stored size, rate and bitrate.
    virtual bool init() = 0;

    // Closes, forgets the conversion frame, stores the arguments and returns
    // the result of init() (which is also what isOpen() says afterwards).
    bool open(IVideoEncoderPacketReceiver *receiver, qint64 width, qint64 height, qint64 fps,
              qint64 bitrate, bool flag);

protected:
    I420Frame *m_conversionFrame = nullptr; // owned, contiguous, encoder size
    IVideoEncoderPacketReceiver *m_receiver = nullptr;
    qint64 m_width = 0;
    qint64 m_height = 0;
    qint64 m_fps = 12;
    qint64 m_bitrate = 128000;
    bool m_open = false;
    bool m_flag = false;
    std::atomic<bool> m_keyFrameRequest{false};

private:
    void deleteConversionFrame();
};
