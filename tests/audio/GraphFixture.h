/*
 * Provides a signal generator, a one-sample reader and a fixture that runs a whole audio system on
 * a fake driver. SetUp installs a factory that builds the driver while the system is constructed,
 * and open() then gives that driver its channels and block size and opens it. The test reads what
 * the graph delivered from the driver's output blocks through out().
 */
#pragma once

#include "FakeGraphDriver.h"
#include "audio/RzAudioBuffer.h"
#include "audio/RzAudioDevice.h"
#include "audio/RzAudioProcess.h"
#include "audio/RzAudioSys.h"
#include "audio/RzMediaDevices.h"

#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>

// A generator: channel c of its block holds value * (c + 1), or, with ramp
// set, a running sample counter continued across passes. Counts its passes.
class TestSource : public RzAudioProcess
{
public:
    explicit TestSource(uint32_t busType, float value = 1.0f, bool signal = true)
        : value(value), signal(signal)
    {
        setBusType(busType);
    }

    float value;
    bool signal;
    bool ramp = false;
    float next = 0.0f;
    int passes = 0;

    bool process() override // audio thread
    {
        // A refused pass hands back the last signal state and moves neither passes nor next, so
        // passes counts rendered blocks, not calls.
        if (!beginProcess())
            return hasSignal();
        ++passes;
        for (int64_t c = 0; c < channelCount(); ++c) {
            float *samples = channel(c);
            for (int64_t f = 0; f < buffer()->frameCount(); ++f)
                samples[f] = ramp ? next + float(f) : value * float(c + 1);
        }
        // Moves on once per block, after every channel is written, so all channels carry the same
        // ramp: with 64 frames the first pass holds 0 to 63 and the second starts at 64.
        if (ramp)
            next += float(buffer()->frameCount());
        return endProcess(signal);
    }
};

inline float firstSample(const RzAudioProcess *p, int64_t channel)
{
    const float *samples = p->channel(channel);
    return samples != nullptr ? samples[0] : -1.0f;
}

// An audio system on a fake driver with a device node; tests configure the
// driver's channels and reopen it.
class GraphFixture : public ::testing::Test
{
protected:
    static inline FakeGraphDriver *s_driver = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(settingsDir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        // Must be set before the system is constructed, because driver is taken from s_driver
        // straight afterwards.
        RzAudioSys::setDriverFactory([](RzAudioSys *system) -> RzAbstractAudio * {
            s_driver = new FakeGraphDriver(system);
            return s_driver;
        });
        registry = new RzMediaDevices(nullptr);
        system = new RzAudioSys(nullptr, false);
        driver = s_driver;
        open({"In A", "In B"}, "Pair", {outputGroup(2, "Out", "Main", 0, {"L", "R"})}, 2, 64);
    }

    void TearDown() override
    {
        // The system goes before the registry that was created ahead of it, the reverse of SetUp.
        delete system;
        registry->release();
        RzAudioSys::setDriverFactory(nullptr);
        s_driver = nullptr;
    }

    void open(const QStringList &inputs, const QString &stereo, const QList<BusInfo> &groups, int outputs,
              int64_t frames)
    {
        driver->configure(inputs, stereo, groups, outputs, frames);
        driver->open();
        // Fetched again on each open, so tests should use this member rather than a pointer kept
        // from before a reopen.
        device = driver->audioDevice();
        ASSERT_NE(device, nullptr);
    }

    float out(int channel, int frame = 0) const { return driver->outputs[size_t(channel)][size_t(frame)]; }

    QTemporaryDir settingsDir;
    RzMediaDevices *registry = nullptr;
    RzAudioSys *system = nullptr;
    FakeGraphDriver *driver = nullptr;
    RzAudioDevice *device = nullptr;
};
