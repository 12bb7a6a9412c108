#pragma once

#include "platform/pal/Types.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace pal {

// One JACK client of our own that captures from or plays to the ports of one
// client of a running JACK server (a device such as "system"), in periods of
// the frames the program asked for whatever the server's period is. A server
// is never started. When the server goes away the stream notices it, runs no
// period any more, and is abandoned as it is: closing a client of a gone
// server waits for an answer that never comes. Control thread, but for the
// period callback.
//
// Built only when libjack is found (RZ_HAVE_JACK).
class JackStream
{
public:
    // One period of `frames` frames: `in` holds the captured channels (capture
    // stream), `out` the channels to fill (render stream); the other is null.
    using PeriodProc = void (*)(void *context, uint32_t frames, const float *const *in,
                                float *const *out); // audio thread

    JackStream() = default;
    // Closes the client on a live server; abandons it on a gone one.
    ~JackStream();
    JackStream(const JackStream &) = delete;
    JackStream &operator=(const JackStream &) = delete;

    // Opens a client, registers `channels` ports, activates it and connects its
    // ports in order to those of `device` (capture ports for Dir::In, playback
    // ports for Dir::Out). Fails with kErrBackend when no server runs,
    // kErrBadArgument when the server runs at another rate or frames is 0,
    // kErrBadDevice when the server has no such ports, kErrBadState when open.
    // The rate of the server reached goes to *serverRate when given (0 when
    // none was reached), so that a caller learns the rate a server started
    // again runs at.
    Status open(const std::string &device, Dir dir, uint32_t channels, double sampleRate, uint32_t frames,
                PeriodProc proc, void *context, double *serverRate = nullptr);
    // Returns once no period runs any more; safe to call when not open.
    void close();

    bool isOpen() const { return m_state != nullptr; }
    // Open and its server still there.
    bool isRunning() const;
    // True once the server of an open stream went away.
    bool hasStoppedByItself() const;
    // Periods run since open (for tests and diagnostics).
    uint64_t periodCount() const;

    // Servers lost under any stream or watch of this process so far.
    static uint64_t serverLossCount();

    // What the period callback works on (defined in the source).
    struct State;

private:
    State *m_state = nullptr;
};

// An idle client (never activated, no ports) that only notices when the
// running server goes away, for those that cannot ask: another library's
// client of the same server cannot be closed once it went away. Control thread.
//
// Its own notice may come too late. Once any client of the process lost its
// server, libjack's next jack_client_open in the process (a stream reopened on
// a restarted server, say) closes and deletes every client the process still
// has: this watch's, another library's, those of a live server too. That
// notice and the other clients' may then never come, and their clients must
// not be touched again. So the watch counts its server as gone as soon as any
// stream or watch of this process lost its server after the watch opened.
class JackServerWatch
{
public:
    JackServerWatch() = default;
    // Closes the client on a live server; abandons it on a gone one.
    ~JackServerWatch();
    JackServerWatch(const JackServerWatch &) = delete;
    JackServerWatch &operator=(const JackServerWatch &) = delete;

    // Connects to the running server (never starts one); false when none runs.
    bool open();
    bool isOpen() const { return m_state != nullptr; }
    // True once the server of an open watch went away, or once any client of
    // this process lost its server after the watch opened (see above).
    bool serverGone() const;
    void close();

    struct State;

private:
    State *m_state = nullptr;
};

} // namespace pal
