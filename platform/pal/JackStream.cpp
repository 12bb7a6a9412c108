#include "platform/pal/JackStream.h"

#if RZ_HAVE_JACK

#include "platform/pal/Denormals.h"

#include <jack/jack.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace pal {

namespace {

constexpr uint32_t kMaxStreamFrames = 16384;
constexpr uint32_t kMaxStreamChannels = 256;

std::atomic<uint64_t> g_serverLosses{0};

void silent(const char *) {}

// libjack reports every failed connection attempt (one each reopen try) and a
// gone server on stderr; those messages stay quiet unless RZ_AUDIO_VERBOSE=1.
void quietLibrary()
{
    const char *verbose = std::getenv("RZ_AUDIO_VERBOSE");
    if (verbose && std::strcmp(verbose, "1") == 0)
        return;
    jack_set_error_function(&silent);
    jack_set_info_function(&silent);
}

} // namespace

struct JackStream::State
{
    jack_client_t *client = nullptr;
    Dir dir = Dir::Out;
    uint32_t channels = 0;
    uint32_t frames = 0;
    PeriodProc proc = nullptr;
    void *context = nullptr;
    std::vector<jack_port_t *> ports;
    // One period of the program's size, channel by channel, for a server
    // whose period differs: the frames played of it (render) or collected
    // into it (capture).
    std::vector<float> storage;
    std::vector<float *> block;
    uint32_t position = 0;
    // The ports' buffers of the current server cycle.
    std::vector<float *> portBuffers;
    std::atomic<bool> lost{false};
    std::atomic<uint64_t> periods{0};
};

namespace {

int processCycle(jack_nframes_t n, void *arg) // audio thread
{
    setFlushDenormalsToZero();
    auto *s = static_cast<JackStream::State *>(arg);
    for (uint32_t c = 0; c < s->channels; ++c)
        s->portBuffers[c] = static_cast<float *>(jack_port_get_buffer(s->ports[c], n));
    const uint32_t frames = s->frames;
    if (s->dir == Dir::Out) {
        if (s->position == frames && n == frames) { // same period: straight into the ports
            s->proc(s->context, frames, nullptr, s->portBuffers.data());
            s->periods.fetch_add(1, std::memory_order_relaxed);
            return 0;
        }
        uint32_t done = 0;
        while (done < n) {
            if (s->position == frames) {
                s->proc(s->context, frames, nullptr, s->block.data());
                s->periods.fetch_add(1, std::memory_order_relaxed);
                s->position = 0;
            }
            const uint32_t k = std::min(n - done, frames - s->position);
            for (uint32_t c = 0; c < s->channels; ++c)
                std::memcpy(s->portBuffers[c] + done, s->block[c] + s->position, k * sizeof(float));
            s->position += k;
            done += k;
        }
        return 0;
    }
    if (s->position == 0 && n == frames) {
        s->proc(s->context, frames, s->portBuffers.data(), nullptr);
        s->periods.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    uint32_t done = 0;
    while (done < n) {
        const uint32_t k = std::min(n - done, frames - s->position);
        for (uint32_t c = 0; c < s->channels; ++c)
            std::memcpy(s->block[c] + s->position, s->portBuffers[c] + done, k * sizeof(float));
        s->position += k;
        done += k;
        if (s->position == frames) {
            s->proc(s->context, frames, s->block.data(), nullptr);
            s->periods.fetch_add(1, std::memory_order_relaxed);
            s->position = 0;
        }
    }
    return 0;
}

// libjack's thread, after the server went away; no cycle runs after it.
// Counted before the flag is set: whoever sees a stream lost sees the loss
// counted, as the watches rely on.
void serverGone(jack_status_t, const char *, void *arg)
{
    g_serverLosses.fetch_add(1, std::memory_order_acq_rel);
    static_cast<JackStream::State *>(arg)->lost.store(true, std::memory_order_release);
}

} // namespace

JackStream::~JackStream()
{
    close();
}

Status JackStream::open(const std::string &device, Dir dir, uint32_t channels, double sampleRate,
                        uint32_t frames, PeriodProc proc, void *context, double *serverRate)
{
    if (serverRate)
        *serverRate = 0;
    if (m_state)
        return kErrBadState;
    if (!proc || channels == 0 || channels > kMaxStreamChannels || frames == 0 || frames > kMaxStreamFrames ||
        device.empty())
        return kErrBadArgument;
    quietLibrary();
    jack_status_t status{};
    jack_client_t *client =
        jack_client_open(dir == Dir::In ? "rozivozod-in" : "rozivozod-out", JackNoStartServer, &status);
    if (!client)
        return kErrBackend;

    auto state = std::make_unique<State>();
    state->client = client;
    state->dir = dir;
    state->channels = channels;
    state->frames = frames;
    state->proc = proc;
    state->context = context;
    state->storage.assign(size_t(channels) * frames, 0.0f);
    for (uint32_t c = 0; c < channels; ++c)
        state->block.push_back(state->storage.data() + size_t(c) * frames);
    state->portBuffers.assign(channels, nullptr);
    // Render: nothing played yet, so the first cycle asks for a period.
    state->position = dir == Dir::Out ? frames : 0;

    auto fail = [client](Status s) {
        jack_client_close(client);
        return s;
    };
    const double rate = double(jack_get_sample_rate(client));
    if (serverRate)
        *serverRate = rate;
    if (rate != sampleRate)
        return fail(kErrBadArgument);

    // The device's ports: the server's capture ports are its outputs.
    std::vector<std::string> targets;
    const std::string prefix = device + ":";
    if (const char **names = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                            dir == Dir::In ? JackPortIsOutput : JackPortIsInput)) {
        for (const char **p = names; *p; ++p)
            if (std::strncmp(*p, prefix.c_str(), prefix.size()) == 0)
                targets.emplace_back(*p);
        jack_free(names);
    }
    if (targets.empty())
        return fail(kErrBadDevice);

    for (uint32_t c = 0; c < channels; ++c) {
        const std::string name = (dir == Dir::In ? "in_" : "out_") + std::to_string(c + 1);
        jack_port_t *port = jack_port_register(client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                               dir == Dir::In ? JackPortIsInput : JackPortIsOutput, 0);
        if (!port)
            return fail(kErrBackend);
        state->ports.push_back(port);
    }
    if (jack_set_process_callback(client, &processCycle, state.get()) != 0)
        return fail(kErrBackend);
    jack_on_info_shutdown(client, &serverGone, state.get());
    if (jack_activate(client) != 0)
        return fail(kErrBackend);
    for (uint32_t c = 0; c < channels && c < targets.size(); ++c) {
        const char *ours = jack_port_name(state->ports[c]);
        if (dir == Dir::In)
            jack_connect(client, targets[c].c_str(), ours);
        else
            jack_connect(client, ours, targets[c].c_str());
    }
    m_state = state.release();
    return kOk;
}

void JackStream::close()
{
    if (!m_state)
        return;
    if (m_state->lost.load(std::memory_order_acquire)) {
        // The server went away: closing would wait for it. The client, its
        // threads and the state they point at are left as they are; no cycle
        // of it runs any more.
        m_state = nullptr;
        return;
    }
    jack_deactivate(m_state->client); // returns after the last cycle
    jack_client_close(m_state->client);
    delete m_state;
    m_state = nullptr;
}

bool JackStream::isRunning() const
{
    return m_state && !m_state->lost.load(std::memory_order_acquire);
}

bool JackStream::hasStoppedByItself() const
{
    return m_state && m_state->lost.load(std::memory_order_acquire);
}

uint64_t JackStream::periodCount() const
{
    return m_state ? m_state->periods.load(std::memory_order_relaxed) : 0;
}

uint64_t JackStream::serverLossCount()
{
    return g_serverLosses.load(std::memory_order_relaxed);
}

struct JackServerWatch::State
{
    jack_client_t *client = nullptr;
    std::atomic<bool> lost{false};
    // Losses of the process's clients when the watch opened.
    uint64_t lossesAtOpen = 0;
};

namespace {

void watchedServerGone(jack_status_t, const char *, void *arg)
{
    g_serverLosses.fetch_add(1, std::memory_order_acq_rel);
    static_cast<JackServerWatch::State *>(arg)->lost.store(true, std::memory_order_release);
}

} // namespace

JackServerWatch::~JackServerWatch()
{
    close();
}

bool JackServerWatch::open()
{
    if (m_state)
        return true;
    quietLibrary();
    jack_status_t status{};
    jack_client_t *client = jack_client_open("rozivozod-watch", JackNoStartServer, &status);
    if (!client)
        return false;
    auto state = std::make_unique<State>();
    state->client = client;
    state->lossesAtOpen = g_serverLosses.load(std::memory_order_acquire);
    jack_on_info_shutdown(client, &watchedServerGone, state.get());
    m_state = state.release();
    return true;
}

bool JackServerWatch::serverGone() const
{
    return m_state && (m_state->lost.load(std::memory_order_acquire) ||
                       g_serverLosses.load(std::memory_order_acquire) != m_state->lossesAtOpen);
}

void JackServerWatch::close()
{
    if (!m_state)
        return;
    if (!serverGone()) {
        jack_client_close(m_state->client);
        delete m_state;
    }
    // A client of a gone server, or one libjack may have deleted already, is
    // left as it is, with its state.
    m_state = nullptr;
}

} // namespace pal

#endif // RZ_HAVE_JACK
