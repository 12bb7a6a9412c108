#pragma once

#include <QtGlobal>

// The transport's source of position. This plain clock stands at 0 s with a
// sample rate of 48000 Hz and ignores every change; clocks that follow a
// device derive from it.
//
// Host times are in seconds; a negative host time stands for "now".
class RzClock
{
public:
    RzClock() = default;
    virtual ~RzClock() = default;

    RzClock(const RzClock &) = delete;
    RzClock &operator=(const RzClock &) = delete;

    // Stops the clock at the given position; -1000 or below: where it stands now.
    virtual void stopAt(double seconds);
    // Lets the clock run from its position, counting from the given host time.
    virtual void start(double hostTime);
    virtual double position(double hostTime) const; // audio thread
    virtual qint64 positionSamples() const;         // audio thread
    virtual double sampleRate() const;              // audio thread
    virtual void setPosition(double seconds);
    virtual void setPositionSamples(qint64 samples);
    virtual double now() const; // audio thread
    virtual double sampleCounter() const;
    virtual void setSampleCounter(double value);
};
