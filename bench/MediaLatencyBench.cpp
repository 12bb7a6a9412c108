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
// The studio's output runs on the capture's period clock: it starts at the
// first tick at which it holds the prefill and plays one decoded block per
// tick from then on. A block's capture time is its place on the device's
// grid (a callback run late does not move it; a stall starting a new grid
// moves capture and studio output alike). The studio answers with "nop"
// now and then, so that the performer's time-out does not end the run.
// With a steady clock every click plays the same whole number of periods
// after its capture. The output floor counts the prefill from the decoded
// floor, as if the frames completing it were handed over one at a time; they
// come in blocks: the decoded chunk that completes the prefill (Vorbis long
// blocks give 1024 frames, ending 64 frames past a block boundary, once the
// encoder holds 2048 frames more) leaves with the block ending 448
// frames after its last needed frame, arrives just after that block's tick,
// and play begins at the next tick: 19 periods (202.7 ms) against the floor's
// 182.7 ms.
//   output_period_floor_ms, output_within_period_floor: that floor on the
//                       period clock (the block carrying the prefill's last
//                       needed frame, then the next tick) and the 5 ms target
//                       against it
// RZ_LATENCY_TRACE=1 prints each click's times, the decoded chunks up to the
// start of play (with the input the encoder had by then, and the tick each
// came after), where the prefill was reached and play began, and the
// callbacks that ran late.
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
#include <cstdio>
#include <cstdlib>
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
            if (!media::readAudioPacket(packet, &f, &recordBytes) ||
                !media::decodeVorbisRecord(recordBytes, &record))
                return;
            std::lock_guard<std::mutex> lock(mutex);
            const size_t before = decoded.size();
            decoder.push(record, &decoded);
            const qint64 now = steadyUs();
            if (decoded.size() == before)
                return;
            decodedAt.push_back({now, qint64(decoded.size())});
            for (size_t i = before; i < decoded.size(); ++i) {
                if (std::fabs(decoded[i]) > 0.4f &&
                    (onsetIndex.empty() || qint64(i) > onsetIndex.back() + kRate / 2)) {
                    onsetIndex.push_back(qint64(i));
                    onsetUs.push_back(now);
                }
            }
        });
        // The studio says "nop" now and then, as a studio does, so that the
        // performer's time-out does not end the run.
        studio.setMode(StudioStream::NopOnly);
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
        if (receiver.disconnected.load() > 0) {
            state.SkipWithError("the connection ended during the run");
            return;
        }

        // The period clock both ends share ticks when the virtual device
        // calls back: tick b is the callback of block b, one period after the
        // block's first frame was captured. After a stall the device starts a
        // new grid, and the studio's output, on the same clock, moves with it.
        const qint64 blocksRun = std::min<qint64>(capture.blocks.load(), qint64(capture.blockStartUs.size()));
        const qint64 periodUs = qint64(kBlock) * 1000000 / kRate;
        // A callback the scheduler ran late does not move its block's capture,
        // the grid does: a block started at most one period before the next
        // one (a stall starts a later grid, never an earlier one).
        const std::vector<qint64> callbackStartUs(capture.blockStartUs.begin(),
                                                  capture.blockStartUs.begin() + blocksRun);
        for (qint64 b = blocksRun - 2; b >= 0; --b)
            capture.blockStartUs[size_t(b)] =
                std::min(capture.blockStartUs[size_t(b)], capture.blockStartUs[size_t(b + 1)] - periodUs);
        auto tickUs = [&](qint64 b) { return capture.blockStartUs[size_t(b)] + periodUs; };
        // Studio output: the first tick at which the decoded level has reached
        // the prefill plays decoded block 0; decoded block n plays n ticks
        // later.
        const qint64 prefill = kRate / 8;
        qint64 reached = -1;
        qint64 reachedUs = -1;
        qint64 playTick = -1;
        for (const auto &at : decodedAt) {
            if (at.second < prefill)
                continue;
            reached = at.second;
            reachedUs = at.first;
            for (qint64 b = 0; b < blocksRun; ++b) {
                if (tickUs(b) >= at.first) {
                    playTick = b;
                    break;
                }
            }
            break;
        }
        // Decoded: click k sits in the decoded stream at onsetIndex; its
        // capture is the start of the block holding input sample k * rate.
        // The decoded stream and the input stream count from the same 0.
        std::vector<double> toDecoded, toOutput;
        const bool trace = qEnvironmentVariableIsSet("RZ_LATENCY_TRACE");
        for (size_t k = 1; k < onsetIndex.size(); ++k) {
            const qint64 inputClick = (onsetIndex[k] + kRate / 2) / kRate * kRate;
            const qint64 block = inputClick / kBlock;
            if (block >= blocksRun)
                break;
            const qint64 captureUs = capture.blockStartUs[size_t(block)];
            toDecoded.push_back(double(onsetUs[k] - captureUs) / 1000.0);
            const qint64 outTick = playTick < 0 ? -1 : playTick + onsetIndex[k] / kBlock;
            if (outTick >= 0 && outTick < blocksRun)
                toOutput.push_back(double(tickUs(outTick) - captureUs) / 1000.0);
            if (trace) {
                // The callback that handed the encoder the input it needed.
                qint64 last = block;
                while (last + 1 < blocksRun && tickUs(last + 1) <= onsetUs[k])
                    ++last;
                std::fprintf(
                    stderr,
                    "click %zu: input frame %lld (block %lld) decoded at frame %lld, %.2f ms "
                    "after capture, %.2f ms after tick %lld (its callback %.2f ms late), played %.2f "
                    "ms after capture\n",
                    k, (long long)inputClick, (long long)block, (long long)onsetIndex[k], toDecoded.back(),
                    double(onsetUs[k] - tickUs(last)) / 1000.0, (long long)last,
                    double(callbackStartUs[size_t(last)] - capture.blockStartUs[size_t(last)]) / 1000.0,
                    outTick >= 0 && outTick < blocksRun ? toOutput.back() : -1.0);
            }
        }
        const double blockMs = 1000.0 * kBlock / kRate;
        const double floorDecoded = blockMs + 1000.0 * vorbisDelay / kRate;
        const double floorOutput = floorDecoded + 1000.0 * double(reached) / kRate;
        // The same floor on the period clock: the input that completes the
        // prefill leaves with the block holding its last frame, and the studio
        // starts playing at the tick after that block's.
        const qint64 neededFrames = reached + kBlock + qint64(vorbisDelay);
        const qint64 handOverBlocks = (neededFrames + kBlock - 1) / kBlock;
        const double floorOutputPeriods = double((handOverBlocks + 1) * kBlock) * 1000.0 / kRate;
        const double d50 = percentile(toDecoded, 0.5), d99 = percentile(toDecoded, 0.99);
        const double o50 = percentile(toOutput, 0.5), o99 = percentile(toOutput, 0.99);
        if (trace && playTick > 0) {
            // Where the time to the first output goes: the decoded chunk that
            // completes the prefill (how many input frames the encoder had
            // then), and the wait from its arrival to the next period tick.
            const qint64 t0 = capture.blockStartUs[0];
            for (const auto &at : decodedAt) {
                if (at.first > tickUs(playTick))
                    break;
                qint64 last = 0;
                while (last + 1 < blocksRun && tickUs(last + 1) <= at.first)
                    ++last;
                std::fprintf(
                    stderr,
                    "decoded %lld frames at %.2f ms, %.2f ms after tick %lld (%lld frames captured)\n",
                    (long long)at.second, double(at.first - t0) / 1000.0,
                    double(at.first - tickUs(last)) / 1000.0, (long long)last,
                    (long long)(last + 1) * kBlock);
            }
            std::fprintf(
                stderr,
                "prefill %lld frames reached %.2f ms after capture start (%.2f ms past the output floor "
                "%.2f); play starts at tick %lld, %.2f ms later, %.2f ms after capture start\n",
                (long long)reached, double(reachedUs - t0) / 1000.0,
                double(reachedUs - t0) / 1000.0 - floorOutput, floorOutput, (long long)playTick,
                double(tickUs(playTick) - reachedUs) / 1000.0, double(tickUs(playTick) - t0) / 1000.0);
            for (qint64 b = 0; b < blocksRun; ++b) {
                const qint64 late = callbackStartUs[size_t(b)] - capture.blockStartUs[size_t(b)];
                const qint64 step =
                    b > 0 ? capture.blockStartUs[size_t(b)] - capture.blockStartUs[size_t(b - 1)] : periodUs;
                if (late > 2000)
                    std::fprintf(stderr, "period clock: the callback of block %lld ran %.2f ms late\n",
                                 (long long)b, double(late) / 1000.0);
                if (step - periodUs > 1000)
                    std::fprintf(stderr, "period clock: a stall moved the grid %.2f ms later at block %lld\n",
                                 double(step - periodUs) / 1000.0, (long long)b);
            }
        }
        state.counters["clicks"] = double(toDecoded.size());
        state.counters["decoded_floor_ms"] = floorDecoded;
        state.counters["decoded_p50_ms"] = d50;
        state.counters["decoded_p99_ms"] = d99;
        state.counters["decoded_within_target"] =
            (d50 - floorDecoded <= 5 && d99 - floorDecoded <= 5) ? 1 : 0;
        state.counters["prefill_reached_ms"] = 1000.0 * double(reached) / kRate;
        state.counters["output_floor_ms"] = floorOutput;
        state.counters["output_p50_ms"] = o50;
        state.counters["output_p99_ms"] = o99;
        state.counters["output_within_target"] = (o50 - floorOutput <= 5 && o99 - floorOutput <= 5) ? 1 : 0;
        state.counters["output_period_floor_ms"] = floorOutputPeriods;
        state.counters["output_within_period_floor"] =
            (o50 - floorOutputPeriods <= 5 && o99 - floorOutputPeriods <= 5) ? 1 : 0;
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
BENCHMARK(BM_StudioAudioLoss)
    ->Args({1, 20})
    ->Args({5, 20})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
