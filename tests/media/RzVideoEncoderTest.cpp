/*
 * Checks the part of the video encoder that does not depend on a codec: opening and closing,
 * turning a QImage into an I420 frame of the encoder's size, and the key frame request. A fake
 * subclass replaces init, close and encodeFrame, so open and encodeImage of the base class run for
 * real and the fake records what reaches it. Tests then look at the recorded frames, bytes and
 * call counts.
 */
#include "media/I420Frame.h"
#include "media/IVideoEncoderPacketReceiver.h"
#include "media/RzVideoEncoder.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

class FakeEncoder : public RzVideoEncoder
{
public:
    bool initResult = true;
    int inits = 0;
    int closes = 0;
    std::vector<I420Frame> frames;
    // Sample values are checked on this copy, taken during the call, so they do not depend on the
    // frame's memory afterwards.
    std::vector<quint8> lastFrameBytes;

    void encodeFrame(I420Frame *frame, IVideoEncoderPacketReceiver *receiver) override
    {
        frames.push_back(*frame);
        // Counts on V following U directly with the same stride. A 5 x 3 frame with strides 5 and
        // 3 has 15 + 2 * 3 * 2 = 27 bytes.
        const qint64 bytes = frame->yStride * frame->yHeight + 2 * frame->uStride * ((frame->yHeight + 1) / 2);
        lastFrameBytes.assign(frame->yData, frame->yData + bytes);
        // The receiver may be null, as in the odd size test.
        if (receiver) {
            const quint8 payload[3] = {1, 2, 3};
            receiver->receiveVideoPacket(payload, 3, 0, 1);
        }
    }
    void close() override { ++closes; m_open = false; }
    bool init() override { ++inits; return initResult; }
};

struct CountingReceiver : IVideoEncoderPacketReceiver
{
    int packets = 0;
    void receiveVideoPacket(const quint8 *, qint64, qint64, int) override { ++packets; }
};

QImage solid(int w, int h, QRgb colour)
{
    QImage image(w, h, QImage::Format_RGB888);
    image.fill(colour);
    return image;
}

} // namespace

TEST(RzVideoEncoder, DefaultsBeforeOpen)
{
    FakeEncoder encoder;
    EXPECT_FALSE(encoder.isOpen());
    EXPECT_EQ(encoder.fps(), 12);
    EXPECT_EQ(encoder.bitrate(), 128000);
    EXPECT_EQ(encoder.minBitrate(), 32000);
    EXPECT_EQ(encoder.maxBitrate(), 2000000);
}

TEST(RzVideoEncoder, OpenClosesStoresAndReportsInit)
{
    FakeEncoder encoder;
    CountingReceiver receiver;
    EXPECT_TRUE(encoder.open(&receiver, 640, 480, 18, 128000, true));
    // Already 1 after the first open: open closes first even when nothing was open.
    EXPECT_EQ(encoder.closes, 1);
    EXPECT_TRUE(encoder.isOpen());
    EXPECT_EQ(encoder.width(), 640);
    EXPECT_EQ(encoder.height(), 480);
    EXPECT_EQ(encoder.fps(), 18);
    // A failed init must leave the encoder closed, not still open from the earlier success.
    encoder.initResult = false;
    EXPECT_FALSE(encoder.open(&receiver, 320, 240, 18, 64000, true));
    EXPECT_FALSE(encoder.isOpen());
    // Has the size of the failed open, so being closed is the reason it is dropped.
    const QImage picture = solid(320, 240, qRgb(10, 20, 30));
    encoder.encodeImage(&picture, &receiver);
    EXPECT_TRUE(encoder.frames.empty());
}

TEST(RzVideoEncoder, PictureOfAnotherSizeIsStretchedToTheEncoderSize)
{
    FakeEncoder encoder;
    CountingReceiver receiver;
    ASSERT_TRUE(encoder.open(&receiver, 640, 480, 18, 128000, true));
    const QImage picture = solid(320, 240, qRgb(255, 255, 255));
    encoder.encodeImage(&picture, &receiver);
    ASSERT_EQ(encoder.frames.size(), 1u);
    const I420Frame &f = encoder.frames[0];
    EXPECT_EQ(f.yWidth, 640);
    EXPECT_EQ(f.yHeight, 480);
    EXPECT_EQ(f.yStride, 640);
    EXPECT_EQ(f.uWidth, 320);
    EXPECT_EQ(f.uStride, 320);
    // The planes must follow each other without gaps.
    EXPECT_EQ(f.uData, f.yData + 640 * 480);
    EXPECT_EQ(f.vData, f.uData + 320 * 240);
    EXPECT_TRUE(f.ownsMemory);
    // Full range: white is luma 255 and neutral chroma.
    EXPECT_EQ(encoder.lastFrameBytes[0], 255);
    EXPECT_EQ(encoder.lastFrameBytes[640 * 480], 128);
    EXPECT_EQ(receiver.packets, 1);
}

TEST(RzVideoEncoder, WrongFormatNullOrClosedGiveNoFrame)
{
    FakeEncoder encoder;
    CountingReceiver receiver;
    // The same picture is refused while closed and accepted at the end, so the picture itself is
    // not the cause.
    QImage rgb = solid(64, 48, qRgb(0, 0, 0));
    encoder.encodeImage(&rgb, &receiver); // closed
    ASSERT_TRUE(encoder.open(&receiver, 64, 48, 18, 128000, true));
    encoder.encodeImage(nullptr, &receiver);
    // Of the right size, so only its format can rule it out.
    QImage argb(64, 48, QImage::Format_ARGB32);
    argb.fill(0);
    encoder.encodeImage(&argb, &receiver);
    EXPECT_TRUE(encoder.frames.empty());
    encoder.encodeImage(&rgb, &receiver);
    EXPECT_EQ(encoder.frames.size(), 1u);
}

TEST(RzVideoEncoder, OddSizeFrameKeepsItsLastChromaColumn)
{
    FakeEncoder encoder;
    ASSERT_TRUE(encoder.open(nullptr, 5, 3, 18, 128000, true));
    const QImage picture = solid(5, 3, qRgb(0, 0, 255));
    encoder.encodeImage(&picture, nullptr);
    ASSERT_EQ(encoder.frames.size(), 1u);
    const I420Frame &f = encoder.frames[0];
    // The width rounds down (5 / 2 = 2) while the stride rounds up to 3. The third chroma column
    // therefore lies beyond uWidth but must still be filled.
    EXPECT_EQ(f.uWidth, 2);
    EXPECT_EQ(f.uStride, 3);
    // Blue: U well above neutral in every chroma sample, the last column too.
    for (int i = 0; i < 3 * 2; ++i)
        EXPECT_GT(encoder.lastFrameBytes[15 + i], 200) << i;
}

TEST(RzVideoEncoder, KeyFrameRequestIsTakenOnce)
{
    FakeEncoder encoder;
    EXPECT_FALSE(encoder.takeKeyFrameRequest());
    encoder.requestKeyFrame();
    // Two requests before a take merge into one, so this is a flag and not a counter.
    encoder.requestKeyFrame();
    EXPECT_TRUE(encoder.takeKeyFrameRequest());
    EXPECT_FALSE(encoder.takeKeyFrameRequest());
}
