#include "platform/pal/PortAudioHost.h"

#include "platform/pal/Denormals.h"
#include "platform/pal/JackStream.h"

#include <portaudio.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace pal {

namespace {

int dirIndex(Dir dir)
{
    return dir == Dir::In ? 0 : 1;
}

// Sends stderr to /dev/null for a scope: ALSA and JACK report every probe of
// an absent or busy device there.
class StderrSilencer
{
public:
    StderrSilencer()
    {
        const char *verbose = std::getenv("RZ_AUDIO_VERBOSE");
        if (verbose && std::strcmp(verbose, "1") == 0)
            return;
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (m_saved >= 0 && null >= 0)
            ::dup2(null, STDERR_FILENO);
        if (null >= 0)
            ::close(null);
    }
    ~StderrSilencer()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
    }
    StderrSilencer(const StderrSilencer &) = delete;
    StderrSilencer &operator=(const StderrSilencer &) = delete;

private:
    int m_saved = -1;
};

std::string hostApiLabel(const PaHostApiInfo *api)
{
    if (!api)
        return "?";
    switch (api->type) {
    case paALSA:
        return "ALSA";
    case paJACK:
        return "JACK";
    default:
        return api->name ? api->name : "?";
    }
}

PaStreamParameters streamParameters(int paIndex, uint32_t channels, Dir dir)
{
    PaStreamParameters p{};
    p.device = paIndex;
    p.channelCount = int(channels);
    p.sampleFormat = paFloat32 | paNonInterleaved;
    const PaDeviceInfo *info = Pa_GetDeviceInfo(paIndex);
    p.suggestedLatency =
        info ? (dir == Dir::In ? info->defaultLowInputLatency : info->defaultLowOutputLatency) : 0.01;
    p.hostApiSpecificStreamInfo = nullptr;
    return p;
}

// PortAudio's life in this process, shared by every host: initialised when
// the first host appears and ended when the last one goes, unless it cannot
// be ended. Never destroyed, as hosts may outlive static destruction.
struct PortAudioLife
{
    std::mutex mutex;
    int users = 0;
    Status status = kErrBackend;
    // Left initialised for good: ending it would wait for or trip over a
    // gone JACK server (its device list stays as it was).
    bool leftUp = false;
    // PortAudio streams left open because their server went away.
    int abandonedStreams = 0;
#if RZ_HAVE_JACK
    // PortAudio keeps a JACK client of its own for the device list while a
    // server runs; once that server went away, or any other JACK client of
    // the process lost its server (libjack then deletes every client of the
    // process at its next jack_client_open), the client can neither be closed
    // nor asked anything. The watch tells when that may have happened.
    JackServerWatch watch;
    // PortAudio has a JACK client that no watch follows (the server refused
    // the watch, as a loaded one now and then does): whether that client is
    // still there cannot be told, so PortAudio is left up.
    bool jackUnwatched = false;
#endif
};

PortAudioLife &life()
{
    static PortAudioLife *l = new PortAudioLife;
    return *l;
}

Status acquirePortAudio()
{
    PortAudioLife &l = life();
    std::lock_guard<std::mutex> lock(l.mutex);
    if (l.users++ == 0 && !l.leftUp) {
        StderrSilencer quiet;
        l.status = Status(Pa_Initialize());
#if RZ_HAVE_JACK
        l.jackUnwatched = l.status == paNoError && Pa_HostApiTypeIdToHostApiIndex(paJACK) >= 0 && !l.watch.open();
#endif
    }
    return l.status;
}

void releasePortAudio()
{
    PortAudioLife &l = life();
    std::lock_guard<std::mutex> lock(l.mutex);
    if (--l.users > 0 || l.leftUp || l.status != paNoError)
        return;
    bool jackGone = false;
#if RZ_HAVE_JACK
    jackGone = l.jackUnwatched || l.watch.serverGone();
    l.watch.close(); // abandoned when gone
#endif
    if (jackGone || l.abandonedStreams > 0) {
        l.leftUp = true;
        return;
    }
    StderrSilencer quiet;
    Pa_Terminate();
}

void noteAbandonedStream()
{
    PortAudioLife &l = life();
    std::lock_guard<std::mutex> lock(l.mutex);
    ++l.abandonedStreams;
}

} // namespace

// One PortAudio stream, input-only or output-only. On a JACK device the
// stream is a client of our own (JackStream) when the layer is built:
// PortAudio's JACK streams can be neither stopped nor closed once their server
// went away, so a restarted server could never be reached again.
class PortAudioUnit : public Unit
{
public:
    explicit PortAudioUnit(PortAudioHost *host) : m_host(host) {}
    ~PortAudioUnit() override { closeStream(); }

    Status bind(DeviceId id, Dir dir) override
    {
        if (m_stream || m_jack)
            return kErrBadState;
        PortAudioHost::Entry *e = m_host->entry(id);
        if (!e || e->channels[dirIndex(dir)] == 0)
            return kErrBadDevice;
        m_device = id;
        m_dir = dir;
        m_channels = 0;
        return kOk;
    }
    Status setFormat(uint32_t channels, double sampleRate) override
    {
        PortAudioHost::Entry *e = m_host->entry(m_device);
        if (!e || m_stream || m_jack)
            return kErrBadState;
        if (channels == 0 || channels > e->channels[dirIndex(m_dir)] || !(sampleRate > 0))
            return kErrBadArgument;
        m_channels = channels;
        m_rate = sampleRate;
        return kOk;
    }
    Status initialize() override
    {
        if (!m_host->entry(m_device))
            return kErrBadState;
        m_initialized = true;
        return kOk;
    }
    Status uninitialize() override
    {
        closeStream();
        m_initialized = false;
        return kOk;
    }
    Status start() override
    {
        if (m_stream || m_jack)
            return kOk;
        PortAudioHost::Entry *e = m_host->entry(m_device);
        if (!e || !m_initialized || m_channels == 0 || (m_dir == Dir::In ? !m_capture : !m_render))
            return kErrBadState;
        if (e->nominalRate > 0 && e->nominalRate != m_rate)
            return kErrBadArgument;
        m_frames = e->frames ? e->frames : 512;
#if RZ_HAVE_JACK
        if (!e->jackClient.empty()) {
            auto jack = std::make_unique<JackStream>();
            double serverRate = 0;
            const Status s = jack->open(e->jackClient, m_dir, m_channels, m_rate, m_frames,
                                        &PortAudioUnit::jackPeriod, this, &serverRate);
            // A server started again at another rate: the device now runs
            // at that one only.
            if (serverRate > 0 && serverRate != e->defaultRate)
                m_host->serverRateChanged(*e, serverRate);
            if (s != kOk)
                return s;
            m_jack = std::move(jack);
            return kOk;
        }
#endif
        const PaStreamParameters p = streamParameters(e->paIndex, m_channels, m_dir);
        StderrSilencer quiet;
        PaStream *stream = nullptr;
        PaError err =
            Pa_OpenStream(&stream, m_dir == Dir::In ? &p : nullptr, m_dir == Dir::Out ? &p : nullptr, m_rate,
                          m_frames, paClipOff | paDitherOff, &PortAudioUnit::callback, this);
        if (err != paNoError)
            return Status(err);
        m_finished.store(false);
        Pa_SetStreamFinishedCallback(stream, &PortAudioUnit::finished);
        m_onJack = isJackDevice(e->paIndex);
        err = Pa_StartStream(stream);
        if (err != paNoError) {
            Pa_CloseStream(stream);
            return Status(err);
        }
        m_stream = stream;
        return kOk;
    }
    Status stop() override
    {
        closeStream();
        return kOk;
    }
    bool isRunning() const override
    {
        if (m_jack)
            return m_jack->isRunning();
        return m_stream && Pa_IsStreamActive(m_stream) == 1;
    }
    bool hasStoppedByItself() const override
    {
        if (m_jack)
            return m_jack->hasStoppedByItself();
        return m_stream && (m_finished.load(std::memory_order_acquire) || Pa_IsStreamActive(m_stream) != 1);
    }

    Status renderInput(uint32_t frames, float *const *dst, uint32_t channels) override // audio thread
    {
        if (!m_inCallback)
            return kErrNotInCallback;
        return copyCaptured(m_input, m_channels, m_inputFrames, frames, dst, channels);
    }

private:
    Status setCallback(CaptureProc capture, RenderProc render, void *context) override
    {
        if (m_stream || m_jack)
            return kErrBadState;
        m_capture = capture;
        m_render = render;
        m_context = context;
        return kOk;
    }

    static int callback(const void *input, void *output, unsigned long frames,
                        const PaStreamCallbackTimeInfo *, PaStreamCallbackFlags, void *user) // audio thread
    {
        setFlushDenormalsToZero();
        period(static_cast<PortAudioUnit *>(user), uint32_t(std::min<unsigned long>(frames, 1u << 20)),
               static_cast<const float *const *>(input), static_cast<float *const *>(output));
        return paContinue;
    }

    static void jackPeriod(void *user, uint32_t frames, const float *const *in,
                           float *const *out) // audio thread
    {
        period(static_cast<PortAudioUnit *>(user), frames, in, out);
    }

    static void period(PortAudioUnit *self, uint32_t n, const float *const *input,
                       float *const *output) // audio thread
    {
        if (self->m_dir == Dir::In) {
            self->m_input = input;
            self->m_inputFrames = n;
            self->m_inCallback = true;
            self->m_capture(self->m_context, n);
            self->m_inCallback = false;
            self->m_input = nullptr;
        } else if (output) {
            self->m_render(self->m_context, n, output, self->m_channels);
        }
    }

    // PortAudio thread (or the stopping thread).
    static void finished(void *user)
    {
        static_cast<PortAudioUnit *>(user)->m_finished.store(true, std::memory_order_release);
    }

    static bool isJackDevice(int paIndex)
    {
        const PaDeviceInfo *info = Pa_GetDeviceInfo(paIndex);
        const PaHostApiInfo *api = info ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
        return api && api->type == paJACK;
    }

    void closeStream()
    {
        // Closes a stream on a live server, abandons one on a gone server.
        m_jack.reset();
        if (!m_stream)
            return;
        if (m_onJack && hasStoppedByItself()) {
            // The server went away: stopping or closing would wait for its
            // acknowledgement for ten minutes and then abort the process.
            // The stream is left as it is; no callback of it runs any more.
            noteAbandonedStream();
            m_stream = nullptr;
            return;
        }
        StderrSilencer quiet;
        Pa_StopStream(m_stream); // returns after the last callback
        Pa_CloseStream(m_stream);
        m_stream = nullptr;
    }

    PortAudioHost *m_host;
    DeviceId m_device = kNoDevice;
    Dir m_dir = Dir::Out;
    CaptureProc m_capture = nullptr;
    RenderProc m_render = nullptr;
    void *m_context = nullptr;
    uint32_t m_channels = 0;
    double m_rate = 0;
    uint32_t m_frames = 0;
    bool m_initialized = false;
    bool m_onJack = false;
    PaStream *m_stream = nullptr;
    std::atomic<bool> m_finished{false};
#if RZ_HAVE_JACK
    std::unique_ptr<JackStream> m_jack;
#else
    struct NoJack
    {
        bool isRunning() const { return false; }
        bool hasStoppedByItself() const { return false; }
    };
    std::unique_ptr<NoJack> m_jack;
#endif

    // Valid only during a capture callback.
    const float *const *m_input = nullptr;
    uint32_t m_inputFrames = 0;
    bool m_inCallback = false;
};

uint32_t PortAudioHost::usableChannels(const std::string &name, bool isAlsa, int claimed)
{
    if (claimed <= 0)
        return 0;
    if (isAlsa && claimed > 8 && name.find("(hw:") == std::string::npos)
        return 2;
    return uint32_t(claimed);
}

PortAudioHost::PortAudioHost()
{
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    m_initStatus = acquirePortAudio();
    if (m_initStatus != paNoError)
        return;

    struct Found
    {
        int paIndex;
        std::string name;
        std::string api;
        uint32_t in, out;
        double rate;
        bool jack;
    };
    std::vector<Found> found;
    std::map<std::string, int> nameCount;
    const int count = Pa_GetDeviceCount();
    for (int i = 0; i < count; ++i) {
        const PaDeviceInfo *info = Pa_GetDeviceInfo(i);
        if (!info)
            continue;
        const PaHostApiInfo *api = Pa_GetHostApiInfo(info->hostApi);
        const bool alsa = api && api->type == paALSA;
        const std::string name = info->name ? info->name : "";
        Found f{i,
                name,
                hostApiLabel(api),
                usableChannels(name, alsa, info->maxInputChannels),
                usableChannels(name, alsa, info->maxOutputChannels),
                info->defaultSampleRate,
                api && api->type == paJACK};
        if (f.in == 0 && f.out == 0)
            continue;
        ++nameCount[name];
        found.push_back(f);
    }

    auto addAlias = [&](const char *alias, PaDeviceIndex paIndex, Dir dir) {
        for (const Found &f : found) {
            if (f.paIndex != paIndex)
                continue;
            const uint32_t channels = dir == Dir::In ? f.in : f.out;
            if (channels == 0)
                return;
            Entry e;
            e.name = alias;
            e.paIndex = paIndex;
            e.channels[dirIndex(dir)] = channels;
            e.defaultRate = f.rate;
            if (f.jack)
                e.jackClient = f.name;
            m_entries.push_back(e);
            (dir == Dir::In ? m_defaultIn : m_defaultOut) = DeviceId(m_entries.size());
            return;
        }
    };
    addAlias("Built-In Output", Pa_GetDefaultOutputDevice(), Dir::Out);
    addAlias("Built-In Input", Pa_GetDefaultInputDevice(), Dir::In);

    std::map<std::string, int> used;
    for (const Found &f : found) {
        Entry e;
        e.name = nameCount[f.name] > 1 ? f.name + " (" + f.api + ")" : f.name;
        // Two cards of one kind on one host API still need names of their own.
        if (const int seen = used[e.name]++)
            e.name += " " + std::to_string(seen + 1);
        e.paIndex = f.paIndex;
        e.channels[0] = f.in;
        e.channels[1] = f.out;
        e.defaultRate = f.rate;
        if (f.jack)
            e.jackClient = f.name;
        m_entries.push_back(e);
    }
}

PortAudioHost::~PortAudioHost()
{
    releasePortAudio();
}

PortAudioHost::Entry *PortAudioHost::entry(DeviceId id)
{
    if (id == kNoDevice || id > m_entries.size())
        return nullptr;
    return &m_entries[id - 1];
}

void PortAudioHost::serverRateChanged(Entry &e, double rate)
{
    e.defaultRate = rate;
    for (Dir dir : {Dir::In, Dir::Out}) {
        const int di = dirIndex(dir);
        e.rates[di].clear();
        if (e.channels[di] > 0)
            e.rates[di].push_back({rate, rate});
        e.probed[di] = true;
    }
}

void PortAudioHost::probeRates(Entry &e, Dir dir)
{
    const int di = dirIndex(dir);
    if (e.probed[di])
        return;
    e.probed[di] = true;
    if (e.channels[di] == 0)
        return;
    if (!e.jackClient.empty()) {
        // A JACK server runs at its own rate only.
        if (e.defaultRate > 0)
            e.rates[di].push_back({e.defaultRate, e.defaultRate});
        return;
    }
    std::vector<double> candidates = {44100, 48000, 88200, 96000, 176400, 192000};
    if (e.defaultRate > 0 &&
        std::find(candidates.begin(), candidates.end(), e.defaultRate) == candidates.end())
        candidates.push_back(e.defaultRate);
    std::sort(candidates.begin(), candidates.end());
    const PaStreamParameters p = streamParameters(e.paIndex, e.channels[di], dir);
    StderrSilencer quiet;
    for (double rate : candidates)
        if (Pa_IsFormatSupported(dir == Dir::In ? &p : nullptr, dir == Dir::Out ? &p : nullptr, rate) ==
            paFormatIsSupported)
            e.rates[di].push_back({rate, rate});
}

Status PortAudioHost::deviceIds(std::vector<DeviceId> &ids)
{
    ids.clear();
    if (m_initStatus != paNoError)
        return m_initStatus;
    for (size_t i = 0; i < m_entries.size(); ++i)
        ids.push_back(DeviceId(i + 1));
    return kOk;
}

Status PortAudioHost::streamChannels(DeviceId id, Dir dir, std::vector<uint32_t> &channels)
{
    const Entry *e = entry(id);
    if (!e)
        return kErrBadDevice;
    channels.clear();
    if (e->channels[dirIndex(dir)] > 0)
        channels.push_back(e->channels[dirIndex(dir)]);
    return kOk;
}

Status PortAudioHost::nominalRates(DeviceId id, Dir dir, std::vector<RateRange> &ranges)
{
    Entry *e = entry(id);
    if (!e)
        return kErrBadDevice;
    probeRates(*e, dir);
    ranges = e->rates[dirIndex(dir)];
    return kOk;
}

Status PortAudioHost::name(DeviceId id, Dir, std::string &utf8)
{
    const Entry *e = entry(id);
    if (!e)
        return kErrBadDevice;
    utf8 = e->name;
    return kOk;
}

Status PortAudioHost::defaultDevice(Dir dir, DeviceId &device)
{
    if (m_initStatus != paNoError)
        return m_initStatus;
    device = dir == Dir::In ? m_defaultIn : m_defaultOut;
    return kOk;
}

Status PortAudioHost::bufferFrameRange(DeviceId id, double &minFrames, double &maxFrames)
{
    if (!entry(id))
        return kErrBadDevice;
    minFrames = kMinFrames;
    maxFrames = kMaxFrames;
    return kOk;
}

Status PortAudioHost::setNominalRate(DeviceId id, double sampleRate)
{
    Entry *e = entry(id);
    if (!e)
        return kErrBadDevice;
    for (Dir dir : {Dir::In, Dir::Out}) {
        probeRates(*e, dir);
        for (const RateRange &r : e->rates[dirIndex(dir)]) {
            if (r.min <= sampleRate && sampleRate <= r.max) {
                e->nominalRate = sampleRate;
                return kOk;
            }
        }
    }
    return Status(paInvalidSampleRate);
}

Status PortAudioHost::setBufferFrames(DeviceId id, uint32_t frames)
{
    Entry *e = entry(id);
    if (!e)
        return kErrBadDevice;
    if (frames < kMinFrames || frames > kMaxFrames)
        return kErrBadArgument;
    e->frames = frames;
    return kOk;
}

std::unique_ptr<Unit> PortAudioHost::openUnit(Status &status)
{
    if (m_initStatus != paNoError) {
        status = kErrNoUnit;
        return nullptr;
    }
    status = kOk;
    return std::make_unique<PortAudioUnit>(this);
}

} // namespace pal
