#pragma once

#include "audio/RzClock.h"
#include "foundation/RzSeqLock.h"

#include <atomic>

class RzAbstractAudio;

// A clock that follows an audio driver: while it runs, its position advances
// with the driver's frame counter and running time, so it moves exactly with
// the samples the device has rendered and stands still when the device does.
//
// Start, stop and moves are made by one thread at a time (the main thread);
// the state they change is published as one record, so that the audio thread
// and other readers see the state before or after a change, never a mix,
// without taking a lock.
class RzAudioClock : public RzClock
{
public:
    // The driver is not owned and must outlive the clock (or the clock must be
    // removed from the transport before the driver goes).
    explicit RzAudioClock(RzAbstractAudio *driver);
    ~RzAudioClock() override;

    void stopAt(double seconds) override;
    void start(double hostTime) override;
    double position(double hostTime) const override; // audio thread
    qint64 positionSamples() const override;         // audio thread
    double sampleRate() const override;              // audio thread
    void setPosition(double seconds) override;
    void setPositionSamples(qint64 samples) override;
    double now() const override; // audio thread
    double sampleCounter() const override;
    void setSampleCounter(double value) override;

    bool isRunning() const { return m_state.read().running; }
    RzAbstractAudio *driver() const { return m_driver; }

private:
    struct State
    {
        double position = 0.0;      // seconds: while stopped, or at startHostTime while running
        double startHostTime = 0.0; // seconds of the driver's running time
        qint64 startCounter = 0;    // driver frame count that belongs to position
        bool running = false;
    };

    double frames() const; // audio thread
    static double positionAt(const State &state, double hostTime);
    qint64 positionSamples(const State &state, double rate) const;

    RzSeqLock<State> m_state;
    std::atomic<qint64> m_counterOffset{0};
    RzAbstractAudio *m_driver;
};
