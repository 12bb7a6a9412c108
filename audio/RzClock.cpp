/*
 * Gives the transport a clock that stands still. Both position setters end in stopAt, so a derived
 * clock that overrides stopAt and sampleRate gets them without further code.
 */
#include "audio/RzClock.h"

void RzClock::stopAt(double seconds)
{
    Q_UNUSED(seconds);
}

void RzClock::start(double hostTime)
{
    Q_UNUSED(hostTime);
}

double RzClock::position(double hostTime) const
{
    Q_UNUSED(hostTime);
    return 0.0;
}

qint64 RzClock::positionSamples() const
{
    return 0;
}

double RzClock::sampleRate() const
{
    return 48000.0;
}

void RzClock::setPosition(double seconds)
{
    stopAt(seconds);
}

void RzClock::setPositionSamples(qint64 samples)
{
    // At 48000 Hz, 96000 samples become 2.0 s; a rate of zero or less gives 0 s instead of a
    // division.
    const double rate = sampleRate();
    setPosition(rate > 0.0 ? double(samples) / rate : 0.0);
}

double RzClock::now() const
{
    return 0.0;
}

double RzClock::sampleCounter() const
{
    return 0.0;
}

void RzClock::setSampleCounter(double value)
{
    Q_UNUSED(value);
}
