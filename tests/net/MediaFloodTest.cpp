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
#include <limits>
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
// studio, sends the hello and waits for the connection.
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
    while (receiver.connectedCalls == 0 && t.elapsed() < 60000) { // a guard only
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(socket->isConnected());
}

} // namespace

// Time runs on the replaceable clock in steps, each with its share of the
// flood; the clock moves on only once everything it made due has gone its
// way, so what is checked is the same on any machine: the share of the
// performer's audio written during the flood that reached the studio, and
// the studio's audio dispatched again within a stated time of that clock.
TEST(MediaFlood, ConnectionHoldsAndForeignDatagramsAreDropped)
{
    FakeClock clock;
    const ScopedPortShift shift(kShift);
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
    // The frames of the performer's audio that reach the studio: each audio
    // packet holds those from its previous granule to its own.
    std::atomic<qint64> framesAtStudio{0};
    studio.setAudioTap([&framesAtStudio](const QByteArray &packet) {
        media::AudioFields fields;
        QByteArray record;
        media::VorbisRecord vorbis;
        if (media::readAudioPacket(packet, &fields, &record) && media::decodeVorbisRecord(record, &vorbis) &&
            vorbis.granule > qint64(fields.previousGranule))
            framesAtStudio.fetch_add(vorbis.granule - qint64(fields.previousGranule));
    });
    // The bytes of every message of the performer's that reaches the studio.
    std::atomic<qint64> bytesAtStudio{0};
    studio.setPacketTap([&bytesAtStudio](const QByteArray &message) { bytesAtStudio.fetch_add(message.size()); });

    // The studio answers the hello and streams audio once connected.
    ASSERT_NO_FATAL_FAILURE(connectToStudio(socket.get(), studio, studioHost, receiver));
    RzUdpServer *server = socket->udpServer();

    const qint64 kStep = 8; // ms of the clock
    const int kFloodPerStep = 40; // datagrams while the flood runs (five a millisecond)
    std::atomic<int> allowance{0};
    const auto quiet = [&] {
        RzAudioTransmit *tx = socket->audioTransmit();
        return allowance.load() <= 0 && studio.handledUntil.load() >= clock.now() && tx->queueFill() == 0.0
               && socket->audioQueue().queuedBytes() == 0 && socket->otherQueue().queuedBytes() == 0
               && !socket->holdsPacket() && mediatest::udpQueuesEmpty();
    };
    const auto drain = [&] { return mediatest::drainPath(quiet, studio.handledUntil, [&] { return clock.now(); }); };
    const auto studioAudioDispatched = [&receiver] {
        QMutexLocker lock(&receiver.mutex);
        int n = 0;
        for (const auto &p : receiver.packets)
            n += p.size() > 1 && p[1] == media::Audio;
        return n;
    };

    // The performer's side as the audio process drives it, for `ms` of the
    // clock: 512-frame blocks and a camera picture every 56 ms. Stops early
    // once `done` holds.
    PerformerFeed feed;
    const qint64 start = clock.now();
    bool flooding = false;
    qint64 maxPending = 0;
    bool foreignToken = false;
    // What the send queues hold while a step runs, the flood arriving
    // meanwhile: looked at by a thread of its own all along, and once the
    // step's pictures and blocks are handed over. Everything queued within a
    // step reaches the studio by the step's end (its path drains), so the
    // queues never hold more than the studio then gets in that step; a queue
    // that keeps what it does not send, or that grows from one step to the
    // next, holds more.
    QMutex queuedMutex;
    qint64 stepMostQueued = 0; // guarded by queuedMutex
    const auto lookAtQueues = [&] {
        QMutexLocker lock(&queuedMutex);
        stepMostQueued = std::max(stepMostQueued,
                                  socket->audioQueue().queuedBytes() + socket->otherQueue().queuedBytes());
    };
    std::atomic<bool> looking{true};
    std::thread queueWatch([&] {
        while (looking.load()) {
            lookAtQueues();
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    struct StopWatch
    {
        std::atomic<bool> &looking;
        std::thread &thread;
        void stop()
        {
            looking.store(false);
            if (thread.joinable())
                thread.join();
        }
        ~StopWatch() { stop(); }
    } stopWatch{looking, queueWatch};
    qint64 floodMostQueued = 0;
    qint64 mostQueuedOverSent = std::numeric_limits<qint64>::min();
    qint64 mostQueuedOverSentAt = -1;
    const auto run = [&](qint64 ms, const std::function<bool()> &done) {
        const qint64 end = clock.now() + ms;
        while (clock.now() < end) {
            clock.advance(kStep);
            const qint64 now = clock.now();
            const qint64 atStudioBefore = bytesAtStudio.load();
            {
                QMutexLocker lock(&queuedMutex);
                stepMostQueued = 0;
            }
            if (flooding)
                allowance.store(kFloodPerStep);
            feed.feed(socket.get(), now - start, now);
            lookAtQueues();
            const bool drained = drain();
            lookAtQueues();
            {
                QMutexLocker lock(&queuedMutex);
                const qint64 over = stepMostQueued - (bytesAtStudio.load() - atStudioBefore);
                if (over > mostQueuedOverSent) {
                    mostQueuedOverSent = over;
                    mostQueuedOverSentAt = now - start;
                }
                if (flooding)
                    floodMostQueued = std::max(floodMostQueued, stepMostQueued);
            }
            if (!drained) {
                ADD_FAILURE() << "the path did not drain at " << (now - start) << " ms";
                return false;
            }
            QCoreApplication::processEvents();
            maxPending = std::max<qint64>(maxPending, server->pendingCount());
            foreignToken = foreignToken || (quint32(server->token()) & 0xFF000000) == kForeignTokenTag;
            if (done && done())
                return true;
        }
        return false;
    };
    // Both ways stream before the flood.
    studio.setMode(StudioStream::Audio);
    ASSERT_TRUE(run(5000, [&] { return studioAudioDispatched() > 20 && framesAtStudio.load() > 0; }))
        << "no audio both ways before the flood";

    // The flood's sources: a foreign host, the studio's host on another
    // port, and (a bounded share) the studio's own socket.
    UdpPeer foreign(QStringLiteral("127.0.0.3"), 0);
    UdpPeer otherPort(studioHost, 0);
    ASSERT_TRUE(foreign.isBound() && otherPort.isBound());
    QList<quint16> targets = openUdpPortsOfThisProcess();
    for (quint16 own : {studio.socket().port(), foreign.port(), otherPort.port()})
        targets.removeAll(own);
    ASSERT_TRUE(targets.contains(shifted(kStudioPublicPort, kShift))) << "the performer's peer socket";

    const int logStart = logLineCount(socket->logWindow());
    const int videoBefore = studio.count(media::Video);
    const size_t textsBefore = studio.texts().size();
    const quint32 picturesBefore = feed.pictures();
    const qint64 floodStart = clock.now();
    const qint64 writtenBefore = feed.framesWritten();
    const qint64 atStudioBefore = framesAtStudio.load();
    int floodSent = 0;
    {
        Flooder flooder(studio, foreign, otherPort, targets, shifted(kStudioPublicPort, kShift), true, &allowance);
        flooding = true;
        run(3000, nullptr);
        flooding = false;
        allowance.store(0);
        flooder.stop();
        floodSent = flooder.sent.load();
    }
    // The path has drained: what the performer wrote during the flood and
    // what of it reached the studio.
    const qint64 written = feed.framesWritten() - writtenBefore;
    const double share = double(framesAtStudio.load() - atStudioBefore) / double(written);
    const int pictures = int(feed.pictures() - picturesBefore);
    const int videoAtStudio = studio.count(media::Video) - videoBefore;

    // The studio's audio is dispatched again within 5 s of the clock after
    // the flood: twenty of the studio's packets (about 0.2 s of its audio).
    // The flood's share sent through the studio's own socket carries far
    // message ids that may hold the studio's stream back until then.
    const qint64 floodEnd = clock.now();
    const int audioAtFloodEnd = studioAudioDispatched();
    qint64 resumedAfter = -1;
    if (run(5000, [&] { return studioAudioDispatched() >= audioAtFloodEnd + 20; }))
        resumedAfter = clock.now() - floodEnd;
    const auto kinds = logKinds(socket->logWindow(), logStart);
    const qint64 clockRan = clock.now() - floodStart;
    stopWatch.stop();
    studio.stop();

    figure("hostile datagrams sent (above 2000)", floodSent);
    figure("most reassembly slots pending", maxPending);
    figure("  limit: the slot count", RzUdpReader::SlotCount);
    figure("most bytes queued to send during a step of the flood", floodMostQueued, "bytes");
    figure("most bytes a step's queues held over what the studio got in that step (at most 0)",
           mostQueuedOverSent, "bytes");
    figure("frames of audio written during the flood", written);
    figure("  share that reached the studio (at least 0.95)", share);
    figure("pictures taken during the flood", pictures);
    figure("  video packets at the studio (at least 0.9 of them)", videoAtStudio);
    figure("studio audio dispatched again after the flood (limit 5000 ms of the clock)", resumedAfter, "ms");
    EXPECT_GT(floodSent, 2000);
    EXPECT_GE(share, 0.95) << "of " << written << " frames written during the flood";
    EXPECT_LE(share, 1.05) << "more audio at the studio than was written";
    EXPECT_GE(videoAtStudio, 0.9 * pictures) << "the performer's video during the flood";
    EXPECT_GE(resumedAfter, 0) << "studio audio dispatched after the flood: "
                               << studioAudioDispatched() - audioAtFloodEnd << " packets in 5000 ms of the clock";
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
    EXPECT_LE(mostQueuedOverSent, 0) << "the send queues held bytes that did not reach the studio in their step, at "
                                     << mostQueuedOverSentAt << " ms";
    {
        QMutexLocker lock(&receiver.mutex);
        int foreignDispatched = 0;
        for (const auto &p : receiver.packets)
            foreignDispatched += !studio.sentByStudio(QByteArray(reinterpret_cast<const char *>(p.data()), int(p.size())));
        EXPECT_EQ(foreignDispatched, 0) << "of " << receiver.packets.size() << " dispatched";
    }
    // The log limits lines by the same clock.
    const int seconds = int(clockRan / 1000) + 1;
    int mostOfAKind = 0;
    for (const auto &kind : kinds) {
        mostOfAKind = std::max(mostOfAKind, kind.second);
        EXPECT_LE(kind.second, 2 * seconds + 2) << "log lines of kind: " << kind.first.toStdString();
    }
    figure("most log lines of one kind", mostOfAKind);
    figure("  limit over the run's seconds of the clock", 2 * seconds + 2);

    socket.reset();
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
    const ScopedPortShift portShift(shift);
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
    // flood is sent, the performer's audio is coded, its send queues are
    // empty and its send thread holds nothing taken from them, no datagram
    // waits in a socket, and the studio has sent all it had to by now.
    const auto quiet = [&] {
        RzAudioTransmit *tx = socket->audioTransmit();
        return allowance.load() <= 0 && studio.handledUntil.load() >= clock.now() && tx->queueFill() == 0.0
               && socket->audioQueue().queuedBytes() == 0 && socket->otherQueue().queuedBytes() == 0
               && !socket->holdsPacket() && mediatest::udpQueuesEmpty();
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
}
