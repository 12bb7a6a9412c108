// The performer's real media socket and message layer under a flood of
// hostile datagrams while audio and video flow with a fake studio: the
// connection must hold, nothing from a foreign sender may reach the receiver
// or set the token, queues and slots stay in their bounds, and the log grows
// by about a line a second per kind at most.
#include "FakeMedia.h"
#include "Flood.h"
#include "StudioStream.h"
#include "tests/common/FakeClock.h"
#include "tests/net/MediaTestSupport.h"
#include "tests/net/PerformerFeed.h"
#include "tests/net/PerformerSide.h"

#include "foundation/RzLogger.h"
#include "foundation/RzReplaceableClock.h"
#include "net/RzAudioTransmit.h"
#include "net/RzMediaSocket.h"
#include "net/RzUdpServer.h"
#include "platform/video/RzVirtualCamera.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QImage>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <cmath>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

using namespace fake;

namespace {

const int kShift = 5100;

using mediatest::figure;
const quint32 kStudioToken = 0x5157;
const quint32 kForeignTokenTag = 0xDE000000;

// The log window's lines from `from` on, counted by kind: the text with its
// numbers, addresses and anything after a comma or parenthesis left out.
std::map<QString, int> logKinds(RzLogger *logger, int from)
{
    std::map<QString, int> kinds;
    if (!logger)
        return kinds;
    logger->timerEvent(nullptr);
    const QStringList lines = logger->toPlainText().split(QLatin1Char('\n'));
    static const QRegularExpression digits(QStringLiteral("[0-9.:]+"));
    for (int i = from; i < lines.size(); ++i) {
        QString text = lines[i];
        const int rz = text.indexOf(QStringLiteral("Rz"));
        if (rz > 0)
            text = text.mid(rz);
        text = text.section(QLatin1Char(','), 0, 0).section(QLatin1Char('('), 0, 0);
        text.replace(digits, QStringLiteral("#"));
        if (!text.trimmed().isEmpty())
            ++kinds[text.trimmed()];
    }
    return kinds;
}

int logLineCount(RzLogger *logger)
{
    if (!logger)
        return 0;
    logger->timerEvent(nullptr);
    return logger->toPlainText().split(QLatin1Char('\n')).size();
}

// Sends the flood from its own thread until stopped: random kinds at random
// open ports of the performer, from a foreign host, from the studio's host on
// another port and (one in twenty) through the studio's own socket. With an
// allowance, each datagram spends one of it and the flood waits while none
// is left, so the test decides how much flood comes per step of its clock.
class Flooder
{
public:
    Flooder(StudioStream &studio, UdpPeer &foreign, UdpPeer &otherPort, const QList<quint16> &targets,
            quint16 studioTarget, bool throughStudio = true, std::atomic<int> *allowance = nullptr)
        : m_thread([this, &studio, &foreign, &otherPort, targets, studioTarget, throughStudio, allowance] {
              std::mt19937 random(2202);
              while (m_flooding.load()) {
                  if (allowance && allowance->load() <= 0) {
                      std::this_thread::yield();
                      continue;
                  }
                  for (int burst = 0; burst < (allowance ? 1 : 5); ++burst) {
                      const auto kind = FloodKind(random() % int(FloodKind::Count));
                      const quint16 port = targets[int(random() % quint32(targets.size()))];
                      const int source = int(random() % 20);
                      if (source == 0 && throughStudio) {
                          // Through the studio's own socket: dispatching these is
                          // right, so they count as the studio's.
                          const QByteArray d = floodDatagram(random, kind, kStudioToken);
                          wire::Fragment f;
                          if (wire::decodeFragment(d, &f))
                              studio.remember(f.payload);
                          studio.socket().sendTo(d, QStringLiteral("127.0.0.1"), studioTarget);
                      } else {
                          const QByteArray d = floodDatagram(random, kind, kForeignTokenTag | (random() & 0xFFFFFF));
                          (source % 2 ? foreign : otherPort).sendTo(d, QStringLiteral("127.0.0.1"), port);
                      }
                      ++sent;
                  }
                  if (allowance)
                      allowance->fetch_sub(1);
                  else
                      std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          })
    {
    }
    ~Flooder() { stop(); }
    void stop()
    {
        m_flooding.store(false);
        if (m_thread.joinable())
            m_thread.join();
    }
    std::atomic<int> sent{0};

private:
    std::atomic<bool> m_flooding{true};
    std::thread m_thread;
};

// Points the performer's socket at the studio on `studioHost`, starts the
// studio, sends the hello and waits (at most 5 s) for the connection.
void connectToStudio(RzMediaSocket *socket, StudioStream &studio, const QString &studioHost,
                     const mediatest::RecordingReceiver &receiver)
{
    RzUdpServer *server = socket->udpServer();
    ASSERT_NE(server, nullptr);
    server->setExpectedSenders(studioHost, RzHostAddress());
    ASSERT_TRUE(server->setPeerAddress(RzHostAddress(studioHost, kStudioPublicPort, QString()), {}));
    studio.start();
    socket->sendHello();
    QElapsedTimer t;
    t.start();
    while (receiver.connectedCalls == 0 && t.elapsed() < 5000) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(socket->isConnected());
}

} // namespace

TEST(MediaFlood, ConnectionHoldsAndForeignDatagramsAreDropped)
{
    setPortShift(kShift);
    mediatest::RecordingReceiver receiver;
    auto socket = std::make_unique<RzMediaSocket>(&receiver);
    socket->audioTransmit()->setStartPause(0);
    socket->setAudioFormat(512, 48000.0);
    socket->setLogging(true);
    // The studio on a loopback address of its own, clear of other runs.
    const QString studioHost = QStringLiteral("127.0.0.8");
    StudioStream studio(studioHost, kStudioPublicPort, [] { return RzReplaceableClock::now(); },
                        kStudioToken);
    ASSERT_TRUE(studio.isBound());

    // The studio answers the hello and streams audio once connected.
    ASSERT_NO_FATAL_FAILURE(connectToStudio(socket.get(), studio, studioHost, receiver));
    RzUdpServer *server = socket->udpServer();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 5000) {
        const auto texts = studio.texts();
        if (std::find(texts.begin(), texts.end(), QByteArray("hello ok ok version 28")) != texts.end())
            break;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    studio.setMode(StudioStream::Audio);

    // The flood's sources: a foreign host, the studio's host on another
    // port, and (a bounded share) the studio's own socket.
    UdpPeer foreign(QStringLiteral("127.0.0.3"), 0);
    UdpPeer otherPort(studioHost, 0);
    ASSERT_TRUE(foreign.isBound() && otherPort.isBound());
    QList<quint16> targets = openUdpPortsOfThisProcess();
    for (quint16 own : {studio.socket().port(), foreign.port(), otherPort.port()})
        targets.removeAll(own);
    ASSERT_TRUE(targets.contains(shifted(kStudioPublicPort, kShift))) << "the performer's peer socket";

    Flooder flooder(studio, foreign, otherPort, targets, shifted(kStudioPublicPort, kShift));
    // The performer's side, as the audio process drives it: 512-frame blocks
    // and a camera picture every 56 ms.
    const int logStart = logLineCount(socket->logWindow());
    const int videoBefore = studio.count(media::Video);
    const int audioBefore = studio.count(media::Audio);
    const size_t textsBefore = studio.texts().size();
    std::vector<float> left(512), right(512);
    const float *channels[2] = {left.data(), right.data()};
    std::vector<uint8_t> argb(320 * 240 * 4);
    qint64 position = 0;
    quint32 pictures = 0;
    qint64 maxPending = 0;
    qint64 maxQueued = 0;
    bool foreignToken = false;
    // At least 3 s of flood, and on until the flood and the performer's
    // audio and video have reached the counts checked below, however slowly
    // the machine makes them.
    const qint64 floodMs = 3000;
    const auto enough = [&] {
        return flooder.sent.load() > 2000 && studio.count(media::Audio) - audioBefore > 50
               && studio.count(media::Video) - videoBefore > 10;
    };
    QElapsedTimer run;
    run.start();
    qint64 nextPicture = 0;
    while (run.elapsed() < 120000 && (run.elapsed() < floodMs || !enough())) {
        while (position * 1000 < run.elapsed() * 48000) {
            for (int i = 0; i < 512; ++i)
                left[size_t(i)] = right[size_t(i)] = 0.2f * float(std::sin(0.05 * double(position + i)));
            socket->writeAudio(channels, 2, 512, position, 1);
            position += 512;
        }
        if (run.elapsed() >= nextPicture) {
            RzVirtualCamera::renderPattern(argb.data(), 320, 240, pictures++);
            const QImage picture =
                QImage(argb.data(), 320, 240, 320 * 4, QImage::Format_ARGB32).convertToFormat(QImage::Format_RGB888);
            socket->encodeVideoFrame(&picture, -1);
            nextPicture += 56;
        }
        QCoreApplication::processEvents();
        maxPending = std::max<qint64>(maxPending, server->pendingCount());
        maxQueued = std::max(maxQueued, socket->audioQueue().queuedBytes() + socket->otherQueue().queuedBytes());
        foreignToken = foreignToken || (quint32(server->token()) & 0xFF000000) == kForeignTokenTag;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    flooder.stop();
    const int audioDispatchedAtEnd = [&] {
        QMutexLocker lock(&receiver.mutex);
        return int(receiver.packets.size());
    }();

    // Studio audio reaches the receiver again soon after the flood.
    const qint64 floodRan = run.elapsed();
    t.restart();
    bool resumed = false;
    while (!resumed && t.elapsed() < 30000) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        QMutexLocker lock(&receiver.mutex);
        resumed = int(receiver.packets.size()) > audioDispatchedAtEnd + 20;
    }
    const auto kinds = logKinds(socket->logWindow(), logStart);
    studio.stop();

    figure("hostile datagrams sent (above 2000)", flooder.sent.load());
    figure("most reassembly slots pending", maxPending);
    figure("  limit: the slot count", RzUdpReader::SlotCount);
    figure("most bytes queued to send", maxQueued, "bytes");
    figure("  limit: twice the queue's budget", 2 * RzMediaRingbuffer::DefaultLimit, "bytes");
    figure("audio packets at the studio during the flood (above 50)", studio.count(media::Audio) - audioBefore);
    figure("video packets at the studio during the flood (above 10)", studio.count(media::Video) - videoBefore);
    EXPECT_GT(flooder.sent.load(), 2000);
    EXPECT_TRUE(resumed) << "studio packets are dispatched again after the flood";
    EXPECT_TRUE(socket->isConnected());
    EXPECT_EQ(receiver.connectedCalls, 1) << "no new handshake";
    EXPECT_EQ(receiver.disconnectedCalls, 0);
    const auto texts = studio.texts();
    for (size_t i = textsBefore; i < texts.size(); ++i) {
        EXPECT_NE(texts[i], QByteArray("disconnect"));
        EXPECT_FALSE(texts[i].startsWith("hello")) << "no hello answered, no new handshake: " << texts[i].constData();
    }
    EXPECT_FALSE(foreignToken) << "a foreign fragment set the token";
    EXPECT_LE(maxPending, qint64(RzUdpReader::SlotCount));
    EXPECT_LE(maxQueued, 2 * RzMediaRingbuffer::DefaultLimit);
    EXPECT_GT(studio.count(media::Audio) - audioBefore, 50) << "the performer's audio kept reaching the studio";
    EXPECT_GT(studio.count(media::Video) - videoBefore, 10) << "and its video";
    {
        QMutexLocker lock(&receiver.mutex);
        int foreignDispatched = 0;
        for (const auto &p : receiver.packets)
            foreignDispatched += !studio.sentByStudio(QByteArray(reinterpret_cast<const char *>(p.data()), int(p.size())));
        EXPECT_EQ(foreignDispatched, 0) << "of " << receiver.packets.size() << " dispatched";
    }
    const int seconds = int((floodRan + t.elapsed()) / 1000) + 1;
    int mostOfAKind = 0;
    for (const auto &kind : kinds) {
        mostOfAKind = std::max(mostOfAKind, kind.second);
        EXPECT_LE(kind.second, 2 * seconds + 2) << "log lines of kind: " << kind.first.toStdString();
    }
    figure("most log lines of one kind", mostOfAKind);
    figure("  limit over the run's seconds", 2 * seconds + 2);

    socket.reset();
    qunsetenv("RZ_NET_LOCAL_PORT_SHIFT");
}

// The same flood with the performer's receive side in place: the real
// RzSyncMediaSocket owns the media socket and decodes the studio's audio and
// video, and a render pace reads 512 frames at a time. Its output is never
// garbage, and the studio's audio plays again within 5 s of the flood's end.
// The bounded share sent through the studio's own socket carries its address
// and token, so nothing tells those messages from the studio's: their far
// message ids must not hold the studio's stream back for good. Time runs on
// the replaceable clock in steps, each with its share of the flood; the clock
// moves on only once everything it made due has gone its way.
TEST(MediaFlood, PerformersReceiveSidePlaysStudioAudioAgainAfterTheFlood)
{
    FakeClock clock;
    const int shift = 5500;
    // The studio on a loopback address of its own, clear of other runs.
    const QString studioHost = QStringLiteral("127.0.0.7");
    setPortShift(shift);
    mediatest::RecordingReceiver receiver;
    performertest::PerformerSide performer(&receiver);
    ASSERT_TRUE(performer.sampleRateIs48k());
    RzMediaSocket *socket = performer.socket();
    ASSERT_NE(socket, nullptr);
    socket->audioTransmit()->setStartPause(0);
    socket->setAudioFormat(512, 48000.0);
    StudioStream studio(studioHost, kStudioPublicPort, [] { return RzReplaceableClock::now(); },
                        kStudioToken);
    ASSERT_TRUE(studio.isBound());
    studio.setLiveVideo(320, 240);
    ASSERT_NO_FATAL_FAILURE(connectToStudio(socket, studio, studioHost, receiver));
    studio.setMode(StudioStream::Audio);

    // Milliseconds of the clock per step, and the flood's datagrams per step
    // while it runs (five a millisecond).
    const qint64 kStep = 8;
    const int kFloodPerStep = 40;
    std::atomic<int> allowance{0};
    // Whether nothing the clock has made due is on its way: the step's
    // flood is sent, the performer's audio is coded and its send queues are
    // empty, no datagram waits in a socket, and the studio has sent all it
    // had to by now.
    const auto quiet = [&] {
        RzAudioTransmit *tx = socket->audioTransmit();
        return allowance.load() <= 0 && studio.handledUntil.load() >= clock.now() && tx->queueFill() == 0.0
               && socket->audioQueue().queuedBytes() == 0 && socket->otherQueue().queuedBytes() == 0
               && mediatest::udpQueuesEmpty();
    };
    // Quiet twice, the studio having finished a pass in between.
    const auto drain = [&] { return mediatest::drainPath(quiet, studio.handledUntil, [&] { return clock.now(); }); };

    // The performer's side as the audio process drives it, for `ms` of the
    // clock: its audio and camera out, the studio's audio read back block by
    // block.
    PerformerFeed feed;
    const qint64 start = clock.now();
    bool flooding = false;
    bool gaveUp = false;
    qint64 restartAt = -1;
    const auto run = [&](qint64 ms, const std::function<bool()> &done) {
        const qint64 end = clock.now() + ms;
        while (clock.now() < end) {
            clock.advance(kStep);
            const qint64 now = clock.now();
            if (flooding)
                allowance.store(kFloodPerStep);
            feed.feed(socket, now - start, now);
            if (!drain()) {
                ADD_FAILURE() << "the path did not drain at " << (now - start) << " ms";
                return false;
            }
            performer.renderUntil(now);
            gaveUp = gaveUp || performer.side()->missingAudioSamples() < 0;
            if (restartAt < 0 && studio.audioRestarts.load() > 0)
                restartAt = now;
            QCoreApplication::processEvents();
            if (done && done())
                return true;
        }
        return false;
    };
    // Studio audio plays before the flood.
    const auto audibleSince = [&](qint64 from) {
        int n = 0;
        for (const auto &b : performer.blocks)
            n += b.time >= from && performertest::audible(b);
        return n;
    };
    EXPECT_TRUE(run(5000, [&] { return audibleSince(0) > 20; })) << "studio audio before the flood";

    UdpPeer foreign(QStringLiteral("127.0.0.3"), 0);
    UdpPeer otherPort(studioHost, 0);
    ASSERT_TRUE(foreign.isBound() && otherPort.isBound());
    QList<quint16> targets = openUdpPortsOfThisProcess();
    for (quint16 own : {studio.socket().port(), foreign.port(), otherPort.port()})
        targets.removeAll(own);
    ASSERT_TRUE(targets.contains(shifted(kStudioPublicPort, shift))) << "the performer's peer socket";
    {
        Flooder flooder(studio, foreign, otherPort, targets, shifted(kStudioPublicPort, shift), true, &allowance);
        flooding = true;
        run(3000, nullptr);
        flooding = false;
        allowance.store(0);
        flooder.stop();
        figure("hostile datagrams sent (above 2000)", flooder.sent.load());
        EXPECT_GT(flooder.sent.load(), 2000);
    }
    // Within 5 s of the flood's end, half a second of studio audio in a row.
    const qint64 floodEnd = clock.now();
    qint64 resumedAt = -1;
    run(5000, [&] {
        int row = 0;
        for (auto b = performer.blocks.rbegin(); b != performer.blocks.rend() && b->time >= floodEnd; ++b) {
            if (!performertest::audible(*b))
                break;
            ++row;
        }
        if (row >= 47)
            resumedAt = clock.now() - floodEnd;
        return resumedAt >= 0;
    });
    studio.stop();
    figure("studio audio audible again after the flood (limit 5000)", resumedAt, "ms");
    EXPECT_GE(resumedAt, 0) << "studio audio plays again within 5 s of the flood (\"restart audio\" answered "
                            << studio.audioRestarts.load() << " times, first at " << (restartAt - floodEnd) << " ms after the flood, "
                            << performer.side()->droppedPacketCount() << " packets dropped as malformed; codec "
                            << performer.side()->audioCodec() << ", ready " << performer.side()->isAudioReady()
                            << ", rate " << performer.side()->streamSampleRate() << ", underruns "
                            << performer.side()->audioTimeBuffer()->messageCount(TimeBufferUnderrun) << ", overflows "
                            << performer.side()->audioTimeBuffer()->messageCount(TimeBufferOverflow) << ", mismatches "
                            << performer.side()->audioTimeBuffer()->messageCount(TimeBufferRateMismatch) << ")";
    EXPECT_TRUE(socket->isConnected());
    EXPECT_EQ(receiver.connectedCalls, 1);
    EXPECT_EQ(receiver.disconnectedCalls, 0);
    EXPECT_FALSE(gaveUp) << "no \"no audio!\"";
    int garbage = 0;
    for (const auto &b : performer.blocks)
        garbage += !b.finite || b.peak > 1.2f;
    figure("blocks played that were not finite or peaked above 1.2 (0)", garbage);
    figure("  of blocks played", performer.blocks.size());
    EXPECT_EQ(garbage, 0) << "of " << performer.blocks.size() << " blocks";
    {
        // Whatever the receive side hands on is the studio's.
        QMutexLocker lock(&receiver.mutex);
        int foreignDispatched = 0;
        for (const auto &p : receiver.packets)
            foreignDispatched += !studio.sentByStudio(QByteArray(reinterpret_cast<const char *>(p.data()), int(p.size())));
        EXPECT_EQ(foreignDispatched, 0) << "of " << receiver.packets.size() << " dispatched";
    }
    qunsetenv("RZ_NET_LOCAL_PORT_SHIFT");
}
