#pragma once

#include <QtGlobal>

// What the connection LED reads at each tick: whether a studio is connected
// and the problem counters of the connection. Each take reads and resets one
// counter as one atomic step.
class IRzConnectionCounters
{
public:
    virtual ~IRzConnectionCounters() = default;

    virtual bool isConnected() = 0;
    virtual qint64 takeAudioRestartCount() = 0;
    virtual qint64 takeVideoRestartCount() = 0;
    virtual qint64 takeAudioErrorCount() = 0;
};

// The state behind the window's connection LED. At each tick: not connected
// gives 0 (frame 0) and takes no counter; connected, the counters are taken
// in the order audio restarts, video restarts, audio errors, stopping at the
// first that is not 0 (a later one waits for a later tick); a problem shows
// 1.0 (frame 2) for kProblemShowMs milliseconds, inclusive, after the tick
// that took it, otherwise 0.5 (frame 1). Main thread.
class BivaneConnectionLed
{
public:
    static constexpr double kNotConnected = 0.0;
    static constexpr double kConnected = 0.5;
    static constexpr double kProblem = 1.0;
    static constexpr qint64 kProblemShowMs = 500;

    // The LED value for a tick at now (milliseconds of the window's clock).
    double tick(IRzConnectionCounters &counters, qint64 now);

    // When the last problem was taken; 0 for none. Kept while not connected,
    // so a problem just before a disconnection still shows after a quick
    // reconnection.
    qint64 lastProblemTime() const { return m_lastProblemTime; }

private:
    qint64 m_lastProblemTime = 0;
};
