#pragma once

#include "audio/IAudioClient.h"
#include "foundation/RzObject.h"
#include "foundation/RzPerformanceDisplayer.h"
#include "foundation/RzSingleton.h"

#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>

class IRzAudioSysListener;
class RzAbstractAudio;
class RzAudioDevice;
class RzAudioMixer;
class RzAudioProcess;
class RzAudioSys;
class RzBusNode;

// The audio system: owns the platform driver and the audio settings, caches
// the driver's rate and buffer size, counts processing cycles, keeps the
// registry of audio processes and listeners, and offers counted suspend and
// resume around every change of the graph, the driver or the settings.
// Main thread only, except nextCycle, cycle, sampleRate and bufferSize, which
// the audio thread calls.
class RzAudioSys : public RzObject, public IAudioClient, public RzSingleton<RzAudioSys>
{
public:
    RzAudioSys(RzObject *parent, bool suspendFirst);
    ~RzAudioSys() override;

    // True only when the driver opened and started a device.
    bool isDriverOpen() const;
    void loadSettingsAndOpenDriver(bool suspendFirst);
    void saveSettingsAndCloseDriver();
    RzAbstractAudio *driver() const { return m_driver.load(); }
    void addListener(IRzAudioSysListener *listener);
    void removeListener(IRzAudioSysListener *listener);

    void audioDeviceWillChange() override;
    void audioDeviceChanged() override;
    // Handed on to every process.
    void audioDeviceNotice(const QString &line) override;
    virtual void nextCycle(); // audio thread
    virtual bool selectDriver(int64_t index);
    virtual bool selectInputDriver(int64_t index);
    virtual bool selectDriverByName(const QString &name);
    virtual bool selectInputDriverByName(const QString &name);
    virtual void setMixer(RzAudioMixer *mixer);
    virtual bool setSampleRate(double hz);
    virtual double sampleRate() const;  // audio thread
    virtual int64_t bufferSize() const; // audio thread
    virtual void setProcessBufferSize(int32_t frames);
    virtual void setBlockSize(int64_t frames);
    virtual int64_t blockSize() const; // audio thread
    virtual void addProcess(RzAudioProcess *process);
    virtual void removeProcess(RzAudioProcess *process);
    virtual void suspend();
    virtual void resume();
    virtual int64_t cycle() const; // audio thread
    virtual void channelsChanged();
    virtual void setDeviceMuted(bool muted);
    virtual bool settingsDisabled() const;
    virtual RzAudioDevice *audioDevice() const;
    virtual RzBusNode *defaultOutputPin() const;
    virtual void notifyListeners();

    int64_t suspendCount() const { return m_suspendCount; }
    RzAudioMixer *mixer() const { return m_mixer; }
    QList<RzAudioProcess *> processes() const { return m_processes; }
    QList<IRzAudioSysListener *> listeners() const { return m_listeners; }

    // Makes the driver of a new audio system, with the system as its client;
    // answering null leaves the system without a driver.
    using DriverFactory = RzAbstractAudio *(*)(RzAudioSys *system);
    // Every audio system made afterwards gets its driver from factory; null
    // restores the platform driver (RzAuAudio).
    static void setDriverFactory(DriverFactory factory);

private:
    // Lets the load meter read the block size and rate.
    class BlockSource : public IRzAudioBlockSource
    {
    public:
        explicit BlockSource(const RzAudioSys *system) : m_system(system) {}
        qint64 bufferSize() const override { return m_system->bufferSize(); } // audio thread
        double sampleRate() const override { return m_system->sampleRate(); } // audio thread

    private:
        const RzAudioSys *m_system;
    };

    void notifyProcesses(void (*call)(RzAudioProcess *));
    void noteDriverState();

    double m_sampleRate = 0.0;
    QList<IRzAudioSysListener *> m_listeners;
    QList<RzAudioProcess *> m_processes;
    QString m_driverName;
    std::atomic<RzAbstractAudio *> m_driver{nullptr};
    RzAudioMixer *m_mixer = nullptr;
    int64_t m_bufferSize = 0;
    std::atomic<int64_t> m_blockSize{0};
    int64_t m_suspendCount = 0;
    // Counts up for the life of the program, also across device changes, so
    // that no process mistakes a new cycle for one it already ran.
    std::atomic<int64_t> m_cycle{0};
    // Whether a device pair ever opened in this run; the settings are
    // written only then.
    bool m_everOpened = false;
    // A saved device that was not offered at start, and what ran instead.
    QString m_keptDriver;
    QString m_fallbackDriver;
    QString m_keptInputDriver;
    QString m_fallbackInputDriver;
    bool m_settingsDisabled = false;
    bool m_settingsDisabled2 = false;
    bool m_processListChanged = false;
    bool m_notifying = false;
    BlockSource m_blockSource{this};
};
