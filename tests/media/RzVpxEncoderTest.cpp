/*
 * Drives RzVpxEncoder with rendered test pictures and checks its packets, mostly by looking at the
 * key frame bit or by decoding them again with RzVpxDecoder. PacketList stores what the encoder
 * emits, and Collector turns decoded frames back into frame numbers and PSNR values. The other
 * tests cover the spacing of key frames against a fake clock, the rate and counter after opening,
 * refused input and the accepted range of rates. An encoder has to be open before pictures yield
 * packets, and opening it again starts a new count.
 */
#include "VpxTestPackets.h"

#include "../common/FakeClock.h"
#include "media/IVideoDecoderPacketReceiver.h"
#include "media/IVideoEncoderPacketReceiver.h"
#include "media/RzVpxDecoder.h"
#include "media/RzVpxEncoder.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

// Copies the bytes of each packet, so a test can inspect or decode them after the encoder's
// callback has returned.
struct PacketList : IVideoEncoderPacketReceiver
{
    std::vector<vpxtest::Packet> packets;
    std::vector<int> kinds;
    void receiveVideoPacket(const quint8 *data, qint64 size, qint64 position, int kind) override
    {
        EXPECT_EQ(position, 0);
        packets.emplace_back(data, data + size);
        kinds.push_back(kind);
    }
};

// The pattern's frame `number` as an RGB888 picture.
QImage patternPicture(int w, int h, uint32_t number)
{
    std::vector<uint8_t> argb(size_t(w) * h * 4);
    RzVirtualCamera::renderPattern(argb.data(), w, h, number);
    QImage picture(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            std::copy_n(&argb[(size_t(y) * w + x) * 4 + 1], 3, picture.scanLine(y) + x * 3);
    return picture;
}

// A picture that can't be converted or whose number can't be read leaves the callback early and
// adds no counter, so the size check on counters in the round trip fails as well.
struct Collector : IVideoDecoderPacketReceiver
{
    std::vector<uint32_t> counters;
    std::vector<double> psnr;
    std::vector<int> errors;
    void receiveI420Frame(I420Frame *frame, int64_t w, int64_t h) override
    {
        std::vector<uint8_t> rgb(size_t(w) * h * 3);
        ASSERT_TRUE(convertI420ToRgb24(rgb.data(), frame->yData, frame->uData, frame->vData, w, h, 0,
                                       frame->yStride, frame->uStride, frame->vStride));
        uint32_t number = 0;
        ASSERT_TRUE(RzVirtualCamera::readCounter(rgb.data(), w, h, w * 3, 3, 0, 1, 2, number));
        counters.push_back(number);
        psnr.push_back(vpxtest::lumaPsnr(*frame, *vpxtest::patternFrame(int(w), int(h), number)));
    }
    void receiveRgbFrame(const uint8_t *, int64_t, int64_t) override {}
    void videoError(int code) override { errors.push_back(code); }
};

} // namespace

TEST(RzVpxEncoder, PatternRoundTripKeepsCountersAndQuality)
{
    for (const auto &size : {std::pair<int, int>{640, 480}, {321, 241}}) {
        SCOPED_TRACE(testing::Message() << size.first << "x" << size.second);
        RzVpxEncoder encoder;
        PacketList sent;
        ASSERT_TRUE(encoder.open(&sent, size.first, size.second, 18, 1000000, true));
        RzVpxDecoder decoder;
        ASSERT_TRUE(decoder.open());
        Collector got;
        const uint32_t frames = 20;
        for (uint32_t i = 0; i < frames; ++i) {
            const QImage picture = patternPicture(size.first, size.second, i);
            const size_t before = sent.packets.size();
            encoder.encodeImage(&picture, &sent);
            // One picture has to give exactly one packet before the next goes in; otherwise back()
            // below could hand the decoder an old packet twice or skip one.
            ASSERT_EQ(sent.packets.size(), before + 1);
            decoder.decode(sent.packets.back().data(), int64_t(sent.packets.back().size()), 0, &got);
        }
        EXPECT_EQ(encoder.frameCounter(), frames);
        EXPECT_TRUE(got.errors.empty());
        ASSERT_EQ(got.counters.size(), frames);
        for (uint32_t i = 0; i < frames; ++i)
            EXPECT_EQ(got.counters[i], i);
        for (uint32_t i = 3; i < frames; ++i)
            EXPECT_GE(got.psnr[i], 35.0) << "frame " << i;
        EXPECT_EQ(sent.kinds, std::vector<int>(frames, 1));
        EXPECT_TRUE(vpxtest::isKeyFrame(sent.packets.front()));
    }
}

TEST(RzVpxEncoder, KeyFrameRequestsAreSpacedButNeverLost)
{
    FakeClock clock;
    RzVpxEncoder encoder;
    PacketList sent;
    ASSERT_TRUE(encoder.open(&sent, 160, 120, 18, 128000, true));
    const QImage picture = patternPicture(160, 120, 0);
    encoder.encodeImage(&picture, &sent); // the opening key frame
    ASSERT_EQ(sent.packets.size(), 1u);
    ASSERT_TRUE(vpxtest::isKeyFrame(sent.packets[0]));
    sent.packets.clear();

    // Moves the clock far past the opening key frame, so that the spacing rule can't hold back the
    // request made at t.
    clock.advance(100000);
    const qint64 t = clock.now();
    std::vector<qint64> keyTimes;
    for (qint64 at = t; at <= t + 1300; at += 56) {
        clock.set(at);
        // The window (at - 56, at] fires each request once, at the first step not before it: 0 at
        // step 0, 300 at step 336 and 600 at step 616.
        for (qint64 request : {t, t + 300, t + 600})
            if (request > at - 56 && request <= at)
                encoder.requestKeyFrame();
        const QImage frame = patternPicture(160, 120, uint32_t(at - t));
        encoder.encodeImage(&frame, &sent);
        ASSERT_FALSE(sent.packets.empty());
        if (vpxtest::isKeyFrame(sent.packets.back()))
            keyTimes.push_back(at - t);
    }
    // The request from step 336 is answered at 504 and the one from 616 at 1008. A step 448 after
    // the last key frame is still too early and one 504 after it is late enough; a waiting request
    // is kept until then.
    EXPECT_EQ(keyTimes, (std::vector<qint64>{0, 504, 1008}));
}

TEST(RzVpxEncoder, OpeningConfiguresTheRateAndRestartsTheCounter)
{
    RzVpxEncoder encoder;
    PacketList sent;
    struct
    {
        qint64 bitrate;
        unsigned kbits;
    } const table[] = {{128000, 128}, {32500, 32}, {2000000, 2000}};
    // The encoder is not closed between rows, so open must also replace a running configuration
    // and reset the counter. Bits become kbits by dropping the remainder: 32500 gives 32.
    for (const auto &row : table) {
        ASSERT_TRUE(encoder.open(&sent, 64, 48, 18, row.bitrate, true));
        EXPECT_EQ(encoder.configuredKbits(), row.kbits);
        EXPECT_EQ(encoder.frameCounter(), 0);
        const QImage picture = patternPicture(64, 48, 1);
        encoder.encodeImage(&picture, &sent);
        encoder.encodeImage(&picture, &sent);
        EXPECT_EQ(encoder.frameCounter(), 2);
    }
    // The encoder is still open from the last row; a refused size must leave it closed rather than
    // running with the old settings.
    EXPECT_FALSE(encoder.open(&sent, 0, 48, 18, 128000, true));
    EXPECT_FALSE(encoder.isOpen());
}

TEST(RzVpxEncoder, NoPacketWithoutAnOpenEncoderAPictureOrRgb888)
{
    RzVpxEncoder encoder;
    PacketList sent;
    const QImage picture = patternPicture(64, 48, 0);
    encoder.encodeImage(&picture, &sent); // never opened
    ASSERT_TRUE(encoder.open(&sent, 64, 48, 18, 128000, true));
    encoder.encodeImage(nullptr, &sent);
    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
    encoder.encodeImage(&argb, &sent);
    EXPECT_TRUE(sent.packets.empty());
    // A frame of another size than the encoder's is refused, not over-read.
    vpxtest::FramePtr small(I420FrameBuffer::create(32, 24));
    encoder.encodeFrame(small.get(), &sent);
    EXPECT_TRUE(sent.packets.empty());
    // A picture of another size is stretched; a null receiver drops packets.
    const QImage other = patternPicture(32, 24, 0);
    encoder.encodeImage(&other, nullptr);
    // The count of 1 belongs to the stretched picture: the null picture, the ARGB32 one and the
    // small frame didn't count, while a missing receiver doesn't stop the counting.
    EXPECT_EQ(encoder.frameCounter(), 1);
    encoder.close();
    encoder.encodeImage(&picture, &sent);
    EXPECT_TRUE(sent.packets.empty());
}

// The camera's stored rate is judged by what libvpx takes: every target that
// fits the configuration's unsigned field, from 1 kbit/s on.
TEST(RzVpxEncoder, TakesEveryRateItsConfigurationHolds)
{
    // The values around the limits catch a check made after narrowing to 32 bits: 4294967296 would
    // become 0, but -512 would become 4294966784 and 99999999999999 would become 276447231, and
    // both would look like valid rates.
    const struct
    {
        qint64 kbits;
        bool takes;
    } rows[] = {{1, true},           {64, true},           {512, true},         {768, true},
                {4294967295LL, true}, {0, false},           {-512, false},       {4294967296LL, false},
                {99999999999999LL, false}};
    for (const auto &r : rows)
        EXPECT_EQ(RzVpxEncoder::takesKbits(r.kbits), r.takes) << r.kbits;
}
