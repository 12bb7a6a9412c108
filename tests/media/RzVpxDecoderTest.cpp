/*
 * Feeds VP8 packets made directly with libvpx to RzVpxDecoder and judges what comes out. The
 * pictures inside carry their frame number, so PatternReceiver can read it back, render the same
 * picture again and measure how close the decoded luma is. The receiver gathers counts, numbers,
 * PSNR values and error codes across calls, and the tests compare these with what they sent. A
 * decoder has to be opened before it takes packets, and a stream has to begin with its key frame.
 */
#include "VpxTestPackets.h"

#include "media/IVideoDecoderPacketReceiver.h"
#include "media/RzVpxDecoder.h"

#include <gtest/gtest.h>

namespace {

// Checks every decoded picture against the pattern it came from.
class PatternReceiver : public IVideoDecoderPacketReceiver
{
public:
    void receiveI420Frame(I420Frame *frame, int64_t width, int64_t height) override
    {
        ++pictures;
        lastWidth = width;
        lastHeight = height;
        EXPECT_FALSE(frame->ownsMemory);
        // Chroma planes are half the picture size rounded up: 321x241 needs 161x121. Plain halving
        // would lose the last column and row.
        EXPECT_EQ(frame->uWidth, (width + 1) / 2);
        EXPECT_EQ(frame->uHeight, (height + 1) / 2);
        std::vector<uint8_t> rgb(size_t(width) * height * 3);
        // A failing ASSERT leaves just this callback, not the test: the picture is already counted
        // by then, but its counter and PSNR stay missing.
        ASSERT_TRUE(convertI420ToRgb24(rgb.data(), frame->yData, frame->uData, frame->vData, width, height,
                                       0, frame->yStride, frame->uStride, frame->vStride));
        uint32_t number = 0;
        if (RzVirtualCamera::readCounter(rgb.data(), width, height, width * 3, 3, 0, 1, 2, number))
            counters.push_back(number);
        if (checkPsnr) {
            // The reference is rendered from the number read out of the picture itself, so a lost
            // or swapped frame can still score well here; the counter list is what reveals it.
            const auto original = vpxtest::patternFrame(int(width), int(height), number);
            psnr.push_back(vpxtest::lumaPsnr(*frame, *original));
        }
    }
    void receiveRgbFrame(const uint8_t *, int64_t, int64_t) override { ADD_FAILURE(); }
    void videoError(int code) override { errors.push_back(code); }

    bool checkPsnr = true;
    int pictures = 0;
    int64_t lastWidth = 0, lastHeight = 0;
    std::vector<uint32_t> counters;
    std::vector<double> psnr;
    std::vector<int> errors;
};

} // namespace

TEST(RzVpxDecoder, DecodesThePatternAtEvenAndOddSizes)
{
    for (const auto &size : {std::pair<int, int>{640, 480}, {321, 241}}) {
        SCOPED_TRACE(testing::Message() << size.first << "x" << size.second);
        const auto packets = vpxtest::encodePattern(size.first, size.second, 12);
        ASSERT_EQ(packets.size(), 12u);
        RzVpxDecoder decoder;
        ASSERT_TRUE(decoder.open());
        PatternReceiver receiver;
        for (const auto &packet : packets)
            decoder.decode(packet.data(), int64_t(packet.size()), 0, &receiver);
        EXPECT_TRUE(receiver.errors.empty());
        ASSERT_EQ(receiver.pictures, 12);
        EXPECT_EQ(decoder.width(), size.first);
        EXPECT_EQ(decoder.height(), size.second);
        EXPECT_FALSE(decoder.isOpen()); // keeps the base's answer
        for (uint32_t i = 0; i < receiver.counters.size(); ++i)
            EXPECT_EQ(receiver.counters[i], i);
        // Pictures 0 and 1 are left out of the quality floor. 35 dB stands for a mean squared luma
        // error of about 20.6.
        for (size_t i = 2; i < receiver.psnr.size(); ++i)
            EXPECT_GE(receiver.psnr[i], 35.0) << "frame " << i;
    }
}

TEST(RzVpxDecoder, BadPacketsReportErrorAndTheDecoderGoesOn)
{
    const auto packets = vpxtest::encodePattern(64, 64, 2);
    ASSERT_EQ(packets.size(), 2u);
    RzVpxDecoder decoder;
    ASSERT_TRUE(decoder.open());
    PatternReceiver receiver;
    receiver.checkPsnr = false;
    const uint8_t garbage[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b};
    decoder.decode(garbage, sizeof(garbage), 0, &receiver);
    decoder.decode(garbage, 0, 0, &receiver);
    decoder.decode(nullptr, 10, 0, &receiver);
    decoder.decode(garbage, sizeof(garbage), 0, nullptr); // no receiver: no crash
    // Three codes for four bad calls: the one without a receiver has nowhere to report.
    EXPECT_EQ(receiver.errors, (std::vector<int>{101, 101, 101}));
    EXPECT_EQ(receiver.pictures, 0);
    // The first packet is a key frame and needs no earlier picture, so the same decoder can start
    // here without being reopened.
    for (const auto &packet : packets)
        decoder.decode(packet.data(), int64_t(packet.size()), 0, &receiver);
    EXPECT_EQ(receiver.pictures, 2);
}

TEST(RzVpxDecoder, OversizedKeyFrameIsRefusedBeforeDecoding)
{
    const auto big = vpxtest::encodePattern(2048, 1152, 1, 2000);
    ASSERT_EQ(big.size(), 1u);
    ASSERT_TRUE(vpxtest::isKeyFrame(big[0]));
    RzVpxDecoder decoder;
    ASSERT_TRUE(decoder.open());
    PatternReceiver receiver;
    receiver.checkPsnr = false;
    decoder.decode(big[0].data(), int64_t(big[0].size()), 0, &receiver);
    EXPECT_EQ(receiver.errors, (std::vector<int>{101}));
    EXPECT_EQ(receiver.pictures, 0);
    // A width still at 0 shows that the size of the refused key frame was not taken over.
    EXPECT_EQ(decoder.width(), 0);

    // Largest accepted size still decodes.
    const auto edge = vpxtest::encodePattern(1920, 1088, 1, 2000);
    decoder.decode(edge[0].data(), int64_t(edge[0].size()), 0, &receiver);
    EXPECT_EQ(receiver.pictures, 1);
    EXPECT_EQ(decoder.width(), 1920);
}

TEST(RzVpxDecoder, CloseForgetsTheSizeAndReopenDecodesAgain)
{
    const auto packets = vpxtest::encodePattern(64, 48, 1);
    RzVpxDecoder decoder;
    PatternReceiver receiver;
    receiver.checkPsnr = false;
    decoder.decode(packets[0].data(), int64_t(packets[0].size()), 0, &receiver); // never opened
    EXPECT_EQ(receiver.errors, (std::vector<int>{101}));
    // Each round can reuse the same packet because it is a key frame; a reopened decoder has no
    // earlier picture to predict from.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(decoder.open());
        decoder.decode(packets[0].data(), int64_t(packets[0].size()), 0, &receiver);
        EXPECT_EQ(decoder.width(), 64);
        EXPECT_EQ(decoder.height(), 48);
        decoder.close();
        EXPECT_EQ(decoder.width(), 0);
        EXPECT_EQ(decoder.height(), 0);
    }
    EXPECT_EQ(receiver.pictures, 3);
}
