#pragma once

// The running program's whole audio cycle on the manual virtual devices: the
// core modules in start-up order, the mixer's default stereo channels, and the
// performer's chain from the input channel through compressor, three-band
// equaliser and reverb into the output channel together with the metronome.
// Each host->step(1) then runs one cycle. Shared by the allocation test and
// the whole-cycle benchmark.
#include "audio/RzAuAudio.h"
#include "audio/RzAudioBuffer.h"
#include "audio/RzAudioChannel.h"
#include "audio/RzAudioDevice.h"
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
#include "foundation/RzPerformanceDisplayer.h"
#include "platform/pal/VirtualHost.h"

#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <utility>
#include <vector>

class WholeCycleRig
{
public:
    // The virtual devices with a 1 kHz sine on the built-in input; nothing
    // runs until start().
    explicit WholeCycleRig(std::vector<pal::VirtualDeviceSpec> specs = pal::VirtualDeviceSpec::defaults())
        : host(std::make_shared<pal::VirtualHost>(std::move(specs), pal::VirtualHost::Clock::Manual)),
          output(host->deviceByName("Built-In Output"))
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir.path());
        host->setInputSine(host->deviceByName("Built-In Input"), 1000, 0.1);
    }

    // Starts the modules on the virtual devices, at `frames` per block when
    // above 0, and the transport.
    // Without a transport the modules start as in a program that has none,
    // so nothing holds a transport that goes away under the running graph.
    void start(int frames = 0, bool withTransport = true)
    {
        pal::installHost(host);

        displayer = new RzPerformanceDisplayer(nullptr);
        devices = new RzMediaDevices(nullptr);
        if (withTransport)
            transport = new RzTransport(nullptr);
        system = new RzAudioSys(nullptr, true);
        solo = new RzAudioSoloServer(nullptr);
        mixer = new RzAudioMixer(nullptr);
        system->resume();
        if (frames > 0) {
            system->suspend();
            if (system->driver() != nullptr && system->bufferSize() != frames)
                system->driver()->selectBufferSizeByName(QString::number(frames));
            system->resume();
        }
        mixer->createDefaultStereoOutput();
        mixer->createDefaultStereoInput();
        if (transport != nullptr)
            transport->start(0.0);
        in = mixer->defaultInputChannel();
        out = mixer->defaultOutputChannel();
    }

    // Makes the effects and connects the chain as the audio process sets it
    // up; empty when every link was made, else the first that failed.
    QString buildChain()
    {
        compressor = std::make_unique<RzSimpleCompressor>();
        eq = std::make_unique<RzMultiEq>(&m_factory, 3);
        reverb = std::make_unique<RzFreeverb>();
        metronome = std::make_unique<RzMetronome>(transport);
        if (in == nullptr || out == nullptr)
            return QStringLiteral("no default channels");
        system->suspend();
        for (RzAudioProcess *p :
             {static_cast<RzAudioProcess *>(compressor.get()), static_cast<RzAudioProcess *>(eq.get()),
              static_cast<RzAudioProcess *>(reverb.get()), static_cast<RzAudioProcess *>(metronome.get())})
            p->setBusType(kBusTypeStereo);
        QString failed;
        if (!compressor->connectSource(in))
            failed = QStringLiteral("input -> compressor");
        else if (!eq->connectSource(compressor.get()))
            failed = QStringLiteral("compressor -> equaliser");
        else if (!reverb->connectSource(eq.get()))
            failed = QStringLiteral("equaliser -> reverb");
        else if (!out->connectSource(reverb.get()))
            failed = QStringLiteral("reverb -> output");
        else if (!out->connectSource(metronome.get()))
            failed = QStringLiteral("metronome -> output");
        system->resume();
        return failed;
    }

    ~WholeCycleRig()
    {
        if (system != nullptr) {
            system->suspend();
            if (out != nullptr)
                out->disconnectAllSources();
            system->resume();
        }
        metronome.reset();
        reverb.reset();
        eq.reset();
        compressor.reset();
        if (transport != nullptr) {
            transport->stop();
            transport->setClock(nullptr);
        }
        if (mixer != nullptr)
            mixer->release();
        if (solo != nullptr)
            solo->release();
        if (transport != nullptr)
            transport->release();
        if (system != nullptr) {
            system->saveSettingsAndCloseDriver();
            system->release();
        }
        if (devices != nullptr)
            devices->release();
        if (displayer != nullptr)
            displayer->release();
        pal::installHost(nullptr);
    }

    WholeCycleRig(const WholeCycleRig &) = delete;
    WholeCycleRig &operator=(const WholeCycleRig &) = delete;

    std::shared_ptr<pal::VirtualHost> host;
    const pal::DeviceId output;

    RzPerformanceDisplayer *displayer = nullptr;
    RzMediaDevices *devices = nullptr;
    RzTransport *transport = nullptr;
    RzAudioSys *system = nullptr;
    RzAudioSoloServer *solo = nullptr;
    RzAudioMixer *mixer = nullptr;
    RzAudioChannel *in = nullptr;
    RzAudioChannel *out = nullptr;

    std::unique_ptr<RzSimpleCompressor> compressor;
    std::unique_ptr<RzMultiEq> eq;
    std::unique_ptr<RzFreeverb> reverb;
    std::unique_ptr<RzMetronome> metronome;

private:
    class BiquadFactory : public IBaseEqFactory
    {
    public:
        RzBaseEq *createEq() override { return new RzBiquadEq; }
    };

    QTemporaryDir m_settingsDir; // the settings live here for the rig's life
    BiquadFactory m_factory;
};
