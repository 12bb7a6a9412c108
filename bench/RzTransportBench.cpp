// What the network side pays per audio block to read the transport: one
// time record and one sample position per iteration, with the clock running
// over a driver.
#include "audio/RzAbstractAudio.h"
#include "audio/RzAudioClock.h"
#include "audio/RzTransport.h"
#include "foundation/QGuiValue.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

namespace {

class Driver : public RzAbstractAudio
{
public:
    Driver() : RzAbstractAudio(nullptr) {}
    double samplePosition() const override { return 480000.0; }
    double timeNanoseconds() const override { return 1e10; }
};

} // namespace

static void BM_TimeInfoAndPositionPerBlock(benchmark::State &state)
{
    static int argc = 1;
    static char name[] = "bench";
    static char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    Driver driver;
    RzTransport transport;
    transport.setClock(new RzAudioClock(&driver));
    transport.getValue("Play")->setValue(1.0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(transport.timeInfo());
        benchmark::DoNotOptimize(transport.positionSamples());
    }
    transport.setClock(nullptr);
}
BENCHMARK(BM_TimeInfoAndPositionPerBlock);
