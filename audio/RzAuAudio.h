#pragma once

#include "audio/RzAbstractAudio.h"
#include "foundation/RzObject.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

class QTimer;

class RzAuCoreAudio;
class RzAuDevice;
class RzAuDeviceList;
class RzAudioSys;

namespace pal {
class Host;
}

// The platform audio driver: the machine's output devices are its drivers and
// its input devices the input drivers. It opens one input and one output
// device together (RzAuCoreAudio), names their channels, groups the output
// channels, and rebuilds the pair, the names and the audio device node on
// every change of output device, input device, buffer size or sample rate.
// The device lists are read once, at construction; the rates of a lost pair's
// devices are read again each time the watch tries it.
class RzAuAudio : public RzAbstractAudio, public RzObject
{
public:
    // Frames and rate every device selection opens with.
    static constexpr int32_t kSelectionFrames = 512;
    static constexpr int64_t kSelectionRate = 44100;

    // Without a host the process-wide one (pal::sharedHost) is used.
    RzAuAudio(RzObject *parent, IAudioClient *client, std::shared_ptr<pal::Host> host = nullptr);
    ~RzAuAudio() override;

    bool isOpen() const override;
    bool hasSeparateInputDriver() const override;
    int64_t driverIndex() const override;
    bool selectDriver(int64_t index) override;
    int64_t inputDriverIndex() const override;
    bool selectInputDriver(int64_t index) override;
    bool isInputChannelActive() const override;
    bool setInputChannelActive(int32_t channel, bool on) override;
    float *inputBuffer(int32_t channel) const override; // audio thread
    bool isOutputChannelActive() const override;
    bool setOutputChannelActive(int32_t channel, bool on) override;
    float *outputBuffer(int32_t channel) const override; // audio thread
    QStringList clockSourceNames() const override;
    int clockSourceCount() const override;
    bool clockCapability() const override;
    int clockSourceIndex() const override;
    int updateSampleRates() override;
    // Reopens the pair at the rate. A rate either device does not offer
    // leaves the pair as it runs. A pair that cannot be set up or started at
    // the rate is set up and started again at the rate it ran at, before
    // anyone hears of it; one that runs at neither is lost. A lost pair only
    // notes the rate, and the watch reopens it at that rate. Answers whether
    // it now runs at the rate.
    bool setSampleRate(double hz) override;
    int32_t inputLatency() const override;
    int32_t outputLatency() const override;
    int timingQueryA() const override;
    int timingQueryB() const override;
    double samplePosition() const override;
    double timeNanoseconds() const override;
    bool hasBufferSizes() const override;
    QStringList bufferSizeNames() const override;
    int64_t bufferSizeIndex() const override;
    bool setBufferSizeIndex(int64_t index) override;
    // One device period: counts the frames and time, then runs the cycle.
    void processBlock() override; // audio thread

    RzAuDevice *inputDevice() const;
    RzAuDevice *outputDevice() const;
    RzAuCoreAudio *core() const { return m_core.load(); }

    // Watches the pair: when it ended by itself (device unplugged, sound
    // server gone), or a rebuild left it not running, the graph is
    // suspended, so the outputs fall silent, and one line says so. Every
    // kReopenIntervalMs the same pair is tried again, at the rate last asked
    // for, else at the rate it last ran at, else at a rate both devices offer
    // now (their rates are read again first: a sound server may come back at
    // another rate). An attempt that fails changes nothing anyone sees; the
    // one that runs rebuilds the pair as any change does, and the graph runs
    // again. The loss and the return are each said once, on stderr and to the
    // client (audioDeviceNotice). A timer calls it every kWatchIntervalMs;
    // main thread only.
    void checkDevice();
    bool isDeviceLost() const override { return m_lost; }
    int reopenAttempts() const { return m_reopenAttempts; }
    static constexpr int kWatchIntervalMs = 250;
    static constexpr int kReopenIntervalMs = 2000;
    RzAuDeviceList *inputDeviceList() const { return m_inputDeviceList; }
    RzAuDeviceList *outputDeviceList() const { return m_outputDeviceList; }

private:
    enum class Selection { Driver, InputDriver, SampleRate, BufferSize };
    bool rebuild(RzAuDevice *input, RzAuDevice *output, int32_t frames, int64_t rate, Selection selection,
                 int64_t index, int64_t fallbackRate = 0);
    // Replaces the pair by one set up at the rate and starts it, with the
    // graph suspended and no one told; the pair stays whether it runs or not.
    // Answers whether it runs.
    bool openPair(RzAuDevice *input, RzAuDevice *output, int32_t frames, int64_t rate);
    // Names, device node and users follow the pair that is now in place.
    void announcePair();
    // The pair runs: the graph runs again, and stderr says at what.
    void pairRuns();
    void markLost(const char *why);
    // One line on stderr and to the client.
    void say(const QString &line);
    void buildChannelNames();
    void refreshFromCore();

    std::shared_ptr<pal::Host> m_host;
    std::atomic<RzAuCoreAudio *> m_core{nullptr};
    RzAuDeviceList *m_inputDeviceList = nullptr;
    RzAuDeviceList *m_outputDeviceList = nullptr;
    std::atomic<int64_t> m_frameCounter{0};
    std::atomic<double> m_time{0.0};
    int64_t m_driverIndex = -1;
    int64_t m_inputDriverIndex = -1;
    int64_t m_bufferSizeIndex = -1;
    std::unique_ptr<QTimer> m_watch;
    bool m_lost = false;
    int m_reopenAttempts = 0;
    qint64 m_nextReopen = 0;
    QString m_lostName;
    // The rate a lost pair is reopened at first, and the one the last running
    // pair ran at (0 before any ran), its second choice.
    int64_t m_wantedRate = kSelectionRate;
    int64_t m_ranRate = 0;
};
