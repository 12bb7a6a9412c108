/*
 * Drives the receiving side of a media connection with packets from fake studios and checks what
 * it decodes, counts, reports and forwards. Packets go in through receivePacket, audio comes out
 * through readAudio, and pictures come out through frame receivers and currentFrame. What the
 * audio path notices, such as long missing audio, is marked there and sent by the next
 * runReceivePass, which tests call by hand unless they start the side with its receive thread.
 * Outgoing packets land in a recording sink; the fixture shares that sink, the receiver and the
 * transport among the sides a test makes.
 */
#include "net/RzSyncMediaSocket.h"

#include "audio/RzAudioSys.h"
#include "tests/common/EndAudioSystem.h"
#include "tests/common/ScopedState.h"
#include "foundation/RzLogger.h"
#include "media/RzFrameReceiver.h"
#include "net/RzMediaSocket.h"
#include "net/RzTimeBlockFifo.h"
#include "net/RzVideoTimeBuffer.h"
#include "platform/pal/Host.h"
#include "platform/pal/VirtualHost.h"

#include "tests/audio/AllocationCounter.h"
#include "tests/common/FakeClock.h"
#include "tests/net/FakeStudioCodecs.h"
#include "tests/net/MediaTestSupport.h"
#include "tests/net/ReceiveSideSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTextDocument>

#include <algorithm>
#include <cmath>
#include <future>
#include <string>
#include <thread>
#include <tuple>

using namespace receivetest;
using mediatest::RecordingSink;

namespace {

// Records what the side hands on to the audio process. The mutex guards the packet types alone and
// the connection counts are atomic; the other lists are plain vectors, so a test may read them
// once the call that fills them has returned.
class Receiver : public IRzMediaPacketReceiver
{
public:
    void receivePacket(const quint8 *packet, qint64 length, const RzHostAddress &) override
    {
        QMutexLocker lock(&mutex);
        // The second byte is the packet type; a packet too short to have one is recorded as 0.
        types.push_back(length > 1 ? packet[1] : 0);
    }
    void audioError(int code) override { audioErrors.push_back(code); }
    void peerConnected() override { ++connected; }
    void peerDisconnected() override { ++disconnected; }
    void requestSampleRate(double rate) override { rates.push_back(rate); }
    void showMessage(const QString &text) override { messages.push_back(text); }

    QMutex mutex;
    std::vector<int> types;
    std::vector<int> audioErrors;
    std::vector<double> rates;
    std::vector<QString> messages;
    std::atomic<int> connected{0};
    std::atomic<int> disconnected{0};
};

// Counts pictures with atomics, because in the threaded tests the receive thread decodes while the
// main thread polls the count.
class FrameCounter : public RzFrameReceiver
{
public:
    void newFrame(QImage *) override { frames.fetch_add(1); }
    void providerRemoved(RzFrameProvider *) override { removed.fetch_add(1); }
    std::atomic<int> frames{0};
    std::atomic<int> removed{0};
};

struct Report
{
    quint32 category;
    quint32 detail;
    qint32 code;
    quint8 flags;
};

// Picks the status packets, type 7, out of what was sent and reads their fields at fixed offsets.
// The length check of 40 comes first, so the reads, which end at byte 36, stay inside the packet.
std::vector<Report> reportsOf(const std::vector<RecordingSink::Sent> &sent)
{
    std::vector<Report> out;
    for (const RecordingSink::Sent &s : sent) {
        if (s.bytes.size() >= 40 && s.bytes[1] == 7)
            out.push_back({mediatest::u32(s.bytes, 28), mediatest::u32(s.bytes, 32),
                           qint32(mediatest::u32(s.bytes, 24)), s.bytes[5]});
    }
    return out;
}

// Lets a unique_ptr own a side while the deletion still goes through RzObject::destroy instead of
// a plain delete.
struct Destroy
{
    void operator()(RzSyncMediaSocket *side) const { RzObject::destroy(side); }
};
using Side = std::unique_ptr<RzSyncMediaSocket, Destroy>;

// Gives each test an audio system at 48000 Hz on a virtual host whose clock moves by hand, and a
// transport that starts at position 0. The 48000 matters: the streams are made at that rate, and a
// differing rate is a case of its own.
class SyncMediaSocketTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The host is in place before the audio system is created on it, and TearDown undoes the
        // two in the opposite order.
        pal::installHost(std::make_shared<pal::VirtualHost>(pal::VirtualDeviceSpec::defaults(),
                                                            pal::VirtualHost::Clock::Manual));
        audio = new RzAudioSys(nullptr, false);
        if (audio->sampleRate() != 48000.0)
            audio->setSampleRate(48000.0);
        ASSERT_EQ(audio->sampleRate(), 48000.0);
        transport.setInfo(timeInfo(0.0));
    }
    void TearDown() override
    {
        // The side goes first, while the audio system, the receiver, the sink and the transport it
        // was built with still exist.
        side.reset();
        rig::endAudioSystem(audio);
        pal::installHost(nullptr);
    }

    // With `thread` false nothing runs in the background, so a test decides with runReceivePass
    // when pictures are decoded and marked reports are sent.
    Side make(bool thread = false)
    {
        return Side(new RzSyncMediaSocket(&receiver, &sink, &transport, thread));
    }

    // Hands the packets over on the calling thread, in order, as the socket thread would.
    void feed(RzSyncMediaSocket *s, const std::vector<Bytes> &packets)
    {
        for (const Bytes &p : packets)
            s->receivePacket(p.data(), qint64(p.size()), RzHostAddress(0));
    }

    // About `seconds` of a 440 Hz stereo tone from the fake studio, headers
    // first; the stream's sample s sits at transport position s.
    std::vector<Bytes> studioStream(double seconds, bool headers = true, quint16 channels = 2)
    {
        FakeVorbisStudio studio(48000.0, 2, 128000);
        AudioFields base;
        // Changes the channel count written in the packets and nothing else: the encoded audio
        // keeps two channels. A stream marked as 3 channels is therefore refused for its packet
        // field, not for undecodable data.
        base.channels = channels;
        std::vector<Bytes> out;
        if (headers)
            out = studio.headerPackets(base);
        else
            studio.headerPackets(base);
        // Half a second, the length used by many tests, is 24000 frames.
        const int frames = int(seconds * 48000.0);
        std::vector<std::vector<float>> pcm(2, std::vector<float>(size_t(frames)));
        for (int i = 0; i < frames; ++i)
            pcm[0][size_t(i)] = pcm[1][size_t(i)] = 0.3f * float(std::sin(2.0 * M_PI * 440.0 * i / 48000.0));
        for (Bytes &p : studio.encode(pcm, base))
            out.push_back(std::move(p));
        return out;
    }

    // Reads one block as the audio thread would, with the position argument left at 0.0. The
    // result is the number of frames delivered: a block of silence still counts 1024, while a rate
    // mismatch gives 0.
    qint64 readBlock(RzSyncMediaSocket *s, qint64 frames = 1024)
    {
        std::vector<float> l(static_cast<size_t>(frames)), r(static_cast<size_t>(frames));
        float *outs[2] = {l.data(), r.data()};
        qint64 channelsOut = 0;
        const qint64 got = s->readAudio(outs, 2, 0.0, frames, channelsOut);
        EXPECT_EQ(channelsOut, 2);
        return got;
    }

    RzAudioSys *audio = nullptr;
    FakeTransport transport;
    RecordingSink sink;
    Receiver receiver;
    Side side;
};

TEST_F(SyncMediaSocketTest, AudioInfoPrimesOnlyForWhatAStudioCanSend)
{
    struct Case { const char *name; double rate; quint32 bitrate; quint16 channels; quint16 codec; bool primes; };
    // Each refused row changes one field of the matching row, so a failure names the check at
    // fault. The bitrate rows sit one step outside the accepted range, 31999 below 32000 and
    // 1536001 above 1536000, and the rate must match to the hertz.
    const Case cases[] = {
        {"matching", 48000.0, 128000, 2, 5, true},
        {"rate 1 Hz above", 48001.0, 128000, 2, 5, false},
        {"rate 1 Hz below", 47999.0, 128000, 2, 5, false},
        {"3 channels", 48000.0, 128000, 3, 5, false},
        {"0 channels", 48000.0, 128000, 0, 5, false},
        {"bitrate below 32000", 48000.0, 31999, 2, 5, false},
        {"bitrate above 1536000", 48000.0, 1536001, 2, 5, false},
        {"codec 4", 48000.0, 128000, 2, 4, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh side per row, since headers primed by an earlier info would let a later row
        // decode.
        Side s = make();
        feed(s.get(), {audioInfoPacket(c.rate, c.bitrate, c.channels, c.codec)});
        // The studio's headers are lost: only primed headers let the audio decode.
        feed(s.get(), studioStream(0.5, false));
        EXPECT_EQ(s->audioTimeBuffer()->queue()->commitCount() > 0, c.primes);
        EXPECT_EQ(s->isAudioReady(), c.primes);
    }
}

TEST_F(SyncMediaSocketTest, ThreeChannelsAreReportedAndNothingIsDecoded)
{
    side = make();
    feed(side.get(), studioStream(0.5, true, 3));
    EXPECT_EQ(side->audioTimeBuffer()->queue()->commitCount(), 0);
    EXPECT_FALSE(side->isAudioReady());
    ASSERT_FALSE(receiver.audioErrors.empty());
    EXPECT_EQ(receiver.audioErrors[0], 4097);
}

TEST_F(SyncMediaSocketTest, ThreeChannelStreamIsCountedAsDroppedAndLoggedOnce)
{
    side = make();
    side->mediaSocket()->setLogging(true);
    RzLogger *logger = side->mediaSocket()->logWindow();
    ASSERT_NE(logger, nullptr);
    const std::vector<Bytes> stream = studioStream(0.5, true, 3);
    feed(side.get(), stream);
    // Every packet of the refused stream counts, the three header packets included, and the
    // receiver hears of each one. The log is the exception: the same text is written a single time
    // however long the stream goes on.
    EXPECT_EQ(side->droppedPacketCount(), qint64(stream.size()));
    EXPECT_EQ(receiver.audioErrors.size(), stream.size());
    // The timer handler is called by hand because no event loop runs inside the test to fire it.
    logger->timerEvent(nullptr);
    EXPECT_EQ(logger->toPlainText().count(QStringLiteral("too many audio channels: 3")), 1);
}

TEST_F(SyncMediaSocketTest, HeaderWhileReadyRestartsDecoderAndBufferButNotAtStreamStart)
{
    side = make();
    RzTimeBlockFifo *queue = side->audioTimeBuffer()->queue();
    const std::vector<Bytes> stream = studioStream(0.5);
    // The generation changes when the queue is reset, so comparing it shows a reset even where the
    // queue was empty before and after.
    const quint64 generation = queue->generation();
    // The first three packets are the stream's headers; with the third the decoder can start and
    // the side reports ready.
    feed(side.get(), {stream[0], stream[1], stream[2]});
    EXPECT_EQ(queue->generation(), generation); // no reset at stream start
    EXPECT_TRUE(side->isAudioReady());
    feed(side.get(), std::vector<Bytes>(stream.begin() + 3, stream.end()));
    EXPECT_GT(queue->queuedDuration(), 0);
    // The same first header again, now while audio is queued, means the studio began anew: old
    // blocks must not be played in front of the new stream.
    feed(side.get(), {stream[0]});
    EXPECT_NE(queue->generation(), generation);
    EXPECT_EQ(queue->queuedDuration(), 0);
    EXPECT_FALSE(side->isAudioReady()); // a new stream: waits for its headers
    feed(side.get(), {stream[1], stream[2]});
    EXPECT_TRUE(side->isAudioReady());
}

TEST_F(SyncMediaSocketTest, MalformedPacketsAreDroppedAndCounted)
{
    AudioFields f;
    auto withRate = [&](quint32 rate) { AudioFields g = f; g.sampleRate = rate; return audioPacket(g, Bytes(8, 0)); };
    Bytes shortAudio = audioPacket(f, Bytes(8, 0));
    // Lowers the length written at offset 2 and leaves the vector at its real size, so the drop
    // rests on the length the packet states. The same is done to the info and the video packet
    // below.
    put16(shortAudio, 2, 31);
    Bytes shortInfo = audioInfoPacket(48000.0, 128000, 2, 5);
    put16(shortInfo, 2, 31);
    Bytes shortVideo = videoPacket(0, 0x7700, Bytes(8, 0));
    put16(shortVideo, 2, 23);
    struct Case { const char *name; Bytes packet; bool dropped; bool audio; };
    // The accepted sample rates run from 8000 to 192000 with both ends included, so the rows test
    // each end and its outer neighbour. The last flag tells which of the two error counters a drop
    // must raise.
    const Case cases[] = {
        {"rate 0", withRate(0), true, true},
        {"rate 7999", withRate(7999), true, true},
        {"rate 192001", withRate(192001), true, true},
        {"rate 0xFFFFFFFF", withRate(0xFFFFFFFFu), true, true},
        {"rate 8000", withRate(8000), false, true},
        {"rate 192000", withRate(192000), false, true},
        {"audio of 31 bytes", shortAudio, true, true},
        {"audio info of 31 bytes", shortInfo, true, true},
        {"video of 23 bytes", shortVideo, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Side s = make();
        feed(s.get(), {c.packet});
        // A drop raises the packet count and exactly one of the audio and video error counts; an
        // accepted packet raises none.
        EXPECT_EQ(s->droppedPacketCount(), c.dropped ? 1 : 0);
        EXPECT_EQ(s->takeAudioErrorCount(false), c.dropped && c.audio ? 1 : 0);
        EXPECT_EQ(s->takeVideoErrorCount(false), c.dropped && !c.audio ? 1 : 0);
        // An accepted packet sets the stream rate from the field at offset 20, even though its 8
        // zero bytes hold no real audio. A dropped one must leave the initial 48000 alone, or a
        // bad rate would reach the time buffer.
        if (!c.dropped)
            EXPECT_EQ(s->streamSampleRate(), double(mediatest::u32(c.packet, 20)));
        else
            EXPECT_EQ(s->streamSampleRate(), 48000.0);
    }
    // The next packet sent carries ReceiveProblem.
    Side s = make();
    feed(s.get(), {withRate(0)});
    s->mediaSocket()->reportStatus(1, 0x2, 0, 0.0);
    ASSERT_TRUE(sink.waitUntil([](const std::vector<RecordingSink::Sent> &sent) { return !reportsOf(sent).empty(); }));
    EXPECT_TRUE(reportsOf(sink.sent()).back().flags & 0x08);
    // Audio, info and video packets are handled by the side itself, so neither the accepted nor
    // the dropped ones may turn up at the packet receiver.
    EXPECT_TRUE(receiver.types.empty());
}

TEST_F(SyncMediaSocketTest, MissingAudioRestartsOnceAfterThreeSecondsAndGivesUpAtFive)
{
    side = make();
    // Counts the restart requests among the texts sent so far. They are read from the sink, so a
    // test waits for one after a pass instead of expecting it at once.
    auto restarts = [&]() {
        int n = 0;
        for (const std::string &t : sink.texts())
            n += t == "restart audio" ? 1 : 0;
        return n;
    };
    // 140 underrun blocks of 1024 at 48 kHz: under 3.0 s.
    for (int i = 0; i < 140; ++i)
        readBlock(side.get());
    // Missing audio is counted in frames, not per channel: 140 * 1024 = 143360, just under the
    // 144000 that make 3.0 s.
    EXPECT_EQ(side->missingAudioSamples(), 140 * 1024);
    side->runReceivePass();
    // The 141st reaches 3.0 s; the audio thread only marks it.
    readBlock(side.get());
    // 141 * 1024 = 144384 passes 144000, and the count then jumps to 148800, which is 3.1 s. That
    // puts it beyond the restart mark, so the following underruns lead on to giving up and not to
    // a second restart.
    EXPECT_EQ(side->missingAudioSamples(), 148800);
    EXPECT_EQ(restarts(), 0);
    side->runReceivePass();
    ASSERT_TRUE(sink.waitUntil([&](const std::vector<RecordingSink::Sent> &) { return restarts() == 1; }));
    // On to 5.0 s: 89 more blocks stay below, the 90th gives up.
    for (int i = 0; i < 89; ++i)
        readBlock(side.get());
    // From 148800, 89 blocks give 239936, still below the 240000 of 5.0 s; one more gives 240960
    // and crosses it.
    EXPECT_GT(side->missingAudioSamples(), 0);
    readBlock(side.get());
    // -1 stands for having given up. Further underruns leave it there, so the 100 reads below
    // neither count up again nor ask for another restart.
    EXPECT_EQ(side->missingAudioSamples(), -1);
    side->runReceivePass();
    for (int i = 0; i < 100; ++i)
        readBlock(side.get());
    side->runReceivePass();
    EXPECT_EQ(side->missingAudioSamples(), -1);
    // Giving up is told to the studio as a status report of its own, next to the one restart
    // request.
    ASSERT_TRUE(sink.waitUntil([](const std::vector<RecordingSink::Sent> &sent) {
        for (const Report &r : reportsOf(sent))
            if (r.category == 2 && r.detail == 0x400)
                return true;
        return false;
    }));
    EXPECT_EQ(restarts(), 1);

    // Audio flows again: a read without underrun with the stream ready
    // sets the count back to 0; an underrun read does not.
    feed(side.get(), studioStream(0.5));
    ASSERT_TRUE(side->isAudioReady());
    EXPECT_EQ(readBlock(side.get()), 1024);
    EXPECT_EQ(side->missingAudioSamples(), 0);
    // Empties the queue but leaves the stream ready, so the next read is an underrun filled with
    // silence and the count starts again from 0.
    side->audioTimeBuffer()->reset();
    EXPECT_EQ(readBlock(side.get()), 1024); // silence
    EXPECT_EQ(side->missingAudioSamples(), 1024);
}

TEST_F(SyncMediaSocketTest, ErrorsBecomeStatusReports)
{
    struct Case
    {
        const char *name;
        std::function<void(RzSyncMediaSocket *)> act;
        quint32 category, detail;
        qint32 code;
        bool audio;
    };
    // Decoder errors carry their own number into the report's code field. Time buffer messages
    // have none to carry and report -1; their number chooses the detail bit instead, with overflow
    // and rate mismatch sharing 0x1000.
    const Case cases[] = {
        {"decoder packet gap", [](RzSyncMediaSocket *s) { s->audioError(1); }, 2, 0x4000, 1, true},
        {"VP8 decode error", [](RzSyncMediaSocket *s) { s->videoError(101); }, 8, 0x1000000, 101, false},
        {"time buffer code 0", [](RzSyncMediaSocket *s) { s->timeBufferMessage(0); }, 2, 0x100, -1, true},
        {"underrun", [](RzSyncMediaSocket *s) { s->timeBufferMessage(1); }, 2, 0x200, -1, true},
        {"overflow", [](RzSyncMediaSocket *s) { s->timeBufferMessage(2); }, 2, 0x1000, -1, true},
        {"rate mismatch", [](RzSyncMediaSocket *s) { s->timeBufferMessage(3); }, 2, 0x1000, -1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The sink outlives the sides of earlier rows, so it is emptied to make the first report
        // found belong to this row.
        sink.clear();
        Side s = make();
        c.act(s.get());
        // The calls above merely note the error; the report goes out with this pass.
        s->runReceivePass();
        ASSERT_TRUE(sink.waitUntil([](const std::vector<RecordingSink::Sent> &sent) { return !reportsOf(sent).empty(); }));
        const Report r = reportsOf(sink.sent()).front();
        EXPECT_EQ(r.category, c.category);
        EXPECT_EQ(r.detail, c.detail);
        EXPECT_EQ(r.code, c.code);
        EXPECT_TRUE(r.flags & 0x08);
        // Passing true clears a counter as it is read, which is why the total is 0 after both were
        // taken.
        EXPECT_EQ(s->takeAudioErrorCount(true), c.audio ? 1 : 0);
        EXPECT_EQ(s->takeVideoErrorCount(true), c.audio ? 0 : 1);
        EXPECT_EQ(s->takeErrorCount(false), 0);
    }
}

// The audio thread's part allocates nothing and sends nothing, whatever the
// time buffer reports: underruns up to the missing-audio restart and past
// giving up, overflows, rate mismatches, free-running and synchronised reads.
TEST_F(SyncMediaSocketTest, ReadAudioNeitherAllocatesNorSends)
{
    if (!allocationCountingWorks())
        GTEST_SKIP() << "allocation counting is off in this build";
    side = make();
    std::vector<float> l(1024), r(1024);
    float *outs[2] = {l.data(), r.data()};
    qint64 channelsOut = 0;
    // Returns the allocations made by this thread during the reads alone. The output buffers exist
    // before, and feeding and encoding happen between the calls, so their allocations do not
    // count.
    auto reads = [&](int count, double position) {
        const int64_t before = threadAllocations();
        for (int i = 0; i < count; ++i)
            side->readAudio(outs, 2, position, 1024, channelsOut);
        return threadAllocations() - before;
    };
    // 300 underruns cover both limits: the restart is marked at read 141 and giving up comes 90
    // reads later, at 231.
    EXPECT_EQ(reads(300, 0.0), 0); // underruns, the restart mark, giving up
    transport.setInfo(timeInfo(0.0, 44100.0));
    EXPECT_EQ(reads(10, 0.0), 0); // rate mismatch
    transport.setInfo(timeInfo(0.0));
    feed(side.get(), studioStream(1.0));
    // 20 reads take 20480 of the 48000 frames just fed, so these blocks carry audio and more than
    // half a second is left for the overflow that follows.
    EXPECT_EQ(reads(20, 0.0), 0); // free-running
    feed(side.get(), studioStream(1.0));
    EXPECT_EQ(reads(1, 0.0), 0); // overflow
    // Drops the overfull queue, so that the synchronised part starts from an empty one with a
    // playing transport.
    side->resetAllBuffers(false);
    transport.playing = true;
    transport.setInfo(timeInfo(2048.0, 48000.0, true));
    AudioFields f;
    f.flags = 0x7702;
    FakeVorbisStudio studio(48000.0, 2, 128000);
    feed(side.get(), studio.headerPackets(f));
    std::vector<std::vector<float>> pcm(2, std::vector<float>(48000, 0.1f));
    feed(side.get(), studio.encode(pcm, f));
    EXPECT_EQ(reads(20, 2048.0), 0); // synchronised
    // The restart was marked hundreds of reads ago and has still not been sent: the mark waits for
    // a pass on another path than the audio read.
    EXPECT_TRUE(sink.texts().empty());
    side->runReceivePass();
    ASSERT_TRUE(sink.waitUntil([&](const std::vector<RecordingSink::Sent> &) { return !sink.texts().empty(); }));
    // Exactly one request comes out, although many reads went by between the mark and the pass.
    EXPECT_EQ(sink.texts(), std::vector<std::string>{"restart audio"});
}

TEST_F(SyncMediaSocketTest, RateMismatchAsksTheAudioProcessForTheStudiosRate)
{
    side = make();
    // No packet has arrived, so the side still assumes a 48000 Hz stream; against a 44100 Hz
    // transport the read delivers nothing.
    transport.setInfo(timeInfo(0.0, 44100.0));
    EXPECT_EQ(readBlock(side.get()), 0);
    EXPECT_TRUE(receiver.rates.empty()); // not on the audio thread
    side->runReceivePass();
    EXPECT_EQ(receiver.rates, std::vector<double>{48000.0});
}

TEST_F(SyncMediaSocketTest, RemoteDelaySetsThePreroll)
{
    side = make();
    struct Case { double seconds; double stored; double preroll; };
    // Delays are held between 0.1 and 5.0 seconds: 10.0 is stored as 5.0 and 0.05 as 0.1. The
    // preroll follows the stored delay, from 0.125 for the short ones to 0.75 for the longest.
    const Case cases[] = {{0.2, 0.2, 0.125}, {2.0, 2.0, 0.5}, {10.0, 5.0, 0.75}, {0.05, 0.1, 0.125}};
    for (const Case &c : cases) {
        side->remoteDelayChanged(c.seconds);
        EXPECT_DOUBLE_EQ(side->remoteDelay(), c.stored) << c.seconds;
        EXPECT_DOUBLE_EQ(side->audioTimeBuffer()->preroll(), c.preroll) << c.seconds;
    }
}

TEST_F(SyncMediaSocketTest, PictureIsGoneTwoSecondsAfterTheLastDecode)
{
    FakeClock clock;
    side = make();
    EXPECT_EQ(side->currentFrame(), nullptr);
    // Five by three pixels of three bytes each, 45 bytes with no padding between rows of 15. Byte
    // 3 is therefore the red value of the second pixel in the top row.
    std::vector<quint8> rgb(5 * 3 * 3, 0);
    rgb[3] = 200; // pixel (1, 0), red
    side->receiveRgbFrame(rgb.data(), 5, 3);
    QImage *picture = side->currentFrame();
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->size(), QSize(5, 3));
    EXPECT_EQ(qRed(picture->pixel(1, 0)), 200);
    // The limit is inclusive: at 2000 ms the picture still shows, and one millisecond more removes
    // it.
    clock.advance(2000);
    EXPECT_NE(side->currentFrame(), nullptr);
    clock.advance(1);
    EXPECT_EQ(side->currentFrame(), nullptr);
}

TEST_F(SyncMediaSocketTest, TwentySixthDuePictureWaitsForTheNextPass)
{
    side = make();
    FrameCounter counter;
    side->addReceiver(&counter);
    const std::vector<Bytes> frames = encodeVp8Frames(26, 64, 48);
    ASSERT_EQ(frames.size(), 26u);
    for (size_t i = 0; i < frames.size(); ++i) {
        // The key frame carries a header flag: queued like the others.
        const Bytes p = videoPacket(0, 0x7700, frames[i], 18, i == 0 ? 1 : 0, 2, 64, 48);
        side->receivePacket(p.data(), qint64(p.size()), RzHostAddress(0));
    }
    // Receiving must stay cheap, so a picture is queued here and decoded in a pass.
    EXPECT_EQ(counter.frames.load(), 0); // nothing decoded on the socket thread
    side->runReceivePass();
    // One pass decodes at most 25 due pictures and leaves the rest queued. With 26 waiting, the
    // last is neither dropped nor reported as an error but comes with the next pass.
    EXPECT_EQ(counter.frames.load(), 25);
    side->runReceivePass();
    EXPECT_EQ(counter.frames.load(), 26);
    EXPECT_EQ(side->takeVideoErrorCount(false), 0);
    ASSERT_NE(side->currentFrame(), nullptr);
    EXPECT_EQ(side->currentFrame()->size(), QSize(64, 48));
    // The counter is a local while the side belongs to the fixture and lives on until TearDown, so
    // it has to be taken off before the test returns.
    side->removeReceiver(&counter);
}

TEST_F(SyncMediaSocketTest, PeerDisconnectedWhileDecodingResetsAllAndReopensBothDecoders)
{
    side = make(true);
    side->resetAllBuffers(false);
    FrameCounter counter;
    side->addReceiver(&counter);
    feed(side.get(), studioStream(0.3));
    ASSERT_TRUE(side->isAudioReady());
    const std::vector<Bytes> frames = encodeVp8Frames(60, 64, 48);
    std::atomic<bool> stop{false};
    // The feeder sends a packet whenever it has an allowance left; the main
    // thread tops it up while it waits, so the feeding per wait is the same
    // on a fast machine and on a slow one.
    std::atomic<int> allowance{0};
    std::thread feeder([&]() {
        while (!stop.load()) {
            for (const Bytes &f : frames) {
                while (allowance.load() <= 0 && !stop.load())
                    std::this_thread::yield();
                // The wait above also ends on stop, without an allowance, so stop is tested again
                // before one is used up.
                if (stop.load())
                    break;
                allowance.fetch_sub(1);
                const Bytes p = videoPacket(0, 0x7700, f, 18, 0, 2, 64, 48);
                side->receivePacket(p.data(), qint64(p.size()), RzHostAddress(0));
            }
        }
    });
    // Refills only at zero, when the feeder is waiting and subtracts nothing, so storing a fixed 4
    // loses no count. At most 4 packets are sent between two refills.
    const auto topUp = [&] {
        if (allowance.load() <= 0)
            allowance.store(4);
    };
    QDeadlineTimer until(rig::kEventGuardMs);
    while (counter.frames.load() < 5 && !until.hasExpired()) {
        topUp();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The assertion below leaves the test when it fails, and destroying a thread that was not
    // joined would end the whole program. The feeder is therefore stopped and joined beforehand.
    if (counter.frames.load() < 5) {
        stop = true;
        feeder.join();
    }
    ASSERT_GE(counter.frames.load(), 5) << "pictures decode before the disconnect";
    // Runs on a thread of its own so that the main thread can keep packets coming: the disconnect
    // has to finish while others are still receiving and decoding.
    auto done = std::async(std::launch::async, [&]() { side->peerDisconnected(); });
    QDeadlineTimer guard(rig::kEventGuardMs);
    while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready && !guard.hasExpired())
        topUp();
    EXPECT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    stop = true;
    feeder.join();

    // One disconnect is passed on once, stops the transport once, and leaves no codec, no queued
    // audio and no ready stream behind.
    EXPECT_EQ(receiver.disconnected.load(), 1);
    EXPECT_EQ(transport.stops.load(), 1);
    EXPECT_EQ(side->audioCodec(), -1);
    EXPECT_EQ(side->audioTimeBuffer()->queue()->queuedDuration(), 0);
    EXPECT_FALSE(side->isAudioReady());
    // Both decoders take a new stream.
    feed(side.get(), studioStream(0.3));
    EXPECT_TRUE(side->isAudioReady());
    EXPECT_GT(side->audioTimeBuffer()->queue()->queuedDuration(), 0);
    // Drops what the feeder left queued, so the key frame below does not have to wait behind old
    // pictures.
    side->videoTimeBuffer()->reset();
    const int before = counter.frames.load();
    // The first encoded frame is a key frame, which a newly opened decoder needs to start a
    // picture.
    const Bytes key = videoPacket(0, 0x7700, frames[0], 18, 0, 2, 64, 48);
    side->receivePacket(key.data(), qint64(key.size()), RzHostAddress(0));
    QDeadlineTimer until2(rig::kEventGuardMs);
    while (counter.frames.load() == before && !until2.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GT(counter.frames.load(), before);
    side->removeReceiver(&counter);
}

TEST_F(SyncMediaSocketTest, OtherPacketsAndEventsGoToThePacketReceiver)
{
    side = make();
    const Bytes value = mediatest::rawPacket(9, 72);
    const Bytes status = mediatest::rawPacket(7, 40);
    feed(side.get(), {value, status});
    side->peerConnected();
    side->showMessage(QStringLiteral("hi"));
    // Packets the side does not handle itself are forwarded in the order received.
    EXPECT_EQ(receiver.types, (std::vector<int>{9, 7}));
    EXPECT_EQ(receiver.connected.load(), 1);
    ASSERT_EQ(receiver.messages.size(), 1u);
}

// What a frame receiver and the packet sink are told, in one list in the
// order it happened.
class OrderLog : public RzFrameReceiver, public IRzMediaPacketSink
{
public:
    void newFrame(QImage *) override { add("frame"); }
    void providerRemoved(RzFrameProvider *) override { add("removed"); }
    // Returning the full length tells the caller that the whole packet went out.
    qint64 send(const quint8 *, qint64 length) override
    {
        add("sent");
        return length;
    }
    void setReset(bool) override {}

    std::vector<std::string> events()
    {
        QMutexLocker lock(&m_mutex);
        return m_events;
    }
    // Counts on a copy taken by events(), which locks the mutex itself; holding the lock here as
    // well would deadlock, as QMutex is not recursive.
    int count(const std::string &event)
    {
        const std::vector<std::string> all = events();
        return int(std::count(all.begin(), all.end(), event));
    }

private:
    void add(const char *event)
    {
        QMutexLocker lock(&m_mutex);
        m_events.emplace_back(event);
    }
    QMutex m_mutex;
    std::vector<std::string> m_events;
};

TEST_F(SyncMediaSocketTest, DestructionTellsFrameReceiversLast)
{
    // Pictures are being decoded and the connection is open when the side
    // goes: the studio's notice leaves and the receive thread stops before
    // the receivers hear that the provider is gone, and nothing follows.
    // The clock stands still, so the notice's wait ends only once it left.
    FakeClock clock;
    // Declared before the side, so that it is destroyed after it even when an assertion leaves the
    // test early: the side's destructor still calls into it.
    OrderLog log;
    Side s(new RzSyncMediaSocket(&receiver, &log, &transport, true));
    s->mediaSocket()->setConnectedForTest(true);
    s->addReceiver(&log);
    for (const Bytes &f : encodeVp8Frames(30, 64, 48)) {
        const Bytes p = videoPacket(0, 0x7700, f, 18, 0, 2, 64, 48);
        s->receivePacket(p.data(), qint64(p.size()), RzHostAddress(0));
    }
    QDeadlineTimer until(rig::kEventGuardMs);
    // Waits for the first of 30 pictures, so the receive thread is known to be at work when the
    // side is destroyed.
    while (log.count("frame") == 0 && !until.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(log.count("frame"), 0);
    s.reset();
    const std::vector<std::string> events = log.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "removed");
    EXPECT_EQ(log.count("removed"), 1);
    EXPECT_GT(log.count("sent"), 0) << "the studio is told the connection ends";
}

} // namespace

// A studio that sends audio infos without end: "received audio info"
// reaches the log at most once a second, with the count of those left out,
// so the log holds a few lines per second of the stream however many infos
// arrive. "create vorbis headers" is written only when headers are built:
// once for the repeated info, and again for each change of the settings.
TEST_F(SyncMediaSocketTest, AudioInfoLinesAreLoggedAtMostOnceASecondWithTheCountLeftOut)
{
    FakeClock clock;
    // A data folder of this test's own: the log file's name is fixed, and
    // other runs of the suite write theirs meanwhile.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // Set before the side is made, so that the log file is opened under the temporary folder; the
    // path is checked further down before its lines are counted.
    const rig::ScopedEnv homeForTheLog("HOME", home.path().toUtf8());
    side = make();
    side->mediaSocket()->setLogging(true);
    RzLogger *logger = side->mediaSocket()->logWindow();
    ASSERT_NE(logger, nullptr);
    const Bytes info = audioInfoPacket(48000.0, 128000, 2, 5);
    // 30000 infos 2 ms apart cover 60000 ms of the fake clock, so no real time is spent waiting.
    const int infos = 30000;
    const qint64 spacingMs = 2; // 500 a second, for a minute
    for (int i = 0; i < infos; ++i) {
        feed(side.get(), {info});
        clock.advance(spacingMs);
    }
    // One more, a second later, reports those left out since the last line.
    clock.advance(1000);
    feed(side.get(), {info});
    // Other settings build headers again, and so does the return to the first.
    clock.advance(1000);
    feed(side.get(), {audioInfoPacket(48000.0, 256000, 2, 5)});
    clock.advance(1000);
    feed(side.get(), {info});
    logger->timerEvent(nullptr);

    QFile file(logger->filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    ASSERT_TRUE(file.fileName().startsWith(home.path())) << file.fileName().toStdString();
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // The minute of infos plus the three steps of 1000 ms: 63000 ms, or 63 seconds.
    const qint64 seconds = (infos * spacingMs + 3000) / 1000;
    const QRegularExpression leftOut(QStringLiteral(" \\((\\d+) more not logged\\)$"));
    qint64 shown = 0;
    qint64 accounted = 0;
    int built = 0;
    for (const QString &line : lines) {
        if (line.contains(QLatin1String("create vorbis headers"))) {
            ++built;
            EXPECT_FALSE(leftOut.match(line).hasMatch()) << line.toStdString();
        }
        if (!line.contains(QLatin1String("received audio info")))
            continue;
        ++shown;
        // A line stands for its own info plus the number it says were left out, so the sum must
        // come back to what was fed.
        ++accounted;
        const QRegularExpressionMatch m = leftOut.match(line);
        if (m.hasMatch())
            accounted += m.captured(1).toLongLong();
    }
    EXPECT_GE(shown, 2);
    // At one line a second, 63 seconds allow 64 lines, the first one at the very start included.
    EXPECT_LE(shown, seconds + 1) << "more than one line a second";
    // The 30000 of the loop and the three sent after it, 30003 in all: thinning out the lines may
    // not lose count of an info.
    EXPECT_EQ(accounted, infos + 3) << "the log's counts do not add up to the infos received";
    EXPECT_EQ(built, 3) << "headers are built for the first info and for each change only";
    // What the window holds follows the lines, not the infos.
    EXPECT_LE(logger->document()->blockCount(), 2 * (seconds + 1) + 10);
    EXPECT_LE(lines.size(), 2 * (seconds + 1) + 10);
}
