#pragma once

#include "platform/pal/Host.h"
#include "platform/pal/VirtualDeviceSpec.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct RzSleepClock;

namespace pal {

class VirtualUnit;

// Audio devices that exist only in this process. A pacing thread (real-time
// clock) or the test itself (manual clock, step()) runs each period every
// started capture callback and then every started render callback. Capture
// delivers silence, one sine on every channel, a sine of its own on each
// channel or a looped buffer; render output is discarded or recorded for
// inspection and for a WAV file. Units must be destroyed before their host.
class VirtualHost : public Host
{
public:
    enum class Clock { RealTime, Manual };

    explicit VirtualHost(std::vector<VirtualDeviceSpec> devices = VirtualDeviceSpec::defaults(),
                         Clock clock = Clock::RealTime);
    ~VirtualHost() override;

    // The defaults plus RZ_VIRTUAL_DEVICES, with RZ_VIRTUAL_INPUT ("silence",
    // "sine[:hz[:dBFS]]" default 1000 Hz -20 dBFS, "sines[:hz[:step[:dBFS]]]"
    // default 1000 Hz and 250 Hz more on each further channel at -20 dBFS,
    // "wav:path") on every input device and RZ_VIRTUAL_OUTPUT ("discard",
    // "wav:path[:seconds]", default 600 s) on every output device; each start
    // is announced on stderr.
    static std::shared_ptr<VirtualHost> fromEnvironment();

    const char *backendName() const override { return "virtual"; }
    Status deviceIds(std::vector<DeviceId> &ids) override;
    Status streamChannels(DeviceId device, Dir dir, std::vector<uint32_t> &channels) override;
    Status nominalRates(DeviceId device, Dir dir, std::vector<RateRange> &ranges) override;
    Status name(DeviceId device, Dir dir, std::string &utf8) override;
    Status defaultDevice(Dir dir, DeviceId &device) override;
    Status bufferFrameRange(DeviceId device, double &minFrames, double &maxFrames) override;
    Status setNominalRate(DeviceId device, double sampleRate) override;
    Status setBufferFrames(DeviceId device, uint32_t frames) override;
    std::unique_ptr<Unit> openUnit(Status &status) override;

    // Units opened so far (a driver opens one per direction for each pair it
    // sets up).
    int unitsOpened() const { return m_unitsOpened; }

    // The device's id by name, kNoDevice when absent.
    DeviceId deviceByName(const std::string &name) const;
    // Last values set (0 when never set).
    double nominalRate(DeviceId device) const;
    uint32_t bufferFrames(DeviceId device) const;

    // Failure injection: the named call returns `status` for `device` (any
    // device when kNoDevice; unit calls match the bound device) the next
    // `times` calls, or every call when times < 0.
    enum class Call {
        DeviceIds,
        StreamChannels,
        NominalRates,
        Name,
        DefaultDevice,
        BufferFrameRange,
        SetNominalRate,
        SetBufferFrames,
        OpenUnit,
        Bind,
        SetCallback,
        SetFormat,
        Initialize,
        Uninitialize,
        Start,
        Stop,
    };
    void injectFailure(Call call, Status status = kErrInjected, DeviceId device = kNoDevice, int times = -1);
    void clearFailures();

    // The rates the device offers from now on, as a sound server started
    // again at another rate does; only while none of its units runs.
    Status setRates(DeviceId device, std::vector<RateRange> ranges);

    // Capture signal of a device; only while none of its units runs.
    Status setInputSilence(DeviceId device);
    Status setInputSine(DeviceId device, double frequency, double amplitude);
    // Each channel its own tone, so that a listener can tell which input it
    // hears: channel c (from 0) at frequency + c * step.
    Status setInputSines(DeviceId device, double frequency, double step, double amplitude);
    // Looped; device channel c plays source channel c % channels.
    Status setInputSamples(DeviceId device, std::vector<float> interleaved, uint32_t channels);
    // Only a regular WAV file; the reason of a refusal goes to *why when given.
    Status setInputWav(DeviceId device, const std::string &path, std::string *why = nullptr);

    // Keeps up to maxFrames rendered frames of the device (0 stops keeping);
    // clears what was kept. Only while none of its units runs.
    Status recordOutput(DeviceId device, size_t maxFrames);
    // Safe while the device renders: the frames kept so far.
    size_t recordedFrames(DeviceId device) const;
    std::vector<float> recordedOutput(DeviceId device, uint32_t channel) const;
    // Written as 32-bit float WAV at the device's last stream rate; also done by
    // itself after every stop when a path is set (RZ_VIRTUAL_OUTPUT).
    bool writeRecordedOutput(DeviceId device, const std::string &path) const;
    Status setOutputWavPath(DeviceId device, const std::string &path, double maxSeconds);

    // Manual clock: runs `periods` periods on the calling thread, each one
    // every started capture unit, then every started render unit. Returns
    // false (and runs nothing) on the real-time clock.
    bool step(uint32_t periods = 1);
    bool stepCapture(uint32_t periods = 1);
    bool stepRender(uint32_t periods = 1);

    Clock clock() const { return m_clock; }
    // The clock the pacing thread reads and waits on (null: CLOCK_MONOTONIC,
    // the default); the grid of periods starts again on it. Only while no
    // unit runs; the clock must outlive the host's use of it.
    Status setPacingClock(const RzSleepClock *clock);
    // Inside a unit's callback on the real-time clock: the time (ns on the
    // pacing clock) its period was due, the soonest the callback may start.
    // Periods of units of equal length are due at the same times.
    int64_t periodDue(const Unit &unit) const; // audio thread
    // Callbacks run so far (all units), and the times a unit far behind after
    // a stall skipped ahead on its grid (dropping the periods between).
    uint64_t callbackCount() const { return m_callbacks.load(std::memory_order_relaxed); }
    uint64_t xrunCount() const { return m_xruns.load(std::memory_order_relaxed); }
    // Announce each start on stderr ("virtual open: <name> in|out rate frames channels").
    void setAnnounce(bool on) { m_announce = on; }

    struct OpenInfo
    {
        std::string device;
        Dir dir = Dir::Out;
        double sampleRate = 0;
        uint32_t frames = 0;
        uint32_t channels = 0;
    };
    // The last start in a direction (empty device name when none).
    OpenInfo lastOpen(Dir dir) const;

    static constexpr int kMaxRunningUnits = 32;

private:
    friend class VirtualUnit;
    struct Device;
    struct Source;
    struct Injection
    {
        Call call;
        Status status;
        DeviceId device;
        int times;
    };

    Device *device(DeviceId id) const;
    Status injected(Call call, DeviceId device);
    Status startUnit(VirtualUnit *unit);
    void stopUnit(VirtualUnit *unit);
    void unitClosed();
    bool deviceRunning(const Device &d) const;
    // The device's input source, unless one of its streams runs.
    Status replaceSource(Device &d, std::shared_ptr<const Source> source);
    bool runPass(bool capture, bool render, uint32_t periods);
    // One pass of the pacing thread: its time, and the next period of each
    // capture unit run so far in it.
    struct Pass
    {
        struct Capture
        {
            double periodNs;
            int64_t next;
        };
        int64_t now = 0;
        Capture captures[kMaxRunningUnits];
        int captureCount = 0;
    };
    // Runs the unit of the slot when it is still there and of direction want:
    // on the pacing thread its period when due (returns the next one's time),
    // on the manual clock (null pass) one period.
    int64_t runUnit(int slot, VirtualUnit *expected, Dir want, Pass *pass); // audio thread
    void paceLoop();                                                         // audio thread
    int64_t pacingNow() const;                                               // audio thread

    const Clock m_clock;
    std::vector<std::unique_ptr<Device>> m_devices;
    std::vector<Injection> m_injections;
    bool m_announce = false;
    OpenInfo m_lastOpen[2];

    std::mutex m_control; // control thread only; never taken by a callback
    std::atomic<VirtualUnit *> m_slots[kMaxRunningUnits];
    std::atomic<VirtualUnit *> m_busy{nullptr};
    std::atomic<bool> m_quit{false};
    std::thread m_pacer;
    const RzSleepClock *m_pacingClock = nullptr; // set while no unit runs
    int64_t m_epoch = 0;                         // the grid's start on the pacing clock
    bool m_haveEpoch = false;
    int m_running = 0;
    int m_openUnits = 0;
    int m_unitsOpened = 0;

    std::atomic<uint64_t> m_callbacks{0};
    std::atomic<uint64_t> m_xruns{0};
};

} // namespace pal
