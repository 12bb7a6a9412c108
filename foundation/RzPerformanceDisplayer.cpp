/*
 * Times cycles between beginMeasurement() and endMeasurement() and publishes a load figure after
 * each group of eight. The times and the cycle count are plain fields, so both calls belong on one
 * thread, while the load and the block source are atomics that other threads may reach. Each end
 * needs its own begin, since it adds the span since the latest one.
 */
#include "foundation/RzPerformanceDisplayer.h"

#include "foundation/RzUtilities.h"

std::atomic<IRzAudioBlockSource *> RzPerformanceDisplayer::s_blockSource{nullptr};

RzPerformanceDisplayer::RzPerformanceDisplayer(RzObject *parent, Clock clock)
    : RzObject(parent), RzSingleton<RzPerformanceDisplayer>(this), m_clock(clock ? clock : nowNanoseconds)
{
    setClassName("RzPerformanceDisplayer");
}

RzPerformanceDisplayer::~RzPerformanceDisplayer() = default;

void RzPerformanceDisplayer::setBlockSource(IRzAudioBlockSource *source)
{
    s_blockSource.store(source);
}

IRzAudioBlockSource *RzPerformanceDisplayer::blockSource()
{
    return s_blockSource.load();
}

void RzPerformanceDisplayer::beginMeasurement()
{
    m_beginTime = m_clock();
}

void RzPerformanceDisplayer::endMeasurement()
{
    m_endTime = m_clock();
    m_accumulatedTime += m_endTime - m_beginTime;
    if (++m_cycleCount < 8)
        return;
    m_cycleCount = 0;
    // One eighth of the sum, the mean of the eight cycles.
    const double average = m_accumulatedTime * 0.125;
    m_accumulatedTime = 0;

    const IRzAudioBlockSource *source = s_blockSource.load(std::memory_order_acquire);
    const qint64 frames = source ? source->bufferSize() : 0;
    const double rate = source ? source->sampleRate() : 0.0;
    double load;
    // Negated so that a rate that is not a number also lands here, as does a missing source.
    if (!(rate > 0.0)) {
        load = 0.0; // no rate: the block lasts forever
    } else if (frames <= 0) {
        load = 1.0; // an empty block has no time to spare
    } else {
        // In nanoseconds: 480 frames at 48000 Hz last 10,000,000, so a mean of 2,500,000 gives a
        // load of 0.25.
        const double blockTime = double(frames) / rate * 1000000000.0;
        load = average / blockTime;
        // Catches a result that is not a number, and a negative mean from a clock that stepped
        // back.
        if (!(load >= 0.0))
            load = 0.0;
        else if (load > 1.0)
            load = 1.0;
    }
    m_load.store(load, std::memory_order_relaxed);
}

void RzPerformanceDisplayer::registerMeasurement(IPerformanceMeasurement *) {}

void RzPerformanceDisplayer::unregisterMeasurement(IPerformanceMeasurement *) {}

void RzPerformanceDisplayer::initMeasurement(IPerformanceMeasurement *measurement, RzObject *owner)
{
    if (!measurement)
        return;
    measurement->reserved0 = 0;
    measurement->reserved1 = 0;
    measurement->index = 0;
    measurement->owner = owner;
}
