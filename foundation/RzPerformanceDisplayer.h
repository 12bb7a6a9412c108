#pragma once

#include "foundation/RzObject.h"
#include "foundation/RzSingleton.h"

#include <QString>

#include <atomic>

// Per-process record that each audio process hands to the load meter.
struct IPerformanceMeasurement
{
    qint64 reserved0 = 0;
    qint64 reserved1 = 0;
    qint64 index = 0;
    RzObject *owner = nullptr;
    QString label = QStringLiteral("NO LABEL");
};

// What the load meter needs of the audio system: the processing block size
// in frames and the sample rate. The audio system registers itself with
// RzPerformanceDisplayer::setBlockSource; both reads run on the audio thread.
class IRzAudioBlockSource
{
public:
    virtual ~IRzAudioBlockSource() = default;
    virtual qint64 bufferSize() const = 0; // audio thread
    virtual double sampleRate() const = 0; // audio thread
};

// Measures how much of each audio block's real-time length its processing
// takes. Every eighth cycle the mean processing time becomes the load,
// 0 (idle) to 1 (the whole block time or more).
class RzPerformanceDisplayer : public RzObject, public RzSingleton<RzPerformanceDisplayer>
{
public:
    using Clock = double (*)(); // nanoseconds

    // The clock defaults to nowNanoseconds.
    explicit RzPerformanceDisplayer(RzObject *parent = nullptr, Clock clock = nullptr);
    ~RzPerformanceDisplayer() override;

    using RzSingleton<RzPerformanceDisplayer>::instance;

    // The audio system's block size and rate; null until it exists. Main
    // thread, while no audio runs.
    static void setBlockSource(IRzAudioBlockSource *source);
    static IRzAudioBlockSource *blockSource();

    void beginMeasurement(); // audio thread
    void endMeasurement();   // audio thread

    void registerMeasurement(IPerformanceMeasurement *measurement);
    void unregisterMeasurement(IPerformanceMeasurement *measurement);
    void initMeasurement(IPerformanceMeasurement *measurement, RzObject *owner);

    // Written by the audio thread; read elsewhere only as a whole number.
    double load() const { return m_load.load(std::memory_order_relaxed); }

private:
    Clock m_clock;
    double m_beginTime = 0;
    double m_endTime = 0;
    double m_accumulatedTime = 0;
    std::atomic<double> m_load{0};
    qint64 m_cycleCount = 0;

    static std::atomic<IRzAudioBlockSource *> s_blockSource;
};
