// The performer's media socket with a studio behind a seeded impairment
// relay, found through the fake broker: the connection holds through loss,
// jitter and reordering, losses are reported with the stream flags, a key
// frame follows the studio's VideoLoss; the 10 s watchdog leaves a studio
// that only sends "nop" alone and ends a connection whose path fell silent
// 10.0-10.4 s after the last packet; a new connect streams again. Time runs
// on the replaceable clock, faster than real time.
#include "BrokerTestSupport.h"
#include "FakeMedia.h"
#include "FakeVp8.h"
#include "ImpairmentRelay.h"
#include "StudioStream.h"
#include "tests/common/FakeClock.h"
#include "tests/net/MediaTestSupport.h"

#include "foundation/RzUtilities.h"
#include "net/BrokerPacket.h"
#include "net/RzAudioTransmit.h"
#include "net/RzMediaSocket.h"
#include "net/RzNetConnect.h"
#include "net/RzUdpServer.h"
#include "platform/video/RzVirtualCamera.h"

#include <QImage>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

using namespace fake;

namespace {

const int kShift = 5200;
// The studio the broker names is the relay; the real (fake) studio sits
// behind it. Their own loopback addresses keep them clear of other runs.
const QString kBrokerAddress = QStringLiteral("127.0.0.5");
const QString kStudioAddress = QStringLiteral("127.0.0.4");
const quint32 kStudioIpv4 = 0x7F000004;
const quint16 kRelayPort = 47330;
const quint16 kStudioPort = 47340;
// Milliseconds of the replaceable clock per real millisecond.
const int kSpeed = 3;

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
        setPortShift(kShift);
        g_boxes.clear();
        previousBox = setMessageBoxFunction(&recordBox);
        socket = std::make_unique<RzMediaSocket>(&receiver);
        socket->audioTransmit()->setStartPause(0);
        socket->setAudioFormat(512, 48000.0);
        relay = std::make_unique<ImpairmentRelay>(2022, kStudioAddress, kRelayPort, kStudioAddress, kStudioPort);
        studio = std::make_unique<StudioStream>(kStudioAddress, kStudioPort, [] { return RzReplaceableClock::now(); });
        broker.answer = [](const wire::BrokerPacket &request) -> QList<wire::BrokerPacket> {
            if (request.type == 1)
                return {brokertest::reply(127, 1, "welcome")};
            if (request.type == 2)
                return {brokertest::sessionId(kStudioIpv4, kRelayPort, kRelayPort)};
            return {};
        };
        studio->start();
    }
    void TearDown() override
    {
        studio->stop();
        socket.reset();
        relay.reset();
        setMessageBoxFunction(previousBox);
        qunsetenv("RZ_NET_LOCAL_PORT_SHIFT");
    }

    bool ready() { return relay->isBound() && studio->isBound() && broker.socket.isBound(); }

    // Registers (once) and connects through the broker; true when the media
    // connection came up.
    bool connectThroughBroker()
    {
        RzNetConnect *net = socket->netConnect();
        if (!net)
            return false;
        if (!net->isRegistered()) {
            const qint64 status = net->registerUser(RzHostAddress(kBrokerAddress, kBrokerPort, QString()),
                                                    RzHostAddress(), kAnnouncedPort, QStringLiteral("anna"),
                                                    QStringLiteral("secret"));
            if (status != BrokerStatusOk)
                return false;
        }
        const int before = receiver.connectedCalls;
        if (net->connectTo(QStringLiteral("key")) != BrokerStatusOk)
            return false;
        return brokertest::waitFor([&] { return receiver.connectedCalls > before && socket->isConnected(); }, 8000);
    }

    // Runs the performer as the audio process does for `ms` of the clock:
    // 512-frame blocks to writeAudio and a camera picture every 56 ms.
    void stream(qint64 ms, const std::function<void()> &each = nullptr)
    {
        const qint64 end = clock.now() + ms;
        std::vector<float> left(512), right(512);
        const float *channels[2] = {left.data(), right.data()};
        while (clock.now() < end) {
            clock.advance(kSpeed);
            const qint64 now = clock.now();
            if (streamStart < 0)
                streamStart = now;
            while (position * 1000 < (now - streamStart) * 48000) {
                for (int i = 0; i < 512; ++i)
                    left[size_t(i)] = right[size_t(i)] = 0.2f * float(std::sin(0.05 * double(position + i)));
                socket->writeAudio(channels, 2, 512, position, 1);
                position += 512;
            }
            if (now >= nextPicture) {
                RzVirtualCamera::renderPattern(argb.data(), 320, 240, pictures++);
                const QImage picture = QImage(argb.data(), 320, 240, 320 * 4, QImage::Format_ARGB32)
                                           .convertToFormat(QImage::Format_RGB888);
                socket->encodeVideoFrame(&picture, -1);
                nextPicture = now + 56;
            }
            QCoreApplication::processEvents();
            if (each)
                each();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    FakeClock clock;
    mediatest::RecordingReceiver receiver;
    std::unique_ptr<RzMediaSocket> socket;
    brokertest::BrokerResponder broker{kBrokerAddress};
    std::unique_ptr<ImpairmentRelay> relay;
    std::unique_ptr<StudioStream> studio;
    RzMessageBoxFunction previousBox = nullptr;
    std::vector<uint8_t> argb = std::vector<uint8_t>(320 * 240 * 4);
    qint64 position = 0;
    qint64 streamStart = -1;
    qint64 nextPicture = 0;
    quint32 pictures = 0;
};

} // namespace

TEST_F(MediaImpaired, ConnectionHoldsThroughLossJitterAndReorder)
{
    ASSERT_TRUE(ready());
    ASSERT_TRUE(connectThroughBroker());
    ASSERT_TRUE(brokertest::waitFor([&] {
        const auto t = studio->texts();
        return std::find(t.begin(), t.end(), QByteArray("hello ok ok version 28")) != t.end();
    }));
    studio->setMode(StudioStream::Audio);
    Impairment im;
    im.lossPercent = 5;
    im.maxDelayMs = 20;
    im.swapPercent = 1;
    relay->setImpairment(im);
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
        EXPECT_LT(s.pictureCounter, pictures);
        if (!first) {
            EXPECT_GT(s.pictureCounter, previous);
        }
        previous = s.pictureCounter;
        first = false;
    }
    EXPECT_GT(latePictures, 30);
    // Studio packets keep reaching the receiver in the clean phase.
    QMutexLocker lock(&receiver.mutex);
    EXPECT_GT(receiver.packets.size(), 500u);
}

TEST_F(MediaImpaired, WatchdogSparesANopOnlyStudioAndEndsASilentPathOnTime)
{
    ASSERT_TRUE(ready());
    ASSERT_TRUE(connectThroughBroker());

    // 30 s with the studio sending nothing but "nop" every 2 s.
    studio->setMode(StudioStream::NopOnly);
    bool held = true;
    const qint64 nopStart = clock.now();
    while (clock.now() < nopStart + 30000) {
        clock.advance(20);
        socket->timerTick();
        QCoreApplication::processEvents();
        held = held && socket->isConnected();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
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
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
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
