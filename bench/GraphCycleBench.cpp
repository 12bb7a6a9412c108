// One processing cycle of a small graph per iteration: a 512-frame stereo
// block from the driver's input through two processes that share the input
// bus into one output bus and the driver's output arrays (11.6 ms of audio
// at 44100 Hz).
#include "audio/RzAbstractAudio.h"
#include "audio/RzAudioBus.h"
#include "audio/RzAudioDevice.h"
#include "audio/RzAudioSys.h"
#include "audio/RzMediaDevices.h"

#include <QSettings>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int64_t kFrames = 512;

// Driver without hardware: its channels are plain vectors, and a cycle runs when the benchmark
// calls processBlock. The vectors are not resized after construction, so the buffer pointers
// handed out stay valid.
class BenchDriver : public RzAbstractAudio
{
public:
    explicit BenchDriver(IAudioClient *client) : RzAbstractAudio(client)
    {
        m_inputChannelNames = QStringList{"In 1", "In 2"};
        BusInfo group("Out", 2, 2);
        group.setLabel("Main");
        group.channelNames = QStringList{"L", "R"};
        m_outputGroups = {group};
        m_bufferSize.store(kFrames);
        m_sampleRate.store(44100.0);
        for (auto *channels : {&inputs, &outputs})
            channels->assign(2, std::vector<float>(kFrames, 0.1f));
    }
    void open()
    {
        // The device has to exist before the client is told of the change, and before the
        // benchmark asks for it.
        createDevice();
        if (m_client != nullptr)
            m_client->audioDeviceChanged();
    }
    float *inputBuffer(int32_t c) const override
    {
        // The method is const, so data() yields a const pointer; the vectors themselves are not
        // const, which makes writing through the cast valid. Other channel numbers give null.
        return c >= 0 && c < 2 ? const_cast<float *>(inputs[c].data()) : nullptr;
    }
    float *outputBuffer(int32_t c) const override
    {
        return c >= 0 && c < 2 ? const_cast<float *>(outputs[c].data()) : nullptr;
    }

    std::vector<std::vector<float>> inputs, outputs;
};

// Set by the factory, so that the benchmark can reach the driver under its own type.
BenchDriver *g_driver = nullptr;

} // namespace

static void BM_GraphCycle512(benchmark::State &state)
{
    QTemporaryDir settings;
    // Must precede the objects under test, as setPath does not affect QSettings objects that
    // already exist.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    // Installed before RzAudioSys is constructed, because g_driver is used right after that.
    RzAudioSys::setDriverFactory(
        [](RzAudioSys *system) -> RzAbstractAudio * { return g_driver = new BenchDriver(system); });
    auto *registry = new RzMediaDevices(nullptr);
    auto *system = new RzAudioSys(nullptr, false);
    g_driver->open();
    RzAudioDevice *device = g_driver->audioDevice();
    {
        RzAudioBus *input = device->createInputBus("Stereo");
        RzAudioBus *output = device->createOutputBus("Main");
        // The inner scope destroys both processes before the system is deleted. The wiring is done
        // ahead of the loop and stays out of the measured time.
        RzAudioProcess strip, send;
        strip.connectSource(input);
        send.connectSource(input);
        output->connectSource(&strip);
        output->connectSource(&send);
        for (auto _ : state) {
            g_driver->processBlock();
            // Makes the output count as used, so the optimiser cannot drop the work behind it.
            benchmark::DoNotOptimize(g_driver->outputs[0][0]);
        }
    }
    delete system;
    registry->release();
}
BENCHMARK(BM_GraphCycle512);
