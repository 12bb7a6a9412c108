// The soak run behind scripts/soak (not a micro-benchmark): the performer's
// media socket and a fake studio on loopback, audio and video both ways (the
// virtual input device's cycle into writeAudio, the virtual camera's picture
// into encodeVideoFrame every 56 ms; the studio's Vorbis tone and VP8
// frames), for RZ_SOAK_MINUTES (default 10), then a 60 s flood of hostile
// datagrams at every open port of the performer, then the studio vanishes.
// With RZ_SOAK_IMPAIR=1 the path runs through the impairment relay (2 % loss,
// 0-20 ms delay, 1 % swaps). Prints the resident set size every 30 s and
// the results, then "SOAK RESULT: PASS" or "SOAK RESULT: FAIL" for:
//   RSS growth from minute 1 to the end of the run        <= 10 MB
//   RSS growth across the flood                            <= 10 MB
//   the connection ends 10.0-10.4 s after the studio's last packet
//   the connection holds until the studio vanishes
#include "FakeMedia.h"
#include "FakePeers.h"
#include "Flood.h"
#include "ImpairmentRelay.h"
#include "StudioStream.h"

#include "bench/LoopbackRig.h"
#include "foundation/RzUtilities.h"
#include "media/IVideoEncoderPacketReceiver.h"
#include "media/RzVpxEncoder.h"
#include "net/IRzMediaPacketReceiver.h"
#include "platform/video/RzVirtualCamera.h"

#include <QApplication>
#include <QFile>
#include <QImage>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace fake;
using namespace loopback;

namespace {

// The shift and the two ports differ from those of MediaLatencyBench (5300, 47350, 47360), so the
// fixed ports of the two benchmarks do not clash.
const int kShift = 5400;
const quint16 kStudioPort = 47370;
const quint16 kRelayPort = 47380;

// Takes the VmRSS line, drops its six-character label and divides the kB figure by 1024: "VmRSS:
// 51200 kB" gives 50.0. Returns -1 when the file cannot be opened or has no such line.
double rssMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

// Counts what the socket reports. The fields are atomic because the soak loop polls them while the
// socket's callbacks may write them.
class CountingReceiver : public IRzMediaPacketReceiver
{
public:
    void receivePacket(const quint8 *, qint64, const RzHostAddress &) override { ++packets; }
    bool acceptConnection(const RzHostAddress &) override { return true; }
    void peerConnected() override { ++connected; }
    void peerDisconnected() override
    {
        ++disconnected;
        // Uses the clock that stamps the studio's packets, so the two times can be subtracted to
        // get the length of the time-out.
        disconnectedAt.store(steadyMs());
    }
    void showMessage(const QString &) override {}
    std::atomic<qint64> packets{0};
    std::atomic<int> connected{0};
    std::atomic<int> disconnected{0};
    std::atomic<qint64> disconnectedAt{0};
};

// Answers Ok at once instead of opening a dialog, which would hold up the soak loop until somebody
// clicked it.
int quietBox(const RzMessageBoxRequest &request)
{
    std::printf("message box: %s\n", qPrintable(request.text));
    return QMessageBox::Ok;
}

struct Collect : IVideoEncoderPacketReceiver
{
    void receiveVideoPacket(const quint8 *data, qint64 size, qint64, int) override
    {
        // This QByteArray constructor copies the bytes, so the kept frame does not depend on the
        // encoder's buffer after the call.
        frames.push_back(QByteArray(reinterpret_cast<const char *>(data), int(size)));
    }
    std::vector<QByteArray> frames;
};

// Draws into one static buffer that the next call overwrites. The conversion to RGB888 allocates
// new pixels, so the returned image does not point into that buffer. The shared buffer also means
// that calls must not overlap; here they all come from the benchmark's own thread.
QImage cameraPicture(quint32 number)
{
    static std::vector<uint8_t> argb(320 * 240 * 4);
    RzVirtualCamera::renderPattern(argb.data(), 320, 240, number);
    return QImage(argb.data(), 320, 240, 320 * 4, QImage::Format_ARGB32).convertToFormat(QImage::Format_RGB888);
}

// Runs in phases on one thread that also pumps the Qt events: connect, soak, flood, then silence
// until the time-out. Audio capture and the flood have their own threads. The memory readings are
// taken at the phase borders, so moving a step across a border changes what the growth figures
// mean.
void BM_Soak(benchmark::State &state)
{
    // Has to come before the QApplication, which picks its platform plugin from the environment
    // when it is constructed.
    useOffscreenPlatform();
    int argc = 0;
    QApplication app(argc, nullptr);
    // Fractions work: 0.5 gives a 30000 ms run. Text that is not a number converts to 0, and the
    // flood then starts on the first pass.
    const double minutes = qEnvironmentVariableIsSet("RZ_SOAK_MINUTES")
        ? qEnvironmentVariable("RZ_SOAK_MINUTES").toDouble() : 10.0;
    const bool impair = qEnvironmentVariableIntValue("RZ_SOAK_IMPAIR") != 0;
    setPortShift(kShift);
    const RzMessageBoxFunction previousBox = setMessageBoxFunction(&quietBox);
    bool pass = true;

    for (auto _ : state) {
        CountingReceiver receiver;
        auto socket = std::make_unique<RzMediaSocket>(&receiver);
        prepareSocket(*socket);
        // The studio gets steadyMs as its clock so that lastSendTime() can be compared with
        // disconnectedAt.
        StudioStream studio(QStringLiteral("127.0.0.1"), kStudioPort, [] { return steadyMs(); });
        // The studio's video: the camera pattern coded once, sent in a loop.
        {
            RzVpxEncoder encoder;
            Collect coded;
            encoder.open(&coded, 320, 240, 18, 128000, false);
            for (quint32 n = 0; n < 90; ++n) {
                const QImage picture = cameraPicture(n);
                encoder.encodeImage(&picture, &coded);
            }
            // The size given here has to match the 320 x 240 used for the encoder and for the
            // pictures.
            studio.setVideoFrames(coded.frames, 320, 240);
        }
        std::unique_ptr<ImpairmentRelay> relay;
        quint16 peerPort = kStudioPort;
        if (impair) {
            relay = std::make_unique<ImpairmentRelay>(77, QStringLiteral("127.0.0.1"), kRelayPort,
                                                      QStringLiteral("127.0.0.1"), kStudioPort);
            Impairment im;
            im.lossPercent = 2;
            im.maxDelayMs = 20;
            im.swapPercent = 1;
            // Set before the hello, so the connection itself is already made through the impaired
            // path.
            relay->setImpairment(im);
            peerPort = kRelayPort;
        }
        if (!studio.isBound() || (relay && !relay->isBound())) {
            state.SkipWithError("loopback ports taken");
            std::printf("SOAK RESULT: FAIL (ports taken)\n");
            return;
        }
        studio.start();
        // The result is not looked at: a refused peer address shows up as the 5 s wait below
        // running out.
        sayHello(*socket, peerPort);
        if (!waitFor([&] { return receiver.connected.load() > 0; }, 5000)) {
            std::printf("SOAK RESULT: FAIL (no connection)\n");
            state.SkipWithError("no connection");
            return;
        }
        studio.setMode(StudioStream::Audio);

        pal::VirtualHost host(pal::VirtualDeviceSpec::defaults(), pal::VirtualHost::Clock::RealTime);
        const pal::DeviceId in = host.deviceByName("Built-In Input");
        host.setInputSine(in, 440, 0.2);
        // blockStartUs stays empty, so onCapture records no block times, and a long run adds none
        // to the resident set.
        Capture capture;
        capture.socket = socket.get();
        bool started = false;
        auto unit = startCapture(host, in, capture, &started);

        const qint64 start = steadyMs();
        // With the default 10 minutes the run ends at start + 600000 ms and the flood at start +
        // 660000 ms.
        const qint64 runEnd = start + qint64(minutes * 60000.0);
        const qint64 floodEnd = runEnd + 60000;
        qint64 nextPicture = start;
        qint64 nextRss = start;
        quint32 pictures = 0;
        // -1 marks a reading not yet taken.
        double rssMinute1 = -1, rssBeforeFlood = -1, rssAfterFlood = -1;
        bool held = true;
        std::atomic<bool> flooding{false};
        std::atomic<qint64> floodSent{0};
        std::thread flood;
        std::printf("soak: %.1f min%s, then a 60 s flood, then the studio vanishes\n", minutes,
                    impair ? " through the impairment relay" : "");
        std::fflush(stdout);
        for (;;) {
            const qint64 now = steadyMs();
            if (now >= floodEnd)
                break;
            if (now >= nextPicture) {
                const QImage picture = cameraPicture(pictures++);
                socket->encodeVideoFrame(&picture, -1);
                // Advances from the due time, not from now, so delays do not lower the average
                // rate. After a 200 ms stall the missed pictures follow one per pass, about 2 ms
                // apart plus the encoding time.
                nextPicture += 56;
            }
            if (rssMinute1 < 0 && now - start >= 60000)
                rssMinute1 = rssMb();
            if (now >= nextRss) {
                std::printf("rss t=%4llds %.1f MB studio packets in %lld, out %d audio\n",
                            (long long)((now - start) / 1000), rssMb(), (long long)receiver.packets.load(),
                            studio.count(media::Audio));
                std::fflush(stdout);
                nextRss += 30000;
            }
            // The thread stays joinable until the join after the loop, so this branch runs once.
            if (now >= runEnd && !flooding.load() && !flood.joinable()) {
                // Read before the thread and its sockets exist, so their memory counts towards the
                // flood's growth.
                rssBeforeFlood = rssMb();
                // A run shorter than a minute has no minute-1 reading yet; both growth figures
                // then start from this one.
                if (rssMinute1 < 0)
                    rssMinute1 = rssBeforeFlood;
                // The list covers the whole process, which also hosts the studio and the relay, so
                // their ports are taken out to leave the performer's. It is read before the flood
                // opens its own sockets, which keeps those out too.
                QList<quint16> targets = openUdpPortsOfThisProcess();
                targets.removeAll(kStudioPort);
                targets.removeAll(kRelayPort);
                if (relay)
                    targets.removeAll(relay->targetSidePort());
                flooding.store(true);
                // The ports are copied into the thread; the flag and the counter are shared by
                // reference and outlive it because it is joined below.
                flood = std::thread([&, targets] {
                    // A fixed seed repeats the same sequence of random draws in every run.
                    std::mt19937 random(60);
                    UdpPeer foreign(QStringLiteral("127.0.0.3"), 0);
                    UdpPeer otherPort(QStringLiteral("127.0.0.1"), 0);
                    // The check for an empty list also keeps the modulo below from dividing by
                    // zero.
                    while (flooding.load() && !targets.isEmpty()) {
                        for (int i = 0; i < 5; ++i) {
                            const auto kind = FloodKind(random() % int(FloodKind::Count));
                            const quint16 port = targets[int(random() % quint32(targets.size()))];
                            (random() & 1 ? foreign : otherPort)
                                .sendTo(floodDatagram(random, kind, 0xDE000000), QStringLiteral("127.0.0.1"), port);
                            ++floodSent;
                        }
                        // Five datagrams per sleep of at least 1 ms make at most about 5000 a
                        // second, or 300000 over the 60 s.
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                });
            }
            // Once false it stays false, so a later reconnection does not hide a drop.
            held = held && socket->isConnected();
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // The flag must fall before the join, since the thread loops for as long as it is set.
        flooding.store(false);
        if (flood.joinable())
            flood.join();
        rssAfterFlood = rssMb();
        // The disconnect count also catches a drop and reconnection that fell between two samples
        // of isConnected().
        held = held && socket->isConnected() && receiver.disconnected.load() == 0;

        // The studio vanishes: its socket closes with its thread.
        studio.stop();
        // Read after stop(), when the studio sends no more and the time is final.
        const qint64 lastPacket = studio.lastSendTime();
        // 15 s is longer than the 10.4 s limit, so a late time-out is still measured and printed.
        // Capture keeps running meanwhile: the performer goes on sending while it hears nothing.
        const qint64 waitEnd = steadyMs() + 15000;
        while (receiver.disconnected.load() == 0 && steadyMs() < waitEnd) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        unit->stop();
        // -1 stands for a connection that never ended, which fails the range check below. A last
        // packet at 700000 ms and an end at 710150 ms give 10.15 s, which passes.
        const double endedAfter = receiver.disconnected.load() > 0
            ? double(receiver.disconnectedAt.load() - lastPacket) / 1000.0 : -1.0;
        // This span includes the flood. With 50 MB at minute 1, 56 before the flood and 61 after
        // it, the growth is 11 and misses, although the flood's own 5 is within its limit.
        const double growth = rssAfterFlood - rssMinute1;
        const double floodGrowth = rssAfterFlood - rssBeforeFlood;
        // Real time, so the 200 ms timer and the relay's delay add to the
        // 10 s; the target allows 0.4 s.
        const bool endOk = endedAfter >= 10.0 && endedAfter <= 10.4;
        pass = held && growth <= 10.0 && floodGrowth <= 10.0 && endOk;
        std::printf("results: rss minute 1 %.1f MB, before flood %.1f MB, after flood %.1f MB\n", rssMinute1,
                    rssBeforeFlood, rssAfterFlood);
        std::printf("  growth from minute 1 %.1f MB (<= 10)%s\n", growth, growth <= 10.0 ? "" : "  MISS");
        std::printf("  growth across the flood %.1f MB (<= 10), %lld flood datagrams%s\n", floodGrowth,
                    (long long)floodSent.load(), floodGrowth <= 10.0 ? "" : "  MISS");
        std::printf("  connection held until the studio vanished: %s%s\n", held ? "yes" : "no", held ? "" : "  MISS");
        std::printf("  connection ended %.3f s after the last packet (10.0-10.4)%s\n", endedAfter, endOk ? "" : "  MISS");
        // A missed target shows only in the printed lines and the pass counter; the benchmark
        // itself is not marked as failed.
        std::printf("SOAK RESULT: %s\n", pass ? "PASS" : "FAIL");
        std::fflush(stdout);
        state.counters["rss_growth_mb"] = growth;
        state.counters["flood_growth_mb"] = floodGrowth;
        state.counters["end_after_s"] = endedAfter;
        state.counters["pass"] = pass ? 1 : 0;
        // The capture callback holds a raw pointer to the socket, so the unit has to be stopped
        // before this.
        socket.reset();
    }
    setMessageBoxFunction(previousBox);
    qunsetenv("RZ_NET_LOCAL_PORT_SHIFT");
}
// A single iteration, because the library would otherwise choose the count itself and could repeat
// a run of many minutes. Real time is used since the thread mostly sleeps, which CPU time would
// not show.
BENCHMARK(BM_Soak)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
