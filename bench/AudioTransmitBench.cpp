// The audio thread's cost of handing one 512-frame stereo block to the media
// socket while connected, with the Vorbis encoder thread running behind it.
#include "net/IRzMediaPacketSink.h"
#include "tests/common/NullPacketSink.h"
#include "net/RzAudioTransmit.h"
#include "net/RzMediaSocket.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

void WriteAudioBlock(benchmark::State &state)
{
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    NullPacketSink sink;
    RzMediaSocket socket(nullptr, &sink);
    socket.setConnectedForTest(true);
    socket.audioTransmit()->setStartPause(0);
    socket.setAudioFormat(512, 48000.0);
    socket.audioTransmit()->setEnabled(true);
    std::vector<float> left(512), right(512);
    for (int i = 0; i < 512; ++i)
        left[size_t(i)] = right[size_t(i)] = 0.5f * float(std::sin(i * 0.13));
    const float *channels[2] = {left.data(), right.data()};
    qint64 position = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(socket.writeAudio(channels, 2, 512, position, 1));
        position += 512;
    }
    socket.setConnectedForTest(false);
    socket.audioTransmit()->setEnabled(false);
}

} // namespace

BENCHMARK(WriteAudioBlock)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
