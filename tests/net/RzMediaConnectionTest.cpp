#include "tests/common/FakeClock.h"
#include "tests/net/MediaTestSupport.h"

#include "foundation/RzUtilities.h"
#include "media/IAudioEncoderPacketReceiver.h"
#include "media/RzAudioStreamEncoder.h"
#include "audio/RzTransport.h"
#include "media/RzVideoEncoder.h"
#include "net/RzAudioTransmit.h"
#include "net/RzMediaRestarter.h"
#include "net/RzMediaSocket.h"
#include "platform/pal/Host.h"
#include "platform/pal/VirtualHost.h"

#include "foundation/RzEventThread.h"
#include "foundation/RzLogger.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <thread>

using namespace mediatest;

namespace {

class HeaderOnlyEncoder : public RzAudioStreamEncoder
{
public:
    bool open(IAudioEncoderPacketReceiver *receiver, qint64, qint64, bool, double) override
    {
        const quint8 record[4] = {1, 2, 3, 4};
        for (int i = 0; i < 3; ++i)
            receiver->receiveAudioPacket(record, sizeof record, 0, 0, IAudioEncoderPacketReceiver::HeaderPacket, false);
        return true;
    }
    void encode(const float *const *, qint64, IAudioEncoderPacketReceiver *) override {}
};

std::vector<RzMessageBoxRequest> g_boxes;
int recordBox(const RzMessageBoxRequest &request)
{
    g_boxes.push_back(request);
    return QMessageBox::Ok;
}

struct ConnectionFixture : ::testing::Test
{
    void SetUp() override
    {
        socket = std::make_unique<RzMediaSocket>(&receiver, &sink);
        socket->audioTransmit()->setStartPause(0);
        socket->audioTransmit()->setEncoderFactory(
            []() { return std::unique_ptr<RzAudioStreamEncoder>(new HeaderOnlyEncoder); });
        g_boxes.clear();
        previousBox = setMessageBoxFunction(&recordBox);
    }
    void TearDown() override
    {
        socket.reset();
        setMessageBoxFunction(previousBox);
    }
    void receive(const Bytes &packet)
    {
        socket->receiveMessage(reinterpret_cast<const char *>(packet.data()), int(packet.size()), studio);
    }
    void receiveText(const std::string &text) { receive(textPacket(text)); }
    bool waitForText(const std::string &text)
    {
        return sink.waitUntil([text](const auto &sent) {
            for (auto &s : sent)
                if (textOf(s.bytes) == text)
                    return true;
            return false;
        });
    }
    // Runs what was queued for the main thread and lets the send thread hand
    // over everything queued.
    void settle()
    {
        ASSERT_TRUE(socket->waitForRestarts(rig::kEventGuardMs));
        QCoreApplication::processEvents();
        ASSERT_TRUE(socket->waitForOtherQueueSent(rig::kEventGuardMs));
        QCoreApplication::processEvents();
        ASSERT_TRUE(socket->waitForOtherQueueSent(rig::kEventGuardMs));
    }
    // This end answers the studio's hello, so its confirmation is expected.
    void answerHello()
    {
        receiveText("hello version 28");
        ASSERT_TRUE(waitForText("hello ok version 28"));
        sink.clear();
    }
    // This end sends its hello, so the studio's answer is expected.
    void sendOwnHello()
    {
        socket->sendHello();
        ASSERT_TRUE(waitForText("hello version 28"));
        sink.clear();
    }
    void connect()
    {
        answerHello();
        receiveText("hello ok ok version 28");
        ASSERT_TRUE(sink.waitUntil([this](const auto &) { return receiver.connectedCalls > 0; }));
        // The description and the three headers have left.
        ASSERT_TRUE(sink.waitUntil([](const auto &sent) { return sent.size() >= 4; }));
        sink.clear();
    }

    FakeClock clock;
    RecordingSink sink;
    RecordingReceiver receiver;
    RzHostAddress studio{QStringLiteral("127.0.0.2"), 6000, QString()};
    std::unique_ptr<RzMediaSocket> socket;
    RzMessageBoxFunction previousBox = nullptr;
};

} // namespace

TEST_F(ConnectionFixture, PeerHelloIsAnsweredOnceWhileAnswering)
{
    receiveText("hello version 28");
    EXPECT_TRUE(socket->handshaking());
    ASSERT_TRUE(waitForText("hello ok version 28"));
    receiveText("hello version 28");
    socket->sendHello();
    settle();
    EXPECT_EQ(sink.texts(), std::vector<std::string>{"hello ok version 28"});
    EXPECT_FALSE(sink.sent()[0].reset);
}

TEST_F(ConnectionFixture, RefusedPeerHelloGetsNoAnswer)
{
    receiver.accept = false;
    receiveText("hello version 28");
    EXPECT_FALSE(socket->handshaking());
    socket->timerTick();
    EXPECT_TRUE(sink.texts().empty());
}

TEST_F(ConnectionFixture, HelloOkConnectsStartsMediaAndConfirms)
{
    QSignalSpy established(socket.get(), &RzMediaSocket::connectionEstablished);
    sendOwnHello();
    receiveText("hello ok version 28");
    EXPECT_TRUE(socket->isConnected()) << "connected before the media start";
    ASSERT_TRUE(waitForText("hello ok ok version 28"));
    EXPECT_EQ(established.count(), 1);
    EXPECT_EQ(receiver.connectedCalls, 1);
    EXPECT_FALSE(socket->handshaking());
    // The description first, then the three headers in order; the
    // confirmation follows the description. The headers come from the
    // encoder's thread, so they may still be on their way.
    ASSERT_TRUE(sink.waitUntil([](const auto &all) {
        int headerCount = 0;
        for (auto &s : all)
            headerCount += s.bytes.size() > 1 && s.bytes[1] == 1 ? 1 : 0;
        return headerCount >= 3;
    }));
    const auto sent = sink.sent();
    ASSERT_GE(sent.size(), 5u);
    EXPECT_EQ(sent[0].bytes[1], 8);
    std::vector<int> headers;
    for (auto &s : sent)
        if (s.bytes[1] == 1)
            headers.push_back(u16(s.bytes, 28));
    EXPECT_EQ(headers, (std::vector<int>{1, 2, 3}));
}

TEST_F(ConnectionFixture, HelloOkOkConnectsWithoutReply)
{
    answerHello();
    receiveText("hello ok ok version 28");
    ASSERT_TRUE(sink.waitUntil([this](const auto &) { return receiver.connectedCalls == 1; }));
    EXPECT_TRUE(socket->isConnected());
    EXPECT_TRUE(sink.texts().empty());
}

TEST_F(ConnectionFixture, WrongVersionsAreRefusedAndWarnedOnceInFiveSeconds)
{
    const char *refused[] = {"hello version 27", "hello version", "hello", "hello ok version 29",
                             "hellox version 28x"};
    for (const char *text : refused) {
        receiveText(text);
        EXPECT_FALSE(socket->handshaking()) << text;
        EXPECT_FALSE(socket->isConnected()) << text;
    }
    EXPECT_EQ(receiver.messages.size(), 1u);
    EXPECT_EQ(receiver.messages[0],
              QStringLiteral("Somebody tries to connect to you, but uses an incompatible version."));
    clock.advance(5001);
    receiveText("hello version 1");
    EXPECT_EQ(receiver.messages.size(), 2u);
    // Two blanks: cut to "hello " and no handshake, but no version fault.
    receiveText("hello  version 28");
    EXPECT_FALSE(socket->handshaking());
    EXPECT_EQ(receiver.messages.size(), 2u);
    socket->timerTick();
    EXPECT_TRUE(sink.texts().empty());
}

TEST_F(ConnectionFixture, HandshakeTimesOutAfterFourSeconds)
{
    receiveText("hello version 28");
    clock.advance(4000);
    socket->timerTick();
    EXPECT_TRUE(socket->handshaking());
    clock.advance(1);
    socket->timerTick();
    EXPECT_FALSE(socket->handshaking());
}

TEST_F(ConnectionFixture, RemoteDelayAndCommandMatching)
{
    QSignalSpy delays(socket.get(), &RzMediaSocket::remoteDelayChanged);
    const struct { const char *text; bool accepted; } rows[] = {
        {"remoteDelay:0", true}, {"remoteDelay:30", true}, {"remoteDelay:30.5", false},
        {"remoteDelay:-1", false}, {"remoteDelay:x", false}};
    for (const auto &row : rows) {
        const int before = delays.count();
        receiveText(row.text);
        EXPECT_EQ(delays.count() - before, row.accepted ? 1 : 0) << row.text;
    }
    connect();
    receiveText("disconnect "); // exact match only
    socket->timerTick();
    EXPECT_TRUE(socket->isConnected());
    receiveText("restart audio please"); // prefix match
    ASSERT_TRUE(sink.waitUntil([](const auto &s) {
        for (auto &p : s)
            if (p.bytes[1] == 8)
                return true;
        return false;
    }));
}

TEST_F(ConnectionFixture, PeerDisconnectEndsOnNextTickWithoutReply)
{
    connect();
    QSignalSpy terminated(socket.get(), &RzMediaSocket::connectionTerminated);
    receiveText("disconnect");
    EXPECT_TRUE(socket->isConnected());
    socket->timerTick();
    EXPECT_FALSE(socket->isConnected());
    EXPECT_EQ(terminated.count(), 1);
    EXPECT_EQ(receiver.disconnectedCalls, 1);
    EXPECT_TRUE(sink.texts().empty());
}

TEST_F(ConnectionFixture, DisconnectWithNoticeIsSentBeforeTheQueuesClear)
{
    connect();
    socket->disconnectRequest(true);
    socket->timerTick();
    EXPECT_FALSE(socket->isConnected());
    EXPECT_EQ(sink.texts(), std::vector<std::string>{"disconnect"});
}

TEST_F(ConnectionFixture, TimerKeepsAliveAndEndsASilentConnection)
{
    connect();
    receiveText("nop");
    socket->sendMessage(QStringLiteral("x"), false);
    ASSERT_TRUE(waitForText("x"));
    sink.clear();
    clock.advance(2500);
    socket->timerTick();
    EXPECT_TRUE(sink.texts().empty());
    clock.advance(1);
    socket->timerTick();
    ASSERT_TRUE(waitForText("nop"));

    QSignalSpy terminated(socket.get(), &RzMediaSocket::connectionTerminated);
    clock.advance(10000 - 2501);
    socket->timerTick();
    EXPECT_TRUE(socket->isConnected());
    clock.advance(1);
    socket->timerTick();
    EXPECT_FALSE(socket->isConnected());
    EXPECT_EQ(terminated.count(), 1);
    ASSERT_TRUE(sink.waitUntil([](const auto &) { return !g_boxes.empty(); }));
    EXPECT_EQ(g_boxes[0].title, QStringLiteral("Connection terminated"));
    EXPECT_EQ(g_boxes[0].text, QStringLiteral("Connection timeout, disconnected."));
}

TEST_F(ConnectionFixture, StreamCountersFlagLossOnTheNextSentPacket)
{
    connect();
    receive(rawPacket(1, 40, 0));
    receive(rawPacket(1, 40, 1));
    receive(rawPacket(1, 40, 3)); // 2 was lost
    socket->sendMessage(QStringLiteral("x"), false);
    ASSERT_TRUE(waitForText("x"));
    EXPECT_TRUE(sink.sent().back().bytes[5] & 0x40);
    EXPECT_EQ(receiver.packets.size(), 3u);
    // Counting goes on from the received counter, wrapping at 256.
    sink.clear();
    receive(rawPacket(1, 40, 4));
    socket->sendMessage(QStringLiteral("y"), false);
    ASSERT_TRUE(waitForText("y"));
    EXPECT_FALSE(sink.sent().back().bytes[5] & 0x40);
}

TEST_F(ConnectionFixture, MalformedPacketsAreDroppedAndCounted)
{
    Bytes badMarker = rawPacket(9, 72);
    badMarker[0] = 0xA8;
    Bytes longer = rawPacket(9, 72);
    longer.resize(40);
    const Bytes rows[] = {Bytes{0xA9, 1, 6, 0}, badMarker, longer, rawPacket(1, 31),
                          rawPacket(8, 31), rawPacket(2, 23), rawPacket(7, 39), rawPacket(9, 5)};
    for (const Bytes &row : rows)
        receive(row);
    socket->receiveMessage(nullptr, 10, studio);
    EXPECT_EQ(socket->takeAudioRestartCount(false), 9);
    EXPECT_TRUE(receiver.packets.empty());
    // Smallest well-formed ones pass.
    for (const Bytes &row : {rawPacket(1, 32), rawPacket(8, 32), rawPacket(2, 24), rawPacket(7, 40)})
        receive(row);
    EXPECT_EQ(receiver.packets.size(), 4u);
    EXPECT_EQ(socket->takeAudioRestartCount(false), 9);
}

TEST_F(ConnectionFixture, PacketsWhileNotConnectedStillReachTheReceiver)
{
    receive(rawPacket(9, 72));
    receive(rawPacket(1, 40));
    EXPECT_EQ(receiver.packets.size(), 2u);
}

TEST_F(ConnectionFixture, DoDisconnectBeforeTheQueuedStartCancelsIt)
{
    sendOwnHello();
    receiveText("hello ok version 28");
    socket->doDisconnect(); // before the main thread ran the start
    settle();
    EXPECT_FALSE(socket->isConnected());
    EXPECT_EQ(receiver.connectedCalls, 0);
    EXPECT_TRUE(sink.texts().empty());
}

TEST_F(ConnectionFixture, HelloIsAnsweredWhileTheTimeoutBoxIsOpen)
{
    static RzMediaSocket *s_socket = nullptr;
    static RecordingSink *s_sink = nullptr;
    static bool s_answered = false;
    s_socket = socket.get();
    s_sink = &sink;
    s_answered = false;
    setMessageBoxFunction([](const RzMessageBoxRequest &) {
        // The box is open: a studio hello arrives meanwhile.
        const Bytes hello = textPacket("hello version 28");
        s_socket->receiveMessage(reinterpret_cast<const char *>(hello.data()), int(hello.size()),
                                 RzHostAddress(QStringLiteral("127.0.0.2"), 6000, QString()));
        s_answered = s_sink->waitUntil([](const auto &sent) {
            for (auto &s : sent)
                if (textOf(s.bytes) == "hello ok version 28")
                    return true;
            return false;
        });
        return int(QMessageBox::Ok);
    });
    connect();
    receiveText("nop");
    clock.advance(10001);
    socket->timerTick();
    ASSERT_TRUE(sink.waitUntil([](const auto &) { return s_answered; }));
}

// Which handshake text connects in which state: an answer only after a hello
// of ours, a confirmation only after our answer to the studio's hello.
TEST_F(ConnectionFixture, HandshakeAnswersAreTakenOnlyInTheStateThatExpectsThem)
{
    struct Case
    {
        const char *name;
        bool ownHello;
        bool answered;
        const char *text;
        bool connects;
    };
    const Case cases[] = {
        {"answer without a hello of ours", false, false, "hello ok version 28", false},
        {"confirmation without our answer", false, false, "hello ok ok version 28", false},
        {"confirmation after a hello of ours", true, false, "hello ok ok version 28", false},
        {"answer to our hello", true, false, "hello ok version 28", true},
        {"confirmation of our answer", false, true, "hello ok ok version 28", true},
        {"answer while answering, no hello of ours", false, true, "hello ok version 28", false},
    };
    for (const Case &c : cases) {
        if (c.ownHello)
            sendOwnHello();
        if (c.answered)
            answerHello();
        receiveText(c.text);
        settle();
        EXPECT_EQ(socket->isConnected(), c.connects) << c.name;
        EXPECT_EQ(receiver.connectedCalls, c.connects ? 1 : 0) << c.name;
        socket->doDisconnect();
        settle();
        sink.clear();
        receiver.connectedCalls = 0;
    }
    // A confirmation is taken once: a repeat while connected starts nothing.
    connect();
    receiveText("hello ok ok version 28");
    settle();
    EXPECT_EQ(receiver.connectedCalls, 1);
}

TEST_F(ConnectionFixture, LongPeerTextIsLoggedCutAndEscaped)
{
    socket->setLogging(true);
    RzLogger *logger = socket->logWindow();
    ASSERT_NE(logger, nullptr);
    std::string text(5000, 'x');
    text[10] = '\x01';
    receiveText(text);
    logger->timerEvent(nullptr);
    const QString expected = QStringLiteral("receive message: xxxxxxxxxx\\x01") + QString(189, QLatin1Char('x'))
                             + QStringLiteral("...");
    const QStringList lines = logger->toPlainText().split(QLatin1Char('\n'));
    bool found = false;
    for (const QString &line : lines) {
        if (line.contains(QStringLiteral("receive message:"))) {
            found = true;
            EXPECT_TRUE(line.endsWith(expected)) << line.toStdString();
        }
    }
    EXPECT_TRUE(found);
}

// Turning logging off while other threads write to the window (the socket
// threads and the send thread do) never frees it under them.
TEST_F(ConnectionFixture, LoggingOffWhileOtherThreadsLog)
{
    // The writer logs a few lines for each switch, racing with it; a writer
    // without bounds would queue lines faster than a slow main thread can
    // write them out.
    std::atomic<bool> stop{false};
    std::atomic<int> allowance{0};
    std::thread writer([&] {
        while (!stop.load()) {
            int left = allowance.load();
            if (left > 0 && allowance.compare_exchange_weak(left, left - 1))
                socket->log(QStringLiteral("from another thread"));
            else
                std::this_thread::yield();
        }
    });
    for (int i = 0; i < 200; ++i) {
        allowance.fetch_add(20);
        socket->setLogging(i % 2 == 0);
        QCoreApplication::processEvents();
    }
    stop.store(true);
    writer.join();
    socket->setLogging(false);
    EXPECT_EQ(socket->logWindow(), nullptr);
    socket->setLogging(true);
    EXPECT_NE(socket->logWindow(), nullptr);
}

TEST_F(ConnectionFixture, WaitForConnectionSendsHellosUntilAnsweredOrTimedOut)
{
    // Unanswered: hellos with the reset flag, false once the clock passes
    // the time-out.
    QTimer advance;
    QObject::connect(&advance, &QTimer::timeout, [this] { clock.advance(50); });
    advance.start(1);
    EXPECT_FALSE(socket->waitForConnection(300));
    advance.stop();
    settle();
    const auto sent = sink.sent();
    ASSERT_FALSE(sent.empty());
    for (const auto &s : sent) {
        EXPECT_EQ(textOf(s.bytes), "hello version 28");
        EXPECT_TRUE(s.reset);
    }
    sink.clear();

    // Answered during the wait: true, and the media start follows.
    QTimer::singleShot(20, [this] { receiveText("hello ok version 28"); });
    EXPECT_TRUE(socket->waitForConnection(300));
    ASSERT_TRUE(waitForText("hello ok ok version 28"));
    // Already connected: true at once, nothing sent.
    sink.clear();
    EXPECT_TRUE(socket->waitForConnection(300));
    settle();
    EXPECT_TRUE(sink.texts().empty());
}

namespace {

// A media socket whose sends return only once the send thread has handed the
// packet to the sink: a studio that answers from inside the sink answers
// before the send returns.
class HandOverSocket : public RzMediaSocket
{
public:
    using RzMediaSocket::RzMediaSocket;
    bool sendPacket(quint8 *packet, qint64 capacity, bool resetMark) override
    {
        const bool queued = RzMediaSocket::sendPacket(packet, capacity, resetMark);
        waitForOtherQueueSent(rig::kEventGuardMs);
        return queued;
    }
};

// A studio behind the sink that answers every hello at once, on the send
// thread, and counts the confirmations.
class AnsweringStudio : public IRzMediaPacketSink
{
public:
    qint64 send(const quint8 *data, qint64 length) override
    {
        const std::string text = length > 1 && data[1] == 11 ? textOf(Bytes(data, data + length)) : std::string();
        RzMediaSocket *to = socket.load();
        if (text == "hello version 28" && to != nullptr) {
            const Bytes answer = textPacket("hello ok version 28");
            to->receiveMessage(reinterpret_cast<const char *>(answer.data()), int(answer.size()),
                                   RzHostAddress(QStringLiteral("127.0.0.2"), 6000, QString()));
        } else if (text == "hello ok ok version 28") {
            confirmations.fetch_add(1);
        }
        return length;
    }
    void setReset(bool) override {}

    std::atomic<RzMediaSocket *> socket{nullptr};
    std::atomic<int> confirmations{0};
};

template <class Pred> bool within(int ms, Pred pred)
{
    QDeadlineTimer deadline(ms);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// A video encoder that counts its openings; once gated, its next opening
// waits (at most 2 s) until the test opens the gate.
class GatedVideoEncoder : public RzVideoEncoder
{
public:
    void encodeFrame(I420Frame *, IVideoEncoderPacketReceiver *) override {}
    bool init() override
    {
        opens.fetch_add(1);
        if (gated.exchange(false)) {
            entered.release();
            gate.tryAcquire(1, 2000);
        }
        return true;
    }
    void close() override { m_open = false; }

    std::atomic<int> opens{0};
    std::atomic<bool> gated{false};
    QSemaphore entered;
    QSemaphore gate;
};

} // namespace

TEST_F(ConnectionFixture, StudioAnswerBeforeTheHelloSendReturnsConnects)
{
    socket = std::make_unique<HandOverSocket>(&receiver, &sink);
    socket->audioTransmit()->setStartPause(0);
    socket->audioTransmit()->setEncoderFactory(
        []() { return std::unique_ptr<RzAudioStreamEncoder>(new HeaderOnlyEncoder); });
    RzMediaSocket *s = socket.get();
    sink.answerNext([s](qint64 length) {
        const Bytes answer = textPacket("hello ok version 28");
        s->receiveMessage(reinterpret_cast<const char *>(answer.data()), int(answer.size()),
                          RzHostAddress(QStringLiteral("127.0.0.2"), 6000, QString()));
        return length;
    });
    socket->sendHello();
    ASSERT_EQ(sink.texts().front(), "hello version 28");
    EXPECT_TRUE(socket->isConnected()) << "the answer that came before the send returned was lost";
    EXPECT_TRUE(waitForText("hello ok ok version 28"));
    EXPECT_EQ(receiver.connectedCalls, 1);
}

TEST_F(ConnectionFixture, FiftyLoginsAgainstAStudioThatAnswersAtOnceAllConnect)
{
    AnsweringStudio studioSink;
    socket = std::make_unique<RzMediaSocket>(&receiver, &studioSink);
    socket->audioTransmit()->setStartPause(0);
    socket->audioTransmit()->setEncoderFactory(
        []() { return std::unique_ptr<RzAudioStreamEncoder>(new HeaderOnlyEncoder); });
    studioSink.socket.store(socket.get());
    int connected = 0;
    for (int login = 1; login <= 50; ++login) {
        const int confirmed = studioSink.confirmations.load();
        socket->sendHello();
        if (within(rig::kEventGuardMs, [&] {
                return studioSink.confirmations.load() > confirmed && receiver.connectedCalls == login;
            }))
            ++connected;
        else
            ADD_FAILURE() << "login " << login << " did not connect";
        receiver.connectedCalls = login;
        socket->doDisconnect();
        ASSERT_TRUE(socket->waitForRestarts(rig::kEventGuardMs));
    }
    std::cout << "logins connected: " << connected << " of 50" << std::endl;
    RecordProperty("loginsConnected", connected);
    EXPECT_EQ(connected, 50);
    studioSink.socket.store(nullptr);
    socket.reset();
}

// A storm of restart requests never holds the thread that receives them: the
// first restart runs, every later request merges into one that waits, and
// after the storm exactly one more pass runs.
TEST_F(ConnectionFixture, RestartStormMergesIntoOneRunningAndOneWaiting)
{
    connect();
    auto *encoder = new GatedVideoEncoder;
    socket->setVideoEncoder(encoder);
    encoder->gated.store(true);
    receiveText("restart video");
    ASSERT_TRUE(encoder->entered.tryAcquire(1, rig::kEventGuardMs)) << "the first restart did not start";
    // The first pass is held inside the encoder's opening meanwhile.
    for (int i = 0; i < 300; ++i) {
        receiveText("restart audio");
        if (i % 6 == 0)
            receiveText("restart video");
    }
    RzMediaRestarter *restarter = socket->restarter();
    EXPECT_EQ(restarter->merged(RzMediaRestarter::Audio), 299);
    EXPECT_EQ(restarter->merged(RzMediaRestarter::Video), 49);
    encoder->gate.release();
    ASSERT_TRUE(socket->waitForRestarts(rig::kEventGuardMs));
    EXPECT_EQ(encoder->opens.load(), 2) << "the video encoder re-opened once for the storm and once after it";
    EXPECT_EQ(restarter->runs(RzMediaRestarter::Video), 2);
    EXPECT_EQ(restarter->runs(RzMediaRestarter::Audio), 1);
    // One audio restart: one fresh description and three headers.
    settle();
    int descriptions = 0;
    for (const auto &sent : sink.sent())
        descriptions += sent.bytes[1] == 8 ? 1 : 0;
    EXPECT_EQ(descriptions, 1);
    EXPECT_TRUE(socket->audioTransmit()->isEnabled());
}

namespace {

// What a held opening of the audio encoder reports; it outlives the encoder.
struct HeldOpening
{
    std::atomic<bool> gated{false};
    std::atomic<bool> opening{false};
    std::atomic<bool> destroyedWhileOpening{false};
    QSemaphore entered;
    QSemaphore gate;
};

// An audio encoder whose next opening, once gated, holds the restart pass
// inside the audio sender until the gate opens or `holdMs` have passed.
class HeldOpeningEncoder : public RzAudioStreamEncoder
{
public:
    HeldOpeningEncoder(std::shared_ptr<HeldOpening> state, int holdMs) : m_state(std::move(state)), m_holdMs(holdMs) {}
    ~HeldOpeningEncoder() override
    {
        if (m_state->opening.load())
            m_state->destroyedWhileOpening.store(true);
    }
    bool open(IAudioEncoderPacketReceiver *, qint64, qint64, bool, double) override
    {
        // Only the local copy is used after the hold: the report must not
        // depend on this object still being there.
        const std::shared_ptr<HeldOpening> state = m_state;
        const int holdMs = m_holdMs;
        state->opening.store(true);
        if (state->gated.exchange(false)) {
            state->entered.release();
            state->gate.tryAcquire(1, holdMs);
        }
        state->opening.store(false);
        return true;
    }
    void encode(const float *const *, qint64, IAudioEncoderPacketReceiver *) override {}

private:
    std::shared_ptr<HeldOpening> m_state;
    int m_holdMs;
};

} // namespace

// The socket goes while a restart pass is held inside the audio sender for
// longer than the bounded stop of a thread waits: it waits for the pass to
// end before it frees the sender the pass is in. The studio's restart comes
// after its connection ended (the commands act either way), so no ending of
// a connection waits for the pass on the socket's behalf.
TEST_F(ConnectionFixture, SocketGoingWaitsForARestartPassLongerThanTheBoundedStop)
{
    connect();
    receiveText("disconnect");
    socket->timerTick();
    ASSERT_FALSE(socket->isConnected());
    const int holdMs = int(RzEventThread::StopTimeoutMs) + 1000;
    auto state = std::make_shared<HeldOpening>();
    socket->audioTransmit()->setEncoderFactory([state, holdMs]() {
        return std::unique_ptr<RzAudioStreamEncoder>(new HeldOpeningEncoder(state, holdMs));
    });
    state->gated.store(true);
    receiveText("restart audio");
    ASSERT_TRUE(state->entered.tryAcquire(1, rig::kEventGuardMs))
        << "the restart did not reach the encoder's opening";
    // Nobody opens the gate: the pass ends only when its hold runs out. The
    // clock the bounded stop reads runs fast meanwhile, so that stop gives up
    // long before the hold ends.
    std::atomic<bool> fast{true};
    std::thread pace([this, &fast] {
        while (fast.load()) {
            clock.advance(50);
            QThread::msleep(1);
        }
    });
    QElapsedTimer going;
    going.start();
    socket.reset();
    fast.store(false);
    pace.join();
    EXPECT_FALSE(state->destroyedWhileOpening.load()) << "the encoder was freed while the pass was opening it";
    EXPECT_FALSE(state->opening.load()) << "the socket was gone " << going.elapsed() << " ms after it began to go, "
                                        << "before the restart pass ended";
}

// A "restart video" still waiting when the connection ends is dropped: the
// encoder that the disconnect closed stays closed.
TEST_F(ConnectionFixture, RestartVideoPendingAtADisconnectDoesNotReopenTheEncoder)
{
    connect();
    auto *encoder = new GatedVideoEncoder;
    socket->setVideoEncoder(encoder);
    encoder->gated.store(true);
    receiveText("restart video");
    ASSERT_TRUE(encoder->entered.tryAcquire(1, rig::kEventGuardMs)) << "the first restart did not start";
    // Held inside the encoder's opening meanwhile; this one waits behind it.
    receiveText("restart video");
    receiveText("disconnect");
    // The next tick ends the connection; it waits for the encoder, which the
    // held pass has, so it runs on a thread of its own.
    std::thread tick([this] { socket->timerTick(); });
    const bool ended = within(rig::kEventGuardMs, [this] { return !socket->isConnected(); });
    encoder->gate.release();
    tick.join();
    ASSERT_TRUE(ended) << "the disconnect was not carried out";
    ASSERT_TRUE(socket->waitForRestarts(rig::kEventGuardMs));
    EXPECT_EQ(receiver.disconnectedCalls, 1);
    EXPECT_EQ(encoder->opens.load(), 1) << "the restart asked for before the disconnect re-opened the encoder";
    EXPECT_FALSE(encoder->isOpen());
}

// The text commands' edge rows on the media socket: the value ranges of
// "tempo:" and "timesig:", and which commands match exactly and which by
// their start.
TEST_F(ConnectionFixture, TextCommandEdgeRows)
{
    auto host = std::make_shared<pal::VirtualHost>(pal::VirtualDeviceSpec::defaults(), pal::VirtualHost::Clock::Manual);
    pal::installHost(host);
    auto transport = std::make_unique<RzTransport>(nullptr);
    connect();
    auto *encoder = new GatedVideoEncoder;
    socket->setVideoEncoder(encoder);
    RzMediaRestarter *restarter = socket->restarter();

    enum Effect { Nothing, Tempo, Signature, AudioRestart, VideoRestart, Disconnect };
    const struct
    {
        const char *text;
        Effect effect;
        double tempo;       // for Tempo: what the transport then holds
        int numerator;      // for Signature
        int denominator;
    } rows[] = {
        {"tempo:2.9", Nothing, 0, 0, 0},
        {"tempo:3", Tempo, 3, 0, 0},
        {"tempo:1000", Tempo, 300, 0, 0}, // taken; the transport's own top is 300
        {"tempo:1000.5", Nothing, 0, 0, 0},
        {"tempo:", Nothing, 0, 0, 0},
        {"Tempo:120", Nothing, 0, 0, 0},
        {"timesig:7/8", Signature, 0, 7, 8},
        {"timesig:7/1", Nothing, 0, 0, 0},
        {"timesig:0/4", Nothing, 0, 0, 0},
        {"timesig:65/4", Nothing, 0, 0, 0},
        {"timesig:3/4/4", Nothing, 0, 0, 0},
        {"timesig:64/64", Signature, 0, 64, 64},
        {"restart audio", AudioRestart, 0, 0, 0},
        {"restart audio now", AudioRestart, 0, 0, 0},  // by its start
        {" restart audio", Nothing, 0, 0, 0},
        {"restart video", VideoRestart, 0, 0, 0},
        {"restart videos", VideoRestart, 0, 0, 0},     // by its start
        {"restart vide", Nothing, 0, 0, 0},
        {"disconnect ", Nothing, 0, 0, 0},             // exact only
        {"disconnected", Nothing, 0, 0, 0},
        {"nop", Nothing, 0, 0, 0},
        {"disconnect", Disconnect, 0, 0, 0},
    };
    for (const auto &row : rows) {
        transport->setTempo(90);
        transport->setTimeSignature(4, 4);
        const double tempo = transport->tempo();
        const double numerator = transport->numerator();
        const double denominator = transport->denominator();
        const qint64 audioRuns = restarter->runs(RzMediaRestarter::Audio);
        const qint64 videoRuns = restarter->runs(RzMediaRestarter::Video);
        const int opens = encoder->opens.load();
        receiveText(row.text);
        settle();
        socket->timerTick();
        EXPECT_EQ(transport->tempo(), row.effect == Tempo ? row.tempo : tempo) << row.text;
        EXPECT_EQ(transport->numerator(), row.effect == Signature ? row.numerator : numerator) << row.text;
        EXPECT_EQ(transport->denominator(), row.effect == Signature ? row.denominator : denominator) << row.text;
        EXPECT_EQ(restarter->runs(RzMediaRestarter::Audio) - audioRuns, row.effect == AudioRestart ? 1 : 0)
            << row.text;
        EXPECT_EQ(restarter->runs(RzMediaRestarter::Video) - videoRuns, row.effect == VideoRestart ? 1 : 0)
            << row.text;
        EXPECT_EQ(encoder->opens.load() - opens, row.effect == VideoRestart ? 1 : 0) << row.text;
        EXPECT_EQ(socket->isConnected(), row.effect != Disconnect) << row.text;
    }
    socket.reset();
    transport.reset();
    pal::installHost(nullptr);
}

namespace {

// Counts the calls queued to an object for its thread.
struct QueuedCallCounter : QObject
{
    bool eventFilter(QObject *, QEvent *event) override
    {
        calls += event->type() == QEvent::MetaCall ? 1 : 0;
        return false;
    }
    int calls = 0;
};

} // namespace

// A flood of tempo and time-signature texts leaves one change each for the
// main thread, and the latest wins.
TEST_F(ConnectionFixture, TempoAndSignatureFloodsLeaveOneChangeEach)
{
    auto host = std::make_shared<pal::VirtualHost>(pal::VirtualDeviceSpec::defaults(), pal::VirtualHost::Clock::Manual);
    pal::installHost(host);
    auto transport = std::make_unique<RzTransport>(nullptr);
    QueuedCallCounter counter;
    socket->installEventFilter(&counter);
    for (int i = 0; i < 500; ++i) {
        receiveText("tempo:" + std::to_string(60 + i % 100));
        receiveText(i % 2 == 0 ? "timesig:3/4" : "timesig:7/8");
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.calls, 2);
    EXPECT_EQ(transport->tempo(), 159);
    EXPECT_EQ(transport->numerator(), 7);
    EXPECT_EQ(transport->denominator(), 8);
    socket->removeEventFilter(&counter);
    socket.reset();
    transport.reset();
    pal::installHost(nullptr);
}
