/*
 * Drives the send side of a media socket, and the byte queue type on its own, with hand-built
 * packets and compares what comes out. A packet handed to the socket is queued and leaves on a
 * separate send thread, which passes it to a RecordingSink, so the tests wait for a number of
 * arrivals before they read the recorded bytes. State the send thread changes after an arrival is
 * polled with eventually(). Video takes a longer path: a picture goes to a fake encoder, whose
 * bytes come back to the socket and leave as a video packet. Timed tests move a FakeClock by hand,
 * so rates and periods have exact values.
 */
#include "tests/common/FakeClock.h"
#include "media/I420Frame.h"
#include "media/RzVideoEncoder.h"
#include "net/IRzMediaPacketSink.h"
#include "net/MediaPackets.h"
#include "net/RzMediaRingbuffer.h"
#include "net/RzMediaSocket.h"
#include "net/RzTransportLink.h"
#include "tests/net/MediaTestSupport.h"

#include <QDeadlineTimer>
#include <QImage>

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

using Bytes = std::vector<quint8>;

namespace {

using mediatest::RecordingSink;

// A packet of the given type and total length, marker and flags 0, with a
// tag byte after the header.
Bytes packet(quint8 type, quint16 length, quint8 tag = 0)
{
    // At least the six header bytes are allocated even for a smaller length, so a reader can still
    // fetch the type and the bad length. The length field keeps the value asked for, low byte
    // first: 65000 is 0xFDE8 and is stored as E8 FD.
    Bytes p(std::max<size_t>(length, 6), 0);
    p[1] = type;
    p[2] = quint8(length & 0xFF);
    p[3] = quint8(length >> 8);
    // A packet of six bytes or fewer has no byte 6, so its tag is dropped.
    if (length > 6)
        p[6] = tag;
    return p;
}

// Uses the production writer, so the text must be set before size() is asked. "nop" gives 10
// bytes: six of header, three letters and the closing NUL.
Bytes text(const char *s)
{
    TextMessagePacket t;
    t.setText(s);
    Bytes p(size_t(t.size()));
    t.write(p.data());
    return p;
}

// Ignores the picture and answers each encode, inside the call itself, with one packet of
// packetSize bytes of 0x5A. Tests change packetSize and kind between frames and read opens to see
// when the socket opened or reopened the encoder.
class FakeVideoEncoder : public RzVideoEncoder
{
public:
    qint64 packetSize = 100;
    int kind = IVideoEncoderPacketReceiver::CodedFrame;
    int opens = 0;
    int encodes = 0;

    void encodeFrame(I420Frame *, IVideoEncoderPacketReceiver *receiver) override
    {
        ++encodes;
        Bytes payload(size_t(packetSize), 0x5A);
        if (receiver)
            receiver->receiveVideoPacket(payload.data(), packetSize, 0, kind);
    }
    bool init() override { ++opens; return true; }
    void close() override { m_open = false; }
};

// Waits until the send thread's state satisfies pred (the guard bounds only
// a state that never comes).
bool eventually(const std::function<bool()> &pred)
{
    // Arrival at the sink does not mean that the socket has finished its accounting for that send,
    // hence this polling. The condition is tested before the deadline, so a state already reached
    // succeeds at once.
    QDeadlineTimer deadline(rig::kEventGuardMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Only the size matters to these tests, since the fake encoder never looks at the pixels.
QImage picture(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB888);
    image.fill(qRgb(1, 2, 3));
    return image;
}

} // namespace

// The queue holds at most 5,000,000 bytes. A packet that would exceed this empties the queue and
// is then stored alone, while one that fills it exactly is kept beside the others.
TEST(RzMediaRingbuffer, BudgetAndClear)
{
    RzMediaRingbuffer queue;
    const Bytes big = packet(11, 65000);
    // 76 x 65,000 + 59,000 = 4,999,000 bytes, which leaves room for exactly 1,000 more.
    for (int i = 0; i < 76; ++i)
        queue.push(big.data());
    const Bytes rest = packet(11, 59000);
    queue.push(rest.data());
    ASSERT_EQ(queue.queuedBytes(), 4999000);
    // 4,999,000 + 2,000 passes the limit, so the 77 waiting packets go and only this one remains;
    // its tag 7 proves which one it is.
    const Bytes onlyThis = packet(11, 2000, 7);
    queue.push(onlyThis.data());
    EXPECT_EQ(queue.queuedBytes(), 2000);
    EXPECT_EQ(queue.size(), 1);
    // Popping the last packet also brings the byte count back to zero, which the exact sum after
    // the refill depends on.
    EXPECT_EQ(quint8(queue.pop()->bytes[6]), 7);

    for (int i = 0; i < 76; ++i)
        queue.push(big.data());
    queue.push(rest.data());
    const Bytes exact = packet(11, 1000);
    queue.push(exact.data());
    EXPECT_EQ(queue.queuedBytes(), 5000000);
    EXPECT_EQ(queue.size(), 78);
    EXPECT_DOUBLE_EQ(queue.fillLevel(), 1.0);

    // A length field of 0 is ignored: it neither adds an entry nor makes the full queue drop its
    // contents.
    const Bytes empty = packet(11, 0);
    queue.push(empty.data());
    EXPECT_EQ(queue.size(), 78);
    queue.clear();
    EXPECT_EQ(queue.fillLevel(), 0.0);
    EXPECT_FALSE(queue.hasData());
    EXPECT_EQ(queue.pop(), nullptr);
}

// Without a connection, types 11, 7 and 9 are accepted and 1, 2 and 3 refused. With one, the
// length field must cover the six-byte header and stay within the capacity; a capacity of -1 sets
// no such bound.
TEST(RzMediaSocket, SendPacketAcceptsAndRefuses)
{
    struct Row { const char *name; bool connected; quint8 type; quint16 length; qint64 capacity; bool ok; };
    const Row rows[] = {
        {"text, not connected", false, 11, 10, -1, true},
        {"status, not connected", false, 7, 40, -1, true},
        {"value record, not connected", false, 9, 72, -1, true},
        {"audio, not connected", false, 1, 40, -1, false},
        {"video, not connected", false, 2, 30, -1, false},
        {"type 3, not connected", false, 3, 10, -1, false},
        {"audio, connected", true, 1, 40, -1, true},
        {"type 3, connected", true, 3, 10, -1, true},
        {"length 0", true, 11, 0, -1, false},
        {"length under a header", true, 11, 5, -1, false},
        {"length beyond the buffer", true, 11, 20, 19, false},
        {"buffer under a header", true, 11, 6, 5, false},
    };
    RecordingSink sink;
    RzMediaSocket socket(&sink);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        socket.setConnectedForTest(r.connected);
        Bytes p = packet(r.type, r.length);
        // The copy shows that an accepted packet gets its marker 0xA9 written into the caller's
        // own buffer, with the other bytes left as they were.
        const Bytes before = p;
        EXPECT_EQ(socket.sendPacket(p.data(), r.capacity), r.ok);
        if (r.ok) {
            EXPECT_EQ(p[0], 0xA9);
            EXPECT_TRUE(std::equal(p.begin() + 1, p.end(), before.begin() + 1));
        }
    }
    EXPECT_FALSE(socket.sendPacket(nullptr));
}

// Audio and all other types wait separately and take turns; when one side runs out, the other
// continues alone. Here tag 0 is not audio, so audio is next: 1, 11, 2, 12, and then 3 with no
// partner left.
TEST(RzMediaSocket, OneAudioThenOneOtherInTurn)
{
    RecordingSink sink;
    RzMediaSocket socket(&sink);
    socket.setConnectedForTest(true);
    // Holding the sink lets all five packets queue up behind the first. Otherwise the send thread
    // could take them as they came and the order would depend on timing.
    sink.hold(true);
    Bytes first = packet(11, 10, 0);
    socket.sendPacket(first.data());
    ASSERT_TRUE(sink.waitFor(1)); // the send thread now waits inside send()
    for (quint8 tag : {1, 2, 3}) {
        Bytes a = packet(1, 40, tag);
        socket.sendPacket(a.data());
    }
    for (quint8 tag : {11, 12}) {
        Bytes o = packet(9, 72, tag);
        socket.sendPacket(o.data());
    }
    sink.hold(false);
    ASSERT_TRUE(sink.waitFor(6));
    std::vector<int> order;
    for (const auto &s : sink.sent())
        order.push_back(s.bytes[6]);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 11, 2, 12, 3}));
}

// Byte 4 is a one-byte counter kept separately for audio and for video, so the 257th audio packet
// carries 0 again although video has only reached 2.
TEST(RzMediaSocket, StreamCountersWrapAndVideoCountsApart)
{
    RecordingSink sink;
    RzMediaSocket socket(&sink);
    socket.setConnectedForTest(true);
    for (int i = 0; i < 257; ++i) {
        Bytes a = packet(1, 40);
        socket.sendPacket(a.data());
        if (i < 3) {
            Bytes v = packet(2, 30);
            socket.sendPacket(v.data());
            Bytes t = text("nop");
            t[4] = 0x33; // other types keep what the writer put
            socket.sendPacket(t.data());
        }
        // The first three rounds send three packets each and later ones a single packet, so round
        // i = 3 waits for 9 + 1 = 10 arrivals.
        ASSERT_TRUE(sink.waitFor(size_t(i < 3 ? 3 * (i + 1) : 9 + (i - 2))));
    }
    std::vector<int> audio, video, other;
    for (const auto &s : sink.sent()) {
        (s.bytes[1] == 1 ? audio : s.bytes[1] == 2 ? video : other).push_back(s.bytes[4]);
    }
    ASSERT_EQ(audio.size(), 257u);
    EXPECT_EQ(audio[255], 255);
    EXPECT_EQ(audio[256], 0);
    EXPECT_EQ(video, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(other, (std::vector<int>{0x33, 0x33, 0x33}));
}

// Flags gather in the socket until the next packet carries them in byte 5 and clears them.
// Repeated events of one kind set the same bit once, whereas the restart counts add up separately.
TEST(RzMediaSocket, EachFlagBitIsRaisedOnce)
{
    RecordingSink sink;
    RzMediaSocket socket(&sink);
    socket.setConnectedForTest(true);
    auto sendText = [&](size_t expected) {
        Bytes t = text("nop");
        socket.sendPacket(t.data());
        // The wait keeps flags raised after this call from landing in this packet. EXPECT is used
        // because an ASSERT macro returns void and cannot stand in a lambda that returns int.
        EXPECT_TRUE(sink.waitFor(expected));
        return int(sink.sent()[expected - 1].bytes[5]);
    };
    socket.receiveError(2);
    socket.receiveError(3);
    socket.transmitError(2048);
    // Two receive errors and one transmit error give only two bits, 0x06.
    EXPECT_EQ(sendText(1), 0x06);
    EXPECT_EQ(sendText(2), 0x00);
    socket.markReceiveProblem();
    socket.markReceiveProblem();
    EXPECT_EQ(sendText(3), 0x08);
    socket.markAudioLoss();
    socket.markVideoLoss();
    socket.markVideoLoss();
    EXPECT_EQ(sendText(4), 0x60);
    EXPECT_EQ(sendText(5), 0x00);
    // With false the count is only read; with true it is read and set back to zero, so the third
    // call finds 0.
    EXPECT_EQ(socket.takeAudioRestartCount(false), 2);
    EXPECT_EQ(socket.takeAudioRestartCount(true), 2);
    EXPECT_EQ(socket.takeAudioRestartCount(true), 0);
    EXPECT_EQ(socket.takeVideoRestartCount(true), 1);
}

// A send that falls short by even one byte counts as a transmit error in any state. A send of
// nothing counts only while connected.
TEST(RzMediaSocket, ShortOrMissingSendsAndTheirCounts)
{
    struct Row { const char *name; bool connected; bool partial; bool counted; };
    const Row rows[] = {
        {"short send while connected", true, true, true},
        {"short send while not connected", false, true, true},
        {"nothing went out while connected", true, false, true},
        {"nothing went out while not connected", false, false, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        FakeClock clock;
        RecordingSink sink;
        RzMediaSocket socket(&sink);
        socket.setConnectedForTest(r.connected);
        sink.answerNext([&](qint64 length) { return r.partial ? length - 1 : 0; });
        Bytes big = packet(9, 1000);
        socket.sendPacket(big.data());
        ASSERT_TRUE(sink.waitFor(1));
        if (r.counted) {
            // The error is noted after the sink has answered. Without this wait the next text
            // could leave before the flag is raised.
            ASSERT_TRUE(eventually([&] { return socket.takeVideoRestartCount(false) == 1; }));
        }
        // Moves the second send to a time of its own, so that lastSendTime() can tell it from the
        // first.
        clock.advance(50);
        Bytes t2 = text("nop");
        socket.sendPacket(t2.data());
        ASSERT_TRUE(sink.waitFor(2));
        ASSERT_TRUE(eventually([&] { return socket.lastSendTime() == clock.now(); }));
        EXPECT_EQ(sink.sent()[1].bytes[5] == MediaFlagTransmitError, r.counted);
        EXPECT_EQ(socket.takeVideoRestartCount(false), r.counted ? 1 : 0);
        // Only the whole send counts its bytes: 10 bytes over 100 ms
        // truncate to 0, 1,010 would give 10.
        clock.advance(100);
        EXPECT_EQ(socket.sendRate(), 0u);
    }
}

// The reset mark is queued with its packet and is not a state of the socket, so the neighbours on
// both sides stay unmarked.
TEST(RzMediaSocket, ResetMarkOnItsPacketOnly)
{
    RecordingSink sink;
    RzMediaSocket socket(&sink);
    Bytes a = text("before");
    Bytes hello = text("hello version 28");
    Bytes b = text("after");
    socket.sendPacket(a.data());
    // The -1 gives no capacity limit and is there only to reach the third argument.
    socket.sendPacket(hello.data(), -1, true);
    socket.sendPacket(b.data());
    ASSERT_TRUE(sink.waitFor(3));
    const auto sent = sink.sent();
    EXPECT_FALSE(sent[0].reset);
    EXPECT_TRUE(sent[1].reset);
    EXPECT_FALSE(sent[2].reset);
    EXPECT_EQ(RzMediaSocket::messageText(sent[1].bytes.data(), qint64(sent[1].bytes.size())),
              QString("hello version 28"));
}

// Packets of one writer must leave in the order written, and none may be lost; the order between
// writers is left open.
TEST(RzMediaSocket, PacketsFromThreeThreadsAllLeave)
{
    RecordingSink sink;
    RzMediaSocket socket(&sink);
    socket.setConnectedForTest(true);
    constexpr int PerThread = 300;
    std::vector<std::thread> writers;
    for (quint8 id : {1, 2, 3}) {
        writers.emplace_back([&socket, id] {
            for (int i = 0; i < PerThread; ++i) {
                Bytes p = packet(id == 1 ? 1 : 9, id == 1 ? 40 : 72, id);
                // The running number is split over two bytes because it passes 255: 299 is 0x012B,
                // stored as 2B 01.
                p[7] = quint8(i & 0xFF);
                p[8] = quint8(i >> 8);
                socket.sendPacket(p.data());
            }
        });
    }
    for (auto &w : writers)
        w.join();
    // Joining the writers only proves that everything was queued; the send thread may still be
    // working through it.
    ASSERT_TRUE(sink.waitFor(3 * PerThread));
    // Indexed by writer id 1 to 3, so slot 0 stays unused. Each entry is the number expected next
    // from that writer.
    int next[4] = {0, 0, 0, 0};
    for (const auto &s : sink.sent()) {
        const int id = s.bytes[6];
        EXPECT_EQ(s.bytes[7] | (s.bytes[8] << 8), next[id]++) << "writer " << id;
    }
    EXPECT_EQ(next[1] + next[2] + next[3], 3 * PerThread);
}

// Rates are bytes per millisecond, truncated: 1,000 bytes after 100 ms give 10.
TEST(RzMediaSocket, RatesFollowTheClock)
{
    FakeClock clock;
    RecordingSink sink;
    RzMediaSocket socket(&sink);
    EXPECT_EQ(socket.sendRate(), 0u);
    Bytes p = packet(9, 1000);
    socket.sendPacket(p.data());
    ASSERT_TRUE(sink.waitFor(1));
    ASSERT_TRUE(eventually([&] { return socket.lastSendTime() == clock.now(); }));
    clock.advance(99);
    EXPECT_EQ(socket.sendRate(), 0u); // under 100 ms: no rate yet
    clock.advance(1);
    EXPECT_EQ(socket.sendRate(), 10u);
    clock.advance(1900); // 2000 ms: the window restarts, averaging with 10
    EXPECT_EQ(socket.sendRate(), 5u); // (0.5 + 10) / 2
    for (int i = 0; i < 4; ++i) {
        Bytes q = packet(9, 1000);
        socket.sendPacket(q.data());
    }
    // All four sends must be counted before the clock moves, so that the new window holds 4,000
    // bytes over 200 ms, which is 20.
    ASSERT_TRUE(eventually([&] { return socket.sentBytesInWindow() == 4000; }));
    clock.advance(200);
    EXPECT_EQ(socket.sendRate(), 20u);

    socket.countReceivedBytes(3000);
    clock.advance(100);
    // The rate covers only the last 100 ms, 3,000 / 100 = 30; measured over the 2,300 ms since the
    // start it would be 1.
    EXPECT_EQ(socket.receiveRate(), 30u);
}

// A pair of category and detail is sent once per period. The code is not part of the pair, and the
// period ends only when more than 1000 ms have passed.
TEST(RzMediaSocket, StatusReportsOncePerPairAndPeriod)
{
    FakeClock clock;
    RecordingSink sink;
    RzMediaSocket socket(&sink);
    socket.reportStatus(1, 0x10, 0, 0.0);
    ASSERT_TRUE(sink.waitFor(1));
    // The length 0x28 is 40 bytes; category 1 stands at offset 28 and detail 0x10 at offset 32,
    // both low byte first.
    const Bytes golden = {0xA9, 0x07, 0x28, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                          0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                          0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(sink.sent()[0].bytes, golden);

    socket.reportStatus(1, 0x10, 0, 0.0); // same pair, same period
    socket.reportStatus(1, 0x2, 0, 0.0);
    socket.reportStatus(2, 0x10, 5, 0.0);
    socket.reportStatus(1, 0x2, 0, 0.0);
    // The text closes the sequence: a repeated report let through by mistake would make the total
    // more than four.
    Bytes marker = text("marker");
    socket.sendPacket(marker.data());
    ASSERT_TRUE(sink.waitFor(4));
    auto sent = sink.sent();
    ASSERT_EQ(sent.size(), 4u);
    StatusReportPacket r;
    ASSERT_TRUE(r.read(sent[1].bytes.data(), 40));
    EXPECT_EQ(std::make_pair(r.category, r.detail), std::make_pair(1u, 0x2u));
    ASSERT_TRUE(r.read(sent[2].bytes.data(), 40));
    EXPECT_EQ(std::make_pair(r.category, r.detail), std::make_pair(2u, 0x10u));
    EXPECT_EQ(r.code, 5u);

    clock.advance(1000);
    socket.expireReportPeriod(); // not more than 1000 ms yet
    socket.reportStatus(1, 0x10, 0, 0.0);
    clock.advance(1);
    socket.expireReportPeriod();
    socket.reportStatus(1, 0x10, 0, 0.0);
    ASSERT_TRUE(sink.waitFor(5));
    sent = sink.sent();
    ASSERT_TRUE(r.read(sent[4].bytes.data(), 40));
    EXPECT_EQ(std::make_pair(r.category, r.detail), std::make_pair(1u, 0x10u));
}

// The encoder is opened on the first frame sent while connected and opened again when the bitrate
// changes, but not for a further frame of the same size.
TEST(RzMediaSocket, VideoPacketsFromTheEncoder)
{
    RecordingSink sink;
    RzMediaSocket socket(&sink);
    auto *encoder = new FakeVideoEncoder;
    socket.setVideoEncoder(encoder);
    TransportTimeInfo info;
    info.samplePosition = 96000;
    info.flags = TimeInfoFixedFlags | TimeInfoPlaying;
    socket.setTimeInfoSource([&info] { return info; });

    const QImage small = picture(320, 240);
    socket.encodeVideoFrame(&small, -1); // not connected: nothing at all
    EXPECT_EQ(socket.videoWidth(), 640);
    EXPECT_EQ(encoder->opens, 0);
    EXPECT_EQ(encoder->encodes, 0);

    socket.setConnectedForTest(true);
    // A position of -1 takes the one from the time info source, 96000; the 4800 given with the
    // next frame replaces it.
    socket.encodeVideoFrame(&small, -1);
    EXPECT_EQ(encoder->opens, 1);
    EXPECT_EQ(socket.videoWidth(), 320);
    socket.encodeVideoFrame(&small, 4800);
    EXPECT_EQ(encoder->opens, 1);
    ASSERT_TRUE(sink.waitFor(2));

    VideoPacketHeader v;
    auto sent = sink.sent();
    ASSERT_TRUE(v.read(sent[0].bytes.data(), qint64(sent[0].bytes.size())));
    // 24 bytes of video header and 100 of payload, so the coded bytes start at offset 24.
    EXPECT_EQ(v.header.length, 124);
    EXPECT_EQ(v.samplePosition, 96000u);
    EXPECT_EQ(v.transportFlags, quint32(TimeInfoFixedFlags | TimeInfoPlaying | TimeInfoPlayStateChanged));
    EXPECT_EQ(v.codec, 2);
    EXPECT_EQ(v.frameRate, 18);
    EXPECT_EQ(v.headerFlag, 0);
    EXPECT_EQ(v.width, 320);
    EXPECT_EQ(v.height, 240);
    EXPECT_EQ(sent[0].bytes[24], 0x5A);
    ASSERT_TRUE(v.read(sent[1].bytes.data(), qint64(sent[1].bytes.size())));
    EXPECT_EQ(v.samplePosition, 4800u);
    EXPECT_EQ(v.transportFlags, quint32(TimeInfoFixedFlags | TimeInfoPlaying)); // no change now

    // 65,511 + 24 = 65,535, the largest value a 16-bit length can hold. One byte more and the
    // frame is dropped, with a video restart counted for each drop.
    encoder->packetSize = RzMediaSocket::MaxVideoPayload; // 65,511
    socket.encodeVideoFrame(&small, -1);
    ASSERT_TRUE(sink.waitFor(3));
    EXPECT_EQ(sink.sent()[2].bytes.size(), 65535u);
    encoder->packetSize = RzMediaSocket::MaxVideoPayload + 1;
    socket.encodeVideoFrame(&small, -1);
    socket.encodeVideoFrame(&small, -1);
    EXPECT_EQ(socket.takeVideoRestartCount(false), 2);
    // Arriving as the fourth packet, this text shows that neither oversized frame was queued, and
    // it carries the single flag both of them raised.
    Bytes t = text("nop");
    socket.sendPacket(t.data());
    ASSERT_TRUE(sink.waitFor(4));
    sent = sink.sent();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[3].bytes[1], 11);
    EXPECT_EQ(sent[3].bytes[5], MediaFlagTransmitError);

    // The value is given in thousands: 256 becomes 256000 at the encoder. Setting the same value
    // again does not reopen it.
    socket.setVideoBitrate(256);
    EXPECT_EQ(encoder->opens, 2);
    EXPECT_EQ(encoder->bitrate(), 256000);
    socket.setVideoBitrate(256);
    EXPECT_EQ(encoder->opens, 2);
}

// The length field decides where the text ends, and the last byte within it must be NUL; the
// result then stops at the first NUL. Anything malformed yields an empty string, not an error.
TEST(RzMediaSocket, MessageTextTable)
{
    struct Row { const char *name; Bytes bytes; QString expected; };
    const Row rows[] = {
        {"nop", {0xA9, 11, 10, 0, 0, 0, 'n', 'o', 'p', 0}, "nop"},
        {"empty text", {0xA9, 11, 7, 0, 0, 0, 0}, ""},
        {"shorter length: only length counts", {0xA9, 11, 8, 0, 0, 0, 'a', 0, 'x', 'y'}, "a"},
        {"last byte not NUL, NUL earlier", {0xA9, 11, 9, 0, 0, 0, 'a', 0, 'b'}, ""},
        {"length below 7", {0xA9, 11, 6, 0, 0, 0, 0}, ""},
        {"length beyond the bytes", {0xA9, 11, 12, 0, 0, 0, 'a', 0}, ""},
        {"not a text packet", {0xA9, 9, 8, 0, 0, 0, 'a', 0}, ""},
        {"short of a header", {0xA9, 11, 6}, ""},
        {"Latin-1", {0xA9, 11, 9, 0, 0, 0, 0xE9, 't', 0}, QString::fromLatin1("\xE9t")},
    };
    for (const Row &r : rows)
        EXPECT_EQ(RzMediaSocket::messageText(r.bytes.data(), qint64(r.bytes.size())), r.expected)
            << r.name;
    // 16,390 bytes, header included, is the longest text packet accepted, so this one is refused
    // although it ends in NUL.
    Bytes longest = packet(11, 16391);
    longest.back() = 0;
    longest[6] = 'x';
    EXPECT_EQ(RzMediaSocket::messageText(longest.data(), 16391), QString());
    longest.resize(16390);
    // The length field must follow the resize; the old 16391 would exceed the bytes present and be
    // refused for that reason instead.
    longest[2] = quint8(16390 & 0xFF);
    longest[3] = quint8(16390 >> 8);
    longest.back() = 0;
    EXPECT_EQ(RzMediaSocket::messageText(longest.data(), 16390), QString("x"));
}

namespace {

// A transport standing or playing at a position the test sets.
class SteppedTransport : public RzTransportLink
{
public:
    bool exists() const override { return true; }
    bool timeInfo(TransportTimeInfo &info) override
    {
        // Starts from a fresh structure so that nothing the caller left in it survives.
        info = TransportTimeInfo();
        info.samplePosition = double(position);
        info.flags = TimeInfoFixedFlags | (playing ? TimeInfoPlaying : 0);
        return true;
    }
    qint64 position = 0;
    bool playing = false;
};

} // namespace

// The rows build on each other: byte 4 counts up from 0 to 3, and the play-state-changed bit
// compares with the row before, so their order matters. The flags run 0x7703, 0x7702, 0x7701 and
// 0x7700 as playback starts, continues, stops and stays stopped.
TEST(RzMediaSocket, VideoPacketsCarryTheTransportItIsGiven)
{
    RecordingSink sink;
    RzMediaSocket socket(&sink);
    auto *encoder = new FakeVideoEncoder;
    // Four coded bytes after the 24 of header make the length 28, or 0x1C, in every row.
    encoder->packetSize = 4;
    socket.setVideoEncoder(encoder);
    SteppedTransport transport;
    socket.setTransport(&transport);
    socket.setConnectedForTest(true);
    const QImage small = picture(320, 240);

    // Whole packets as sent, written from the wire table: header, 2 reserved,
    // samplePosition, transportFlags, codec 2, 18 frames/s, headerFlag,
    // width 320, height 240, then the coded frame.
    const struct
    {
        const char *what;
        // At -1 the transport's position is used, as with 123456 = 0x0001E240, sent as 40 E2 01
        // 00. The third row's 4800 overrides the transport's 130000, yet its flags still come from
        // the transport.
        qint64 given; // the position handed in with the picture
        int kind;
        qint64 transportAt;
        bool playing;
        Bytes golden;
    } rows[] = {
        {"playing, position from the transport", -1, IVideoEncoderPacketReceiver::CodedFrame, 123456, true,
         {0xA9, 0x02, 0x1C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0xE2, 0x01, 0x00, 0x03, 0x77, 0x00, 0x00,
          0x02, 0x12, 0x00, 0x00, 0x40, 0x01, 0xF0, 0x00, 0x5A, 0x5A, 0x5A, 0x5A}},
        {"still playing, further on", -1, IVideoEncoderPacketReceiver::CodedFrame, 124000, true,
         {0xA9, 0x02, 0x1C, 0x00, 0x01, 0x00, 0x00, 0x00, 0x60, 0xE4, 0x01, 0x00, 0x02, 0x77, 0x00, 0x00,
          0x02, 0x12, 0x00, 0x00, 0x40, 0x01, 0xF0, 0x00, 0x5A, 0x5A, 0x5A, 0x5A}},
        {"stopped, a codec header at a given position", 4800, IVideoEncoderPacketReceiver::StreamHeader, 130000, false,
         {0xA9, 0x02, 0x1C, 0x00, 0x02, 0x00, 0x00, 0x00, 0xC0, 0x12, 0x00, 0x00, 0x01, 0x77, 0x00, 0x00,
          0x02, 0x12, 0x01, 0x00, 0x40, 0x01, 0xF0, 0x00, 0x5A, 0x5A, 0x5A, 0x5A}},
        {"stopped, the position stands", -1, IVideoEncoderPacketReceiver::CodedFrame, 130000, false,
         {0xA9, 0x02, 0x1C, 0x00, 0x03, 0x00, 0x00, 0x00, 0xD0, 0xFB, 0x01, 0x00, 0x00, 0x77, 0x00, 0x00,
          0x02, 0x12, 0x00, 0x00, 0x40, 0x01, 0xF0, 0x00, 0x5A, 0x5A, 0x5A, 0x5A}},
    };
    size_t n = 0;
    for (const auto &row : rows) {
        transport.position = row.transportAt;
        transport.playing = row.playing;
        encoder->kind = row.kind;
        socket.encodeVideoFrame(&small, row.given);
        // The macro evaluates its argument once, so n rises by one per row and n - 1 then indexes
        // this row's packet.
        ASSERT_TRUE(sink.waitFor(int(++n))) << row.what;
        EXPECT_EQ(sink.sent()[n - 1].bytes, row.golden) << row.what;
    }
}
