/*
 * Feeds RzAudioStream::process callbacks of different lengths and checks when a block completes,
 * what reaches the output and which buffers exist. RzAudioStreamTest installs echoCycle as the
 * process cycle; since that function receives just the device, it reaches the stream through
 * s_stream and counts its runs in s_cycles. The last test installs no cycle and watches a real
 * device advance the system's counter.
 */
#include "audio/RzAudioStream.h"
#include "GraphFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {
RzAudioStream *s_stream = nullptr;
int s_cycles = 0;

// Stands in for the device's processing cycle: answers each input block
// with the same samples plus 1000.
void echoCycle(RzAudioDevice *)
{
    ++s_cycles;
    // A null output buffer ends the loop. Inputs are read without a check, so a format needs at
    // least as many inputs as outputs.
    for (qint64 c = 0; s_stream->outputBuffer(c); ++c) {
        for (qint64 i = 0; i < s_stream->blockSize(); ++i)
            s_stream->outputBuffer(c)[i] = s_stream->inputBuffer(c)[i] + 1000.0f;
    }
}

RzAudioDevice *fakeDevice()
{
    // The address just has to be non-null for the stream to run the cycle; echoCycle never reads
    // through it.
    static int device;
    return reinterpret_cast<RzAudioDevice *>(&device);
}

struct RzAudioStreamTest : ::testing::Test
{
    void SetUp() override
    {
        RzAudioStream::setProcessCycle(echoCycle);
        s_stream = &stream;
        s_cycles = 0;
    }
    // The cycle is set for the whole class, so it would otherwise stay in force for tests on a
    // real device.
    void TearDown() override { RzAudioStream::setProcessCycle(nullptr); }
    RzAudioStream stream;
};
} // namespace

TEST_F(RzAudioStreamTest, CompletesABlockEverySecondHalfBlockCallback)
{
    stream.setFormat(512, 2, 2);
    std::vector<float> inL(256), inR(256), outL(256), outR(256);
    const float *in[] = {inL.data(), inR.data()};
    float *out[] = {outL.data(), outR.data()};
    float next = 0;
    for (int call = 0; call < 8; ++call) {
        // The ramp runs on across calls: call 2 holds 512 to 767, so an answer from the wrong
        // block shows as a wrong number.
        for (int i = 0; i < 256; ++i)
            inL[i] = inR[i] = next++;
        EXPECT_EQ(stream.process(in, out, 256, fakeDevice()), call % 2 == 1) << call;
        // The answer to a block arrives during the following block.
        const float expected = call < 2 ? 0.0f : float((call - 2) * 256) + 1000.0f;
        // Call 3 expects (3 - 2) * 256 + 1000 = 1256 in its first frame and 1511 in its last.
        EXPECT_EQ(outL[0], expected) << call;
        EXPECT_EQ(outR[255], call < 2 ? 0.0f : expected + 255.0f) << call;
    }
    EXPECT_EQ(s_cycles, 4);
    EXPECT_EQ(stream.className(), QByteArray("RzAudioStream"));
}

TEST_F(RzAudioStreamTest, LongCallbackGrowsTheBlock)
{
    stream.setFormat(512, 1, 1);
    std::vector<float> buffer(1024, 1.0f);
    const float *in[] = {buffer.data()};
    EXPECT_TRUE(stream.process(in, nullptr, 1024, fakeDevice()));
    EXPECT_EQ(stream.blockSize(), 1024);
    EXPECT_EQ(stream.fillPosition(), 0);
    EXPECT_EQ(s_cycles, 1);
    // Without a device the block still completes, but nothing runs.
    EXPECT_TRUE(stream.process(in, nullptr, 1024, nullptr));
    EXPECT_EQ(s_cycles, 1);
    EXPECT_FALSE(stream.process(in, nullptr, 0, fakeDevice()));
    EXPECT_FALSE(stream.process(in, nullptr, -5, fakeDevice()));
}

TEST_F(RzAudioStreamTest, CallbackBeyondTheReservedBuffersRunsSeveralBlocksAndWritesEveryFrame)
{
    stream.setFormat(512, 1, 1);
    // Blocks grow no further than ReservedFrames, so this callback is split into three of them.
    const qint64 frames = 3 * RzAudioStream::ReservedFrames;
    // -1 marks unwritten frames, as the stream can deliver just 0 or 1001 here.
    std::vector<float> input(size_t(frames), 1.0f), output(size_t(frames), -1.0f);
    const float *in[] = {input.data()};
    float *out[] = {output.data()};
    float *const before = stream.inputBuffer(0);
    EXPECT_TRUE(stream.process(in, out, frames, fakeDevice()));
    EXPECT_EQ(stream.inputBuffer(0), before); // nothing was reallocated
    EXPECT_EQ(stream.blockSize(), RzAudioStream::ReservedFrames);
    EXPECT_EQ(s_cycles, 3);
    // The first block's answer is silence, the later ones the echo.
    EXPECT_EQ(output[0], 0.0f);
    EXPECT_EQ(output[size_t(frames) - 1], 1001.0f);
    EXPECT_EQ(std::count(output.begin(), output.end(), -1.0f), 0);
}

TEST_F(RzAudioStreamTest, BufferIndexesOutsideTheChannelsGiveNull)
{
    EXPECT_EQ(stream.inputBuffer(0), nullptr);
    stream.setFormat(0, 2, 2); // channels without a block have no buffers
    EXPECT_EQ(stream.inputBuffer(0), nullptr);
    stream.setFormat(64, 2, 1);
    EXPECT_NE(stream.inputBuffer(1), nullptr);
    EXPECT_EQ(stream.inputBuffer(2), nullptr);
    EXPECT_EQ(stream.inputBuffer(-1), nullptr);
    EXPECT_NE(stream.outputBuffer(0), nullptr);
    EXPECT_EQ(stream.outputBuffer(1), nullptr);
    EXPECT_EQ(stream.outputBuffer(0)[63], 0.0f);
}

using RzAudioStreamOnDevice = GraphFixture;

TEST_F(RzAudioStreamOnDevice, FullBlockRunsTheDeviceCycle)
{
    RzAudioStream stream;
    stream.setFormat(128, 0, 0);
    const int64_t before = system->cycle();
    // Frames are counted even without channels or buffers: 64 + 64 fill the block of 128.
    EXPECT_FALSE(stream.process(nullptr, nullptr, 64, device));
    EXPECT_EQ(system->cycle(), before);
    EXPECT_TRUE(stream.process(nullptr, nullptr, 64, device));
    EXPECT_EQ(system->cycle(), before + 1);
}
