#pragma once

#include "audio/TransportTimeInfo.h"
#include "foundation/RzNode.h"
#include "foundation/RzSingleton.h"
#include "foundation/RzValueContainer.h"

#include <QList>
#include <QString>

#include <atomic>

class IRzTimedTask;
class IRzTransportTask;
class QGuiValue;
class QTimerEvent;
class RzAbstractAudio;
class RzClock;

// Ids of the transport's named values.
enum RzTransportValueId : quint64 {
    TransportPlay = 1,
    TransportStop = 2,
    TransportRecord = 3,
    TransportWind = 4,
    TransportRewind = 5,
    TransportSeconds = 6,
    TransportPosition = 7,
    TransportTime = 8,
    TransportCycle = 9,
    TransportRTZ = 10,
    TransportMarker1 = 11,
    TransportMarker2 = 12,
    TransportMarker3 = 13,
    TransportMarker4 = 14,
    TransportGotoMarker1 = 15,
    TransportGotoMarker2 = 16,
    TransportGotoMarker3 = 17,
    TransportGotoMarker4 = 18,
    TransportTempo = 19,
    TransportQuantize = 20,
    TransportQuantizeEnabled = 21,
    TransportTimeSignatureNumerator = 22,
    TransportTimeSignatureDenominator = 23,
    TransportAutoScroll = 24,
    TransportStationary = 25,
    TransportSyncToHost = 26,
    TransportSendMTC = 27,
};

// The application's one transport: play position, play, stop, record and
// winding, tempo and time signature, four markers with a cycle between the
// first two, and a quantize grid. Its position comes from a clock. A 20 ms
// timer on the main thread reads the clock, shows the position in the named
// values, wraps the shown position inside the cycle, steps winding and
// carries out the requests that other threads post.
//
// Threads: every change of state happens on the main thread. Other threads
// (the audio thread, the network's threads) read the position, the flags and
// the time record without a lock and post requests (syncPosition,
// requestLocate, requestStop, requestRecord) that the next tick carries out.
class RzTransport : public RzNode, public RzValueContainer, public RzSingleton<RzTransport>
{
    Q_OBJECT

public:
    struct BarsBeatsTicks
    {
        qint64 bar = 0;
        qint64 beat = 0;
        qint64 sixteenth = 0;
        qint64 tick = 0;
    };
    struct HoursMinutesSeconds
    {
        qint64 hours = 0;
        qint64 minutes = 0;
        qint64 seconds = 0;
        qint64 milliseconds = 0;
    };
    struct QuantizeBounds
    {
        double lower = 0.0;
        double upper = 0.0;
    };

    static constexpr double kPlayDelay = 0.1;
    // The largest time signature the transport takes; larger parts are
    // lowered to these.
    static constexpr double kMaxNumerator = 1024.0;
    static constexpr double kMaxDenominator = 1024.0;
    // The musical conversions and the texts of a time count within this
    // many seconds either side of 0 (about 31 years).
    static constexpr double kMaxTimeSeconds = 1e9;
    static constexpr int kTickMilliseconds = 20;

    explicit RzTransport(RzObject *parent = nullptr);
    ~RzTransport() override;

    // Deletes the clock held so far (once no other thread is reading it) and
    // keeps the new one, which may be null.
    void setClock(RzClock *clock);
    RzClock *clock() const { return m_clock.load(std::memory_order_acquire); }

    // Hands the transport, when one exists, a clock following the driver.
    static void installAudioClock(RzAbstractAudio *driver);
    // The driver is about to go: a clock following it is removed first.
    static void driverClosing(RzAbstractAudio *driver);
    // The driver rebuilds its device, which restarts its frame counter and
    // running time: a running clock is held at its position before and
    // started again from there after, so the position does not jump.
    static void deviceWillRestart();
    static void deviceRestarted();

    // One step of the 20 ms timer.
    void tick();

    // Reads for any thread.
    qint64 positionSamples() const;                                                      // audio thread
    TransportTimeInfo timeInfo();                                                        // audio thread
    bool isPlaying() const { return m_playing.load(std::memory_order_acquire); }         // audio thread
    bool isSyncPending() const { return m_syncPending.load(std::memory_order_acquire); } // audio thread
    bool isExternalPosition() const
    {
        return m_externalPosition.load(std::memory_order_relaxed);
    }                                                                                          // audio thread
    double secondsPerBeat() const { return m_secondsPerBeat.load(std::memory_order_relaxed); } // audio thread
    double beatsPerSecond() const { return m_beatsPerSecond.load(std::memory_order_relaxed); }
    double tempo() const { return m_tempo.load(std::memory_order_relaxed); }
    double numerator() const { return m_numerator.load(std::memory_order_relaxed); }
    double denominator() const { return m_denominator.load(std::memory_order_relaxed); }
    double grid() const { return m_grid.load(std::memory_order_relaxed); }
    double tickLength() const { return m_tickLength.load(std::memory_order_relaxed); }
    double marker(int index) const; // 0..3; 0 outside
    // The clock's position as of the last tick (or locate).
    double position() const { return m_position.load(std::memory_order_relaxed); }
    double shownPosition() const { return m_shownPosition.load(std::memory_order_relaxed); }
    double beatsPerBar() const; // audio thread
    double noteLength() const;  // audio thread
    qint64 barIndex(double seconds) const;

    // Requests for any thread; the next tick carries them out.
    void syncPosition(double seconds);          // audio thread
    virtual void requestStop();                 // audio thread
    virtual void requestLocate(double seconds); // audio thread
    void requestRecord(bool on);                // audio thread

    // Main thread. Called from another thread, stop() posts a stop request.
    virtual void stop();
    void start(double delay);
    void locate(double seconds, bool force);
    void setTimeSignature(double numerator, double denominator);
    void setResetRecordOnStop(bool on) { m_resetRecordOnStop = on; }
    bool resetRecordOnStop() const { return m_resetRecordOnStop; }
    void setTempo(double beatsPerMinute);
    void setRecord(bool on);
    bool isWinding() const { return m_winding; }
    qint64 tickMilliseconds() const { return m_tickMilliseconds; }

    bool checkCondition(const QString &condition) override;
    bool writeProperties(const QDomNode &node, QDomElement &properties) override;
    bool readProperties(const QDomNode &node, const QDomElement &properties) override;

    // Followers and timed tasks.
    bool addTask(IRzTransportTask *task);
    void removeTask(IRzTransportTask *task);
    bool addTimedTask(IRzTimedTask *task);
    void removeTimedTask(IRzTimedTask *task);

    // External-position mode: a host drives the position.
    void startExternal(double seconds);
    void advance(double delta);
    void returnToZero();
    void stopAndLocate(double seconds);

    void setProjectEnd(double seconds);
    double projectEnd() const { return m_projectEnd; }

    double quantizeLength() const;
    QuantizeBounds quantizeBounds(double seconds) const;
    double quantize(double seconds) const;

    void captureState();
    void restoreState();

    // Musical time and texts.
    double secondsToBeats(double seconds) const;
    double beatsToSeconds(double beats) const;
    double secondsToTicks(double seconds) const;
    BarsBeatsTicks barsBeatsTicks(double seconds, bool oneBased) const;
    static HoursMinutesSeconds hoursMinutesSeconds(double seconds);
    static QString formatBarsBeatsTicks(int width, const BarsBeatsTicks &value);
    static QString formatHoursMinutesSeconds(int width, const HoursMinutesSeconds &value);
    QString formatTime(double seconds, bool bars, bool shortForm = false, bool noPad = false) const;
    QString formatPosition(bool bars) const;
    double parseTime(const QString &text, bool bars, bool oneBased) const;

    // Sixteenth notes in one note of the given denominator.
    static double gridForDenominator(double denominator);

signals:
    void projectEndTimeChanged();

public slots:
    void valueChanged(QGuiValue *value) override;
    void startAdjustTime(QGuiValue *value);
    void endAdjustTime(QGuiValue *value);

protected:
    void timerEvent(QTimerEvent *event) override;
    // Whether the Shift key is held (the GotoMarker values then store the position).
    virtual bool shiftHeld() const;

private:
    struct TimedTaskRecord
    {
        IRzTimedTask *task = nullptr;
        double nextTime = 0.0;
        double interval = 0.0;
        double ownTime = 0.0;
    };

    QGuiValue *value(RzTransportValueId id) const;
    double valueOf(RzTransportValueId id) const;
    void setValueOf(RzTransportValueId id, double v);
    // Stores the number without telling the transport.
    void storeSilently(RzTransportValueId id, double v);
    void startWinding(bool forward, bool wasPlaying);
    void stopWinding();
    void applyCycle();
    void applyTimeSignature(double numerator, double denominator);
    void updateTimeValue();
    void updatePositionValues(double seconds);
    void runTimedTasks(bool freeRunningAllowed);
    void refreshPositionFromClock();
    void reanchorBefore();
    void reanchorAfter();
    QList<IRzTransportTask *> followers() const { return m_followers; }

    // Read by other threads.
    std::atomic<double> m_position{0.0};
    std::atomic<double> m_pendingSyncPosition{-1.0};
    std::atomic<double> m_shownPosition{0.0};
    std::atomic<double> m_tempo{120.0};
    std::atomic<double> m_beatsPerSecond{2.0};
    std::atomic<double> m_secondsPerBeat{0.5};
    std::atomic<double> m_numerator{4.0};
    std::atomic<double> m_denominator{4.0};
    std::atomic<double> m_markers[4] = {{8.0}, {16.0}, {24.0}, {32.0}};
    std::atomic<double> m_requestedLocate{-1.0};
    std::atomic<double> m_grid{4.0};
    std::atomic<double> m_tickLength{0.25 / (120.0 / 60.0 * 120.0)};
    std::atomic<bool> m_playing{false};
    std::atomic<bool> m_externalPosition{false};
    std::atomic<bool> m_syncPending{false};
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_lastReportedPlaying{false};
    // -1: none; 0 or 1: Record to set on the next tick.
    std::atomic<int> m_recordRequest{-1};
    std::atomic<RzClock *> m_clock{nullptr};
    // Readers of the clock on other threads, counted in while they use it.
    mutable std::atomic<int> m_clockReaders{0};

    // Main thread only.
    double m_projectEnd = 0.0;
    double m_adjustPosition = 0.0;
    double m_taskLookahead = 0.2;
    double m_windStep = 0.0;
    double m_advanceCountdown = 0.0;
    double m_cycleOffset = 0.0;
    double m_savedState[9] = {0.0, 120.0, 0.0, 8.0, 16.0, 24.0, 32.0, 4.0, 4.0};
    qint64 m_tickMilliseconds = 0;
    qint64 m_nextWindStep = 0;
    QList<IRzTransportTask *> m_followers;
    QList<TimedTaskRecord *> m_timedTasks;
    QGuiValue *m_values[28] = {};
    int m_timerId = 0;
    bool m_resumeAfterWind = false;
    bool m_winding = false;
    bool m_updatingTime = false;
    bool m_cycleArmed = false;
    bool m_internalChange = false;
    bool m_adjusting = false;
    bool m_resetRecordOnStop = true;
    bool m_resumeAfterRestart = false;
    // Set while the operation runs: a nested call returns at once.
    bool m_inStart = false;
    bool m_inStop = false;
    bool m_inLocate = false;
    bool m_inSetRecord = false;
    bool m_inStopAndLocate = false;
};
