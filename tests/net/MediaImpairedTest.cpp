// The performer's media socket with a studio behind a seeded impairment
// relay, found through the fake broker: the connection holds through loss,
// jitter and reordering, losses are reported with the stream flags, a key
// frame follows the studio's VideoLoss; the 10 s watchdog leaves a studio
// that only sends "nop" alone and ends a connection whose path fell silent
// 10.0-10.4 s after the last packet; a new connect streams again. Time runs
// on the replaceable clock, the relay's delays too; the clock moves on only
// once everything it made due has gone its way, so a slow machine sees the
// same run as a fast one.
#include "BrokerTestSupport.h"
#include "FakeMedia.h"
#include "FakeVp8.h"
#include "ImpairmentRelay.h"
#include "StudioStream.h"
#include "tests/common/FakeClock.h"
#include "tests/net/MediaTestSupport.h"
#include "tests/net/PerformerFeed.h"
#include "tests/net/PerformerSide.h"

#include "foundation/RzUtilities.h"
#include "net/BrokerPacket.h"
#include "net/RzAudioTransmit.h"
#include "net/RzMediaSocket.h"
#include "net/RzNetConnect.h"
#include "net/RzTimeBlockFifo.h"
#include "net/RzUdpServer.h"
#include "net/RzVideoTimeBuffer.h"
#include "platform/video/RzVirtualCamera.h"

#include <QDeadlineTimer>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <cmath>
#include <memory>
#include <optional>

using namespace fake;

namespace {

const int kShift = 5200;
// With the performer's receive side in place of the bare media socket's
// receiver.
const int kReceiveSideShift = 5600;
// The studio the broker names is the relay; the real (fake) studio sits
// behind it. Their own loopback addresses keep them clear of other runs.
const QString kBrokerAddress = QStringLiteral("127.0.0.5");
const QString kStudioAddress = QStringLiteral("127.0.0.4");
const quint32 kStudioIpv4 = 0x7F000004;
const quint16 kRelayPort = 47330;
const quint16 kStudioPort = 47340;
// The receive-side runs have a broker, relay and studio of their own, clear
// of the runs above.
const QString kReceiveSideBrokerAddress = QStringLiteral("127.0.0.6");
const quint16 kReceiveSideRelayPort = 47630;
const quint16 kReceiveSideStudioPort = 47640;
// Milliseconds of the replaceable clock per step of the performer.
const int kSpeed = 8;

std::vector<RzMessageBoxRequest> g_boxes;
int recordBox(const RzMessageBoxRequest &request)
{
    g_boxes.push_back(request);
    return QMessageBox::Ok;
}

class MediaImpaired : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_boxes.clear();
        previousBox = setMessageBoxFunction(&recordBox);
    }
    // The performer: its media socket alone, or the receive side (the real
    // sync media socket owning the media socket, its audio read by a render
    // pace) with a studio that codes its counter pattern live.
    void start(bool withReceiveSide)
    {
        shift.emplace(withReceiveSide ? kReceiveSideShift : kShift);
        brokerAddress = withReceiveSide ? kReceiveSideBrokerAddress : kBrokerAddress;
        const quint16 relayPort = withReceiveSide ? kReceiveSideRelayPort : kRelayPort;
        const quint16 studioPort = withReceiveSide ? kReceiveSideStudioPort : kStudioPort;
        broker = std::make_unique<brokertest::BrokerResponder>(brokerAddress);
        relay = std::make_unique<ImpairmentRelay>(2022, kStudioAddress, relayPort, kStudioAddress, studioPort,
                                                  [] { return RzReplaceableClock::now(); });
        studio = std::make_unique<StudioStream>(kStudioAddress, studioPort, [] { return RzReplaceableClock::now(); });
        broker->answer = [relayPort](const wire::BrokerPacket &request) -> QList<wire::BrokerPacket> {
            if (request.type == 1)
                return {brokertest::reply(127, 1, "welcome")};
            if (request.type == 2)
                return {brokertest::sessionId(kStudioIpv4, relayPort, relayPort)};
            return {};
        };
        if (withReceiveSide) {
            performer = std::make_unique<performertest::PerformerSide>(&receiver);
            socket = performer->socket();
            studio->setLiveVideo(320, 240);
        } else {
            ownSocket = std::make_unique<RzMediaSocket>(&receiver);
            socket = ownSocket.get();
        }
        socket->audioTransmit()->setStartPause(0);
        socket->setAudioFormat(512, 48000.0);
        studio->start();
    }
    void TearDown() override
    {
        if (studio)
            studio->stop();
        socket = nullptr;
        performer.reset();
        ownSocket.reset();
        relay.reset();
        studio.reset();
        broker.reset();
        setMessageBoxFunction(previousBox);
        shift.reset();
    }

    bool ready() { return relay->isBound() && studio->isBound() && broker->socket.isBound(); }

    // Registers (once) and connects through the broker; true when the media
    // connection came up.
    bool connectThroughBroker()
    {
        RzNetConnect *net = socket->netConnect();
        if (!net)
            return false;
        if (!net->isRegistered()) {
            const qint64 status = net->registerUser(RzHostAddress(brokerAddress, kBrokerPort, QString()),
                                                    RzHostAddress(), kAnnouncedPort, QStringLiteral("anna"),
                                                    QStringLiteral("secret"));
            if (status != BrokerStatusOk)
                return false;
        }
        const int before = receiver.connectedCalls;
        if (net->connectTo(QStringLiteral("key")) != BrokerStatusOk)
            return false;
        return brokertest::waitFor([&] { return receiver.connectedCalls > before && socket->isConnected(); });
    }

    // Waits until the studio answered the performer's hello.
    bool studioAnsweredHello()
    {
        return brokertest::waitFor([&] {
            const auto t = studio->texts();
            return std::find(t.begin(), t.end(), QByteArray("hello ok ok version 28")) != t.end();
        });
    }

    // Whether nothing the clock has made due is on its way: the performer's
    // audio is coded, its send queues are empty and its send thread holds
    // nothing taken from them, the relay holds nothing due, no datagram
    // waits in a socket, and the studio has sent all it had to by now.
    bool quiet()
    {
        RzAudioTransmit *tx = socket->audioTransmit();
        return studio->handledUntil.load() >= clock.now() && (!tx || tx->queueFill() == 0.0)
               && socket->audioQueue().queuedBytes() == 0 && socket->otherQueue().queuedBytes() == 0
               && !socket->holdsPacket() && relay->settled() && mediatest::udpQueuesEmpty();
    }
    // Waits until the path is quiet twice, the studio having finished a pass
    // in between (so a datagram it was still reading at the first look was
    // handled). False when the guard's time passed first.
    bool drain()
    {
        return mediatest::drainPath([this] { return quiet(); }, studio->handledUntil,
                                    [this] { return clock.now(); });
    }

    // Runs the performer as the audio process does for `ms` of the clock:
    // 512-frame blocks to writeAudio and a camera picture every 56 ms, each
    // step's studio audio read once the path has drained.
    void stream(qint64 ms, const std::function<void()> &each = nullptr)
    {
        const qint64 end = clock.now() + ms;
        while (clock.now() < end) {
            clock.advance(kSpeed);
            const qint64 now = clock.now();
            if (streamStart < 0)
                streamStart = now;
            feed.feed(socket, now - streamStart, now);
            if (!drain()) {
                ADD_FAILURE() << "the path did not drain at " << now;
                return;
            }
            if (performer)
                performer->renderUntil(now);
            QCoreApplication::processEvents();
            if (each)
                each();
        }
    }

    std::optional<ScopedPortShift> shift;
    FakeClock clock;
    mediatest::RecordingReceiver receiver;
    RzMediaSocket *socket = nullptr;
    std::unique_ptr<RzMediaSocket> ownSocket;
    std::unique_ptr<performertest::PerformerSide> performer;
    std::unique_ptr<brokertest::BrokerResponder> broker;
    QString brokerAddress;
    std::unique_ptr<ImpairmentRelay> relay;
    std::unique_ptr<StudioStream> studio;
    RzMessageBoxFunction previousBox = nullptr;
    PerformerFeed feed;
    qint64 streamStart = -1;
};

// A poor but usable path: 5 % lost, up to 20 ms of jitter, 1 % reordered.
Impairment lossJitterAndReorder()
{
    Impairment im;
    im.lossPercent = 5;
    im.maxDelayMs = 20;
    im.swapPercent = 1;
    return im;
}

} // namespace

TEST_F(MediaImpaired, ConnectionHoldsThroughLossJitterAndReorder)
{
    start(false);
    ASSERT_TRUE(ready());
    ASSERT_TRUE(connectThroughBroker());
    ASSERT_TRUE(studioAnsweredHello());
    studio->setMode(StudioStream::Audio);
    relay->setImpairment(lossJitterAndReorder());
    const qint64 impairedStart = clock.now();
    const size_t textsBefore = studio->texts().size();
    bool heldThroughout = true;
    stream(15000, [&] { heldThroughout = heldThroughout && socket->isConnected(); });
    relay->setImpairment(Impairment());
    const qint64 cleanStart = clock.now();
    stream(5000, [&] { heldThroughout = heldThroughout && socket->isConnected(); });
    const qint64 end = clock.now();
    const auto toTarget = relay->counts(ImpairmentRelay::ToTarget);
    const auto toProgram = relay->counts(ImpairmentRelay::ToProgram);

    EXPECT_TRUE(heldThroughout);
    EXPECT_EQ(receiver.connectedCalls, 1);
    EXPECT_EQ(receiver.disconnectedCalls, 0);
    EXPECT_TRUE(g_boxes.empty()) << "no time-out box";
    mediatest::figure("datagrams the relay lost toward the studio (above 0)", toTarget.lost);
    mediatest::figure("datagrams the relay lost toward the performer (above 0)", toProgram.lost);
    mediatest::figure("datagrams the relay swapped (above 0)", toTarget.swapped + toProgram.swapped);
    EXPECT_GT(toTarget.lost, 0);
    EXPECT_GT(toProgram.lost, 0);
    EXPECT_GT(toTarget.swapped + toProgram.swapped, 0);
    const auto texts = studio->texts();
    for (size_t i = textsBefore; i < texts.size(); ++i) {
        EXPECT_NE(texts[i], QByteArray("disconnect"));
        EXPECT_FALSE(texts[i].startsWith("hello")) << "no new handshake: " << texts[i].constData();
    }

    // The studio's side holds too: the performer's audio reached it in every
    // 2 s window, impaired or not.
    const auto seen = studio->seen();
    for (qint64 from = impairedStart; from + 2000 <= end; from += 2000) {
        int audio = 0;
        for (const auto &s : seen)
            audio += s.type == media::Audio && s.time >= from && s.time < from + 2000;
        EXPECT_GT(audio, 50) << "window at " << (from - impairedStart) << " ms";
    }
    // Losses of the studio's audio are reported on the performer's packets
    // while impaired, and no longer once the path is clean.
    int lossFlagsImpaired = 0;
    int lossFlagsLate = 0;
    for (const auto &s : seen) {
        if (s.type != media::Audio && s.type != media::Video)
            continue;
        const bool loss = (s.flags & media::kAudioLoss) != 0;
        lossFlagsImpaired += loss && s.time < cleanStart;
        lossFlagsLate += loss && s.time >= cleanStart + 2000;
    }
    EXPECT_GT(lossFlagsImpaired, 0);
    EXPECT_EQ(lossFlagsLate, 0);
    EXPECT_GT(studio->audioGaps.load(), 0) << "the relay lost some of the performer's audio";
    // The studio flagged VideoLoss on its gaps; each is followed by a key
    // frame (at most one per 500 ms) well within a second.
    EXPECT_GT(studio->videoGaps.load(), 0);
    int lateKeyFrames = 0;
    qint64 lastKey = -1;
    for (const auto &s : seen)
        if (s.type == media::Video && s.keyFrame) {
            lateKeyFrames += s.time > impairedStart + 1000;
            lastKey = s.time;
        }
    EXPECT_GT(lateKeyFrames, 0) << "key frames answer the VideoLoss flags";
    EXPECT_GT(lastKey, impairedStart);
    // From 2 s into the clean phase every picture the studio decodes shows
    // the counter sent: the pictures go out numbered 0, 1, 2... in order.
    int latePictures = 0;
    quint32 previous = 0;
    bool first = true;
    for (const auto &s : seen) {
        if (s.type != media::Video || s.time < cleanStart + 2000)
            continue;
        ++latePictures;
        EXPECT_EQ(s.picture, Vp8Decoder::Read) << "picture at " << (s.time - cleanStart) << " ms into the clean phase";
        if (s.picture != Vp8Decoder::Read)
            continue;
        EXPECT_LT(s.pictureCounter, feed.pictures());
        if (!first) {
            EXPECT_GT(s.pictureCounter, previous);
        }
        previous = s.pictureCounter;
        first = false;
    }
    mediatest::figure("pictures showing the counter from 2 s into the clean phase (above 30)", latePictures);
    EXPECT_GT(latePictures, 30);
    // Studio packets keep reaching the receiver in the clean phase.
    QMutexLocker lock(&receiver.mutex);
    EXPECT_GT(receiver.packets.size(), 500u);
}

TEST_F(MediaImpaired, WatchdogSparesANopOnlyStudioAndEndsASilentPathOnTime)
{
    start(false);
    ASSERT_TRUE(ready());
    ASSERT_TRUE(connectThroughBroker());

    // 30 s with the studio sending nothing but "nop" every 2 s. Every
    // 100 ms the clock waits until what it made due has arrived, so no nop
    // comes later than that, however slow the machine.
    studio->setMode(StudioStream::NopOnly);
    bool held = true;
    const qint64 nopStart = clock.now();
    while (clock.now() < nopStart + 30000) {
        clock.advance(20);
        if ((clock.now() - nopStart) % 100 == 0) {
            ASSERT_TRUE(drain()) << "at " << (clock.now() - nopStart) << " ms of nops";
        }
        socket->timerTick();
        QCoreApplication::processEvents();
        held = held && socket->isConnected();
    }
    ASSERT_TRUE(drain());
    EXPECT_TRUE(held);
    EXPECT_EQ(receiver.disconnectedCalls, 0);
    int nops = 0;
    for (const QByteArray &t : studio->texts())
        nops += t == "nop";
    EXPECT_GE(nops, 10) << "the performer keeps its side alive too";

    // Streaming; then the path falls silent. The clock stands still while the
    // last packets drain, so the last one arrives at `silentAt`.
    studio->setMode(StudioStream::Audio);
    stream(3000);
    studio->setMode(StudioStream::Quiet);
    const qint64 silentAt = clock.now();
    const qint64 delivered = socket->udpServer()->statistics().delivered;
    studio->send(media::textPacket("nop"));
    ASSERT_TRUE(brokertest::waitFor([&] { return socket->udpServer()->statistics().delivered > delivered; }));
    relay->setSilent(true);
    studio->setMode(StudioStream::NopOnly);
    // Whatever was still on its way has arrived before the clock moves on.
    ASSERT_TRUE(drain());
    QCoreApplication::processEvents();
    qint64 endedAfter = -1;
    while (clock.now() < silentAt + 12000) {
        clock.advance(50);
        socket->timerTick();
        QCoreApplication::processEvents();
        if (!socket->isConnected()) {
            endedAfter = clock.now() - silentAt;
            break;
        }
    }
    mediatest::figure("connection ended after the relay fell silent (10000..10400)", endedAfter, "ms");
    EXPECT_GE(endedAfter, 10000);
    EXPECT_LE(endedAfter, 10400);
    EXPECT_EQ(receiver.disconnectedCalls, 1);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].text, QStringLiteral("Connection timeout, disconnected."));

    // A new connect through the broker streams again.
    relay->setSilent(false);
    studio->setMode(StudioStream::Quiet);
    ASSERT_TRUE(connectThroughBroker());
    EXPECT_EQ(receiver.connectedCalls, 2);
    studio->setMode(StudioStream::Audio);
    const int audioBefore = studio->count(media::Audio);
    size_t dispatchedBefore;
    {
        QMutexLocker lock(&receiver.mutex);
        dispatchedBefore = receiver.packets.size();
    }
    stream(2000);
    EXPECT_GT(studio->count(media::Audio) - audioBefore, 50);
    QMutexLocker lock(&receiver.mutex);
    EXPECT_GT(receiver.packets.size(), dispatchedBefore + 50);
}

// The performer's receive side behind the impaired path: its output carries
// the studio's audio in every 2 s window and is otherwise silence, never
// garbage; losses go out as rate-limited status reports and AudioLoss and
// VideoLoss flags (the studio answers the latter with a key frame); it never
// gives up on the audio; from 2 s into the clean phase the studio's picture
// shows the counter sent and its audio plays without underrun.
TEST_F(MediaImpaired, PerformerHearsAndSeesTheStudioThroughLossJitterAndReorder)
{
    start(true);
    ASSERT_TRUE(performer->sampleRateIs48k());
    ASSERT_TRUE(ready());
    ASSERT_TRUE(connectThroughBroker());
    ASSERT_TRUE(studioAnsweredHello());
    // The stream starts on a clean path (its headers arrive whole), then
    // the path is impaired.
    studio->setMode(StudioStream::Audio);
    stream(1500);
    ASSERT_GT(std::count_if(performer->blocks.begin(), performer->blocks.end(), performertest::audible), 20)
        << "studio audio plays before the impairment";
    relay->setImpairment(lossJitterAndReorder());
    const qint64 impairedStart = clock.now();
    bool held = true;
    bool gaveUp = false;
    const auto watch = [&] {
        held = held && socket->isConnected();
        gaveUp = gaveUp || performer->side()->missingAudioSamples() < 0;
    };
    stream(15000, watch);
    relay->setImpairment(Impairment());
    const qint64 cleanStart = clock.now();
    std::vector<qint64> counters;
    stream(5000, [&] {
        watch();
        if (clock.now() >= cleanStart + 2000)
            counters.push_back(performer->pictureCounter());
    });
    const qint64 end = clock.now();

    EXPECT_TRUE(held);
    EXPECT_EQ(receiver.connectedCalls, 1);
    EXPECT_EQ(receiver.disconnectedCalls, 0);
    EXPECT_TRUE(g_boxes.empty());
    EXPECT_FALSE(gaveUp) << "no \"no audio!\"";
    EXPECT_GT(relay->counts(ImpairmentRelay::ToProgram).lost, 0);

    // Never garbage: finite and within the tone's peak (0.9 with its click)
    // plus a margin for the codec.
    const auto &blocks = performer->blocks;
    int garbage = 0;
    for (const auto &b : blocks)
        garbage += !b.finite || b.peak > 1.2f;
    mediatest::figure("blocks played that were not finite or peaked above 1.2 (0)", garbage);
    mediatest::figure("  of blocks played", blocks.size());
    EXPECT_EQ(garbage, 0) << "of " << blocks.size() << " blocks";
    // The studio's audio in every 2 s window.
    for (qint64 from = impairedStart; from + 2000 <= end; from += 2000) {
        int audible = 0;
        for (const auto &b : blocks)
            audible += b.time >= from && b.time < from + 2000 && performertest::audible(b);
        EXPECT_GT(audible, 60) << "window at " << (from - impairedStart) << " ms";
    }
    // From 2 s into the clean phase it plays without underrun (a block or
    // two of slack where the real scheduler may stall a thread).
    int lateBlocks = 0;
    int lateUnderruns = 0;
    for (const auto &b : blocks) {
        if (b.time < cleanStart + 2000)
            continue;
        ++lateBlocks;
        lateUnderruns += b.underrun || !performertest::audible(b);
    }
    mediatest::figure("blocks from 2 s into the clean phase (above 200)", lateBlocks);
    mediatest::figure("  of them underrun or silent (at most 2)", lateUnderruns);
    EXPECT_GT(lateBlocks, 200);
    EXPECT_LE(lateUnderruns, 2) << "of " << lateBlocks;

    // Losses: the performer's packets carry AudioLoss and VideoLoss while
    // impaired (the studio forced key frames for the latter), and the
    // receive problems went out as status reports, each kind at most once a
    // report period (over a second), so never three of a kind within one.
    const auto seen = studio->seen();
    int audioLossFlags = 0;
    for (const auto &s : seen)
        audioLossFlags += s.time < cleanStart && (s.flags & media::kAudioLoss) != 0;
    EXPECT_GT(audioLossFlags, 0);
    EXPECT_GT(studio->keyFramesForced.load(), 0) << "VideoLoss reached the studio";
    std::map<std::pair<quint32, quint32>, std::vector<qint64>> reports;
    for (const auto &s : seen)
        if (s.type == media::StatusReport)
            reports[{s.reportCategory, s.reportDetail}].push_back(s.time);
    EXPECT_FALSE(reports.empty()) << "receive problems reported";
    for (const auto &kind : reports) {
        for (size_t i = 2; i < kind.second.size(); ++i)
            EXPECT_GE(kind.second[i] - kind.second[i - 2], 900)
                << "report " << kind.first.first << "/" << kind.first.second << " repeated too soon";
        EXPECT_LE(kind.second.size(), size_t((end - impairedStart) / 1000 + 2));
    }

    // The studio's pictures: present, readable, counting up, never ahead of
    // what the studio sent.
    ASSERT_GT(counters.size(), 100u);
    qint64 previous = -1;
    int bad = 0;
    for (qint64 c : counters) {
        bad += c < 0 || c < previous || c >= qint64(studio->livePicturesSent.load());
        previous = std::max(previous, c);
    }
    EXPECT_EQ(bad, 0) << "of " << counters.size() << " pictures looked at";
    EXPECT_GT(previous, 0);
}

// The watchdog ends a connection whose path fell silent and resets the
// performer's receive side: the time buffers emptied, the transport stopped
// (synchronised mode), the studio picture gone 2 s after the last one.
TEST_F(MediaImpaired, SilentPathResetsThePerformersReceiveSide)
{
    start(true);
    ASSERT_TRUE(performer->sampleRateIs48k());
    ASSERT_TRUE(ready());
    ASSERT_TRUE(connectThroughBroker());
    studio->setMode(StudioStream::Audio);
    stream(3000);
    RzSyncMediaSocket *side = performer->side();
    const auto audibleFrom = [&](qint64 from) {
        int n = 0;
        for (const auto &b : performer->blocks)
            n += b.time >= from && performertest::audible(b);
        return n;
    };
    EXPECT_GT(audibleFrom(clock.now() - 1000), 40) << "studio audio plays";
    EXPECT_GE(performer->pictureCounter(), 0) << "and its picture shows";
    const quint64 videoGeneration = side->videoTimeBuffer()->queue()->generation();
    const quint64 audioGeneration = side->audioTimeBuffer()->queue()->generation();
    const int stopsBefore = performer->transport.stops.load();

    relay->setSilent(true);
    studio->setMode(StudioStream::Quiet);
    const qint64 silentAt = clock.now();
    qint64 endedAt = -1;
    while (clock.now() < silentAt + 12000) {
        clock.advance(50);
        socket->timerTick();
        performer->renderUntil(clock.now());
        QCoreApplication::processEvents();
        if (!socket->isConnected()) {
            endedAt = clock.now();
            break;
        }
    }
    ASSERT_GE(endedAt, 0) << "the watchdog ended the connection";
    EXPECT_GE(endedAt - silentAt, 10000);
    EXPECT_LE(endedAt - silentAt, 10500);
    ASSERT_TRUE(brokertest::waitFor([&] { return receiver.disconnectedCalls == 1; }));

    EXPECT_GT(performer->transport.stops.load(), stopsBefore) << "transport stopped in synchronised mode";
    EXPECT_EQ(side->audioCodec(), -1);
    EXPECT_NE(side->audioTimeBuffer()->queue()->generation(), audioGeneration) << "audio emptied";
    EXPECT_NE(side->videoTimeBuffer()->queue()->generation(), videoGeneration) << "video emptied";
    // What the device plays from now on is silence, and nothing is queued.
    const size_t before = performer->blocks.size();
    const qint64 after = clock.now();
    clock.advance(200);
    performer->renderUntil(clock.now());
    ASSERT_GT(performer->blocks.size(), before);
    for (size_t i = before; i < performer->blocks.size(); ++i)
        EXPECT_EQ(performer->blocks[i].peak, 0.0f);
    EXPECT_EQ(side->audioTimeBuffer()->fillLevel(), 0.0);
    // The last picture was decoded before the path fell silent: 2 s on, the
    // studio picture is null.
    clock.advance(2000);
    EXPECT_EQ(performer->pictureCounter(), -1) << "no studio picture " << (clock.now() - after) << " ms on";
}
