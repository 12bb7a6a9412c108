// The whole audio cycle runs on its own thread, as the driver's callback
// does, while the main thread keeps changing the graph under it: processes,
// effects and input buses come and go, are connected, disconnected and
// deleted while connected, and the driver is rebuilt now and then (which
// stops and starts its virtual units). Run under AddressSanitizer or
// ThreadSanitizer it shows that no pass reaches a process that is going.
#include "WholeCycleRig.h"
#include "audio/RzAudioBus.h"
#include "tests/common/FakeClock.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#ifdef RZ_TSAN_SUPPRESSIONS
// Read by the thread sanitizer's runtime at start-up.
extern "C" const char *__tsan_default_options()
{
    return "suppressions=" RZ_TSAN_SUPPRESSIONS;
}
#endif

namespace {

// A generator with a heap block of its own, freed by its own destructor.
class StressSource : public RzAudioProcess
{
public:
    StressSource() : m_table(new float[256])
    {
        setBusType(kBusTypeStereo);
        for (int i = 0; i < 256; ++i)
            m_table[i] = 0.001f * float(i % 17);
    }
    ~StressSource() override
    {
        delete[] m_table;
        m_table = nullptr;
    }

    bool process() override // audio thread
    {
        if (!beginProcess())
            return hasSignal();
        for (int64_t c = 0; c < channelCount(); ++c) {
            float *samples = channel(c);
            for (int64_t f = 0; f < bufferSize() && samples != nullptr; ++f)
                samples[f] = m_table[(f + c) & 255];
        }
        return endProcess(true);
    }

private:
    float *m_table;
};

class BiquadFactory : public IBaseEqFactory
{
public:
    RzBaseEq *createEq() override { return new RzBiquadEq; }
};

int stressSeconds()
{
    const int seconds = qEnvironmentVariableIntValue("RZ_STRESS_SECONDS");
    return seconds > 0 ? seconds : 3;
}

} // namespace

TEST(WholeCycleStress, GraphChangesWhileTheCycleRuns)
{
    // The clock stands, so no lock gives up on a pass that a busy machine
    // holds up.
    FakeClock clock;
    WholeCycleRig rig;
    rig.start(64);
    ASSERT_TRUE(rig.system->isDriverOpen());
    ASSERT_EQ(rig.buildChain(), QString());
    RzAudioChannel *out = rig.out;
    BiquadFactory factory;

    std::atomic<bool> stop{false};
    std::atomic<int64_t> cycles{0};
    std::thread audio([&] {
        while (!stop.load()) {
            rig.host->step(1);
            cycles.fetch_add(1);
        }
    });

    std::mt19937 rng(14);
    auto pick = [&](size_t n) { return size_t(rng() % n); };
    std::vector<RzAudioProcess *> live;
    RzAudioBus *inputBus = nullptr;
    RzAudioProcess *busReader = nullptr;
    int rebuilds = 0, deletedConnected = 0, busRounds = 0;

    auto makeEffect = [&]() -> RzAudioProcess * {
        switch (pick(3)) {
        case 0:
            return new RzSimpleCompressor;
        case 1:
            return new RzMultiEq(&factory, 3);
        default:
            return new RzFreeverb;
        }
    };
    auto releaseProcess = [&](size_t i) {
        RzAudioProcess *p = live[i];
        live.erase(live.begin() + long(i));
        if (out->isSource(p))
            ++deletedConnected;
        p->release();
    };

    // At least RZ_STRESS_SECONDS, and on until every kind of change has been
    // made while cycles ran; the guard only ends a run that never gets there.
    auto everyKindMade = [&] {
        return cycles.load() > 100 && deletedConnected > 0 && rebuilds > 0 && busRounds > 0;
    };
    const auto least = std::chrono::steady_clock::now() + std::chrono::seconds(stressSeconds());
    const auto guard = least + std::chrono::seconds(120);
    for (int round = 0;; ++round) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= guard || (now >= least && everyKindMade()))
            break;
        switch (pick(9)) {
        case 0: { // a new source straight into the output channel
            auto *source = new StressSource;
            out->connectSource(source);
            live.push_back(source);
            break;
        }
        case 1: { // an effect fed by a live process, into the output
            RzAudioProcess *effect = makeEffect();
            effect->setBusType(kBusTypeStereo);
            if (!live.empty())
                effect->connectSource(live[pick(live.size())]);
            out->connectSource(effect);
            live.push_back(effect);
            break;
        }
        case 2: // disconnect one
            if (!live.empty())
                out->disconnectSource(live[pick(live.size())]);
            break;
        case 3: // connect one again
            if (!live.empty())
                out->connectSource(live[pick(live.size())]);
            break;
        case 4: // delete one, connected or not
        case 5:
            if (!live.empty())
                releaseProcess(pick(live.size()));
            break;
        case 6: { // an insert on a live process, or one taken away
            if (live.empty())
                break;
            RzAudioProcess *host = live[pick(live.size())];
            if (host->inserts().isEmpty()) {
                RzAudioProcess *insert = makeEffect();
                insert->setBusType(kBusTypeStereo);
                host->insertInsert(insert, -1); // the host owns it from here
            } else {
                host->removeInsertAt(0, true);
            }
            break;
        }
        case 7: { // an input bus opened, read by a process, closed again
            RzAudioDevice *device = rig.system->audioDevice();
            if (device == nullptr)
                break;
            if (inputBus == nullptr) {
                const QStringList names = device->inputBusNames();
                for (const QString &name : names) {
                    bool open = false;
                    for (RzAudioBus *bus : device->inputBuses())
                        open = open || bus->name() == name;
                    if (!open) {
                        inputBus = device->createInputBus(name);
                        break;
                    }
                }
                if (inputBus != nullptr) {
                    busReader = new RzSimpleCompressor;
                    busReader->setBusType(kBusTypeStereo);
                    busReader->connectSource(inputBus);
                    out->connectSource(busReader);
                    ++busRounds;
                }
            } else {
                // The reader goes while connected, then the bus closes.
                busReader->release();
                busReader = nullptr;
                device->removeBus(inputBus);
                inputBus = nullptr;
            }
            break;
        }
        default: // now and then the driver is rebuilt: its units stop and start
            if (round % 25 == 0 && rig.system->driver() != nullptr) {
                rig.system->suspend();
                rig.system->driver()->selectBufferSizeByName(rebuilds % 2 == 0 ? QStringLiteral("128")
                                                                                : QStringLiteral("64"));
                rig.system->resume();
                ++rebuilds;
                // The rebuilt device has buses of its own; the old one is gone.
                inputBus = nullptr;
                if (busReader != nullptr) {
                    busReader->release();
                    busReader = nullptr;
                }
                out = rig.mixer->defaultOutputChannel();
                ASSERT_NE(out, nullptr);
            }
            break;
        }
        while (live.size() > 24)
            releaseProcess(0);
    }

    while (!live.empty())
        releaseProcess(live.size() - 1);
    if (busReader != nullptr)
        busReader->release();
    if (inputBus != nullptr && rig.system->audioDevice() != nullptr)
        rig.system->audioDevice()->removeBus(inputBus);
    const int64_t before = cycles.load();
    const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (cycles.load() < before + 10 && std::chrono::steady_clock::now() < settle)
        std::this_thread::yield();
    stop.store(true);
    audio.join();

    std::printf("cycles %lld, driver rebuilds %d, input-bus rounds %d, deleted while connected %d\n",
                static_cast<long long>(cycles.load()), rebuilds, busRounds, deletedConnected);
    EXPECT_GT(cycles.load(), 100);
    EXPECT_GT(deletedConnected, 0);
    EXPECT_GT(rebuilds, 0);
    EXPECT_GT(busRounds, 0);
}
