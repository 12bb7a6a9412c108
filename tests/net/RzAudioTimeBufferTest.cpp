/*
 * Drives the time buffer one write and one read at a time on a single thread, then checks the
 * output samples, the codes reported and the requests made of the transport. A test normally sets
 * the latency and mode, anchors the stream with an audio packet header, queues blocks and reads
 * with a time record it made itself. Two modes are covered: free running, where blocks play in
 * queue order, and synchronised, where the anchor maps a block's running position to a transport
 * position. The transport is a fake that does not act on requests, so each test sets up the state
 * that a read is to see.
 */
#include "net/RzAudioTimeBuffer.h"
#include "net/RzTimeBlockFifo.h"

#include "tests/common/FakeClock.h"
#include "tests/net/ReceiveSideSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace receivetest;

namespace {

// Keeps the codes in order of arrival, so a test can check both how often something was reported
// and that nothing else was. A rate mismatch arrives through both methods, once as a code and once
// with the two rates.
class RecordingReceiver : public IAudioTimeBufferMessageReceiver
{
public:
    void timeBufferMessage(int code) override { codes.push_back(code); }
    void sampleRateMismatch(double transportRate, double streamRate) override
    {
        mismatches.push_back({transportRate, streamRate});
    }
    int count(int code) const
    {
        int n = 0;
        for (int c : codes)
            n += c == code ? 1 : 0;
        return n;
    }
    std::vector<int> codes;
    std::vector<std::pair<double, double>> mismatches;
};

// The clock, transport and receiver are declared before the buffer, so they are built before it
// and outlive it; the buffer holds pointers to the last two. Keep that order when adding members.
class AudioTimeBufferTest : public ::testing::Test
{
protected:
    AudioTimeBufferTest() : buffer(48000.0, &receiver, &transport) {}

    // One block of `frames` samples per channel, channel c holding
    // first + c * 100000 + i at sample i.
    bool writeBlock(qint64 position, qint64 frames, qint64 channels = 2, float first = 1.0f)
    {
        std::vector<std::vector<float>> data(size_t(channels), std::vector<float>(size_t(frames), 0.0f));
        std::vector<float *> pointers;
        for (qint64 c = 0; c < channels; ++c) {
            // With the default first value no sample is 0, so a zero in the output can be counted
            // as silence. Sample 255 of the second channel, for example, is 1 + 100000 + 255 =
            // 100256.
            for (qint64 i = 0; i < frames; ++i)
                data[size_t(c)][size_t(i)] = first + float(c) * 100000.0f + float(i);
            pointers.push_back(data[size_t(c)].data());
        }
        return buffer.write(pointers.data(), channels, frames, position);
    }

    qint64 read(const TransportTimeInfo *info, qint64 frames, qint64 channels = 2)
    {
        // The filler is neither silence nor a value the blocks hold, so a sample the buffer failed
        // to write shows up in the checks. There are two output arrays, so the channel count must
        // not exceed 2.
        left.assign(size_t(frames), -7.0f);
        right.assign(size_t(frames), -7.0f);
        float *outs[2] = {left.data(), right.data()};
        return buffer.read(info, outs, channels, frames);
    }

    // Anchor of the latest packet: its transport position and running count.
    void anchor(quint32 blockPosition, quint32 running, quint16 flags, quint32 rate = 48000)
    {
        AudioFields f;
        f.blockPosition = blockPosition;
        f.runningPosition = running;
        f.sampleRate = rate;
        f.flags = quint16(0x7700 | flags);
        // The header alone is enough for an anchor, so there is no payload. The packet lives just
        // until this helper returns.
        const Bytes p = audioPacket(f);
        buffer.setStreamInfo(p.data());
    }

    static int zeros(const std::vector<float> &v, size_t from, size_t to)
    {
        int n = 0;
        for (size_t i = from; i < to; ++i)
            n += v[i] == 0.0f ? 1 : 0;
        return n;
    }

    FakeClock clock;
    FakeTransport transport;
    RecordingReceiver receiver;
    RzAudioTimeBuffer buffer;
    std::vector<float> left, right;
};

TEST_F(AudioTimeBufferTest, NothingPlaysBeforeThePrefillOfAnEighthSecond)
{
    // An eighth of a second at 48 kHz is 6,000 samples.
    const TransportTimeInfo info = timeInfo(0.0);
    // 5 blocks of 1000: still short of 6,000.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(writeBlock(i * 1000, 1000));
        EXPECT_EQ(read(&info, 256), 256); // silence counts as delivered
        EXPECT_EQ(zeros(left, 0, 256), 256);
    }
    // One report for each silent read, five in all.
    EXPECT_EQ(receiver.count(TimeBufferUnderrun), 5);
    // This brings the queue to exactly 6,000, which is enough. The output then starts with the
    // very first sample written, which shows that the silent reads took nothing from the queue.
    ASSERT_TRUE(writeBlock(5000, 1000));
    EXPECT_EQ(read(&info, 256), 256);
    EXPECT_EQ(left[0], 1.0f);
    EXPECT_EQ(right[255], 100000.0f + 256.0f);
    EXPECT_EQ(receiver.count(TimeBufferUnderrun), 5);
}

TEST_F(AudioTimeBufferTest, FreeRunningOverflowEmptiesTheQueueAndRaisesTheMaximumFill)
{
    struct Case { qint64 queued; bool overflow; };
    // The maximum fill starts at 0.5 s, or 24,000 samples. Exactly that many still play; one more
    // overflows.
    const Case cases[] = {{24000, false}, {24001, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.queued);
        RecordingReceiver r;
        // A new buffer for each case, since an overflow raises the maximum and would shift the
        // limit for the next one.
        RzAudioTimeBuffer b(48000.0, &r, &transport);
        std::vector<float> block(size_t(c.queued), 0.25f);
        float *ch[1] = {block.data()};
        ASSERT_TRUE(b.write(ch, 1, c.queued, 0));
        const TransportTimeInfo info = timeInfo(0.0);
        std::vector<float> out(512, -1.0f);
        float *outs[1] = {out.data()};
        qint64 channels = 1;
        const qint64 got = b.read(&info, outs, channels, 512);
        if (c.overflow) {
            // An overflowing read delivers nothing, unlike a prefill read, which counts its
            // silence as delivered. The output is still cleared.
            EXPECT_EQ(got, 0);
            EXPECT_EQ(out[0], 0.0f);
            EXPECT_EQ(r.codes, std::vector<int>{TimeBufferOverflow});
            EXPECT_DOUBLE_EQ(b.maximumFill(), 0.55);
            EXPECT_EQ(b.queue()->queuedDuration(), 0);
        } else {
            EXPECT_EQ(got, 512);
            EXPECT_EQ(out[0], 0.25f);
            EXPECT_TRUE(r.codes.empty());
            EXPECT_DOUBLE_EQ(b.maximumFill(), 0.5);
        }
    }
}

TEST_F(AudioTimeBufferTest, MaximumFillAdaptsUpToSevenTenthsAndBackPerQuietTwentySeconds)
{
    const TransportTimeInfo info = timeInfo(0.0);
    // Without this the 512-sample blocks of the quiet phase would have to wait for the prefill.
    buffer.setLatency(0.0);
    std::vector<double> fills;
    // Overflows a second apart: each raises by 0.05 up to 0.7.
    for (int i = 0; i < 6; ++i) {
        clock.advance(1000);
        // Cutting off the fraction and adding one always lands above the limit, even if the
        // product comes out slightly below a whole number. The first pass writes 24,001 samples,
        // and the read that empties the queue leaves the next pass a clean start.
        const qint64 over = qint64(buffer.maximumFill() * 48000.0) + 1;
        ASSERT_TRUE(writeBlock(0, over, 1));
        EXPECT_EQ(read(&info, 512), 0);
        fills.push_back(buffer.maximumFill());
    }
    const std::vector<double> up = {0.55, 0.6, 0.65, 0.7, 0.7, 0.7};
    for (size_t i = 0; i < up.size(); ++i)
        EXPECT_NEAR(fills[i], up[i], 1e-9) << i;
    // Quiet reads: 20 s pass without a change before each step down.
    fills.clear();
    // The two reads of a pass come 20,000 and 20,001 ms after the last read of the pass before, so
    // each pass crosses the 20 s mark once and gives at most one step. Each block is read in full,
    // so the queue does not build up towards an overflow.
    for (int i = 0; i < 6; ++i) {
        clock.advance(20000);
        ASSERT_TRUE(writeBlock(0, 512, 1));
        EXPECT_EQ(read(&info, 512), 512);
        clock.advance(1);
        ASSERT_TRUE(writeBlock(0, 512, 1));
        EXPECT_EQ(read(&info, 512), 512);
        fills.push_back(buffer.maximumFill());
    }
    const std::vector<double> down = {0.65, 0.6, 0.55, 0.5, 0.5, 0.5};
    for (size_t i = 0; i < down.size(); ++i)
        EXPECT_NEAR(fills[i], down[i], 1e-9) << i;
    // An overflow more than 10 s after the last change does not raise.
    clock.advance(10001);
    ASSERT_TRUE(writeBlock(0, 24001, 1));
    EXPECT_EQ(read(&info, 512), 0);
    EXPECT_NEAR(buffer.maximumFill(), 0.5, 1e-9);
    // The time moves on even though the maximum stayed the same.
    EXPECT_EQ(buffer.lastAdaptationTime(), clock.now());
}

TEST_F(AudioTimeBufferTest, SilenceFlagSilencesHalfASecondFromTheFirstBlock)
{
    buffer.setLatency(0.0);
    anchor(0, 0, RzAudioTimeBuffer::StudioSilence);
    const TransportTimeInfo info = timeInfo(0.0);
    for (qint64 position = 0; position <= 26624; position += 1024) {
        ASSERT_TRUE(writeBlock(position, 1024));
        ASSERT_EQ(read(&info, 1024), 1024);
        // Half a second is 24,000 samples, and a block is silenced or played whole by where it
        // starts. The block at 23,552 is silent to its end at 24,576, past the half second, and
        // the block at 24,576 is the first to be heard.
        const bool silent = position <= 24000;
        EXPECT_EQ(zeros(left, 0, 1024), silent ? 1024 : 0) << position;
        EXPECT_EQ(zeros(right, 0, 1024), silent ? 1024 : 0) << position;
    }
}

TEST_F(AudioTimeBufferTest, MonoBlockFeedsBothOutputsAndOnlyTwoChannelsAreWritten)
{
    buffer.setLatency(0.0);
    ASSERT_TRUE(writeBlock(0, 256, 1, 3.0f));
    const TransportTimeInfo info = timeInfo(0.0);
    std::vector<float> a(256, -1.0f), b(256, -1.0f), c(256, -1.0f);
    float *outs[3] = {a.data(), b.data(), c.data()};
    qint64 channels = 3;
    EXPECT_EQ(buffer.read(&info, outs, channels, 256), 256);
    // The count is passed by reference and comes back as the number of channels filled. The third
    // array keeps its filler, so a caller with more than two outputs has to clear the rest itself.
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a[10], 13.0f);
    EXPECT_EQ(c[0], -1.0f);
}

TEST_F(AudioTimeBufferTest, RateMismatchGivesSilenceAndAReportOnEveryRead)
{
    buffer.setLatency(0.0);
    ASSERT_TRUE(writeBlock(0, 4096));
    // The time record says 44.1 kHz while the buffer was made for 48 kHz. The queue holds plenty
    // of audio, so the silence comes from the mismatch and not from an underrun.
    const TransportTimeInfo info = timeInfo(0.0, 44100.0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(read(&info, 512), 0);
        EXPECT_EQ(zeros(left, 0, 512), 512);
    }
    EXPECT_EQ(receiver.count(TimeBufferRateMismatch), 3);
    ASSERT_EQ(receiver.mismatches.size(), 3u);
    EXPECT_EQ(receiver.mismatches[0], std::make_pair(44100.0, 48000.0));
    // Without time information: silence, 0, nothing reported.
    EXPECT_EQ(read(nullptr, 512), 0);
    EXPECT_EQ(zeros(left, 0, 512), 512);
    EXPECT_EQ(receiver.codes.size(), 3u);
}

// Synchronised placement: the transport plays, the studio plays, and one
// queued block of 1,024 samples sits at a transport position.
TEST_F(AudioTimeBufferTest, SynchronisedPlacementTable)
{
    struct Case
    {
        const char *name;
        qint64 transportAt;   // the output block's first sample
        qint64 blockAt;       // the queued block's transport position
        qint64 silenceBefore; // zeros at the start of the output
        float firstValue;     // first sample copied from a block (0: none)
        qint64 queuedAfter;   // blocks still queued after the read
        int underruns;        // the rest of the output found no block
    };
    // The output covers 1,024 samples from transportAt. In the first row the block starts 500
    // samples in, so 524 of its samples play and the other 500 stay queued. In the second, 200
    // samples are skipped, so the first value is 201; 824 play and the last 200 outputs find no
    // block. In the third the block starts after the output ends at 10,524, which is silence but
    // no underrun. In the last the block ended at 6,024 and is dropped.
    const Case cases[] = {
        {"silence then the first 524 samples", 9500, 10000, 500, 1.0f, 1, 0},
        {"skip into the block", 10000, 9800, 0, 201.0f, 0, 1},
        {"block after the output stays queued", 9500, 20000, 1024, 0.0f, 1, 0},
        {"past block released, next block plays", 9500, 5000, 0, 1001.0f, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingReceiver r;
        RzAudioTimeBuffer b(48000.0, &r, &transport);
        b.setLatency(0.0);
        b.setMode(true, true);
        transport.playing = true;
        transport.position = c.transportAt;
        AudioFields f;
        f.blockPosition = quint32(c.blockAt);
        // The running position is far from any transport position used here, so a buffer that
        // mixed up the two would fail every row.
        f.runningPosition = 1000000;
        f.flags = 0x7702;
        b.setStreamInfo(audioPacket(f).data());
        std::vector<float> one(1024), two(1024);
        for (int i = 0; i < 1024; ++i) {
            one[size_t(i)] = 1.0f + float(i);
            two[size_t(i)] = 1001.0f + float(i);
        }
        float *p1[1] = {one.data()};
        float *p2[1] = {two.data()};
        ASSERT_TRUE(b.write(p1, 1, 1024, 1000000));
        if (c.blockAt == 5000) { // the next block starts at the output block
            // Running position 1,004,500 is 4,500 past the anchor, which puts this block at
            // transport position 5,000 + 4,500 = 9,500.
            ASSERT_TRUE(b.write(p2, 1, 1024, 1000000 + qint64(9500 - 5000)));
        }
        const TransportTimeInfo info = timeInfo(double(c.transportAt), 48000.0, true);
        std::vector<float> out(1024, -1.0f);
        float *outs[1] = {out.data()};
        qint64 channels = 1;
        EXPECT_EQ(b.read(&info, outs, channels, 1024), 1024);
        EXPECT_TRUE(b.isSynced());
        for (qint64 i = 0; i < c.silenceBefore; ++i)
            ASSERT_EQ(out[size_t(i)], 0.0f) << i;
        if (c.firstValue != 0.0f) {
            EXPECT_EQ(out[size_t(c.silenceBefore)], c.firstValue);
            if (c.silenceBefore == 500) {
                EXPECT_EQ(out[1023], 524.0f);
            }
        }
        qint64 queued = 0;
        // Counting empties the queue, so it has to come after the read and its sample checks. Each
        // peek yields the value that release needs for that block.
        for (quint64 g = 0; b.queue()->peek(true, &g) && b.queue()->release(g);)
            ++queued;
        EXPECT_EQ(queued, c.queuedAfter);
        // The largest distance in the table is 10,500 samples, which is inside the tolerance for
        // playing on without a locate. The transport is shared by the rows, so this covers the
        // earlier ones too.
        EXPECT_TRUE(transport.locates.empty());
        EXPECT_EQ(r.count(TimeBufferUnderrun), c.underruns);
        EXPECT_EQ(r.codes.size(), size_t(c.underruns));
    }
}

TEST_F(AudioTimeBufferTest, StudioStartSyncsTheStandingTransportAPrerollEarly)
{
    buffer.setLatency(0.0);
    buffer.setMode(true, true);
    // Running sample 500 belongs at transport position 96,000, and the studio plays while the
    // performer's transport stands.
    anchor(96000, 500, 0x02);
    ASSERT_TRUE(writeBlock(500, 1024));
    const TransportTimeInfo info = timeInfo(0.0);
    EXPECT_EQ(read(&info, 512), 512);
    EXPECT_EQ(zeros(left, 0, 512), 512);
    ASSERT_EQ(transport.syncs.size(), 1u);
    // 96,000 samples are 2 s, less the pre-roll of 0.125 s. Setting the latency to 0 does not take
    // the pre-roll away.
    EXPECT_DOUBLE_EQ(transport.syncs[0], 1.875);
    EXPECT_TRUE(buffer.isSynced());
    EXPECT_EQ(buffer.queue()->queuedDuration(), 0); // restarted for the new placement
}

TEST_F(AudioTimeBufferTest, LocateWhenTheTransportDriftsBeyondTheTolerance)
{
    // Tolerance while playing: (0.25 + 0.125) x 48000 = 18,000 samples.
    struct Case { qint64 blockAt; bool locate; };
    // The transport is at 100,000, so the edges are 118,000 and 82,000. A drift of exactly 18,000
    // is tolerated in both directions, and one sample more asks for a locate.
    const Case cases[] = {{118000, false}, {118001, true}, {120000, true}, {82000, false}, {81999, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.blockAt);
        FakeTransport t;
        // The buffer also has to work with no receiver for its messages.
        RzAudioTimeBuffer b(48000.0, nullptr, &t);
        b.setLatency(0.0);
        b.setMode(true, true);
        t.playing = true;
        t.position = 100000;
        AudioFields f;
        f.blockPosition = quint32(c.blockAt);
        f.flags = 0x7702;
        b.setStreamInfo(audioPacket(f).data());
        std::vector<float> block(1024, 1.0f);
        float *ch[1] = {block.data()};
        ASSERT_TRUE(b.write(ch, 1, 1024, 0));
        const TransportTimeInfo info = timeInfo(100000.0, 48000.0, true);
        std::vector<float> out(512);
        float *outs[1] = {out.data()};
        qint64 channels = 1;
        b.read(&info, outs, channels, 512);
        if (c.locate) {
            ASSERT_EQ(t.locates.size(), 1u);
            // The target is the studio's own position with no pre-roll taken off, so 120,000 gives
            // 2.5 s.
            EXPECT_DOUBLE_EQ(t.locates[0], double(c.blockAt) / 48000.0);
        } else {
            EXPECT_TRUE(t.locates.empty());
        }
    }
}

TEST_F(AudioTimeBufferTest, StudioStopAsksTheTransportToStopAndResets)
{
    buffer.setLatency(0.0);
    buffer.setMode(true, true);
    // The playing state is set here and again in the time record below, and the two must agree.
    transport.playing = true;
    anchor(0, 0, 0); // the studio stands
    ASSERT_TRUE(writeBlock(0, 1024));
    const TransportTimeInfo info = timeInfo(0.0, 48000.0, true);
    EXPECT_EQ(read(&info, 512), 512);
    EXPECT_EQ(zeros(left, 0, 512), 512);
    // The request is all the fake records; it goes on playing. The buffer drops its sync and its
    // queue in the same read, without waiting for the transport to stop.
    EXPECT_EQ(transport.stopRequests.load(), 1);
    EXPECT_FALSE(buffer.isSynced());
    EXPECT_EQ(buffer.queue()->queuedDuration(), 0);
}

TEST_F(AudioTimeBufferTest, CycleIsTakenOverWhenBothCyclesAreOn)
{
    buffer.setLatency(0.0);
    buffer.setMode(true, true);
    // Bit 0x04 marks the cycle as on, in the studio's flags here and in the transport's flags
    // below.
    anchor(48000, 0, 0x02 | 0x04);
    ASSERT_TRUE(writeBlock(0, 1024));
    TransportTimeInfo info = timeInfo(0.0);
    info.flags |= 0x04;
    info.cycleStartBeat = 4.0;
    info.cycleEndBeat = 12.0; // 120 bpm: 24,000 samples a beat
    read(&info, 512);
    // Beats 4 to 12 are 8 beats, or 192,000 samples.
    EXPECT_DOUBLE_EQ(buffer.cycleLength(), 8.0 * 24000.0);
}

TEST_F(AudioTimeBufferTest, StudioRecordingIsMirroredOnlyOnAChange)
{
    buffer.setLatency(0.0);
    buffer.setFollowRecord(true);
    EXPECT_TRUE(buffer.followStudioRecord());
    const TransportTimeInfo info = timeInfo(0.0);
    // Bit 0x08 is the studio recording. Five reads give three requests: the first counts as a
    // change because the buffer starts from not recording, and the repeated values ask for
    // nothing.
    const quint16 flags[] = {0x08, 0x08, 0x00, 0x00, 0x08};
    for (quint16 f : flags) {
        // The flags reach the buffer through the anchor, so it has to be set before the read that
        // is to notice them.
        anchor(0, 0, f);
        ASSERT_TRUE(writeBlock(0, 256));
        read(&info, 256);
    }
    // The extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
    EXPECT_EQ(transport.records, (std::vector<bool>{true, false, true}));
}

} // namespace
