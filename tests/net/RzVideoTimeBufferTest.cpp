/*
 * Checks the buffer that holds received video pictures until playback time asks for them. Packets
 * built by writePicture() go in through write(), and come out either through read(), which chooses
 * by time, or straight from the queue, where timestamps and durations can be inspected. A
 * picture's payload starts with the low byte of its position, so one returned byte tells which
 * picture was chosen. The cases cover arrival order, following the studio's position, its start
 * and stop, malformed packets and the lifetime of a returned payload.
 */
#include "net/RzTimeBlockFifo.h"
#include "net/RzVideoTimeBuffer.h"

#include "tests/net/ReceiveSideSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace receivetest;

namespace {

// The two flag words differ only in bit 0x0002; after reset(true), a packet with it set makes the
// buffer follow, and one without it ends that.
const quint32 kPlays = 0x7702;
const quint32 kStands = 0x7700;

// A payload whose bytes name the picture.
Bytes payloadOf(quint32 tag, size_t size = 100)
{
    Bytes b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = quint8(tag + i);
    return b;
}

bool writePicture(RzVideoTimeBuffer &buffer, quint32 position, quint32 flags, quint8 frameRate = 18)
{
    const Bytes p = videoPacket(position, flags, payloadOf(position), frameRate);
    return buffer.write(p.data(), qint64(p.size()));
}

// The tag of the next picture read (its first byte names the position), -1
// for none.
int readTag(RzVideoTimeBuffer &buffer, const TransportTimeInfo &info)
{
    // A payload of another size than payloadOf()'s default 100 also gives -1, so a wrong length
    // cannot pass for a picture.
    qint64 size = 0;
    const quint8 *payload = buffer.read(&info, 512, size);
    return payload && size == 100 ? int(payload[0]) : -1;
}

// Empties the queue as it lists it, so call it last in a test. Each release() gets the generation
// that peek() reported for that block.
std::vector<qint64> queuedTimestamps(RzVideoTimeBuffer &buffer)
{
    std::vector<qint64> out;
    quint64 g = 0;
    while (TimeBlockDescriptor *d = buffer.queue()->peek(true, &g)) {
        out.push_back(d->timestamp);
        buffer.queue()->release(g);
    }
    return out;
}

TEST(VideoTimeBufferTest, WithoutSyncPicturesComeInArrivalOrder)
{
    RzVideoTimeBuffer buffer;
    for (quint32 position : {900u, 5u, 300u})
        ASSERT_TRUE(writePicture(buffer, position, kPlays));
    const TransportTimeInfo info = timeInfo(0.0, 48000.0, true);
    std::vector<int> tags;
    for (int i = 0; i < 4; ++i)
        tags.push_back(readTag(buffer, info));
    // Tags are positions modulo 256: 900 gives 132 and 300 gives 44. The fourth read finds the
    // queue empty.
    EXPECT_EQ(tags, (std::vector<int>{quint8(900), 5, quint8(300), -1}));
    qint64 size = 0;
    EXPECT_EQ(buffer.read(nullptr, 512, size), nullptr);
}

TEST(VideoTimeBufferTest, FollowingTheStudioPicturesComeByPosition)
{
    struct Case
    {
        const char *name;
        std::vector<quint32> positions;
        bool playing;
        std::vector<int> tags; // successive reads at 48,000, window 512
        size_t queuedAfter;
    };
    // With time 48,000 and window 512, pictures before 47,488 are too old: 47,000 and 47,100 are,
    // 47,600 is not. 48,600 lies past the window on the other side and stays queued.
    const Case cases[] = {
        {"too old dropped, due returned, future waits", {47000, 47600, 48600}, true,
         {quint8(47600), -1}, 1},
        {"nothing due: the newest too-old one is shown", {47000, 47100, 48600}, true,
         {quint8(47100), -1}, 1},
        {"performer stands: nothing, queue kept", {47000, 47600, 48600}, false, {-1, -1}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RzVideoTimeBuffer buffer;
        // reset(true) alone is not enough to follow: the first picture flagged as playing is
        // needed too.
        buffer.reset(true);
        for (quint32 position : c.positions)
            ASSERT_TRUE(writePicture(buffer, position, kPlays));
        EXPECT_TRUE(buffer.isFollowing());
        const TransportTimeInfo info = timeInfo(48000.0, 48000.0, c.playing);
        std::vector<int> tags;
        for (size_t i = 0; i < c.tags.size(); ++i)
            tags.push_back(readTag(buffer, info));
        EXPECT_EQ(tags, c.tags);
        EXPECT_EQ(queuedTimestamps(buffer).size(), c.queuedAfter);
    }
}

TEST(VideoTimeBufferTest, StudioStartRetimesTheQueuedPictures)
{
    RzVideoTimeBuffer buffer;
    buffer.reset(true);
    for (quint32 position : {10u, 20u, 30u, 40u})
        ASSERT_TRUE(writePicture(buffer, position, kStands));
    const quint32 p = 100000;
    ASSERT_TRUE(writePicture(buffer, p, kPlays));
    EXPECT_TRUE(buffer.isFollowing());
    // One picture lasts 48000 / 18 = 2666 samples, rounded down. Counting back from 100,000, the
    // queued ones move to 97,334, 94,668 and 92,002, while the oldest keeps its 10.
    EXPECT_EQ(queuedTimestamps(buffer), (std::vector<qint64>{10, p - 7998, p - 5332, p - 2666, p}));
}

TEST(VideoTimeBufferTest, StudioStopKeepsAboutOneSecond)
{
    RzVideoTimeBuffer buffer;
    buffer.reset(true);
    for (quint32 i = 0; i < 40; ++i)
        ASSERT_TRUE(writePicture(buffer, 1000 + i * 2666, kPlays));
    ASSERT_TRUE(writePicture(buffer, 200000, kStands));
    EXPECT_FALSE(buffer.isFollowing());
    const std::vector<qint64> left = queuedTimestamps(buffer);
    // 19 pictures of 2666 samples make 50,654, the first count to reach 48,000 (18 make 47,988).
    // Of the 40 written, numbers 21 to 39 therefore remain.
    ASSERT_EQ(left.size(), 20u); // the newest 19 and the new one
    EXPECT_EQ(left.front(), 1000 + 21 * 2666);
}

TEST(VideoTimeBufferTest, FrameRateZeroCountsAsEighteen)
{
    RzVideoTimeBuffer buffer;
    ASSERT_TRUE(writePicture(buffer, 0, kStands, 0));
    ASSERT_TRUE(writePicture(buffer, 0, kStands, 24));
    quint64 g = 0;
    TimeBlockDescriptor *d = buffer.queue()->peek(true, &g);
    ASSERT_NE(d, nullptr);
    // Rate 0 is taken as 18, giving 48000 / 18 = 2666; the second picture's 24 gives 2000.
    EXPECT_EQ(d->duration, 2666);
    buffer.queue()->release(g);
    EXPECT_EQ(buffer.queue()->peek(true, &g)->duration, 2000);
}

TEST(VideoTimeBufferTest, ShortOrOverlongPacketsAreRefused)
{
    RzVideoTimeBuffer buffer;
    Bytes p = videoPacket(0, kStands, payloadOf(1));
    EXPECT_FALSE(buffer.write(p.data(), 23));                // fewer bytes than a header
    EXPECT_FALSE(buffer.write(p.data(), qint64(p.size()) - 1)); // length passes the bytes
    // The length field sits at byte 2; 20 is less than the 24 bytes of a header, though the packet
    // itself is long enough.
    put16(p, 2, 20);
    EXPECT_FALSE(buffer.write(p.data(), qint64(p.size())));  // length under a header
    EXPECT_TRUE(queuedTimestamps(buffer).empty());
}

TEST(VideoTimeBufferTest, ReturnedPayloadSurvivesTheProducersSelfReset)
{
    RzVideoTimeBuffer buffer;
    ASSERT_TRUE(writePicture(buffer, 7, kStands));
    const TransportTimeInfo info = timeInfo(0.0);
    qint64 size = 0;
    const quint8 *payload = buffer.read(&info, 512, size);
    ASSERT_NE(payload, nullptr);
    // A copy to compare with later, since `payload` points into memory the buffer owns.
    const Bytes before(payload, payload + size);
    // Enough packets to fill the queue, reset it and write over offset 0.
    int refused = 0;
    for (int i = 0; i < 160; ++i) {
        const Bytes p = videoPacket(0, kStands, Bytes(100, 0xEE));
        refused += buffer.write(p.data(), qint64(p.size())) ? 0 : 1;
    }
    // The full queue starts a new generation; its room comes back only once the
    // reader has let go of the old blocks, so writes meanwhile are refused.
    EXPECT_GE(refused, 1);
    EXPECT_EQ(Bytes(payload, payload + size), before);
    qint64 nextSize = 0;
    // The next read ends the hold on the earlier payload, which must not be used from here on;
    // with the old blocks let go, the write below finds room again.
    buffer.read(&info, 512, nextSize);
    const Bytes p = videoPacket(0, kStands, payloadOf(1));
    EXPECT_TRUE(buffer.write(p.data(), qint64(p.size())));
}

} // namespace
