/*
 * Takes one media connection from its hello to the studio's disconnect over the loopback address,
 * checking both what reaches the studio and what the socket reports. RzMediaSocket talks to a
 * FakeStudio, whose socket a StudioReader empties, joining fragments into whole messages. The
 * stages build on each other: the hello must be answered before audio is written, and the
 * disconnect is judged only once the audio has been checked.
 */
#include "tests/common/EventGuard.h"
#include "tests/common/FakeClock.h"
#include "tests/net/FakePeers.h"
#include "tests/net/MediaTestSupport.h"

#include "net/RzAudioTransmit.h"
#include "net/RzMediaSocket.h"
#include "net/RzUdpServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <thread>

using namespace mediatest;
using namespace fake;

namespace {

// Reads the studio's socket and rebuilds whole messages from the fragments.
struct StudioReader
{
    explicit StudioReader(UdpPeer &peer) : socket(peer) {}
    void poll(int ms)
    {
        // Uses up the whole time whatever arrives, which suits a check that something does not
        // come.
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            readOne();
    }
    // Reads until the condition holds; false when it still does not after
    // the guard's time.
    bool pollUntil(const std::function<bool()> &condition, int guardMs = rig::kEventGuardMs)
    {
        QElapsedTimer t;
        t.start();
        // The condition is tested before the clock, so one that already holds returns true without
        // reading a datagram.
        while (!condition()) {
            if (t.elapsed() >= guardMs)
                return false;
            readOne();
        }
        return true;
    }
    void readOne()
    {
        Datagram d;
        // Running the Qt events on every turn lets work queued to this thread go on while the test
        // waits on the wire.
        QCoreApplication::processEvents();
        if (!socket.receive(&d, 5))
            return;
        wire::Fragment f;
        if (!wire::decodeFragment(d.bytes, &f))
            return;
        // Noted per fragment, not per message: a message with the flag on two fragments would add
        // its id twice.
        if (f.flags & wire::kFlagReset)
            resets.push_back(f.id);
        pending[f.id].append(f);
        // The fragment flagged last triggers the join, whatever came before it. The id is then
        // freed for reuse, and an empty result is not recorded as a message.
        if (f.flags & wire::kFlagLast) {
            const QByteArray m = wire::joinFragments(pending[f.id]);
            pending.erase(f.id);
            if (!m.isEmpty())
                messages.emplace_back(m.begin(), m.end());
        }
    }
    // Only a reference is held, so the peer must outlive the reader.
    UdpPeer &socket;
    // Keyed by message id, so fragments of different messages may arrive interleaved.
    std::map<quint16, QList<wire::Fragment>> pending;
    std::vector<Bytes> messages;
    std::vector<quint16> resets;
};

} // namespace

TEST(MediaLoopback, HandshakeMediaAndStudioDisconnectThroughTheMessageLayer)
{
    const ScopedPortShift shift;
    // The program's clock stands still: no time-out of the handshake or the
    // connection can come while the test waits for the wire.
    FakeClock clock;
    const auto previous = RzMediaSocket::setVideoEncoderFactory(nullptr);
    RecordingReceiver receiver;
    auto socket = std::make_unique<RzMediaSocket>(&receiver);
    socket->audioTransmit()->setStartPause(0);
    socket->setAudioFormat(512, 48000.0);
    FakeStudio studio({kStudioPublicPort});
    ASSERT_TRUE(studio.isBound());
    RzUdpServer *server = socket->udpServer();
    ASSERT_NE(server, nullptr);
    ASSERT_NE(socket->netConnect(), nullptr);
    server->setExpectedSenders(QStringLiteral("127.0.0.1"), RzHostAddress());
    ASSERT_TRUE(server->setPeerAddress(RzHostAddress(QStringLiteral("127.0.0.1"), kStudioPublicPort, QString()), {}));

    StudioReader reader(studio.socket(0));
    socket->sendHello();
    ASSERT_TRUE(reader.pollUntil([&] { return !reader.messages.empty(); }));
    ASSERT_EQ(reader.messages.size(), 1u);
    EXPECT_EQ(textOf(reader.messages[0]), "hello version 28");
    // Exactly one fragment so far carried the reset flag.
    EXPECT_EQ(reader.resets.size(), 1u);

    const Bytes ok = textPacket("hello ok version 28");
    studio.sendMessage(0, QByteArray(reinterpret_cast<const char *>(ok.data()), int(ok.size())), 1);
    ASSERT_TRUE(reader.pollUntil([&] { return receiver.connectedCalls > 0; }));
    ASSERT_TRUE(socket->isConnected());

    // A second of a 1 kHz tone.
    std::vector<float> left(512), right(512);
    const float *ch[2] = {left.data(), right.data()};
    // 94 blocks of 512 are 48128 frames, just over one second at 48 kHz. The frame number in the
    // sine runs on across blocks, so the tone has no jump at their edges.
    for (int block = 0; block < 94; ++block) {
        for (int i = 0; i < 512; ++i)
            left[size_t(i)] = right[size_t(i)] = 0.5f * float(std::sin(2 * M_PI * 1000.0 * (block * 512 + i) / 48000.0));
        socket->writeAudio(ch, 2, 512, block * 512, 1);
    }
    // The hello, its confirmation, the description, three headers and more
    // than ten blocks of audio.
    const auto audioPackets = [&] {
        int n = 0;
        // Starts at 1 to skip the hello. The 16-bit value at offset 28 is the header index: 0
        // marks audio, 1 to 3 the stream headers.
        for (size_t i = 1; i < reader.messages.size(); ++i)
            n += reader.messages[i][1] == 1 && u16(reader.messages[i], 28) == 0;
        return n;
    };
    EXPECT_TRUE(reader.pollUntil([&] { return reader.messages.size() >= 8u && audioPackets() > 10; }));

    ASSERT_GE(reader.messages.size(), 8u);
    EXPECT_EQ(reader.messages[1][1], 8) << "the description follows the hello";
    std::vector<int> headers;
    int audio = 0;
    int expectedCounter = 0;
    bool confirmed = false;
    for (size_t i = 1; i < reader.messages.size(); ++i) {
        const Bytes &m = reader.messages[i];
        if (m[1] == 11 && textOf(m) == "hello ok ok version 28")
            confirmed = true;
        if (m[1] != 1)
            continue;
        // Headers and audio share one counter: with the three headers first they take 0 to 2 and
        // the first audio block 3. The cast makes the expected value wrap from 255 to 0, as the
        // one-byte field does.
        EXPECT_EQ(m[4], quint8(expectedCounter++)) << "type-1 counters run on from 0";
        if (u16(m, 28) != 0)
            headers.push_back(u16(m, 28));
        else
            ++audio;
    }
    EXPECT_TRUE(confirmed);
    EXPECT_EQ(headers, (std::vector<int>{1, 2, 3}));
    EXPECT_GT(audio, 10);

    // The studio ends it: at the next tick, and nothing goes back. No events
    // run until its notice was delivered, so the tick below is the first
    // one after it.
    reader.messages.clear();
    // Taken before the notice is sent, so that its delivery cannot be missed.
    const qint64 delivered = server->statistics().delivered;
    const Bytes bye = textPacket("disconnect");
    studio.sendMessage(0, QByteArray(reinterpret_cast<const char *>(bye.data()), int(bye.size())), 2);
    QElapsedTimer t;
    t.start();
    while (server->statistics().delivered == delivered && t.elapsed() < rig::kEventGuardMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(server->statistics().delivered, delivered) << "the studio's notice arrived";
    EXPECT_TRUE(socket->isConnected()) << "the notice waits for the tick";
    socket->timerTick();
    EXPECT_FALSE(socket->isConnected()) << "ended by the tick after the notice";
    // Audio still under way may arrive here; only a text saying "disconnect" fails the check.
    reader.poll(200);
    for (const Bytes &m : reader.messages)
        EXPECT_NE(textOf(m), "disconnect");

    // The socket is destroyed by hand so that it is gone before the encoder factory is put back
    // and before the studio, declared later, is destroyed.
    socket.reset();
    RzMediaSocket::setVideoEncoderFactory(previous);
}
