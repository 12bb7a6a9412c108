// The performer's audio on its way to the studio over loopback, as the audio
// process sends it: a virtual input device's cycle (real-time clock, 512
// frames at 48 kHz) hands each block, with a click at the start of every
// second, to RzMediaSocket::writeAudio. The fake studio decodes with libvorbis
// directly and plays out after its own 0.125 s prefill on the same period
// clock. Reported per click (counters, milliseconds):
//   decoded_p50/p99     capture -> decoded at the studio; floor = one block +
//                       the Vorbis delay (measured offline, without a network)
//   output_p50/p99      capture -> studio output; floor = decoded floor + the
//                       prefill as reached (0.125 s rounded up to whole
//                       decoded chunks)
//   *_within_target     1 when p50 and p99 lie within 5 ms of their floor
// BM_StudioAudioLoss sends the studio's Vorbis audio to the performer through
// the impairment relay at 1 % and 5 % loss (0-20 ms delay) and reports the
// delivered share of audio packets, the longest gap and the mean time from a
// loss to the next packet delivered.
// Run: build/bench/MediaLatencyBench (binds loopback ports 47350, 47360 and
// the shifted ports 5300 above them).
#include "FakeMedia.h"
#include "FakePeers.h"
#include "ImpairmentRelay.h"
#include "StudioStream.h"

#include "bench/LoopbackRig.h"
#include "net/IRzMediaPacketReceiver.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

using namespace fake;
using namespace loopback;

namespace {

const int kShift = 5300;
const quint16 kStudioPort = 47350;
const quint16 kRelayPort = 47360;

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[size_t(std::min<double>(double(v.size() - 1), std::floor(p * double(v.size() - 1) + 0.5)))];
}

std::vector<float> clickTrack()
{
    std::vector<float> t(size_t(kRate) * 2, 0.0f);
    for (int i = 0; i < 48; ++i)
        t[size_t(i) * 2] = t[size_t(i) * 2 + 1] = 0.8f;
    return t;
}

// Extra input frames the Vorbis encoder needs, after the block holding a
// click, before the click comes out of the decoder: median over clicks at
// every phase within a block.
double vorbisDelayFrames()
{
    media::VorbisEncoder encoder;
    media::VorbisDecoder decoder;
    std::vector<media::VorbisRecord> records;
    encoder.open(kRate, 128, &records);
    std::vector<float> decoded;
    for (const auto &r : records)
        decoder.push(r, &decoded);
    records.clear();
    const std::vector<float> track = clickTrack();
    std::vector<float> l(kBlock), r(kBlock);
    std::vector<double> delays;
    qint64 written = 0;
    qint64 nextClick = 0;
    while (written < qint64(kRate) * 12) {
        for (int i = 0; i < kBlock; ++i)
            l[size_t(i)] = r[size_t(i)] = track[size_t(((written + i) % kRate) * 2)];
        encoder.encode(l.data(), r.data(), kBlock, &records);
        written += kBlock;
        for (const auto &rec : records)
            decoder.push(rec, &decoded);
        records.clear();
        while (nextClick < qint64(decoded.size()) && nextClick + 48 <= qint64(decoded.size())) {
            const qint64 blockEnd = (nextClick / kBlock + 1) * kBlock;
            if (nextClick > 0)
                delays.push_back(double(written - blockEnd));
            nextClick += kRate;
        }
    }
    return percentile(delays, 0.5);
}

class TimedReceiver : public IRzMediaPacketReceiver
{
public:
    void receivePacket(const quint8 *packet, qint64 length, const RzHostAddress &) override
    {
        if (length < 6 || packet[1] != media::Audio)
            return;
        std::lock_guard<std::mutex> lock(mutex);
        audio.push_back({steadyUs(), packet[4]});
    }
    bool acceptConnection(const RzHostAddress &) override { return true; }
    void peerConnected() override { ++connected; }
    void peerDisconnected() override { ++disconnected; }
    void showMessage(const QString &) override {}

    struct Arrival
    {
        qint64 us;
        quint8 counter;
    };
    std::mutex mutex;
    std::vector<Arrival> audio;
    std::atomic<int> connected{0};
    std::atomic<int> disconnected{0};
};

// The performer's socket talking to 127.0.0.1:port; connected once the studio
// answered its hello.
bool connect(RzMediaSocket &socket, TimedReceiver &receiver, quint16 port)
{
    if (!sayHello(socket, port))
        return false;
    return waitFor([&] { return receiver.connected.load() > 0 && socket.isConnected(); }, 5000);
}

void BM_MicToStudioLatency(benchmark::State &state)
{
    useOffscreenPlatform();
    int argc = 0;
    QApplication app(argc, nullptr);
    setPortShift(kShift);
    const double vorbisDelay = vorbisDelayFrames();
    const int seconds = int(state.range(0));
    for (auto _ : state) {
        TimedReceiver receiver;
        RzMediaSocket socket(&receiver);
        prepareSocket(socket);
        StudioStream studio(QStringLiteral("127.0.0.1"), kStudioPort, [] { return steadyUs() / 1000; });
        if (!studio.isBound()) {
            state.SkipWithError("studio port taken");
            return;
        }
        // The studio decodes every audio packet as it arrives.
        media::VorbisDecoder decoder;
        std::vector<float> decoded;
        std::vector<std::pair<qint64, qint64>> decodedAt; // (time, decoded frames so far)
        std::vector<qint64> onsetIndex, onsetUs;
        std::mutex mutex;
        studio.setAudioTap([&](const QByteArray &packet) {
            media::AudioFields f;
            QByteArray recordBytes;
            media::VorbisRecord record;
            if (!media::readAudioPacket(packet, &f, &recordBytes) || !media::decodeVorbisRecord(recordBytes, &record))
                return;
            std::lock_guard<std::mutex> lock(mutex);
            const size_t before = decoded.size();
            decoder.push(record, &decoded);
            const qint64 now = steadyUs();
            if (decoded.size() == before)
                return;
            decodedAt.push_back({now, qint64(decoded.size())});
            for (size_t i = before; i < decoded.size(); ++i) {
                if (std::fabs(decoded[i]) > 0.4f && (onsetIndex.empty() || qint64(i) > onsetIndex.back() + kRate / 2)) {
                    onsetIndex.push_back(qint64(i));
                    onsetUs.push_back(now);
                }
            }
        });
        studio.start();
        if (!connect(socket, receiver, kStudioPort)) {
            state.SkipWithError("no connection");
            return;
        }

        pal::VirtualHost host(pal::VirtualDeviceSpec::defaults(), pal::VirtualHost::Clock::RealTime);
        const pal::DeviceId in = host.deviceByName("Built-In Input");
        host.setInputSamples(in, clickTrack(), 2);
        Capture capture;
        capture.socket = &socket;
        capture.blockStartUs.assign(size_t(kRate) * 120 / kBlock, 0);
        bool started = false;
        auto unit = startCapture(host, in, capture, &started);
        if (!started) {
            state.SkipWithError("cannot start the virtual input");
            return;
        }
        runEventsFor(seconds);
        unit->stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        studio.stop();

        // Decoded: click k sits in the decoded stream at onsetIndex; its
        // capture is the start of the block holding input sample k * rate.
        // The decoded stream and the input stream count from the same 0.
        std::vector<double> toDecoded, toOutput;
        const qint64 blocksRun = capture.blocks.load();
        // Studio output: starts at the first period after the decoded level
        // reached the prefill; sample d plays floor(d / block) periods later.
        const qint64 prefill = kRate / 8;
        qint64 reached = -1;
        qint64 playStartUs = -1;
        for (const auto &at : decodedAt) {
            if (at.second >= prefill) {
                reached = at.second;
                for (qint64 b = 0; b < blocksRun; ++b) {
                    const qint64 tick = capture.blockStartUs[size_t(b)] + qint64(kBlock) * 1000000 / kRate;
                    if (tick >= at.first) {
                        playStartUs = tick;
                        break;
                    }
                }
                break;
            }
        }
        for (size_t k = 1; k < onsetIndex.size(); ++k) {
            const qint64 inputClick = (onsetIndex[k] + kRate / 2) / kRate * kRate;
            const qint64 block = inputClick / kBlock;
            if (block >= blocksRun)
                break;
            const qint64 captureUs = capture.blockStartUs[size_t(block)];
            toDecoded.push_back(double(onsetUs[k] - captureUs) / 1000.0);
            if (playStartUs > 0) {
                const qint64 outUs = playStartUs + (onsetIndex[k] / kBlock) * qint64(kBlock) * 1000000 / kRate;
                toOutput.push_back(double(outUs - captureUs) / 1000.0);
            }
        }
        const double blockMs = 1000.0 * kBlock / kRate;
        const double floorDecoded = blockMs + 1000.0 * vorbisDelay / kRate;
        const double floorOutput = floorDecoded + 1000.0 * double(reached) / kRate;
        const double d50 = percentile(toDecoded, 0.5), d99 = percentile(toDecoded, 0.99);
        const double o50 = percentile(toOutput, 0.5), o99 = percentile(toOutput, 0.99);
        state.counters["clicks"] = double(toDecoded.size());
        state.counters["decoded_floor_ms"] = floorDecoded;
        state.counters["decoded_p50_ms"] = d50;
        state.counters["decoded_p99_ms"] = d99;
        state.counters["decoded_within_target"] = (d50 - floorDecoded <= 5 && d99 - floorDecoded <= 5) ? 1 : 0;
        state.counters["prefill_reached_ms"] = 1000.0 * double(reached) / kRate;
        state.counters["output_floor_ms"] = floorOutput;
        state.counters["output_p50_ms"] = o50;
        state.counters["output_p99_ms"] = o99;
        state.counters["output_within_target"] = (o50 - floorOutput <= 5 && o99 - floorOutput <= 5) ? 1 : 0;
        state.counters["vorbis_delay_frames"] = vorbisDelay;
    }
    qunsetenv("RZ_NET_LOCAL_PORT_SHIFT");
}
BENCHMARK(BM_MicToStudioLatency)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StudioAudioLoss(benchmark::State &state)
{
    useOffscreenPlatform();
    int argc = 0;
    QApplication app(argc, nullptr);
    setPortShift(kShift);
    const double loss = double(state.range(0));
    const int seconds = int(state.range(1));
    for (auto _ : state) {
        TimedReceiver receiver;
        RzMediaSocket socket(&receiver);
        prepareSocket(socket);
        StudioStream studio(QStringLiteral("127.0.0.1"), kStudioPort, [] { return steadyUs() / 1000; });
        ImpairmentRelay relay(quint32(loss * 100) + 1, QStringLiteral("127.0.0.1"), kRelayPort,
                              QStringLiteral("127.0.0.1"), kStudioPort);
        if (!studio.isBound() || !relay.isBound()) {
            state.SkipWithError("ports taken");
            return;
        }
        studio.start();
        if (!connect(socket, receiver, kRelayPort)) {
            state.SkipWithError("no connection");
            return;
        }
        {
            std::lock_guard<std::mutex> lock(receiver.mutex);
            receiver.audio.clear();
        }
        Impairment im;
        im.lossPercent = loss;
        im.maxDelayMs = 20;
        relay.setImpairment(im);
        const int sentBefore = studio.audioSent.load();
        studio.setMode(StudioStream::Audio);
        runEventsFor(seconds);
        studio.setMode(StudioStream::Quiet);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        studio.stop();
        const int sent = studio.audioSent.load() - sentBefore;
        std::vector<TimedReceiver::Arrival> arrivals;
        {
            std::lock_guard<std::mutex> lock(receiver.mutex);
            arrivals = receiver.audio;
        }
        double longestGapMs = 0;
        std::vector<double> recovery;
        for (size_t i = 1; i < arrivals.size(); ++i) {
            const double gap = double(arrivals[i].us - arrivals[i - 1].us) / 1000.0;
            longestGapMs = std::max(longestGapMs, gap);
            if (quint8(arrivals[i - 1].counter + 1) != arrivals[i].counter)
                recovery.push_back(gap);
        }
        double meanRecovery = 0;
        for (double r : recovery)
            meanRecovery += r / double(recovery.size());
        state.counters["loss_percent"] = loss;
        state.counters["sent"] = sent;
        state.counters["delivered_share"] = sent > 0 ? double(arrivals.size()) / double(sent) : 0;
        state.counters["longest_gap_ms"] = longestGapMs;
        state.counters["losses_seen"] = double(recovery.size());
        state.counters["mean_recovery_ms"] = meanRecovery;
        state.counters["disconnects"] = receiver.disconnected.load();
    }
    qunsetenv("RZ_NET_LOCAL_PORT_SHIFT");
}
BENCHMARK(BM_StudioAudioLoss)->Args({1, 20})->Args({5, 20})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
