/*
 * Turns a driver's running time and frame counter into a transport position, in seconds and in
 * samples. One State record anchors the clock: start ties a position to a host time and a frame
 * count, stopAt freezes a position, and the readers extrapolate from that anchor. Small moves
 * shift the anchor of a running clock, larger ones stop and restart it.
 */
#include "audio/RzAudioClock.h"

#include "audio/RzAbstractAudio.h"
#include "foundation/RzUtilities.h"

namespace {

constexpr double kNudgeSeconds = 0.25;

} // namespace

RzAudioClock::RzAudioClock(RzAbstractAudio *driver) : m_driver(driver) {}

RzAudioClock::~RzAudioClock() = default;

double RzAudioClock::now() const
{
    return m_driver != nullptr ? m_driver->timeNanoseconds() * 1e-9 : 0.0;
}

double RzAudioClock::sampleRate() const
{
    return m_driver != nullptr ? m_driver->sampleRate() : 48000.0;
}

double RzAudioClock::frames() const
{
    return m_driver != nullptr ? m_driver->samplePosition() : 0.0;
}

double RzAudioClock::positionAt(const State &state, double hostTime)
{
    return state.running ? hostTime - state.startHostTime + state.position : state.position;
}

qint64 RzAudioClock::positionSamples(const State &state, double rate) const
{
    if (!state.running)
        return truncToInt64(rate * state.position);
    return truncToInt64(rate * state.position + (frames() - double(state.startCounter)));
}

void RzAudioClock::start(double hostTime)
{
    const double current = now();
    if (hostTime < 0.0)
        hostTime = current;
    State state = m_state.read();
    state.startHostTime = hostTime;
    const qint64 counter = truncToInt64(frames());
    // The count gets the same lead as the host time: at 48000 Hz, a start 0.25 s ahead of frame
    // 96000 stores 108000, so the sample position now reads 12000 below the start position and
    // reaches it on time.
    state.startCounter = truncToInt64(double(counter) + sampleRate() * (hostTime - current));
    state.running = true;
    m_state.write(state);
}

void RzAudioClock::stopAt(double seconds)
{
    State state = m_state.read();
    // A value of -1000 or less asks to freeze at the present position, which has to be worked out
    // while running is still set.
    if (seconds <= -1000.0)
        seconds = positionAt(state, now());
    state.running = false;
    state.position = seconds;
    m_state.write(state);
}

double RzAudioClock::position(double hostTime) const
{
    if (hostTime < 0.0)
        hostTime = now();
    return positionAt(m_state.read(), hostTime);
}

qint64 RzAudioClock::positionSamples() const
{
    return positionSamples(m_state.read(), sampleRate());
}

void RzAudioClock::setPosition(double seconds)
{
    if (!m_state.read().running)
        stopAt(seconds);
    setPositionSamples(truncToInt64(seconds * sampleRate()));
}

void RzAudioClock::setPositionSamples(qint64 samples)
{
    const double rate = sampleRate();
    if (!(rate > 0.0))
        return;
    State state = m_state.read();
    if (!state.running) {
        stopAt(double(samples) / rate);
        return;
    }
    const qint64 difference = samples - positionSamples(state, rate);
    // At 48000 Hz the window is 12000 frames either way. A difference of one frame, which
    // truncation alone can cause, changes nothing.
    const qint64 tolerance = truncToInt64(rate * kNudgeSeconds);
    if (difference >= -tolerance && difference <= tolerance) {
        if (difference >= -1 && difference <= 1)
            return;
        // Moves the running clock by exactly that many frames without a
        // restart; the position in seconds moves with it, so that both keep
        // describing the same moment.
        state.startCounter -= difference;
        state.startHostTime -= double(difference) / rate;
        m_state.write(state);
        return;
    }
    // Too far for a nudge: restart a little ahead so that the position now
    // reads the requested one.
    stopAt(double(samples) / rate + kNudgeSeconds);
    // Read at once, now - (now + 0.25) + (target + 0.25) gives the target.
    start(now() + kNudgeSeconds);
}

double RzAudioClock::sampleCounter() const
{
    return double(truncToInt64(frames()) - m_counterOffset.load(std::memory_order_relaxed));
}

void RzAudioClock::setSampleCounter(double value)
{
    // With 5000 frames played, setting 200 stores 4800, so at frame 5100 the counter reads 300.
    m_counterOffset.store(truncToInt64(frames() - value), std::memory_order_relaxed);
}
