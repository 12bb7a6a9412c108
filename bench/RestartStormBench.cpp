// The main thread's longest stall while a studio floods the media socket
// with restart requests. Target: under 20 ms.
//
// One iteration is one storm: a thread standing in for the socket thread
// delivers 300 "restart audio" and 50 "restart video" texts and a value
// record every 20 texts, spread over about 0.9 s, to a connected media socket
// with its real Vorbis and VP8 encoders. Meanwhile the main thread does what
// the window's thread does: it runs its events, encodes a 640x480 camera
// picture every 56 ms and runs the socket's 200 ms timer. The iteration ends
// once the last merged restart has run. The longest gap between two passes
// of the main thread's loop is the stall; the same second without a storm
// is reported beside it (without_storm_longest_ms), since a picture's
// encoding is the main thread's own work (after each "restart video" the next
// picture is a key frame, which costs more); so is the longest gap without
// the encoding in it (longest_stall_beside_encoding_ms).
#include "media/RzVpxEncoder.h"
#include "net/MediaPackets.h"
#include "net/RzHostAddress.h"
#include "net/IRzMediaPacketReceiver.h"
#include "net/RzMediaRestarter.h"
#include "net/RzMediaSocket.h"
#include "tests/common/NullPacketSink.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

std::vector<quint8> text(const char *s)
{
    TextMessagePacket packet;
    packet.setText(QString::fromLatin1(s));
    std::vector<quint8> bytes(size_t(packet.size()));
    packet.write(bytes.data());
    bytes[0] = MediaPacketMarker;
    return bytes;
}

std::vector<quint8> valueRecord()
{
    // A 72-byte value record: marker, type 9, length 72; the rest zero.
    std::vector<quint8> bytes(72, 0);
    bytes[0] = 0xA9;
    bytes[1] = 9;
    bytes[2] = 72;
    return bytes;
}

// Takes the studio's packets and accepts its hello, as the receive side does.
class Receiver : public IRzMediaPacketReceiver
{
public:
    void receivePacket(const quint8 *, qint64, const RzHostAddress &) override {}
};

void deliver(RzMediaSocket &socket, const std::vector<quint8> &packet)
{
    static const RzHostAddress studio(QStringLiteral("127.0.0.2"), 6000, QString());
    socket.receiveMessage(reinterpret_cast<const char *>(packet.data()), int(packet.size()), studio);
}

// The longest gap between two passes of the main thread's loop, in ms: in
// all, and without the time the pass spent encoding its own picture.
struct Stalls
{
    double any = 0;
    double waiting = 0;
};

void BM_MainThreadStallDuringRestartStorm(benchmark::State &state)
{
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    NullPacketSink sink;
    Receiver receiver;
    RzMediaSocket socket(&receiver, &sink);
    socket.setVideoEncoder(new RzVpxEncoder());
    socket.restartMedia();
    socket.setAudioFormat(512, 48000.0);
    // Connected as after a studio's hello and its confirmation.
    deliver(socket, text("hello version 28"));
    deliver(socket, text("hello ok ok version 28"));
    QElapsedTimer connecting;
    connecting.start();
    while (!socket.isConnected() || !socket.waitForRestarts(0)) {
        QCoreApplication::processEvents();
        if (connecting.elapsed() > 5000) {
            state.SkipWithError("no connection");
            return;
        }
    }

    QImage picture(640, 480, QImage::Format_RGB888);
    picture.fill(qRgb(40, 90, 160));
    const std::vector<quint8> restartAudio = text("restart audio");
    const std::vector<quint8> restartVideo = text("restart video");
    const std::vector<quint8> value = valueRecord();

    // The main thread's loop while `storm` (when given) runs on its own
    // thread; the longest gap between two passes, in ms.
    auto mainThreadStall = [&](bool withStorm) {
        std::atomic<bool> stormOver{false};
        std::thread storm([&] {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < 350; ++i) {
                if (withStorm) {
                    deliver(socket, i % 7 == 3 ? restartVideo : restartAudio);
                    if (i % 20 == 0)
                        deliver(socket, value);
                }
                std::this_thread::sleep_until(start + std::chrono::microseconds(2600 * (i + 1)));
            }
            stormOver.store(true);
        });
        QElapsedTimer clock;
        clock.start();
        qint64 lastPass = clock.nsecsElapsed();
        qint64 nextPicture = 0;
        qint64 nextTick = 200;
        Stalls stalls;
        for (;;) {
            QCoreApplication::processEvents();
            qint64 encoding = 0;
            if (clock.elapsed() >= nextPicture) {
                const qint64 before = clock.nsecsElapsed();
                socket.encodeVideoFrame(&picture, -1);
                encoding = clock.nsecsElapsed() - before;
                nextPicture += 56;
            }
            if (clock.elapsed() >= nextTick) {
                socket.timerTick();
                nextTick += 200;
            }
            const qint64 now = clock.nsecsElapsed();
            stalls.any = std::max(stalls.any, double(now - lastPass) / 1e6);
            stalls.waiting = std::max(stalls.waiting, double(now - lastPass - encoding) / 1e6);
            lastPass = now;
            if (stormOver.load() && socket.waitForRestarts(0))
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        storm.join();
        return stalls;
    };

    // The same second without a storm: what the pictures alone cost.
    const Stalls quiet = mainThreadStall(false);
    Stalls longest;
    double total = 0;
    for (auto _ : state) {
        const Stalls stalls = mainThreadStall(true);
        longest.any = std::max(longest.any, stalls.any);
        longest.waiting = std::max(longest.waiting, stalls.waiting);
        total += stalls.any;
    }
    state.counters["without_storm_longest_ms"] = quiet.any;
    state.counters["longest_stall_ms"] = longest.any;
    state.counters["mean_stall_ms"] = total / double(state.iterations());
    state.counters["longest_stall_beside_encoding_ms"] = longest.waiting;
    state.counters["within_target"] = longest.any < 20.0 ? 1 : 0;
    state.counters["audio_restarts"] = double(socket.restarter()->runs(RzMediaRestarter::Audio));
    state.counters["video_restarts"] = double(socket.restarter()->runs(RzMediaRestarter::Video));
}

} // namespace

BENCHMARK(BM_MainThreadStallDuringRestartStorm)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
