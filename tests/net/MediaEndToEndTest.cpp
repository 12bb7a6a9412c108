// The whole network path on loopback: the program's media socket with its own
// broker client and message layer, against a fake broker on 127.0.0.1:51111
// and a fake studio on 127.0.0.2 (ports 5000, 6000, 6001). The fakes speak the
// wire from their own encoders and decoders (FakePeers) and decode the audio
// with libvorbis directly. The program's sockets bind port + 3000.

#include "tests/common/EventGuard.h"
#include "tests/common/FakeClock.h"
#include "tests/net/FakePeers.h"
#include "tests/net/MediaTestSupport.h"

#include "audio/RzTransport.h"
#include "foundation/RzLogger.h"
#include "foundation/RzUtilities.h"
#include "net/BrokerPacket.h"
#include "net/RzAudioTransmit.h"
#include "net/RzMediaSocket.h"
#include "net/RzNetConnect.h"
#include "net/RzUdpBaseSocket.h"
#include "net/RzUdpServer.h"
#include "platform/pal/Host.h"
#include "platform/pal/VirtualHost.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <poll.h>
#include <vorbis/codec.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

using namespace mediatest;
using namespace fake;

namespace {

const int kShift = 3000;
const QString kStudio = QStringLiteral("127.0.0.2");
const quint16 kStudioPorts[3] = {5000, 6000, 6001};
const int kAnswering = 1; // the studio answers from 6000

using Clock = std::chrono::steady_clock;

QByteArray toBytes(const Bytes &b)
{
    return QByteArray(reinterpret_cast<const char *>(b.data()), int(b.size()));
}

// A message the fake studio read, with the socket and the moment it arrived.
struct StudioMessage
{
    int socket = 0;
    Bytes bytes;
    bool reset = false;
    Clock::time_point at;
};

// The broker and the studio, served by one thread of their own so that the
// program's blocking calls (register, unregister) meet a live peer.
class FakeNetwork
{
public:
    FakeNetwork()
        : broker(QStringLiteral("127.0.0.1"), kBrokerPort)
    {
        for (quint16 port : kStudioPorts)
            studio.push_back(std::make_unique<UdpPeer>(kStudio, port));
        thread = std::thread([this] { serve(); });
    }
    ~FakeNetwork()
    {
        stop.store(true);
        thread.join();
    }
    bool isBound() const
    {
        bool bound = broker.isBound();
        for (const auto &s : studio)
            bound = bound && s->isBound();
        return bound;
    }

    // From the answering studio socket to where the program last sent from.
    void studioSend(const std::string &text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        sendLocked(textPacket(text));
    }
    // The studio goes away: its sockets read nothing and answer nothing.
    void killStudio() { studioAlive.store(false); }

    std::vector<StudioMessage> messages()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }
    std::vector<std::pair<wire::BrokerPacket, Clock::time_point>> brokerPackets()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return brokerReceived;
    }
    std::vector<std::string> textsOn(int socket)
    {
        std::vector<std::string> texts;
        for (const StudioMessage &m : messages())
            if (m.socket == socket && !textOf(m.bytes).empty())
                texts.push_back(textOf(m.bytes));
        return texts;
    }

    UdpPeer broker;
    std::vector<std::unique_ptr<UdpPeer>> studio;
    std::atomic<bool> answerHello{true};
    std::atomic<bool> studioAlive{true};

private:
    // One wait over every socket; when several are ready the studio's are
    // read first, so arrival times keep the order the program sent in.
    void serve()
    {
        std::vector<pollfd> fds;
        for (const auto &s : studio)
            fds.push_back({s->fd(), POLLIN, 0});
        fds.push_back({broker.fd(), POLLIN, 0});
        while (!stop.load()) {
            if (::poll(fds.data(), nfds_t(fds.size()), 2) <= 0)
                continue;
            Datagram d;
            for (size_t i = 0; i < studio.size(); ++i) {
                while (studio[i]->receive(&d, 0)) {
                    if (studioAlive.load())
                        readStudio(int(i), d);
                }
            }
            if (broker.receive(&d, 0))
                answerBroker(d);
        }
    }

    void answerBroker(const Datagram &d)
    {
        wire::BrokerPacket request;
        if (!wire::decodeBroker(d.bytes, &request))
            return;
        std::lock_guard<std::mutex> lock(mutex);
        brokerReceived.emplace_back(request, Clock::now());
        wire::BrokerPacket reply;
        if (request.type == 1) { // register: ok
            reply.type = 127;
            reply.answeredType = 1;
            reply.text2 = "Welcome";
        } else if (request.type == 2) { // connect: the studio's session ID
            reply.type = 3;
            reply.answeredType = 2;
            reply.ipv4 = 0x7F000002;
            reply.publicPort = 6000;
            reply.privatePort = 5000;
            reply.text1 = "Studio";
        } else {
            return;
        }
        broker.sendTo(wire::encodeBroker(reply), d.address, d.port);
    }

    void readStudio(int socket, const Datagram &d)
    {
        wire::Fragment f;
        if (!wire::decodeFragment(d.bytes, &f))
            return;
        std::lock_guard<std::mutex> lock(mutex);
        auto &parts = pending[{socket, f.id}];
        parts.append(f);
        if (!(f.flags & wire::kFlagLast))
            return;
        const QByteArray joined = wire::joinFragments(parts);
        const bool reset = (parts.first().flags & wire::kFlagReset) != 0;
        pending.erase({socket, f.id});
        if (joined.isEmpty())
            return;
        StudioMessage m{socket, Bytes(joined.begin(), joined.end()), reset, Clock::now()};
        received.push_back(m);
        if (socket == kAnswering) {
            programAddress = d.address;
            programPort = d.port;
            if (answerHello.load() && textOf(m.bytes) == "hello version 28")
                sendLocked(textPacket("hello ok version 28"));
        }
    }

    void sendLocked(const Bytes &message)
    {
        if (programPort == 0 || !studioAlive.load())
            return;
        for (const QByteArray &d : wire::cutMessage(toBytes(message), nextId++))
            studio[kAnswering]->sendTo(d, programAddress, programPort);
    }

    std::mutex mutex;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::map<std::pair<int, quint16>, QList<wire::Fragment>> pending;
    std::vector<StudioMessage> received;
    std::vector<std::pair<wire::BrokerPacket, Clock::time_point>> brokerReceived;
    QString programAddress;
    quint16 programPort = 0;
    quint16 nextId = 1;
};

std::vector<RzMessageBoxRequest> g_boxes;
int recordBox(const RzMessageBoxRequest &request)
{
    g_boxes.push_back(request);
    return QMessageBox::Ok;
}

// Processes the main thread's events until the condition holds; the guard
// bounds only a condition that never comes to hold.
bool waitFor(const std::function<bool()> &condition, int timeoutMs = rig::kEventGuardMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The studio's decoder: the three header packets, then audio packets, each a
// 32-byte audio header followed by one Vorbis packet record (32 bytes, then
// the raw packet).
class StudioDecoder
{
public:
    StudioDecoder()
    {
        vorbis_info_init(&m_info);
        vorbis_comment_init(&m_comment);
    }
    ~StudioDecoder()
    {
        if (m_ready) {
            vorbis_block_clear(&m_block);
            vorbis_dsp_clear(&m_dsp);
        }
        vorbis_comment_clear(&m_comment);
        vorbis_info_clear(&m_info);
    }
    // False on a packet the decoder refuses.
    bool feed(const Bytes &p)
    {
        if (p.size() < 64 || p[1] != 1)
            return false;
        const quint16 headerIndex = u16(p, 28);
        const qint32 bytes = qint32(u32(p, 32));
        if (bytes < 1 || size_t(bytes) + 64 > p.size())
            return false;
        ogg_packet op{};
        op.packet = const_cast<unsigned char *>(p.data() + 64);
        op.bytes = bytes;
        op.b_o_s = long(u32(p, 36));
        op.e_o_s = long(u32(p, 40));
        op.granulepos = ogg_int64_t(u32(p, 48)) | ogg_int64_t(u32(p, 52)) << 32;
        op.packetno = ogg_int64_t(u32(p, 56)) | ogg_int64_t(u32(p, 60)) << 32;
        if (headerIndex != 0) {
            if (vorbis_synthesis_headerin(&m_info, &m_comment, &op) != 0)
                return false;
            if (headerIndex == 3) {
                vorbis_synthesis_init(&m_dsp, &m_info);
                vorbis_block_init(&m_dsp, &m_block);
                m_ready = true;
            }
            return true;
        }
        if (!m_ready || vorbis_synthesis(&m_block, &op) != 0)
            return false;
        vorbis_synthesis_blockin(&m_dsp, &m_block);
        float **pcm = nullptr;
        int n = 0;
        while ((n = vorbis_synthesis_pcmout(&m_dsp, &pcm)) > 0) {
            left.insert(left.end(), pcm[0], pcm[0] + n);
            vorbis_synthesis_read(&m_dsp, n);
        }
        return true;
    }
    std::vector<float> left;

private:
    vorbis_info m_info;
    vorbis_comment m_comment;
    vorbis_dsp_state m_dsp;
    vorbis_block m_block;
    bool m_ready = false;
};

class MediaEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(network.isBound()) << "the fake broker or studio cannot take its ports";
        ASSERT_TRUE(settingsDir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        host = std::make_shared<pal::VirtualHost>(pal::VirtualDeviceSpec::defaults(), pal::VirtualHost::Clock::Manual);
        pal::installHost(host);
        transport = new RzTransport(nullptr);
        previousFactory = RzMediaSocket::setVideoEncoderFactory(nullptr);
        g_boxes.clear();
        previousBox = setMessageBoxFunction(&recordBox);
        socket = std::make_unique<RzMediaSocket>(&receiver);
        socket->setAudioFormat(512, 48000.0);
    }
    void TearDown() override
    {
        if (transport == nullptr) // SetUp stopped before it changed anything global
            return;
        socket.reset();
        setMessageBoxFunction(previousBox);
        RzMediaSocket::setVideoEncoderFactory(previousFactory);
        transport->release();
        pal::installHost(nullptr);
    }

    // Logs in, asks for the studio, and lets the broker client's next tick
    // open the candidates and send the hellos.
    void loginAndConnect()
    {
        RzNetConnect *net = socket->netConnect();
        ASSERT_NE(net, nullptr);
        ASSERT_EQ(net->registerUser(RzHostAddress(QStringLiteral("127.0.0.1"), kBrokerPort, QString()),
                                    RzHostAddress(QString(), kRelayPort, QString()), kAnnouncedPort,
                                    QStringLiteral("anna"), QStringLiteral("secret")),
                  BrokerStatusOk);
        ASSERT_EQ(net->connectTo(QStringLiteral("studio key")), BrokerStatusOk);
    }
    void connectStudio()
    {
        loginAndConnect();
        ASSERT_TRUE(waitFor([this] { return receiver.connectedCalls > 0; }));
        ASSERT_TRUE(waitFor([this] { return hasText(kAnswering, "hello ok ok version 28"); }));
    }
    bool hasText(int socketIndex, const std::string &text)
    {
        for (const std::string &t : network.textsOn(socketIndex))
            if (t == text)
                return true;
        return false;
    }

    ScopedPortShift shift{kShift};
    FakeClock clock;
    FakeNetwork network;
    QTemporaryDir settingsDir;
    std::shared_ptr<pal::VirtualHost> host;
    RzTransport *transport = nullptr;
    RecordingReceiver receiver;
    std::unique_ptr<RzMediaSocket> socket;
    RzMediaSocket::VideoEncoderFactory previousFactory = nullptr;
    RzMessageBoxFunction previousBox = nullptr;
};

} // namespace

TEST_F(MediaEndToEnd, LoginConnectStreamCommandsAndTheStudiosDisconnect)
{
    connectStudio();

    // Two seconds of a 1 kHz sine at -6 dBFS, paced a little.
    const double amplitude = std::pow(10.0, -6.0 / 20.0);
    std::vector<float> left(512), right(512);
    const float *channels[2] = {left.data(), right.data()};
    for (int block = 0; block < 188; ++block) {
        for (int i = 0; i < 512; ++i)
            left[size_t(i)] = right[size_t(i)] =
                float(amplitude * std::sin(2 * M_PI * 1000.0 * (block * 512 + i) / 48000.0));
        socket->writeAudio(channels, 2, 512, block * 512, 1);
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    ASSERT_TRUE(waitFor([this] {
        int audio = 0;
        for (const StudioMessage &m : network.messages())
            audio += m.socket == kAnswering && m.bytes[1] == 1 && u16(m.bytes, 28) == 0;
        return audio >= 70;
    }));

    // Every candidate got the hello with the reset flag; the answering socket
    // then got the stream.
    const std::vector<StudioMessage> all = network.messages();
    for (int s = 0; s < 3; ++s) {
        std::vector<StudioMessage> on;
        for (const StudioMessage &m : all)
            if (m.socket == s)
                on.push_back(m);
        ASSERT_FALSE(on.empty()) << "candidate " << s;
        EXPECT_EQ(textOf(on[0].bytes), "hello version 28");
        EXPECT_TRUE(on[0].reset);
        if (s != kAnswering) {
            for (const StudioMessage &m : on)
                EXPECT_EQ(textOf(m.bytes), "hello version 28") << "only hellos go to candidate " << s;
        }
    }
    std::vector<Bytes> stream;
    for (const StudioMessage &m : all)
        if (m.socket == kAnswering && textOf(m.bytes) != "hello version 28")
            stream.push_back(m.bytes);
    ASSERT_GE(stream.size(), 5u);
    EXPECT_EQ(stream[0][1], 8) << "the audio description comes first";
    std::vector<int> order;
    int expectedCounter = 0;
    StudioDecoder decoder;
    for (const Bytes &m : stream) {
        if (m[1] != 1)
            continue;
        EXPECT_EQ(m[4], quint8(expectedCounter)) << "type-1 packet " << expectedCounter;
        ++expectedCounter;
        const int index = u16(m, 28);
        if (order.size() < 4 && (order.empty() || order.back() != 0))
            order.push_back(index);
        EXPECT_TRUE(decoder.feed(m)) << "packet " << expectedCounter - 1;
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 0})) << "headers 1, 2, 3, then audio";

    // The decoded tone: its level within 1 dB, the rest 30 dB below it. The
    // fit runs over whole periods (48 samples) after the encoder's start.
    const size_t skip = 4800;
    const size_t n = 48 * 1200;
    ASSERT_GE(decoder.left.size(), skip + n);
    double c = 0, s = 0;
    for (size_t i = 0; i < n; ++i) {
        const double phase = 2 * M_PI * double(i) / 48.0;
        c += decoder.left[skip + i] * std::cos(phase);
        s += decoder.left[skip + i] * std::sin(phase);
    }
    c *= 2.0 / n;
    s *= 2.0 / n;
    const double level = std::sqrt(c * c + s * s);
    double residual = 0;
    for (size_t i = 0; i < n; ++i) {
        const double phase = 2 * M_PI * double(i) / 48.0;
        const double r = decoder.left[skip + i] - (c * std::cos(phase) + s * std::sin(phase));
        residual += r * r;
    }
    residual = std::sqrt(residual / n);
    EXPECT_NEAR(20 * std::log10(level / amplitude), 0.0, 1.0);
    EXPECT_GE(20 * std::log10((level / std::sqrt(2.0)) / residual), 30.0);

    // The studio's tempo and time signature reach the transport.
    transport->setTempo(90);
    transport->setTimeSignature(4, 4);
    network.studioSend("tempo:120");
    network.studioSend("timesig:7/8");
    EXPECT_TRUE(waitFor([this] {
        return transport->tempo() == 120 && transport->numerator() == 7 && transport->denominator() == 8;
    }));

    // The studio's "disconnect" ends it at the next tick, and none goes
    // back. The main thread runs no events until the notice was delivered,
    // so the tick below is the first one after it.
    const size_t before = network.messages().size();
    const qint64 delivered = socket->udpServer()->statistics().delivered;
    network.studioSend("disconnect");
    QDeadlineTimer guard(rig::kEventGuardMs);
    while (socket->udpServer()->statistics().delivered == delivered && !guard.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(socket->udpServer()->statistics().delivered, delivered) << "the studio's notice arrived";
    EXPECT_TRUE(socket->isConnected()) << "the notice waits for the tick";
    socket->timerTick();
    EXPECT_FALSE(socket->isConnected()) << "ended by the tick after the notice";
    EXPECT_EQ(receiver.disconnectedCalls, 1);
    socket->timerTick();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::vector<StudioMessage> after = network.messages();
    for (size_t i = before; i < after.size(); ++i)
        EXPECT_NE(textOf(after[i].bytes), "disconnect");
}

TEST_F(MediaEndToEnd, LogoutTellsTheStudioBeforeUnregisteringThenFreesThePorts)
{
    connectStudio();
    socket->netConnect()->unregisterUser();
    ASSERT_TRUE(waitFor([this] { return hasText(kAnswering, "disconnect"); })) << "the studio was not told";
    EXPECT_FALSE(socket->isConnected());
    Clock::time_point told;
    for (const StudioMessage &m : network.messages())
        if (m.socket == kAnswering && textOf(m.bytes) == "disconnect")
            told = m.at;
    bool unregistered = false;
    for (const auto &p : network.brokerPackets()) {
        if (p.first.type == 8) {
            unregistered = true;
            EXPECT_LE(told, p.second) << "the unregister went out before the studio's notice";
        }
    }
    EXPECT_TRUE(unregistered);
    // The peer sockets are gone: their local ports can be bound again.
    for (quint16 port : kStudioPorts) {
        UdpPeer local(QStringLiteral("0.0.0.0"), quint16(port + kShift));
        EXPECT_TRUE(local.isBound()) << "port " << port + kShift << " still in use";
    }
}

TEST_F(MediaEndToEnd, KilledStudioEndsItAfterTenSecondsWithTheBox)
{
    socket->setLogging(true);
    connectStudio();
    // The studio's last message is a tempo: the program delivers the
    // studio's messages in the order sent, so once the transport shows it,
    // whatever was in flight has arrived, before the clock moves.
    transport->setTempo(90);
    network.studioSend("tempo:133");
    network.killStudio();
    const qint64 lastPacket = clock.now();
    ASSERT_TRUE(waitFor([this] { return transport->tempo() == 133; }));
    while (socket->isConnected() && clock.now() - lastPacket < 20000) {
        clock.advance(RzMediaSocket::TimerIntervalMs);
        socket->timerTick();
    }
    const qint64 ended = clock.now() - lastPacket;
    EXPECT_GE(ended, 10000);
    EXPECT_LE(ended, 10400);
    ASSERT_TRUE(waitFor([] { return !g_boxes.empty(); }));
    EXPECT_EQ(g_boxes[0].title, QStringLiteral("Connection terminated"));
    EXPECT_EQ(g_boxes[0].text, QStringLiteral("Connection timeout, disconnected."));
    RzLogger *logger = socket->logWindow();
    ASSERT_NE(logger, nullptr);
    logger->timerEvent(nullptr);
    EXPECT_TRUE(logger->toPlainText().contains(QStringLiteral("RzMediaSocket: connection timeout")));
}

TEST_F(MediaEndToEnd, DestructionWhileConnectedTellsTheStudio)
{
    connectStudio();
    socket.reset();
    EXPECT_TRUE(waitFor([this] { return hasText(kAnswering, "disconnect"); }));
}

// Destruction stops every socket thread of the message layer (which may be
// running a handshake on the sender) before the sender and its encoder go.
TEST_F(MediaEndToEnd, DestructionStopsTheSocketThreadsBeforeTheSender)
{
    connectStudio();
    int runningAtEnd = -1;
    QPointer<RzUdpServer> server = socket->udpServer();
    QObject::connect(socket->audioTransmit(), &QObject::destroyed, [server, &runningAtEnd] {
        if (server)
            runningAtEnd = server->peerSocketCount() + (server->mainSocket()->isRunning() ? 1 : 0);
    });
    socket.reset();
    EXPECT_EQ(runningAtEnd, 0) << "socket threads still running when the sender went";
}

TEST_F(MediaEndToEnd, HelloFromAnotherHostGetsNothing)
{
    network.answerHello.store(false);
    loginAndConnect();
    ASSERT_TRUE(waitFor([this] { return hasText(kAnswering, "hello version 28"); }));
    UdpPeer stranger(QStringLiteral("127.0.0.3"), kStudioPorts[kAnswering]);
    ASSERT_TRUE(stranger.isBound());
    RzUdpServer *server = socket->udpServer();
    ASSERT_NE(server, nullptr);
    const qint64 droppedBefore = server->droppedCount();
    const QList<QByteArray> hello = wire::cutMessage(toBytes(textPacket("hello version 28")), 1, wire::kFlagReset);
    for (const QByteArray &d : hello)
        stranger.sendTo(d, QStringLiteral("127.0.0.1"), quint16(kStudioPorts[kAnswering] + kShift));
    // The stranger's hello arrives and is refused.
    EXPECT_TRUE(waitFor([&] { return server->droppedCount() - droppedBefore >= qint64(hello.size()); }));
    Datagram reply;
    QDeadlineTimer deadline(500);
    bool answered = false;
    while (!deadline.hasExpired() && !answered) {
        QCoreApplication::processEvents();
        answered = stranger.receive(&reply, 5);
    }
    EXPECT_FALSE(answered);
    EXPECT_FALSE(socket->handshaking());
    EXPECT_FALSE(socket->isConnected());
}
