// The performer's real media socket and message layer under a flood of
// hostile datagrams while audio and video flow with a fake studio: the
// connection must hold, nothing from a foreign sender may reach the receiver
// or set the token, queues and slots stay in their bounds, and the log grows
// by about a line a second per kind at most.
#include "FakeMedia.h"
#include "Flood.h"
#include "tests/net/MediaTestSupport.h"

#include "foundation/RzLogger.h"
#include "net/RzAudioTransmit.h"
#include "net/RzMediaSocket.h"
#include "net/RzUdpServer.h"
#include "platform/video/RzVirtualCamera.h"

#include <QElapsedTimer>
#include <QImage>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

using namespace fake;

namespace {

const int kShift = 5100;
const quint32 kStudioToken = 0x5157;
const quint32 kForeignTokenTag = 0xDE000000;

// The studio: answers the performer's hello, then sends Vorbis audio paced in
// real time and reads what the performer sends.
class StudioPeer
{
public:
    explicit StudioPeer(FakeStudio &studio) : m_studio(studio) {}
    ~StudioPeer() { stop(); }

    void start()
    {
        m_thread = std::thread([this] { run(); });
    }
    void stop()
    {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
    }
    // Sends a message through the studio's socket and remembers it as sent by
    // the studio.
    void send(const QByteArray &message)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sent.push_back(message);
        m_studio.sendMessage(0, message, m_nextId++, 0, kStudioToken);
    }
    void remember(const QByteArray &message)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sent.push_back(message);
    }
    bool sentByStudio(const QByteArray &packet)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const QByteArray &s : m_sent)
            if (s.startsWith(packet))
                return true;
        return false;
    }
    std::vector<QByteArray> texts()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_texts;
    }
    void clearTexts()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_texts.clear();
    }
    std::atomic<int> audioReceived{0};
    std::atomic<int> videoReceived{0};
    std::atomic<bool> streaming{false};
    std::atomic<int> audioSent{0};

private:
    void run()
    {
        media::VorbisEncoder encoder;
        std::vector<media::VorbisRecord> records;
        media::MessageJoiner joiner;
        std::vector<float> left(512), right(512);
        qint64 frames = 0;
        quint8 counter = 0;
        bool opened = false;
        QElapsedTimer clock;
        clock.start();
        while (!m_stop.load()) {
            Datagram d;
            if (m_studio.socket(0).receive(&d, 1)) {
                QByteArray message;
                if (joiner.add(d.bytes, &message))
                    take(message);
            }
            if (!streaming.load())
                continue;
            if (!opened) {
                send(media::audioInfoPacket(48000.0, 128000));
                encoder.open(48000, 128, &records);
                opened = true;
            }
            // One 512-frame block of a tone every 10.67 ms.
            while (frames * 1000 < clock.elapsed() * 48000) {
                for (int i = 0; i < 512; ++i)
                    left[size_t(i)] = right[size_t(i)] =
                        0.3f * float(std::sin(2 * M_PI * 440.0 * double(frames + i) / 48000.0));
                encoder.encode(left.data(), right.data(), 512, &records);
                frames += 512;
            }
            for (size_t i = 0; i < records.size(); ++i) {
                media::AudioFields f;
                f.counter = counter++;
                f.runningPosition = quint32(frames);
                f.previousGranule = quint32(std::max<qint64>(0, records[i].granule - 512));
                f.headerIndex = quint16(records[i].granule == 0 && records[i].packetNo < 3 ? records[i].packetNo + 1 : 0);
                send(media::audioPacket(f, media::encodeVorbisRecord(records[i])));
                ++audioSent;
            }
            records.clear();
        }
    }
    void take(const QByteArray &message)
    {
        media::Header h;
        if (!media::readHeader(message, &h))
            return;
        if (h.type == media::Text) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_texts.push_back(media::textOf(message));
        } else if (h.type == media::Audio) {
            ++audioReceived;
        } else if (h.type == media::Video) {
            ++videoReceived;
        }
    }

    FakeStudio &m_studio;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<QByteArray> m_sent;
    std::vector<QByteArray> m_texts;
    quint16 m_nextId = 1;
};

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

} // namespace

TEST(MediaFlood, ConnectionHoldsAndForeignDatagramsAreDropped)
{
    setPortShift(kShift);
    mediatest::RecordingReceiver receiver;
    auto socket = std::make_unique<RzMediaSocket>(&receiver);
    socket->audioTransmit()->setStartPause(0);
    socket->setAudioFormat(512, 48000.0);
    socket->setLogging(true);
    FakeStudio studio({kStudioPublicPort});
    studio.setPortShift(kShift);
    ASSERT_TRUE(studio.isBound());
    RzUdpServer *server = socket->udpServer();
    ASSERT_NE(server, nullptr);
    server->setExpectedSenders(QStringLiteral("127.0.0.1"), RzHostAddress());
    ASSERT_TRUE(server->setPeerAddress(RzHostAddress(QStringLiteral("127.0.0.1"), kStudioPublicPort, QString()), {}));

    StudioPeer peer(studio);
    peer.start();
    socket->sendHello();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 5000) {
        QCoreApplication::processEvents();
        const auto texts = peer.texts();
        if (std::find(texts.begin(), texts.end(), QByteArray("hello version 28")) != texts.end())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    peer.send(media::textPacket("hello ok version 28"));
    while (receiver.connectedCalls == 0 && t.elapsed() < 5000) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(socket->isConnected());
    peer.streaming.store(true);

    // The flood's sources: a foreign host, the studio's host on another
    // port, and (a bounded share) the studio's own socket.
    UdpPeer foreign(QStringLiteral("127.0.0.3"), 0);
    UdpPeer otherPort(QStringLiteral("127.0.0.1"), 0);
    ASSERT_TRUE(foreign.isBound() && otherPort.isBound());
    QList<quint16> targets = openUdpPortsOfThisProcess();
    for (quint16 own : {studio.socket(0).port(), foreign.port(), otherPort.port()})
        targets.removeAll(own);
    ASSERT_TRUE(targets.contains(shifted(kStudioPublicPort, kShift))) << "the performer's peer socket";

    std::atomic<bool> flooding{true};
    std::atomic<int> floodSent{0};
    std::thread flood([&] {
        std::mt19937 random(2202);
        while (flooding.load()) {
            for (int burst = 0; burst < 5; ++burst) {
                const auto kind = FloodKind(random() % int(FloodKind::Count));
                const quint16 port = targets[int(random() % quint32(targets.size()))];
                const int source = int(random() % 20);
                if (source == 0) {
                    // Through the studio's own socket: dispatching these is
                    // right, so they count as the studio's.
                    const QByteArray d = floodDatagram(random, kind, kStudioToken);
                    wire::Fragment f;
                    if (wire::decodeFragment(d, &f))
                        peer.remember(f.payload);
                    studio.socket(0).sendTo(d, QStringLiteral("127.0.0.1"), shifted(kStudioPublicPort, kShift));
                } else {
                    const QByteArray d = floodDatagram(random, kind, kForeignTokenTag | (random() & 0xFFFFFF));
                    (source % 2 ? foreign : otherPort).sendTo(d, QStringLiteral("127.0.0.1"), port);
                }
                ++floodSent;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    // The performer's side, as the audio process drives it: 512-frame blocks
    // and a camera picture every 56 ms.
    const int logStart = logLineCount(socket->logWindow());
    const int videoBefore = peer.videoReceived.load();
    const int audioBefore = peer.audioReceived.load();
    std::vector<float> left(512), right(512);
    const float *channels[2] = {left.data(), right.data()};
    std::vector<uint8_t> argb(320 * 240 * 4);
    qint64 position = 0;
    quint32 pictures = 0;
    qint64 maxPending = 0;
    qint64 maxQueued = 0;
    bool foreignToken = false;
    const qint64 floodMs = 3000;
    QElapsedTimer run;
    run.start();
    qint64 nextPicture = 0;
    while (run.elapsed() < floodMs) {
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
    flooding.store(false);
    flood.join();
    const int audioDispatchedAtEnd = [&] {
        QMutexLocker lock(&receiver.mutex);
        return int(receiver.packets.size());
    }();

    // Studio audio reaches the receiver again soon after the flood.
    t.restart();
    bool resumed = false;
    while (!resumed && t.elapsed() < 5000) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        QMutexLocker lock(&receiver.mutex);
        resumed = int(receiver.packets.size()) > audioDispatchedAtEnd + 20;
    }
    const auto kinds = logKinds(socket->logWindow(), logStart);
    peer.stop();

    EXPECT_GT(floodSent.load(), 5000);
    EXPECT_TRUE(resumed) << "studio packets are dispatched again after the flood";
    EXPECT_TRUE(socket->isConnected());
    EXPECT_EQ(receiver.connectedCalls, 1) << "no new handshake";
    EXPECT_EQ(receiver.disconnectedCalls, 0);
    for (const QByteArray &text : peer.texts()) {
        EXPECT_NE(text, QByteArray("disconnect"));
        EXPECT_NE(text, QByteArray("hello ok version 28")) << "no hello answered";
    }
    EXPECT_FALSE(foreignToken) << "a foreign fragment set the token";
    EXPECT_LE(maxPending, qint64(RzUdpReader::SlotCount));
    EXPECT_LE(maxQueued, 2 * RzMediaRingbuffer::DefaultLimit);
    EXPECT_GT(peer.audioReceived.load() - audioBefore, 100) << "the performer's audio kept reaching the studio";
    EXPECT_GT(peer.videoReceived.load() - videoBefore, 20) << "and its video";
    {
        QMutexLocker lock(&receiver.mutex);
        int foreignDispatched = 0;
        for (const auto &p : receiver.packets)
            foreignDispatched += !peer.sentByStudio(QByteArray(reinterpret_cast<const char *>(p.data()), int(p.size())));
        EXPECT_EQ(foreignDispatched, 0) << "of " << receiver.packets.size() << " dispatched";
    }
    const int seconds = int((floodMs + t.elapsed()) / 1000) + 1;
    for (const auto &kind : kinds)
        EXPECT_LE(kind.second, 2 * seconds + 2) << "log lines of kind: " << kind.first.toStdString();

    socket.reset();
    qunsetenv("RZ_NET_LOCAL_PORT_SHIFT");
}
