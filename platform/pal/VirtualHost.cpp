/*
 * Simulates an audio backend inside the process: devices come from specs, input is generated or
 * looped from samples, and output can be recorded and written to a WAV file. A unit is opened,
 * bound to one direction of a device, given a format and a callback, initialized and started;
 * startUnit checks that state, lays out the buffers and publishes the unit in a slot. From there
 * the pacing thread, or a caller stepping a manual clock, runs it period by period through
 * runUnit. Starting and stopping happen under m_control, while the audio side takes no lock and is
 * coordinated through atomics, chiefly the slots and m_busy.
 */
#include "platform/pal/VirtualHost.h"

#include "platform/pal/Denormals.h"
#include "platform/pal/WavFile.h"

#include "foundation/RzSleepClock.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pal {

namespace {

// Period length for a device with no frame count set; startUnit clamps it to the device's range.
constexpr uint32_t kDefaultFrames = 512;
constexpr int64_t kMaxSleepNs = 20000000; // the pacing thread looks for a quit request this often

void monotonicNow(timespec *time)
{
    clock_gettime(CLOCK_MONOTONIC, time);
}

// Returns false when a signal cut the wait short. clock_nanosleep returns its error code directly
// instead of setting errno, and because the deadline is absolute, one already past returns at
// once.
bool monotonicWaitUntil(const timespec &deadline)
{
    return clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) != EINTR;
}

const RzSleepClock kMonotonicClock{&monotonicNow, &monotonicWaitUntil};

int dirIndex(Dir dir)
{
    return dir == Dir::In ? 0 : 1;
}

} // namespace

// What a device's input plays. Devices and units share it as const, so it is filled in completely
// before replaceSource hands it over.
struct VirtualHost::Source
{
    enum Kind { Silence, Sine, Sines, Samples } kind = Silence;
    double frequency = 0; // Sines: of the first channel
    double step = 0;      // Sines: added for each further channel
    double amplitude = 0;
    std::vector<float> samples; // interleaved
    uint32_t channels = 0;
};

struct VirtualHost::Device
{
    VirtualDeviceSpec spec;
    // One more than the device's index in m_devices, which is how device() finds it.
    DeviceId id = kNoDevice;
    // 0 until setNominalRate is called; startUnit then accepts any rate the unit was given. Once
    // set, the unit's rate must equal it.
    double nominalRate = 0;
    // 0 until setBufferFrames is called; startUnit then picks a period length itself.
    uint32_t frames = 0;
    std::shared_ptr<const Source> source = std::make_shared<Source>();
    // Indexed by dirIndex and changed under m_control; holds at most one running unit per
    // direction.
    VirtualUnit *running[2] = {nullptr, nullptr};

    // Rendered output kept for tests and the WAV sink; written only by the
    // render callback, readable up to recFrames at any time.
    std::vector<std::unique_ptr<float[]>> rec;
    // In frames per channel; record() drops whatever comes after this many.
    size_t recCapacity = 0;
    std::atomic<size_t> recFrames{0};
    // Rate of the latest output stream, kept after it stops so that the WAV header can use it.
    double lastRate = 0;
    std::string wavPath;
    // Turned into frames at start, when the rate is known: 600 s at 48000 Hz reserves 28800000
    // frames per channel.
    double wavSeconds = 0;
    // The input file's own rate; a stream at another rate is told once.
    std::string inputWavPath;
    uint32_t inputWavRate = 0;
    bool inputWavRateTold = false;

    // Room for `capacity` frames of every output channel, none recorded yet.
    void allocateRecording(size_t capacity)
    {
        // Frees the old buffers, so no output unit may be running here. A capacity of 0 leaves rec
        // empty, which the readers take as no recording.
        rec.clear();
        for (uint32_t c = 0; capacity > 0 && c < spec.channels(Dir::Out); ++c)
            rec.emplace_back(new float[capacity]); // untouched pages cost nothing
        recCapacity = capacity;
        recFrames.store(0);
    }
};

// One virtual stream; callbacks run on the pacing thread or a stepping test thread.
class VirtualUnit : public Unit
{
public:
    explicit VirtualUnit(VirtualHost *host) : m_host(host) {}
    // The stop comes first because it waits for a callback in progress; after it no audio thread
    // uses this object.
    ~VirtualUnit() override
    {
        if (m_running)
            m_host->stopUnit(this);
        m_host->unitClosed();
    }

    // Picks the device and direction. Clearing the channel count makes startUnit refuse the unit
    // until setFormat has been called for the new device.
    Status bind(DeviceId id, Dir dir) override
    {
        if (Status s = m_host->injected(VirtualHost::Call::Bind, id))
            return s;
        if (m_running)
            return kErrBadState;
        VirtualHost::Device *d = m_host->device(id);
        if (!d || d->spec.channels(dir) == 0)
            return kErrBadDevice;
        m_device = d;
        m_dir = dir;
        m_channels = 0;
        return kOk;
    }
    // Checks the channel count and rate against the bound direction, so bind must come first. A
    // rate the device lists but refuses is accepted here and fails in startUnit.
    Status setFormat(uint32_t channels, double sampleRate) override
    {
        if (Status s = m_host->injected(VirtualHost::Call::SetFormat, boundId()))
            return s;
        if (!m_device || m_running)
            return kErrBadState;
        if (channels == 0 || channels > m_device->spec.channels(m_dir) ||
            !m_device->spec.supportsRate(sampleRate))
            return kErrBadArgument;
        m_channels = channels;
        m_rate = sampleRate;
        return kOk;
    }
    Status initialize() override
    {
        if (Status s = m_host->injected(VirtualHost::Call::Initialize, boundId()))
            return s;
        if (!m_device)
            return kErrBadState;
        m_initialized = true;
        return kOk;
    }
    Status uninitialize() override
    {
        if (Status s = m_host->injected(VirtualHost::Call::Uninitialize, boundId()))
            return s;
        if (m_running)
            m_host->stopUnit(this);
        m_initialized = false;
        return kOk;
    }
    Status start() override { return m_host->startUnit(this); }
    // An injected failure returns before anything is stopped, so the unit goes on running.
    // Stopping an idle unit succeeds.
    Status stop() override
    {
        if (Status s = m_host->injected(VirtualHost::Call::Stop, boundId()))
            return s;
        if (m_running)
            m_host->stopUnit(this);
        return kOk;
    }
    bool isRunning() const override { return m_running; }

    // Hands out the samples generate() made for the current period. Works only inside the capture
    // callback, because m_inCallback is set just around that call.
    Status renderInput(uint32_t frames, float *const *dst, uint32_t channels) override // audio thread
    {
        if (!m_inCallback || m_dir != Dir::In)
            return kErrNotInCallback;
        return copyCaptured(m_ptrs.data(), m_channels, m_frames, frames, dst, channels);
    }

    // Before bind this is kNoDevice, so a failure injected for one particular device does not
    // match an unbound unit.
    DeviceId boundId() const { return m_device ? m_device->id : kNoDevice; }

    // One period of this unit.
    void runPeriod() // audio thread
    {
        if (m_dir == Dir::In) {
            generate();
            m_inCallback = true;
            // The callback gets only a frame count and fetches the samples through renderInput.
            m_capture(m_context, m_frames);
            m_inCallback = false;
        } else {
            // Clearing first means that whatever the callback leaves unwritten plays as silence
            // rather than as the previous period.
            std::fill(m_buffer.begin(), m_buffer.end(), 0.0f);
            m_render(m_context, m_frames, m_ptrs.data(), m_channels);
            record();
        }
    }

    // Start time of the next period. Multiplying from the fixed origin, rather than adding a
    // rounded period each time, keeps rounding errors from piling up: 512 frames at 48000 Hz last
    // about 10666667 ns, and m_k = 3 falls at about 32 ms.
    int64_t deadline() const { return m_t0 + int64_t(double(m_k) * m_periodNs); } // audio thread

    VirtualHost *m_host;
    VirtualHost::Device *m_device = nullptr;
    Dir m_dir = Dir::Out;
    CaptureProc m_capture = nullptr;
    RenderProc m_render = nullptr;
    void *m_context = nullptr;
    uint32_t m_channels = 0;
    double m_rate = 0;
    bool m_initialized = false;
    bool m_running = false; // control thread

    // Set at start, used by the callbacks.
    uint32_t m_frames = 0;
    // Channels lie one after another, m_frames samples each, unlike the interleaved Source
    // samples.
    std::vector<float> m_buffer;
    // Start of each channel inside m_buffer; set again at every start, since the buffer may have
    // moved.
    std::vector<float *> m_ptrs;
    // The unit's own reference keeps the samples alive for the callbacks.
    std::shared_ptr<const VirtualHost::Source> m_source;
    bool m_inCallback = false;
    // Used by Sine, in cycles rather than radians.
    double m_phase = 0;
    // Frames since the start for Sines, or the current frame in the loop for Samples.
    size_t m_position = 0;
    double m_periodNs = 0;
    int64_t m_t0 = 0;
    // Index of the next period on the grid that begins at m_t0.
    int64_t m_k = 0;

private:
    // Refused while running because the audio thread reads these three fields without a lock.
    // startUnit later requires the callback that fits the unit's direction.
    Status setCallback(CaptureProc capture, RenderProc render, void *context) override
    {
        if (Status s = m_host->injected(VirtualHost::Call::SetCallback, boundId()))
            return s;
        if (m_running)
            return kErrBadState;
        m_capture = capture;
        m_render = render;
        m_context = context;
        return kOk;
    }

    void generate() // audio thread
    {
        const VirtualHost::Source &s = *m_source;
        if (s.kind == VirtualHost::Source::Sine) {
            // Cycles per frame: 1000 Hz at 48000 Hz advances the phase by about 0.0208.
            const double step = s.frequency / m_rate;
            for (uint32_t i = 0; i < m_frames; ++i) {
                const float v = float(s.amplitude * std::sin(2.0 * M_PI * m_phase));
                for (uint32_t c = 0; c < m_channels; ++c)
                    m_ptrs[c][i] = v;
                m_phase += step;
                // Keeps the phase in one cycle, so that it does not lose precision as a long
                // stream goes on.
                m_phase -= std::floor(m_phase);
            }
        } else if (s.kind == VirtualHost::Source::Sines) {
            // The phase of each channel from the frames run since the start:
            // exact enough for days of frames, and no state per channel.
            for (uint32_t i = 0; i < m_frames; ++i) {
                const double seconds = double(m_position + i) / m_rate;
                for (uint32_t c = 0; c < m_channels; ++c) {
                    // With 1000 Hz and a step of 250, channel 2 plays 1500 Hz. At frame 72 of a
                    // 48000 Hz stream that is 0.0015 s and 2.25 cycles; dropping the whole cycles
                    // leaves 0.25, the peak of the sine.
                    const double cycles = (s.frequency + double(c) * s.step) * seconds;
                    m_ptrs[c][i] = float(s.amplitude * std::sin(2.0 * M_PI * (cycles - std::floor(cycles))));
                }
            }
            m_position += m_frames;
        } else if (s.kind == VirtualHost::Source::Samples && s.channels > 0 &&
                   s.samples.size() >= s.channels) {
            // The condition above guarantees at least one whole frame, so the index below stays
            // inside the samples.
            const size_t total = s.samples.size() / s.channels;
            for (uint32_t i = 0; i < m_frames; ++i) {
                const float *frame = &s.samples[m_position * s.channels];
                // A source with fewer channels than the stream is repeated across it: two source
                // channels fill four as 0, 1, 0, 1. Surplus source channels are not played.
                for (uint32_t c = 0; c < m_channels; ++c)
                    m_ptrs[c][i] = frame[c % s.channels];
                // The samples loop, also in the middle of a period.
                if (++m_position >= total)
                    m_position = 0;
            }
        } else {
            // Silence, and also a sample list too short to hold one frame.
            std::fill(m_buffer.begin(), m_buffer.end(), 0.0f);
        }
    }

    // Appends the period just rendered to the device's recording. It neither allocates nor locks,
    // and a full recording simply ignores further output.
    void record() // audio thread
    {
        VirtualHost::Device &d = *m_device;
        // Relaxed is enough, since this thread wrote the count last.
        const size_t have = d.recFrames.load(std::memory_order_relaxed);
        if (have >= d.recCapacity)
            return;
        // The final period may fit only in part: with room for 1000 frames and 768 recorded, a
        // period of 512 adds 232.
        const size_t take = std::min<size_t>(m_frames, d.recCapacity - have);
        // Device channels the stream does not use get silence, so every recorded channel has the
        // same length.
        for (size_t c = 0; c < d.rec.size(); ++c) {
            float *to = d.rec[c].get() + have;
            if (c < m_channels)
                std::memcpy(to, m_ptrs[c], take * sizeof(float));
            else
                std::fill(to, to + take, 0.0f);
        }
        // Published after the samples are copied; paired with the acquire loads in the readers, a
        // count they see covers samples already written.
        d.recFrames.store(have + take, std::memory_order_release);
    }
};

VirtualHost::VirtualHost(std::vector<VirtualDeviceSpec> devices, Clock clock) : m_clock(clock)
{
    for (auto &slot : m_slots)
        slot.store(nullptr, std::memory_order_relaxed);
    // Counting starts at 1 because device() looks up index id - 1.
    DeviceId next = 1;
    for (VirtualDeviceSpec &spec : devices) {
        auto d = std::make_unique<Device>();
        d->spec = std::move(spec);
        d->id = next++;
        m_devices.push_back(std::move(d));
    }
}

VirtualHost::~VirtualHost()
{
    // Units hold a pointer to their host; closing the host first is a fault of the caller.
    if (m_openUnits != 0)
        std::fprintf(stderr, "virtual audio: host closed with %d unit(s) still open\n", m_openUnits);
    // The pacing thread is still there only if a unit was left running. It must be joined, as
    // destroying a joinable std::thread terminates the program.
    if (m_pacer.joinable()) {
        m_quit.store(true);
        m_pacer.join();
    }
}

// Builds a real-time host from the RZ_VIRTUAL_* variables. Listed devices are added to the
// defaults, and the input and output settings apply to every device that has that direction.
std::shared_ptr<VirtualHost> VirtualHost::fromEnvironment()
{
    std::vector<VirtualDeviceSpec> specs = VirtualDeviceSpec::defaults();
    if (const char *env = std::getenv("RZ_VIRTUAL_DEVICES")) {
        std::vector<std::string> problems;
        VirtualDeviceSpec::parseList(env, specs, &problems);
        for (const std::string &problem : problems)
            std::fprintf(stderr, "virtual audio: malformed entry in RZ_VIRTUAL_DEVICES skipped: %s\n",
                         problem.c_str());
    }
    auto host = std::make_shared<VirtualHost>(std::move(specs), Clock::RealTime);
    host->setAnnounce(true);

    const char *input = std::getenv("RZ_VIRTUAL_INPUT");
    const std::string in = input ? input : "";
    const char *output = std::getenv("RZ_VIRTUAL_OUTPUT");
    const std::string out = output ? output : "";
    for (const auto &d : host->m_devices) {
        if (d->spec.channels(Dir::In) > 0) {
            // Has to be tested before "sine", which is a prefix of "sines" and would match it too.
            if (in.compare(0, 5, "sines") == 0) {
                double hz = 1000, step = 250, db = -20;
                // Values missing from the text keep their defaults: "sines:440" gives 440 Hz, a
                // step of 250 and -20 dB.
                std::sscanf(in.c_str(), "sines:%lf:%lf:%lf", &hz, &step, &db);
                // One value out of range resets all three. The comparisons are negated so that NaN
                // is rejected as well.
                if (!(hz > 0 && hz < 1e6) || !(step > 0 && step < 1e6) || !(db <= 0 && db > -400))
                    hz = 1000, step = 250, db = -20;
                // Decibels to linear amplitude: -20 dB becomes 0.1.
                host->setInputSines(d->id, hz, step, std::pow(10.0, db / 20.0));
            } else if (in.compare(0, 4, "sine") == 0) {
                double hz = 1000, db = -20;
                std::sscanf(in.c_str(), "sine:%lf:%lf", &hz, &db);
                if (!(hz > 0 && hz < 1e6) || !(db <= 0 && db > -400))
                    hz = 1000, db = -20;
                host->setInputSine(d->id, hz, std::pow(10.0, db / 20.0));
            } else if (in.compare(0, 4, "wav:") == 0) {
                std::string why;
                if (host->setInputWav(d->id, in.substr(4), &why) != kOk)
                    std::fprintf(stderr, "virtual audio: cannot read input file %s: %s\n", in.substr(4).c_str(),
                                 why.c_str());
            }
        }
        if (d->spec.channels(Dir::Out) > 0 && out.compare(0, 4, "wav:") == 0) {
            std::string path = out.substr(4);
            double seconds = 600;
            // Only the last colon can introduce a duration. "wav:/tmp/out.wav:30" records 30 s to
            // /tmp/out.wav; if the tail is not a number above 0 and up to 3600, it stays part of
            // the path and 600 s applies.
            const size_t colon = path.rfind(':');
            if (colon != std::string::npos) {
                char *end = nullptr;
                const double s = std::strtod(path.c_str() + colon + 1, &end);
                if (end && *end == '\0' && s > 0 && s <= 3600) {
                    seconds = s;
                    path.resize(colon);
                }
            }
            host->setOutputWavPath(d->id, path, seconds);
        }
    }
    return host;
}

// Returns null for kNoDevice and for ids past the end; callers turn that into kErrBadDevice or an
// empty result.
VirtualHost::Device *VirtualHost::device(DeviceId id) const
{
    if (id == kNoDevice || id > m_devices.size())
        return nullptr;
    return m_devices[id - 1].get();
}

// Returns the status of the first injected failure that matches, or kOk. It locks m_control, which
// is not recursive, so callers must call it before taking that lock themselves.
Status VirtualHost::injected(Call call, DeviceId dev)
{
    std::lock_guard<std::mutex> lock(m_control);
    for (auto it = m_injections.begin(); it != m_injections.end(); ++it) {
        // An injection for kNoDevice matches calls on any device.
        if (it->call != call || (it->device != kNoDevice && it->device != dev))
            continue;
        // Copied first because the erase below invalidates the iterator. An injection with times =
        // 2 fails two matching calls and is then gone; a negative count is never used up.
        const Status s = it->status;
        if (it->times > 0 && --it->times == 0)
            m_injections.erase(it);
        return s;
    }
    return kOk;
}

// A negative count fails every matching call until clearFailures, and 0 injects nothing.
void VirtualHost::injectFailure(Call call, Status status, DeviceId dev, int times)
{
    if (times == 0)
        return;
    std::lock_guard<std::mutex> lock(m_control);
    m_injections.push_back({call, status, dev, times < 0 ? -1 : times});
}

void VirtualHost::clearFailures()
{
    std::lock_guard<std::mutex> lock(m_control);
    m_injections.clear();
}

Status VirtualHost::deviceIds(std::vector<DeviceId> &ids)
{
    if (Status s = injected(Call::DeviceIds, kNoDevice))
        return s;
    ids.clear();
    for (const auto &d : m_devices)
        ids.push_back(d->id);
    return kOk;
}

Status VirtualHost::streamChannels(DeviceId id, Dir dir, std::vector<uint32_t> &channels)
{
    if (Status s = injected(Call::StreamChannels, id))
        return s;
    const Device *d = device(id);
    if (!d)
        return kErrBadDevice;
    channels = dir == Dir::In ? d->spec.inStreams : d->spec.outStreams;
    return kOk;
}

Status VirtualHost::nominalRates(DeviceId id, Dir, std::vector<RateRange> &ranges)
{
    if (Status s = injected(Call::NominalRates, id))
        return s;
    const Device *d = device(id);
    if (!d)
        return kErrBadDevice;
    ranges = d->spec.rates;
    return kOk;
}

Status VirtualHost::name(DeviceId id, Dir, std::string &utf8)
{
    if (Status s = injected(Call::Name, id))
        return s;
    const Device *d = device(id);
    if (!d)
        return kErrBadDevice;
    utf8 = d->spec.name;
    return kOk;
}

Status VirtualHost::defaultDevice(Dir dir, DeviceId &result)
{
    if (Status s = injected(Call::DefaultDevice, kNoDevice))
        return s;
    result = kNoDevice;
    // There is no early exit, so the last device marked as default wins. Devices from the
    // environment come after the built-in ones and can thus take over as default.
    for (const auto &d : m_devices)
        if (dir == Dir::In ? d->spec.defaultIn : d->spec.defaultOut)
            result = d->id;
    return kOk;
}

Status VirtualHost::bufferFrameRange(DeviceId id, double &minFrames, double &maxFrames)
{
    if (Status s = injected(Call::BufferFrameRange, id))
        return s;
    const Device *d = device(id);
    if (!d)
        return kErrBadDevice;
    minFrames = d->spec.minFrames;
    maxFrames = d->spec.maxFrames;
    return kOk;
}

// A rate the device does not list is a bad argument, while a listed one refused at SetUp is a
// backend error. With RefuseAt::Start the rate is accepted here and startUnit reports the failure.
Status VirtualHost::setNominalRate(DeviceId id, double sampleRate)
{
    if (Status s = injected(Call::SetNominalRate, id))
        return s;
    Device *d = device(id);
    if (!d)
        return kErrBadDevice;
    if (!d->spec.supportsRate(sampleRate))
        return kErrBadArgument;
    if (d->spec.refuseAt == VirtualDeviceSpec::RefuseAt::SetUp && d->spec.refusesRate(sampleRate))
        return kErrBackend;
    std::lock_guard<std::mutex> lock(m_control);
    d->nominalRate = sampleRate;
    return kOk;
}

Status VirtualHost::setBufferFrames(DeviceId id, uint32_t frames)
{
    if (Status s = injected(Call::SetBufferFrames, id))
        return s;
    Device *d = device(id);
    if (!d)
        return kErrBadDevice;
    if (double(frames) < d->spec.minFrames || double(frames) > d->spec.maxFrames)
        return kErrBadArgument;
    std::lock_guard<std::mutex> lock(m_control);
    d->frames = frames;
    return kOk;
}

// Returns null exactly when a failure was injected, with the reason in status. The unit keeps a
// raw pointer to this host, so it must be destroyed first.
std::unique_ptr<Unit> VirtualHost::openUnit(Status &status)
{
    status = injected(Call::OpenUnit, kNoDevice);
    if (status != kOk)
        return nullptr;
    std::lock_guard<std::mutex> lock(m_control);
    ++m_openUnits;
    ++m_unitsOpened;
    return std::make_unique<VirtualUnit>(this);
}

void VirtualHost::unitClosed()
{
    std::lock_guard<std::mutex> lock(m_control);
    --m_openUnits;
}

// When several devices share a name, the first one is found.
DeviceId VirtualHost::deviceByName(const std::string &name) const
{
    for (const auto &d : m_devices)
        if (d->spec.name == name)
            return d->id;
    return kNoDevice;
}

double VirtualHost::nominalRate(DeviceId id) const
{
    const Device *d = device(id);
    return d ? d->nominalRate : 0.0;
}

uint32_t VirtualHost::bufferFrames(DeviceId id) const
{
    const Device *d = device(id);
    return d ? d->frames : 0;
}

// True if either direction runs. Callers hold m_control, so the answer cannot change before they
// act on it.
bool VirtualHost::deviceRunning(const Device &d) const
{
    return d.running[0] || d.running[1];
}

// Refused while either direction of the device runs, so a new source is heard from the next start.
Status VirtualHost::replaceSource(Device &d, std::shared_ptr<const Source> source)
{
    std::lock_guard<std::mutex> lock(m_control);
    if (deviceRunning(d))
        return kErrBadState;
    d.source = std::move(source);
    return kOk;
}

Status VirtualHost::setRates(DeviceId id, std::vector<RateRange> ranges)
{
    Device *d = device(id);
    if (!d)
        return kErrBadDevice;
    std::lock_guard<std::mutex> lock(m_control);
    if (deviceRunning(*d))
        return kErrBadState;
    d->spec.rates = std::move(ranges);
    return kOk;
}

Status VirtualHost::setInputSilence(DeviceId id)
{
    Device *d = device(id);
    if (!d)
        return kErrBadDevice;
    return replaceSource(*d, std::make_shared<Source>());
}

Status VirtualHost::setInputSine(DeviceId id, double frequency, double amplitude)
{
    Device *d = device(id);
    if (!d)
        return kErrBadDevice;
    // Written as a negation so that a NaN frequency fails too.
    if (!(frequency > 0) || !std::isfinite(amplitude))
        return kErrBadArgument;
    auto s = std::make_shared<Source>();
    s->kind = Source::Sine;
    s->frequency = frequency;
    s->amplitude = amplitude;
    return replaceSource(*d, std::move(s));
}

Status VirtualHost::setInputSines(DeviceId id, double frequency, double step, double amplitude)
{
    Device *d = device(id);
    if (!d)
        return kErrBadDevice;
    // A step of 0 is allowed and gives every channel the same tone.
    if (!(frequency > 0) || !(step >= 0) || !std::isfinite(frequency) || !std::isfinite(step) ||
        !std::isfinite(amplitude))
        return kErrBadArgument;
    auto s = std::make_shared<Source>();
    s->kind = Source::Sines;
    s->frequency = frequency;
    s->step = step;
    s->amplitude = amplitude;
    return replaceSource(*d, std::move(s));
}

Status VirtualHost::setInputSamples(DeviceId id, std::vector<float> interleaved, uint32_t channels)
{
    Device *d = device(id);
    if (!d)
        return kErrBadDevice;
    // Only whole frames are accepted. An empty list passes this test and plays as silence.
    if (channels == 0 || interleaved.size() % channels != 0)
        return kErrBadArgument;
    auto s = std::make_shared<Source>();
    s->kind = Source::Samples;
    s->samples = std::move(interleaved);
    s->channels = channels;
    return replaceSource(*d, std::move(s));
}

Status VirtualHost::setInputWav(DeviceId id, const std::string &path, std::string *why)
{
    WavData wav;
    if (!WavFile::read(path, wav, why))
        return kErrBadArgument;
    const uint32_t rate = wav.sampleRate;
    const Status s = setInputSamples(id, std::move(wav.samples), wav.channels);
    // The file's details change only when its samples were accepted. Resetting the flag lets a
    // rate mismatch be reported once for the new file.
    if (s == kOk) {
        Device *d = device(id);
        d->inputWavPath = path;
        d->inputWavRate = rate;
        d->inputWavRateTold = false;
    }
    return s;
}

// Discards the earlier recording; maxFrames of 0 turns recording off. If a WAV path is set, the
// next output start may replace this buffer with one sized from the path's duration.
Status VirtualHost::recordOutput(DeviceId id, size_t maxFrames)
{
    Device *d = device(id);
    if (!d)
        return kErrBadDevice;
    std::lock_guard<std::mutex> lock(m_control);
    if (deviceRunning(*d))
        return kErrBadState;
    d->allocateRecording(maxFrames);
    return kOk;
}

size_t VirtualHost::recordedFrames(DeviceId id) const
{
    const Device *d = device(id);
    return d ? d->recFrames.load(std::memory_order_acquire) : 0;
}

std::vector<float> VirtualHost::recordedOutput(DeviceId id, uint32_t channel) const
{
    const Device *d = device(id);
    if (!d || channel >= d->rec.size())
        return {};
    // Read once, so the copy ends at frames already complete even while the stream is adding more.
    const size_t n = d->recFrames.load(std::memory_order_acquire);
    return std::vector<float>(d->rec[channel].get(), d->rec[channel].get() + n);
}

// Takes no lock, because stopUnit calls it while holding m_control.
bool VirtualHost::writeRecordedOutput(DeviceId id, const std::string &path) const
{
    const Device *d = device(id);
    if (!d || d->rec.empty())
        return false;
    std::vector<const float *> channels;
    for (const auto &c : d->rec)
        channels.push_back(c.get());
    // The fallback is for a recording made before any output stream has started.
    const double rate = d->lastRate > 0 ? d->lastRate : 44100;
    return WavFile::write(path, uint32_t(rate), channels, d->recFrames.load(std::memory_order_acquire));
}

// Only stores the settings: startUnit sizes the recording from them and stopUnit writes the file.
Status VirtualHost::setOutputWavPath(DeviceId id, const std::string &path, double maxSeconds)
{
    Device *d = device(id);
    if (!d || d->spec.channels(Dir::Out) == 0)
        return kErrBadDevice;
    if (!(maxSeconds > 0 && maxSeconds <= 3600))
        return kErrBadArgument;
    std::lock_guard<std::mutex> lock(m_control);
    if (deviceRunning(*d))
        return kErrBadState;
    d->wavPath = path;
    d->wavSeconds = maxSeconds;
    return kOk;
}

VirtualHost::OpenInfo VirtualHost::lastOpen(Dir dir) const
{
    return m_lastOpen[dirIndex(dir)];
}

// Checks the unit, prepares what its callbacks use and only then publishes it. Starting a running
// unit succeeds and changes nothing, though an injected failure is reported even then.
Status VirtualHost::startUnit(VirtualUnit *u)
{
    if (Status s = injected(Call::Start, u->boundId()))
        return s;
    if (u->m_running)
        return kOk;
    Device *d = u->m_device;
    if (!d || !u->m_initialized || u->m_channels == 0)
        return kErrBadState;
    if (u->m_dir == Dir::In ? !u->m_capture : !u->m_render)
        return kErrBadState;
    std::unique_lock<std::mutex> lock(m_control);
    const int di = dirIndex(u->m_dir);
    if (d->running[di])
        return kErrBadState; // one stream per device and direction
    // Skipped while no nominal rate is set.
    if (d->nominalRate > 0 && d->nominalRate != u->m_rate)
        return kErrBadArgument;
    // Where real backends refuse a rate they listed: the stream does not open.
    if (d->spec.refusesRate(u->m_rate))
        return kErrBackend;
    int slot = -1;
    // Relaxed loads are enough, as slots are written under m_control, which is held here.
    for (int i = 0; i < kMaxRunningUnits && slot < 0; ++i)
        if (!m_slots[i].load(std::memory_order_relaxed))
            slot = i;
    if (slot < 0)
        return kErrBadState;

    // Without a set frame count, 512 is clamped to whole frames in the device's range: a range of
    // 32 to 256 gives 256, and 1024 to 4096 gives 1024.
    uint32_t frames = d->frames;
    if (frames == 0)
        frames = uint32_t(
            std::clamp(double(kDefaultFrames), std::ceil(d->spec.minFrames), std::floor(d->spec.maxFrames)));
    u->m_frames = frames;
    u->m_buffer.assign(size_t(frames) * u->m_channels, 0.0f);
    u->m_ptrs.resize(u->m_channels);
    // With 512 frames per period, channel 1 starts at sample 512 of the buffer.
    for (uint32_t c = 0; c < u->m_channels; ++c)
        u->m_ptrs[c] = u->m_buffer.data() + size_t(c) * frames;
    u->m_source = d->source;
    u->m_phase = 0;
    u->m_position = 0;
    u->m_periodNs = double(frames) * 1e9 / u->m_rate;
    if (u->m_dir == Dir::Out) {
        d->lastRate = u->m_rate;
        if (!d->wavPath.empty()) { // the file holds the latest stream
            const size_t capacity = size_t(d->wavSeconds * u->m_rate);
            // A restart at the same rate reuses the buffers; only the count is reset, so old
            // samples are overwritten.
            if (capacity != d->recCapacity)
                d->allocateRecording(capacity);
            d->recFrames.store(0);
        }
    }
    // Every unit runs on one grid from the host's first start, so units of
    // equal period share their periods' times; its first period is the
    // grid's next one.
    const int64_t now = pacingNow();
    // Set by the first start, and again by the first one after setPacingClock.
    if (!m_haveEpoch) {
        m_epoch = now;
        m_haveEpoch = true;
    }
    u->m_t0 = m_epoch;
    // Rounds down and adds one, so the first deadline lies ahead. Starting 25 ms after the epoch
    // with a 10 ms period gives m_k = 3, which is due at 30 ms.
    u->m_k = int64_t(double(now - m_epoch) / u->m_periodNs) + 1;

    d->running[di] = u;
    u->m_running = true;
    // Comes after all the fields above, since the audio thread may run the unit as soon as it sees
    // the slot filled.
    m_slots[slot].store(u, std::memory_order_seq_cst);
    ++m_running;
    if (m_clock == Clock::RealTime && !m_pacer.joinable()) {
        // The stop that ended the previous pacing thread left this true, so it is cleared before
        // the new thread looks at it.
        m_quit.store(false);
        m_pacer = std::thread([this] { paceLoop(); });
    }
    OpenInfo info{d->spec.name, u->m_dir, u->m_rate, frames, u->m_channels};
    m_lastOpen[di] = info;
    if (m_announce)
        std::fprintf(stderr, "virtual open: %s %s rate %.0f frames %u channels %u\n", d->spec.name.c_str(),
                     u->m_dir == Dir::In ? "in" : "out", u->m_rate, frames, u->m_channels);
    // Reported only by an announcing host and once per file. A 44100 Hz file on a 48000 Hz stream
    // plays about 9 percent too fast.
    if (m_announce && u->m_dir == Dir::In && d->inputWavRate != 0 && double(d->inputWavRate) != u->m_rate &&
        !d->inputWavRateTold) {
        d->inputWavRateTold = true;
        std::fprintf(stderr,
                     "virtual audio: input file %s is at %u Hz but %s runs at %.0f Hz; it plays at the "
                     "device's rate, not resampled\n",
                     d->inputWavPath.c_str(), d->inputWavRate, d->spec.name.c_str(), u->m_rate);
    }
    return kOk;
}

// Takes the unit out of its slot, waits for its callback, and then lets the pacing thread go if
// this was the last unit. It must not be called from the unit's own callback, because the wait on
// m_busy would never end.
void VirtualHost::stopUnit(VirtualUnit *u)
{
    std::unique_lock<std::mutex> lock(m_control);
    if (!u->m_running)
        return;
    for (auto &slot : m_slots) {
        if (slot.load(std::memory_order_relaxed) != u)
            continue;
        // Clearing the slot before reading m_busy mirrors runUnit, which sets m_busy before
        // reading the slot. With sequential consistency at least one side sees the other, so no
        // callback starts unnoticed.
        slot.store(nullptr, std::memory_order_seq_cst);
        // A callback that saw the unit before it left its slot finishes first.
        while (m_busy.load(std::memory_order_seq_cst) == u)
            std::this_thread::yield();
    }
    u->m_running = false;
    Device *d = u->m_device;
    d->running[dirIndex(u->m_dir)] = nullptr;
    if (--m_running == 0 && m_pacer.joinable()) {
        m_quit.store(true);
        // Moving the thread out leaves m_pacer empty before the lock is released for the join. The
        // thread notices the quit request after its current wait.
        std::thread pacer = std::move(m_pacer);
        lock.unlock();
        pacer.join();
        lock.lock();
    }
    // The unit's last callback is over by now, so the recording is complete when it is written.
    if (u->m_dir == Dir::Out && !d->wavPath.empty() && !writeRecordedOutput(d->id, d->wavPath))
        std::fprintf(stderr, "virtual audio: cannot write %s\n", d->wavPath.c_str());
}

int64_t VirtualHost::pacingNow() const
{
    timespec ts;
    (m_pacingClock ? m_pacingClock : &kMonotonicClock)->now(&ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Null goes back to the monotonic clock. The pointer is stored, not the clock, so the clock must
// outlive its use. The epoch is dropped because times from different clocks cannot be compared.
Status VirtualHost::setPacingClock(const RzSleepClock *clock)
{
    std::unique_lock<std::mutex> lock(m_control);
    if (m_running > 0)
        return kErrBadState;
    m_pacingClock = clock;
    m_haveEpoch = false;
    return kOk;
}

int64_t VirtualHost::periodDue(const Unit &unit) const // audio thread
{
    // The cast is unchecked, so the unit must have come from a VirtualHost.
    return static_cast<const VirtualUnit &>(unit).deadline();
}

// Runs at most one period and returns when the next is due, or INT64_MAX if the unit has left its
// slot or has the other direction, which paceLoop's minimum then ignores. A null pass means
// stepping: the period runs whatever the time.
int64_t VirtualHost::runUnit(int slot, VirtualUnit *u, Dir want, Pass *pass) // audio thread
{
    int64_t next = INT64_MAX;
    // The unit is only a value read from its slot until it is marked busy
    // and found in the slot again: a stop clears the slot and then waits while
    // the unit is busy, so from here on it cannot go. Nothing of the unit,
    // not even its direction, is read before.
    m_busy.store(u, std::memory_order_seq_cst);
    if (m_slots[slot].load(std::memory_order_seq_cst) == u && u->m_dir == want) {
        if (pass) {
            const int64_t now = pass->now;
            if (u->deadline() <= now) {
                // With a 10 ms period, a deadline at 30 ms and the time at 75 ms, the lag of 45 ms
                // exceeds two periods. m_k becomes 7, so the period of 70 ms runs now and the next
                // is due at 80 ms. Smaller lags are made up one period a pass.
                if (double(now - u->deadline()) > 2.0 * u->m_periodNs) {
                    // Far behind after a stall: skip to the grid's period that
                    // has begun instead of bursting; the unit stays on its grid.
                    m_xruns.fetch_add(1, std::memory_order_relaxed);
                    u->m_k = int64_t(double(now - u->m_t0) / u->m_periodNs);
                }
                // A render waits for a capture of its period length that has
                // not yet run this period (it is catching up one a pass).
                bool held = false;
                // Captures have already been listed, as paceLoop visits them first. Equal frames
                // and rate give exactly equal periods, so comparing the doubles works.
                for (int c = 0; u->m_dir == Dir::Out && c < pass->captureCount && !held; ++c)
                    held = pass->captures[c].periodNs == u->m_periodNs && pass->captures[c].next <= u->deadline();
                if (!held) {
                    u->runPeriod();
                    ++u->m_k;
                    m_callbacks.fetch_add(1, std::memory_order_relaxed);
                }
            }
            // A held render returns a deadline already past, so paceLoop does not sleep and tries
            // again at once.
            next = u->deadline();
            if (u->m_dir == Dir::In && pass->captureCount < kMaxRunningUnits)
                pass->captures[pass->captureCount++] = Pass::Capture{u->m_periodNs, next};
        } else {
            u->runPeriod();
            m_callbacks.fetch_add(1, std::memory_order_relaxed);
        }
    }
    // Once busy is cleared, a stopping control thread may destroy the unit.
    m_busy.store(nullptr, std::memory_order_seq_cst);
    return next;
}

// Runs each period's captures before its renders, so a render can use input from the same period.
// Returns false on a real-time host, where the pacing thread runs the units.
bool VirtualHost::runPass(bool capture, bool render, uint32_t periods)
{
    if (m_clock != Clock::Manual)
        return false;
    ScopedFlushDenormals ftz;
    for (uint32_t p = 0; p < periods; ++p) {
        for (int pass = 0; pass < 2; ++pass) {
            if ((pass == 0 && !capture) || (pass == 1 && !render))
                continue;
            const Dir want = pass == 0 ? Dir::In : Dir::Out;
            for (int i = 0; i < kMaxRunningUnits; ++i) {
                VirtualUnit *u = m_slots[i].load(std::memory_order_acquire);
                if (u)
                    runUnit(i, u, want, nullptr);
            }
        }
    }
    return true;
}

bool VirtualHost::step(uint32_t periods)
{
    return runPass(true, true, periods);
}
bool VirtualHost::stepCapture(uint32_t periods)
{
    return runPass(true, false, periods);
}
bool VirtualHost::stepRender(uint32_t periods)
{
    return runPass(false, true, periods);
}

void VirtualHost::paceLoop() // audio thread
{
    setFlushDenormalsToZero();
    sched_param param{};
    param.sched_priority = 10;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param); // best effort

    // Fetched once for the life of the thread; setPacingClock refuses a change while units run.
    const RzSleepClock &clock = m_pacingClock ? *m_pacingClock : kMonotonicClock;
    Pass pass;
    while (!m_quit.load(std::memory_order_acquire)) {
        // One time for the whole pass, so all units are judged against the same moment.
        pass.now = pacingNow();
        pass.captureCount = 0;
        // Upper limit for the sleep; each unit's next deadline can only bring it forward.
        int64_t wake = pass.now + kMaxSleepNs;
        for (int p = 0; p < 2; ++p) {
            const Dir want = p == 0 ? Dir::In : Dir::Out;
            for (int i = 0; i < kMaxRunningUnits; ++i) {
                VirtualUnit *u = m_slots[i].load(std::memory_order_acquire);
                if (!u)
                    continue;
                wake = std::min(wake, runUnit(i, u, want, &pass));
            }
        }
        // If something is still due, the loop goes round again without waiting, which is how late
        // units catch up.
        if (wake > pass.now) {
            timespec until;
            // Splits nanoseconds into the two fields: 1500000000 becomes 1 s and 500000000 ns.
            until.tv_sec = time_t(wake / 1000000000);
            until.tv_nsec = long(wake % 1000000000);
            clock.waitUntil(until); // a wait a signal ends early only makes the next pass sooner
        }
    }
}

} // namespace pal
