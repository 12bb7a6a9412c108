// One whole audio cycle as the running program does it, on the manual virtual
// devices: the platform driver's capture and render callbacks, the device
// node, the mixer's default stereo input channel through compressor,
// three-band equaliser and reverb into its default stereo output channel,
// together with the metronome clicking while the transport plays. Reported per block and as the fraction of
// the block's real-time length (counter "period_fraction"); 512 frames at 44100 Hz last 11.6 ms.
#include "audio/RzAbstractAudio.h"
#include "audio/RzAudioBuffer.h"
#include "audio/RzAudioChannel.h"
#include "audio/RzAudioMixer.h"
#include "audio/RzAudioSoloServer.h"
#include "audio/RzAudioSys.h"
#include "audio/RzFreeverb.h"
#include "audio/RzMediaDevices.h"
#include "audio/RzMetronome.h"
#include "audio/RzMultiEq.h"
#include "audio/RzSimpleCompressor.h"
#include "audio/RzTransport.h"
#include "audio/dsp/IBaseEqFactory.h"
#include "audio/dsp/RzBiquadEq.h"
#include "foundation/QGuiValue.h"
#include "foundation/RzPerformanceDisplayer.h"
#include "platform/pal/VirtualHost.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

class BiquadFactory : public IBaseEqFactory
{
public:
    RzBaseEq *createEq() override { return new RzBiquadEq; }
};

void set(RzAudioValueContainer &container, const char *name, double v)
{
    if (QGuiValue *value = container.getValue(QString::fromLatin1(name)))
        value->setValue(v);
}

void BM_WholeCycle(benchmark::State &state)
{
    const int frames = int(state.range(0));
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    auto host = std::make_shared<pal::VirtualHost>(pal::VirtualDeviceSpec::defaults(),
                                                   pal::VirtualHost::Clock::Manual);
    host->setInputSine(host->deviceByName("Built-In Input"), 1000, 0.1);
    pal::installHost(host);

    // The core modules in start-up order.
    auto *displayer = new RzPerformanceDisplayer(nullptr);
    auto *devices = new RzMediaDevices(nullptr);
    auto *transport = new RzTransport(nullptr);
    auto *system = new RzAudioSys(nullptr, true);
    auto *solo = new RzAudioSoloServer(nullptr);
    auto *mixer = new RzAudioMixer(nullptr);
    system->resume();
    system->suspend();
    if (system->driver() != nullptr && system->bufferSize() != frames)
        system->driver()->selectBufferSizeByName(QString::number(frames));
    system->resume();
    mixer->createDefaultStereoOutput();
    mixer->createDefaultStereoInput();
    transport->start(0.0);
    // The performer's chain as the audio process sets it up.
    RzAudioChannel *in = mixer->defaultInputChannel();
    RzAudioChannel *out = mixer->defaultOutputChannel();
    BiquadFactory factory;
    auto compressor = std::make_unique<RzSimpleCompressor>();
    auto eq = std::make_unique<RzMultiEq>(&factory, 3);
    auto reverb = std::make_unique<RzFreeverb>();
    auto metronome = std::make_unique<RzMetronome>(transport);
    bool chained = in != nullptr && out != nullptr;
    system->suspend();
    for (RzAudioProcess *p :
         {static_cast<RzAudioProcess *>(compressor.get()), static_cast<RzAudioProcess *>(eq.get()),
          static_cast<RzAudioProcess *>(reverb.get()), static_cast<RzAudioProcess *>(metronome.get())})
        p->setBusType(kBusTypeStereo);
    chained = chained && compressor->connectSource(in) && eq->connectSource(compressor.get()) &&
              reverb->connectSource(eq.get()) && out->connectSource(reverb.get()) &&
              out->connectSource(metronome.get());
    system->resume();
    set(*compressor, "Ratio", 0.5);
    const double freqs[] = {0.004, 0.05, 0.3};
    const double gains[] = {0.6, 0.4, 0.7};
    for (int b = 0; b < 3; ++b) {
        set(*eq, QStringLiteral("Gain%1").arg(b + 1).toLatin1().constData(), gains[b]);
        set(*eq, QStringLiteral("Freq%1").arg(b + 1).toLatin1().constData(), freqs[b]);
    }
    set(*reverb, "WetDry", 0.3);
    set(*metronome, "Active", 1.0);

    if (!chained || !system->isDriverOpen() || system->bufferSize() != frames ||
        mixer->defaultOutputChannel() == nullptr || mixer->defaultInputChannel() == nullptr) {
        state.SkipWithError("the graph could not be built at this block size");
    } else {
        for (int i = 0; i < 64; ++i) // warm up: first-cycle work, transport start
            host->step(1);
        double total = 0;
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            host->step(1);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime(seconds);
            total += seconds;
        }
        const double period = double(frames) / system->sampleRate();
        state.counters["period_fraction"] =
            benchmark::Counter(total / period, benchmark::Counter::kAvgIterations);
    }

    system->suspend();
    if (out != nullptr)
        out->disconnectAllSources();
    system->resume();
    metronome.reset();
    reverb.reset();
    eq.reset();
    compressor.reset();
    transport->stop();
    transport->setClock(nullptr);
    mixer->release();
    solo->release();
    transport->release();
    system->saveSettingsAndCloseDriver();
    system->release();
    devices->release();
    displayer->release();
    pal::installHost(nullptr);
}

} // namespace

BENCHMARK(BM_WholeCycle)
    ->Arg(64)
    ->Arg(256)
    ->Arg(512)
    ->Arg(1024)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
