#pragma once

#include "audio/BusInfo.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>

class IAudioClient;
class RzAudioDevice;
class RzObject;

// Interface between the audio engine and a platform audio driver: output
// devices ("drivers") and input devices selected by index or name, sample
// rates, buffer sizes, per-channel sample arrays, and the audio device node
// through which every device callback runs the processing graph. Every
// operation has a default; platform drivers replace the device-specific ones.
//
// Suspension: setSuspended(true) keeps callbacks out of the graph and waits
// (bounded) for one in flight to leave; the callback counts itself in before
// it reads the flag, so after setSuspended(true) returned in time no cycle
// runs the graph until setSuspended(false).
class RzAbstractAudio
{
public:
    explicit RzAbstractAudio(IAudioClient *client);
    virtual ~RzAbstractAudio();

    RzAbstractAudio(const RzAbstractAudio &) = delete;
    RzAbstractAudio &operator=(const RzAbstractAudio &) = delete;

    // True only while a device pair is opened and started.
    virtual bool isOpen() const;
    // The device should run and does not (unplugged, sound server gone, or it
    // would not start): the driver reopens it by itself.
    virtual bool isDeviceLost() const { return false; }
    virtual bool hasSeparateInputDriver() const;
    virtual bool selectDefaultDriver();
    virtual QStringList driverNames() const;
    virtual QString driverName() const;
    virtual int64_t driverIndex() const;
    // Answers true only when the device really opened and started.
    virtual bool selectDriver(int64_t index);
    virtual bool selectDriverByName(const QString &name);
    virtual bool selectDefaultInputDriver();
    virtual QStringList inputDriverNames() const;
    virtual QString inputDriverName() const;
    virtual int64_t inputDriverIndex() const;
    virtual bool selectInputDriver(int64_t index);
    virtual bool selectInputDriverByName(const QString &name);
    virtual bool isInputChannelActive() const;
    virtual bool setInputChannelActive(int32_t channel, bool on);
    virtual float *inputBuffer(int32_t channel) const; // audio thread
    virtual QStringList inputChannelNames() const;
    virtual QString inputStereoName() const;
    virtual bool isOutputChannelActive() const;
    virtual bool setOutputChannelActive(int32_t channel, bool on);
    virtual float *outputBuffer(int32_t channel) const; // audio thread
    virtual QList<BusInfo> outputGroups() const;
    virtual QStringList clockSourceNames() const;
    virtual int clockSourceCount() const;
    virtual bool clockCapability() const;
    virtual int clockSourceIndex() const;
    virtual QStringList sampleRateNames() const;
    virtual int updateSampleRates();
    virtual double sampleRate() const; // audio thread
    virtual bool setSampleRate(double hz);
    virtual int64_t sampleRateIndex() const;
    virtual double sampleRateAt(int64_t index) const;
    virtual int32_t inputLatency() const;
    virtual int32_t outputLatency() const;
    virtual int timingQueryA() const;
    virtual int timingQueryB() const;
    virtual double samplePosition() const;
    virtual double timeNanoseconds() const;
    virtual void setSuspended(bool on);
    virtual bool hasBufferSizes() const;
    virtual bool selectDefaultBufferSize();
    virtual QStringList bufferSizeNames() const;
    virtual QString bufferSizeName() const;
    virtual int64_t bufferSizeIndex() const;
    virtual bool setBufferSizeIndex(int64_t index);
    virtual bool selectBufferSizeByName(const QString &name);
    virtual void announceDeviceChange();
    virtual int spareQuery() const;
    virtual int64_t bufferSize() const; // audio thread
    // Runs one processing cycle; the platform calls it once per device period.
    virtual void processBlock(); // audio thread

    // 11025 ... 384000 Hz, then 0.0 as terminator.
    static const double kDefaultSampleRates[14];

    bool isSuspended() const { return m_suspended.load(); }
    int64_t callbacksInFlight() const { return m_inFlight.load(); }
    RzAudioDevice *audioDevice() const { return m_device.load(); }

protected:
    // One wait step of setSuspended(true); tests replace it.
    virtual void pause(int milliseconds);
    // A block in which the graph did not run (suspended, no device node, or
    // a nested call) is silence, never the previous block again. The default
    // clears the output arrays, except for a nested call, whose arrays the
    // running cycle is still writing: a driver that renders into buffers of
    // its own silences those instead.
    virtual void silenceOutputs(bool nested); // audio thread
    // Runs one cycle of the device node: the processing graph. A test of a
    // driver's own input and output path may replace it.
    virtual void runDevice(RzAudioDevice *device); // audio thread
    // Tells the client and deletes the device node, when there is one.
    void deleteDevice();
    // A new device node on this driver, with that parent.
    void createDevice(RzObject *parent = nullptr);
    // With the graph suspended: the device node replaced by a new one, and
    // the client told.
    void replaceDevice();

    std::atomic<double> m_sampleRate{48000.0};
    QList<int64_t> m_sampleRates;
    QList<BusInfo> m_outputGroups;
    QList<BusInfo> m_inputGroups; // filled by no driver
    QStringList m_driverNames;
    QStringList m_inputDriverNames;
    QStringList m_inputChannelNames;
    QString m_inputStereoName;
    IAudioClient *m_client;
    std::atomic<RzAudioDevice *> m_device{nullptr};
    std::atomic<int64_t> m_bufferSize{1024};

private:
    // Shared by the output thread and the main thread; sequentially consistent
    // so that "count in, then read the flag" and "set the flag, then read the
    // count" cannot both miss each other.
    std::atomic<int64_t> m_inFlight{0};
    std::atomic<bool> m_suspended{false};
};
