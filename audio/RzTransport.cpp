/*
 * Runs playback as a state machine on one thread and mirrors its state in atomics that other
 * threads read. A changed value arrives in valueChanged, which calls start, stop, locate and the
 * like; these write values back under m_internalChange so that their own writes are not taken for
 * user input. Other threads leave requests in atomics, and the timer's tick carries them out. The
 * tick also copies the position from the clock, folds it into the cycle for display and runs the
 * timed tasks. Followers are told of each step. In external-position mode advance moves the
 * position instead of the clock.
 */
#include "audio/RzTransport.h"

#include "audio/IRzTimedTask.h"
#include "audio/IRzTransportTask.h"
#include "audio/RzAudioClock.h"
#include "audio/RzClock.h"
#include "foundation/QGuiValue.h"
#include "foundation/RzUtilities.h"

#include <QGuiApplication>
#include <QSignalBlocker>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <thread>

namespace {

// Sets a flag for the life of the scope and gives back the value it had.
class FlagScope
{
public:
    // The old value is kept rather than assumed false, so scopes nest: when stop ends its scope
    // inside locate, the flag stays set until locate ends too.
    explicit FlagScope(bool &flag) : m_flag(flag), m_old(flag) { m_flag = true; }
    ~FlagScope() { m_flag = m_old; }
    FlagScope(const FlagScope &) = delete;
    FlagScope &operator=(const FlagScope &) = delete;

private:
    bool &m_flag;
    bool m_old;
};

// A switch that counts as on when it is not 0; a NaN counts as on.
bool isOn(double v)
{
    return v != 0.0;
}

// One step of 0.5 s every 100 ms winds 5 s of position per second of counted ticks, as long as a
// tick is no longer than the interval.
constexpr double kWindStep = 0.5;
constexpr qint64 kWindIntervalMilliseconds = 100;
constexpr double kMinTempo = 1.0;
constexpr double kMaxTempo = 300.0;
// How long setClock waits for other threads to leave the old clock.
constexpr double kClockReleaseWaitNanoseconds = 1e9;

struct ValueSpec
{
    const char *name;
    RzTransportValueId id;
    double defaultValue;
};

// The constructor makes one value per entry and files it in m_values under its id. The marker
// defaults here give way to the initial contents of m_markers.
const ValueSpec kValues[] = {
    {"Play", TransportPlay, 0.0},
    {"Stop", TransportStop, 1.0},
    {"Record", TransportRecord, 0.0},
    {"Wind", TransportWind, 0.0},
    {"Rewind", TransportRewind, 0.0},
    {"Seconds", TransportSeconds, 0.0},
    {"Position", TransportPosition, 0.0},
    {"Time", TransportTime, 0.0},
    {"Cycle", TransportCycle, 0.0},
    {"RTZ", TransportRTZ, 0.0},
    {"Marker1", TransportMarker1, 8.0},
    {"Marker2", TransportMarker2, 16.0},
    {"Marker3", TransportMarker3, 24.0},
    {"Marker4", TransportMarker4, 32.0},
    {"GotoMarker1", TransportGotoMarker1, 0.0},
    {"GotoMarker2", TransportGotoMarker2, 0.0},
    {"GotoMarker3", TransportGotoMarker3, 0.0},
    {"GotoMarker4", TransportGotoMarker4, 0.0},
    {"Tempo", TransportTempo, 120.0},
    {"Quantize", TransportQuantize, 1.0},
    {"QuantizeEnabled", TransportQuantizeEnabled, 1.0},
    {"TimeSignatureNumerator", TransportTimeSignatureNumerator, 4.0},
    {"TimeSignatureDenominator", TransportTimeSignatureDenominator, 4.0},
    {"AutoScroll", TransportAutoScroll, 1.0},
    {"Stationary", TransportStationary, 0.0},
    {"SyncToHost", TransportSyncToHost, 0.0},
    {"SendMTC", TransportSendMTC, 0.0},
};

// Attribute names of the node's XML properties, in writing order, with the
// value each one holds and what a missing attribute reads as. The first
// kSavedValueCount of them are also the values a captured state keeps, in
// this order after the position.
struct AttributeSpec
{
    const char *name;
    RzTransportValueId id;
    // Used on reading XML alone; it need not equal the default in kValues.
    double missing;
};

const AttributeSpec kValueAttributes[] = {
    {"tempo", TransportTempo, 120.0},
    {"cycleState", TransportCycle, 0.0},
    {"marker1Seconds", TransportMarker1, 0.0},
    {"marker2Seconds", TransportMarker2, 8.0},
    {"marker3Seconds", TransportMarker3, 16.0},
    {"marker4Seconds", TransportMarker4, 32.0},
    {"timeSignatureNumerator", TransportTimeSignatureNumerator, 4.0},
    {"timeSignatureDenominator", TransportTimeSignatureDenominator, 4.0},
    {"autoScroll", TransportAutoScroll, 1.0},
    {"stationary", TransportStationary, 0.0},
    {"syncToHost", TransportSyncToHost, 0.0},
    {"sendMTC", TransportSendMTC, 0.0},
};
// With the position in slot 0, the saved values fill slots 1 to 8 of m_savedState. Raising this
// count needs a larger array there, and inserting an attribute among the first eight shifts the
// slots.
constexpr int kSavedValueCount = 8;

} // namespace

// ---------------------------------------------------------------------------
// Construction and the clock

RzTransport::RzTransport(RzObject *parent)
    : RzNode(QStringLiteral("RzTransport"), nullptr, parent),
      RzValueContainer(this), RzSingleton<RzTransport>(this)
{
    // A plain clock serves as the time source until setClock replaces it; the transport owns it.
    m_clock.store(new RzClock, std::memory_order_release);
    for (const ValueSpec &spec : kValues) {
        double def = spec.defaultValue;
        if (spec.id >= TransportMarker1 && spec.id <= TransportMarker4)
            def = m_markers[spec.id - TransportMarker1].load();
        QGuiValue *v = createValue(QString::fromLatin1(spec.name), spec.id, def, true, false);
        // valueChanged ignores a value that is not filed here under its own id.
        m_values[spec.id] = v;
        // The start and end of an edit bracket a drag of the Time value: between them the position
        // is shown but not located.
        if (spec.id == TransportTime) {
            connect(v, &QGuiValue::startEditSignal, this, &RzTransport::startAdjustTime);
            connect(v, &QGuiValue::endEditSignal, this, &RzTransport::endAdjustTime);
        }
    }
    // Same formula as in setTempo: at 120 beats per minute this is 0.25 / (2 x 120), about 0.00104
    // s.
    m_tickLength.store(0.25 / (tempo() / 60.0 * 120.0));
    m_timerId = startTimer(kTickMilliseconds, Qt::CoarseTimer);
}

RzTransport::~RzTransport()
{
    if (m_timerId != 0)
        killTimer(m_timerId);
    m_timerId = 0;
    // Stops while the clock and the followers are still in place, so that followers receive
    // transportStopped.
    stop();
    setClock(nullptr);
    m_followers.clear();
    // The records belong to the transport; the tasks they point to and the followers do not.
    qDeleteAll(m_timedTasks);
    m_timedTasks.clear();
}

// Takes ownership of the clock; null leaves the transport without one. Call it on the transport's
// own thread: the methods there use the pointer from clock() without counting themselves in as
// readers, so the wait below does not cover them.
void RzTransport::setClock(RzClock *clock)
{
    // Sequentially consistent here, at the count below and in the readers: either a reader already
    // loads the new pointer, or its count is seen by the loop.
    RzClock *old = m_clock.exchange(clock, std::memory_order_seq_cst);
    if (old == clock || old == nullptr)
        return;
    // A reader counts itself in before it loads the pointer, so once the
    // count has been seen at zero after the exchange, nobody holds the old one.
    const double deadline = nowNanoseconds() + kClockReleaseWaitNanoseconds;
    while (m_clockReaders.load(std::memory_order_seq_cst) != 0) {
        if (nowNanoseconds() > deadline)
            return; // a reader is stuck inside: leave the old clock alive rather than free it under it
        std::this_thread::yield();
    }
    delete old;
}

void RzTransport::installAudioClock(RzAbstractAudio *driver)
{
    RzTransport *t = instance();
    if (t != nullptr && driver != nullptr)
        t->setClock(new RzAudioClock(driver));
}

// Drops the clock if it reads from the closing driver. A plain clock, or one on another driver,
// stays installed.
void RzTransport::driverClosing(RzAbstractAudio *driver)
{
    RzTransport *t = instance();
    if (t == nullptr || driver == nullptr)
        return;
    auto *audioClock = dynamic_cast<RzAudioClock *>(t->clock());
    if (audioClock != nullptr && audioClock->driver() == driver)
        t->setClock(nullptr);
}

void RzTransport::deviceWillRestart()
{
    if (RzTransport *t = instance())
        t->reanchorBefore();
}

void RzTransport::deviceRestarted()
{
    if (RzTransport *t = instance())
        t->reanchorAfter();
}

// Halts the clock for a device restart without leaving the playing state, so neither followers nor
// the Play and Stop values notice. The flag makes a second call before reanchorAfter do nothing.
void RzTransport::reanchorBefore()
{
    RzClock *c = clock();
    if (c == nullptr || m_resumeAfterRestart || !isPlaying() || isExternalPosition())
        return;
    c->stopAt(-1000.0);
    m_resumeAfterRestart = true;
}

void RzTransport::reanchorAfter()
{
    if (!m_resumeAfterRestart)
        return;
    m_resumeAfterRestart = false;
    RzClock *c = clock();
    // Playback may have been stopped while the device was down; then the clock stays halted.
    if (c != nullptr && isPlaying() && !isExternalPosition())
        c->start(-1.0);
}

// ---------------------------------------------------------------------------
// Reads for any thread

qint64 RzTransport::positionSamples() const
{
    // Counting in must come before the load. The other way round, setClock could see a count of
    // zero and delete the clock just loaded.
    m_clockReaders.fetch_add(1, std::memory_order_seq_cst);
    RzClock *c = m_clock.load(std::memory_order_seq_cst);
    qint64 result = 0;
    if (c != nullptr) {
        // In external mode the position comes from advance, so 1.5 s at 48000 Hz gives sample
        // 72000. Without a clock the result is 0 in either mode.
        if (isExternalPosition())
            result = truncToInt64(c->sampleRate() * position());
        else
            result = c->positionSamples();
    }
    // Release order keeps the use of the clock before the count drops, which is what setClock
    // waits for.
    m_clockReaders.fetch_sub(1, std::memory_order_release);
    return result;
}

TransportTimeInfo RzTransport::timeInfo()
{
    TransportTimeInfo info;
    const double bps = beatsPerSecond();
    info.samplePosition = double(positionSamples());
    m_clockReaders.fetch_add(1, std::memory_order_seq_cst);
    RzClock *c = m_clock.load(std::memory_order_seq_cst);
    if (c != nullptr) {
        info.sampleRate = c->sampleRate();
        info.hostTime = c->now();
    } else {
        info.sampleRate = 48000.0;
        info.hostTime = nowNanoseconds() * 1e-9;
    }
    m_clockReaders.fetch_sub(1, std::memory_order_release);
    // Beats are seconds times beats per second: 3 s at 120 beats per minute is beat 6. The cycle
    // ends below are converted the same way from the first two markers.
    info.beatPosition = bps * position();
    info.tempo = tempo();
    info.barStartBeat = 0.0;
    info.cycleStartBeat = bps * marker(0);
    info.cycleEndBeat = bps * marker(1);
    // Limited before the cast, because converting an out-of-range number to 32 bits would not keep
    // its value.
    info.timeSignatureNumerator = int32_t(qBound<qint64>(INT32_MIN, truncToInt64(numerator()), INT32_MAX));
    info.timeSignatureDenominator =
        int32_t(qBound<qint64>(INT32_MIN, truncToInt64(denominator()), INT32_MAX));
    info.timecodeOffset = 0;
    info.frameRateCode = 2;
    info.clockOffset = 0;
    int32_t flags = TimeInfoFixedFlags;
    const bool playing = isPlaying();
    if (playing)
        flags |= TimeInfoPlaying;
    // The change is reported once, to whichever caller comes first after it.
    if (m_lastReportedPlaying.exchange(playing, std::memory_order_acq_rel) != playing)
        flags |= TimeInfoPlayStateChanged;
    if (isOn(valueOf(TransportCycle)))
        flags |= TimeInfoCycleActive;
    if (valueOf(TransportRecord) > 0.0)
        flags |= TimeInfoRecording;
    info.flags = flags;
    return info;
}

// The index counts from 0, so index 0 is the value Marker1. An index outside 0 to 3 reads as 0.
double RzTransport::marker(int index) const
{
    if (index < 0 || index > 3)
        return 0.0;
    return m_markers[index].load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Requests

void RzTransport::syncPosition(double seconds)
{
    // The position is stored before the flag is released, so a tick that sees the flag also sees
    // this position. A negative position asks for a start without a locate.
    m_pendingSyncPosition.store(seconds, std::memory_order_relaxed);
    m_syncPending.store(true, std::memory_order_release);
}

void RzTransport::requestStop()
{
    m_stopRequested.store(true, std::memory_order_release);
}

void RzTransport::requestLocate(double seconds)
{
    // A NaN would never compare as a position; it is no request.
    if (seconds == seconds)
        m_requestedLocate.store(seconds, std::memory_order_release);
}

void RzTransport::requestRecord(bool on)
{
    // 1 and 0 ask for on and off; -1 is what the tick leaves behind to mean no request.
    m_recordRequest.store(on ? 1 : 0, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// The tick

void RzTransport::timerEvent(QTimerEvent *event)
{
    Q_UNUSED(event);
    tick();
}

void RzTransport::refreshPositionFromClock()
{
    if (RzClock *c = clock())
        m_position.store(c->position(-1.0), std::memory_order_relaxed);
}

// Carries out at most one of sync and stop per tick, then brings position, display, switches and
// timed tasks up to date. Each request is taken with an exchange, so it is carried out once, and
// of several made between two ticks the last one counts.
void RzTransport::tick()
{
    const int record = m_recordRequest.exchange(-1, std::memory_order_acq_rel);
    if (record >= 0)
        setValueOf(TransportRecord, double(record));

    // Record requests are served in external mode as well. Sync, stop and locate requests are not
    // taken here and stay stored until that mode ends.
    if (isExternalPosition())
        return;

    if (m_syncPending.exchange(false, std::memory_order_acq_rel)) {
        const double target = m_pendingSyncPosition.exchange(-1.0, std::memory_order_relaxed);
        if (target >= 0.0)
            locate(target, false);
        // A delay of 0 skips the usual play delay. A stop requested together with the sync waits
        // for the next tick.
        start(0.0);
        return;
    }
    if (m_stopRequested.exchange(false, std::memory_order_acq_rel)) {
        stop();
        return;
    }
    const double requested = m_requestedLocate.exchange(-1.0, std::memory_order_acq_rel);
    // Negative numbers mean no request, so a negative locate is dropped. The locate leaves the
    // transport stopped; nothing restarts it here.
    if (requested >= 0.0)
        locate(requested, false);

    refreshPositionFromClock();
    m_tickMilliseconds += kTickMilliseconds;
    // Wind steps are timed by counted ticks, not by the clock, which stands still while winding.
    // After a start at count 1000 the steps fall due at 1100, 1200 and so on.
    if (m_winding && m_tickMilliseconds >= m_nextWindStep) {
        locate(std::max(0.0, position() + m_windStep), false);
        m_nextWindStep += kWindIntervalMilliseconds;
    }
    // Read again because a wind step may just have moved the clock.
    refreshPositionFromClock();

    const double pos = position();
    double shown = pos;
    if (m_cycleArmed) {
        // The clock runs straight on through a cycle; only the shown position is folded back. With
        // markers at 8 and 16, clock position 16.1 makes the offset 8 and shows 8.1; at 24.05 the
        // offset becomes 16 and 8.05 is shown.
        shown = pos - m_cycleOffset;
        const double cycleEnd = valueOf(TransportMarker2);
        if (shown > cycleEnd) {
            const double length = cycleEnd - valueOf(TransportMarker1);
            if (length > 0.0) {
                m_cycleOffset += length;
                shown -= length;
            } else {
                // A cycle without length cannot be folded, so wrapping is given up and the plain
                // position is shown.
                m_cycleArmed = false;
                m_cycleOffset = 0.0;
                shown = pos;
            }
        }
    }
    m_shownPosition.store(shown, std::memory_order_relaxed);
    updatePositionValues(shown);

    // These switches double as lamps, lit while the position is exactly at their target. Lighting
    // one does not cause a jump, since valueChanged first compares the target with the position.
    setValueOf(TransportRTZ, pos == 0.0 ? 1.0 : 0.0);
    for (int i = 0; i < 4; ++i)
        setValueOf(RzTransportValueId(TransportGotoMarker1 + i), pos == marker(i) ? 1.0 : 0.0);

    runTimedTasks(true);
}

// ---------------------------------------------------------------------------
// Play, stop, locate

void RzTransport::start(double delay)
{
    // The flag covers followers and value changes that call start again from inside this method.
    if (m_inStart || isPlaying())
        return;
    FlagScope guard(m_inStart);
    for (IRzTransportTask *task : followers()) {
        // One refusal cancels the start before the playing state has changed, and Play is switched
        // back off to match.
        if (!task->canStart()) {
            setValueOf(TransportPlay, 0.0);
            return;
        }
    }
    if (delay < 0.0)
        delay = kPlayDelay;
    // Dropped before stopWinding, which would otherwise try to resume playback itself.
    m_resumeAfterWind = false;
    stopWinding();
    m_playing.store(true, std::memory_order_release);
    {
        FlagScope internal(m_internalChange);
        setValueOf(TransportPlay, 1.0);
        setValueOf(TransportStop, 0.0);
    }
    // A start at or beyond Marker2 plays straight on: with markers at 8 and 16, starting at 20 is
    // not wrapped.
    m_cycleArmed = valueOf(TransportCycle) > 0.0 && valueOf(TransportMarker2) > position();
    m_cycleOffset = 0.0;
    for (IRzTransportTask *task : followers())
        task->transportStarted();
    // The clock is set going last, after the followers have prepared themselves in
    // transportStarted.
    if (RzClock *c = clock())
        c->start(c->now() + delay);
}

// Called from another thread, this returns while playback may still be running; the stop happens
// in a later tick.
void RzTransport::stop()
{
    if (QThread::currentThread() != thread()) {
        // Every change of state is made on the transport's own thread.
        requestStop();
        return;
    }
    if (m_inStop || !isPlaying())
        return;
    FlagScope guard(m_inStop);
    m_resumeAfterWind = false;
    stopWinding();
    m_playing.store(false, std::memory_order_release);
    m_cycleArmed = false;
    m_cycleOffset = 0.0;
    {
        FlagScope internal(m_internalChange);
        setValueOf(TransportPlay, 0.0);
        setValueOf(TransportStop, 1.0);
    }
    if (RzClock *c = clock())
        c->stopAt(-1000.0);
    for (IRzTransportTask *task : followers())
        task->transportStopped();
    // Comes after transportStopped, so followers hear of the stop while the Record value is still
    // on.
    if (m_resetRecordOnStop && valueOf(TransportRecord) > 0.0)
        setValueOf(TransportRecord, 0.0);
}

// Moving leaves the transport stopped. A caller that wants playback to go on must note isPlaying
// beforehand and call start afterwards, as valueChanged does.
void RzTransport::locate(double seconds, bool force)
{
    if (m_inLocate)
        return;
    FlagScope guard(m_inLocate);
    m_cycleArmed = false;
    m_cycleOffset = 0.0;
    RzClock *c = clock();
    // Already there: playback is not interrupted and followers are not told. With force, or
    // without a clock, the full move is made.
    if (c != nullptr && !force && c->position(-1.0) == seconds)
        return;
    // Stays in force to the end of the method, so value changes that followers make in
    // positionChanged are not dispatched either.
    FlagScope internal(m_internalChange);
    stop();
    // Must follow stop, which halts the clock with a different argument; this call sets the place
    // it stands at.
    if (c != nullptr)
        c->stopAt(seconds);
    m_position.store(seconds, std::memory_order_relaxed);
    m_shownPosition.store(seconds, std::memory_order_relaxed);
    for (IRzTransportTask *task : followers())
        task->positionChanged(seconds);
}

// ---------------------------------------------------------------------------
// Value dispatch

QGuiValue *RzTransport::value(RzTransportValueId id) const
{
    // Ids serve as indexes into m_values, so anything outside the range gets null instead of an
    // access beyond the table.
    if (id < TransportPlay || id > TransportSendMTC)
        return nullptr;
    return m_values[id];
}

double RzTransport::valueOf(RzTransportValueId id) const
{
    QGuiValue *v = value(id);
    return v != nullptr ? v->value() : 0.0;
}

void RzTransport::setValueOf(RzTransportValueId id, double v)
{
    if (QGuiValue *target = value(id))
        target->setValue(v);
}

// Writes a value with its signals blocked, so that nothing connected to them runs.
void RzTransport::storeSilently(RzTransportValueId id, double v)
{
    QGuiValue *target = value(id);
    if (target == nullptr)
        return;
    const QSignalBlocker blocker(target);
    target->setValue(v);
}

bool RzTransport::shiftHeld() const
{
    return (QGuiApplication::keyboardModifiers() & Qt::ShiftModifier) != 0;
}

// Turns a changed value into an action. Changes made under m_internalChange are skipped, as are
// values that are not the transport's own.
void RzTransport::valueChanged(QGuiValue *changed)
{
    if (m_internalChange || changed == nullptr)
        return;
    const quint64 id = changed->id();
    if (id < TransportPlay || id > TransportSendMTC || m_values[id] != changed)
        return;
    const double x = changed->value();
    const bool on = isOn(x);
    // Noted before any case runs, because locate stops playback; the cases that jump use it to
    // play on from the new place.
    const bool wasPlaying = isPlaying();
    switch (RzTransportValueId(id)) {
    case TransportPlay:
        if (x > 0.0) {
            start(-1.0);
        } else {
            m_resumeAfterWind = false;
            // Switching Play off during a wind ends the wind. The resume flag was cleared just
            // above, so playback does not come back.
            if (m_winding) {
                stopWinding();
            } else {
                // In a cycle the clock has run beyond the display: it may stand at 24.05 while
                // 8.05 is shown. Locating to the shown position brings the two together.
                const double p = shownPosition();
                stop();
                locate(p, false);
            }
        }
        break;
    case TransportStop:
        // What a press does depends on the state: it halts playback where the display stands, ends
        // a wind, or returns a resting transport to zero.
        if (x > 0.0) {
            m_resumeAfterWind = false;
            if (isPlaying()) {
                stop();
                locate(shownPosition(), false);
            } else if (m_winding) {
                stopWinding();
            } else {
                locate(0.0, false);
            }
        } else if (!isPlaying()) {
            // Stop stays on while stopped; switching it back on runs its
            // dispatch again, which returns to zero (a second stop press).
            setValueOf(TransportStop, 1.0);
        }
        break;
    case TransportRecord:
        setRecord(x > 0.0);
        break;
    case TransportWind:
    case TransportRewind:
        if (x > 0.0)
            startWinding(id == TransportWind, wasPlaying);
        else if (m_winding)
            stopWinding();
        break;
    case TransportTime:
        // updateTimeValue is showing the position; without this test each tick would locate to it.
        if (m_updatingTime)
            break;
        // Time is a fraction of the project: 0.25 of a 120 s project is 30 s. During a drag the
        // result is only displayed, and endAdjustTime makes the move.
        m_adjustPosition = x * m_projectEnd;
        if (m_adjusting) {
            updatePositionValues(m_adjustPosition);
        } else {
            locate(m_adjustPosition, false);
            if (wasPlaying)
                start(-1.0);
        }
        break;
    case TransportCycle:
        applyCycle();
        break;
    case TransportRTZ:
        if (on && position() != 0.0) {
            locate(0.0, false);
            if (wasPlaying)
                start(-1.0);
        }
        break;
    case TransportMarker1:
        // The cycle needs Marker1 before Marker2: with Marker2 at 16, moving Marker1 to 16
        // switches it off. The Marker2 case keeps the same rule from the other side.
        if (x >= marker(1))
            setValueOf(TransportCycle, 0.0);
        m_markers[0].store(x, std::memory_order_relaxed);
        applyCycle();
        break;
    case TransportMarker2:
        if (marker(0) >= x)
            setValueOf(TransportCycle, 0.0);
        m_markers[1].store(x, std::memory_order_relaxed);
        applyCycle();
        break;
    case TransportMarker3:
        m_markers[2].store(x, std::memory_order_relaxed);
        break;
    case TransportMarker4:
        m_markers[3].store(x, std::memory_order_relaxed);
        break;
    case TransportGotoMarker1:
    case TransportGotoMarker2:
    case TransportGotoMarker3:
    case TransportGotoMarker4: {
        if (!on)
            break;
        const int index = int(id - TransportGotoMarker1);
        // With Shift held the current position is stored in the marker. It goes through the
        // marker's value, so the marker's own case updates m_markers and the cycle.
        if (shiftHeld()) {
            setValueOf(RzTransportValueId(TransportMarker1 + index), position());
        } else if (marker(index) != position()) {
            locate(marker(index), false);
            if (wasPlaying)
                start(-1.0);
        }
        break;
    }
    case TransportTempo:
        setTempo(x);
        break;
    case TransportTimeSignatureNumerator:
        applyTimeSignature(x, denominator());
        break;
    case TransportTimeSignatureDenominator:
        applyTimeSignature(numerator(), x);
        break;
    case TransportSyncToHost:
        // Sync to host and sending timecode exclude each other. The switch-off arrives with on
        // false, so the two cases do not chase each other.
        if (on)
            setValueOf(TransportSendMTC, 0.0);
        break;
    case TransportSendMTC:
        if (on)
            setValueOf(TransportSyncToHost, 0.0);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// Winding, cycle, tempo, signature, record

void RzTransport::startWinding(bool forward, bool wasPlaying)
{
    m_nextWindStep = m_tickMilliseconds + kWindIntervalMilliseconds;
    m_windStep = forward ? kWindStep : -kWindStep;
    // The first step is made at once; the tick makes the later ones. It must precede the two flags
    // below, because the stop inside locate clears the resume flag and ends winding.
    locate(forward ? position() + kWindStep : std::max(0.0, position() - kWindStep), false);
    m_resumeAfterWind = wasPlaying;
    m_winding = true;
    // The locate's stop has cleared the held switch while changes were ignored.
    storeSilently(forward ? TransportWind : TransportRewind, 1.0);
}

void RzTransport::stopWinding()
{
    if (m_winding) {
        // Cleared before start, which calls stopWinding again: the inner call then just switches
        // the two values off. The releases reported by those values find no wind to end either.
        m_winding = false;
        if (m_resumeAfterWind)
            start(-1.0);
    }
    setValueOf(TransportWind, 0.0);
    setValueOf(TransportRewind, 0.0);
}

void RzTransport::applyCycle()
{
    // While following the host, the transport's own cycle is held off.
    if (valueOf(TransportSyncToHost) > 0.0)
        storeSilently(TransportCycle, 0.0);
    const bool on = isOn(valueOf(TransportCycle));
    if (m_cycleArmed && !on && isPlaying() && m_cycleOffset > 0.0) {
        // Leaving a wrapped pass: play on from where the display stands.
        locate(shownPosition(), false);
        start(-1.0);
        return;
    }
    // Counting of wraps begins anew from the clock's position; at or beyond Marker2 the cycle
    // stays unarmed.
    m_cycleArmed = on && valueOf(TransportMarker2) > position();
    m_cycleOffset = 0.0;
    // Followers get the state of the switch, which can be on while the cycle is not armed.
    for (IRzTransportTask *task : followers())
        task->cycleChanged(on, marker(0), marker(1));
}

// Ends a wind without resuming, limits the tempo and derives the beat figures from it: 120 gives 2
// beats per second and 0.5 s per beat.
void RzTransport::setTempo(double beatsPerMinute)
{
    m_resumeAfterWind = false;
    stopWinding();
    // A NaN is no tempo: the transport keeps the one it has.
    const double bpm =
        beatsPerMinute == beatsPerMinute ? qBound(kMinTempo, beatsPerMinute, kMaxTempo) : tempo();
    m_tempo.store(bpm, std::memory_order_relaxed);
    m_beatsPerSecond.store(bpm / 60.0, std::memory_order_relaxed);
    m_secondsPerBeat.store(60.0 / bpm, std::memory_order_relaxed);
    m_tickLength.store(0.25 / (bpm / 60.0 * 120.0), std::memory_order_relaxed);
    // Puts the limited number back into the value, so an entry of 400 shows 300.
    setValueOf(TransportTempo, bpm);
    for (IRzTransportTask *task : followers())
        task->tempoChanged(bpm);
}

void RzTransport::applyTimeSignature(double num, double den)
{
    // A signature needs a count and a note value of at least 1; anything else
    // (0, negative, NaN, infinite) would divide by zero further on.
    if (!(num >= 1.0 && den >= 1.0 && std::isfinite(num) && std::isfinite(den))) {
        // The rejected entry is replaced by the signature still in force, without dispatching that
        // write as a new change.
        FlagScope internal(m_internalChange);
        setValueOf(TransportTimeSignatureNumerator, numerator());
        setValueOf(TransportTimeSignatureDenominator, denominator());
        return;
    }
    // Larger parts are lowered to the largest the transport takes, so bars,
    // beats and the texts of a time stay within range.
    if (num > kMaxNumerator || den > kMaxDenominator) {
        num = std::min(num, kMaxNumerator);
        den = std::min(den, kMaxDenominator);
        FlagScope internal(m_internalChange);
        setValueOf(TransportTimeSignatureNumerator, num);
        setValueOf(TransportTimeSignatureDenominator, den);
    }
    m_numerator.store(num, std::memory_order_relaxed);
    m_denominator.store(den, std::memory_order_relaxed);
    m_grid.store(gridForDenominator(den), std::memory_order_relaxed);
    // Followers receive whole numbers, while the atomics keep the numbers as accepted.
    for (IRzTransportTask *task : followers())
        task->timeSignatureChanged(truncToInt64(num), truncToInt64(den));
}

// Works through the values, so valueChanged applies each part by itself. Going from 4/4 to 6/8,
// followers hear of 6/4 first and then of 6/8.
void RzTransport::setTimeSignature(double num, double den)
{
    QGuiValue *n = value(TransportTimeSignatureNumerator);
    QGuiValue *d = value(TransportTimeSignatureDenominator);
    if (num != numerator())
        n->setValue(num);
    if (den != denominator())
        d->setValue(den);
}

void RzTransport::setRecord(bool on)
{
    // Setting the Record value below leads back here through valueChanged; the flag ends that
    // second round.
    if (m_inSetRecord)
        return;
    FlagScope guard(m_inSetRecord);
    if (on) {
        // Followers can refuse to begin recording, but are not asked when it ends.
        for (IRzTransportTask *task : followers()) {
            if (!task->canRecord())
                return;
        }
    }
    m_resumeAfterWind = false;
    stopWinding();
    setValueOf(TransportRecord, on ? 1.0 : 0.0);
    for (IRzTransportTask *task : followers())
        task->recordingChanged(on);
}

bool RzTransport::checkCondition(const QString &condition)
{
    // Any condition other than isPlugin holds, including names the transport does not know.
    return condition != QLatin1String("isPlugin");
}

// ---------------------------------------------------------------------------
// Time value and project end

void RzTransport::updateTimeValue()
{
    // Marks the change as a display update for the Time case in valueChanged. Beyond the project
    // end the value rests at 1, and without a project length it is 0.
    FlagScope updating(m_updatingTime);
    if (m_projectEnd <= 0.0)
        setValueOf(TransportTime, 0.0);
    else
        setValueOf(TransportTime, std::min(1.0, valueOf(TransportSeconds) / m_projectEnd));
}

void RzTransport::updatePositionValues(double seconds)
{
    // During a drag the display follows the dragged place, although ticks keep reporting the real
    // position.
    if (m_adjusting)
        seconds = m_adjustPosition;
    setValueOf(TransportSeconds, seconds);
    setValueOf(TransportPosition, seconds);
    updateTimeValue();
}

void RzTransport::startAdjustTime(QGuiValue *value)
{
    Q_UNUSED(value);
    // Gives the drag a starting place, so letting go without a move locates to where the drag
    // began.
    m_adjustPosition = position();
    m_adjusting = true;
}

void RzTransport::endAdjustTime(QGuiValue *value)
{
    Q_UNUSED(value);
    // Read before locate, which stops playback.
    const bool wasPlaying = isPlaying();
    m_adjusting = false;
    locate(m_adjustPosition, false);
    if (wasPlaying)
        start(-1.0);
}

void RzTransport::setProjectEnd(double seconds)
{
    m_projectEnd = seconds;
    // The same position is now a different fraction of the project, so Time is recomputed without
    // a locate.
    updateTimeValue();
    emit projectEndTimeChanged();
}

// ---------------------------------------------------------------------------
// Quantize

double RzTransport::quantizeLength() const
{
    // Quantize is a fraction of a bar: 4 beats of 0.5 s and a setting of 0.25 give a grid of 0.5
    // s.
    return beatsPerBar() * secondsPerBeat() * valueOf(TransportQuantize);
}

RzTransport::QuantizeBounds RzTransport::quantizeBounds(double seconds) const
{
    QuantizeBounds bounds{seconds, seconds};
    if (valueOf(TransportQuantizeEnabled) > 0.0) {
        const double q = quantizeLength();
        // A grid of no length leaves the time as it is.
        if (!(q > 0.0) || !std::isfinite(q))
            return bounds;
        // On a 0.5 s grid, 1.3 s lies between 1.0 and 1.5. The lower bound is kept from going
        // below zero.
        bounds.lower = std::max(0.0, seconds - std::fmod(seconds, q));
        bounds.upper = bounds.lower + q;
    }
    return bounds;
}

double RzTransport::quantize(double seconds) const
{
    const QuantizeBounds b = quantizeBounds(seconds);
    // Takes the nearer bound and the lower one on a tie: on a 0.5 s grid 1.3 becomes 1.5 and 1.25
    // becomes 1.0. With quantizing off both bounds equal the time, which is returned unchanged.
    return (b.upper - seconds) < (seconds - b.lower) ? b.upper : b.lower;
}

// ---------------------------------------------------------------------------
// Followers and timed tasks

bool RzTransport::addTask(IRzTransportTask *task)
{
    if (task == nullptr)
        return false;
    // The follower is not owned and must be removed before it is destroyed. One added twice is
    // called twice; removeTask takes out both entries.
    m_followers.append(task);
    return true;
}

void RzTransport::removeTask(IRzTransportTask *task)
{
    m_followers.removeAll(task);
}

bool RzTransport::addTimedTask(IRzTimedTask *task)
{
    if (task == nullptr)
        return false;
    const double interval = task->interval();
    // runTimedTasks adds the interval until the due time passes the horizon, so zero, a negative
    // number or NaN would keep its loop from ending. The interval is read once; later changes in
    // the task have no effect.
    if (!(interval > 0.0))
        return false;
    auto *record = new TimedTaskRecord;
    record->task = task;
    record->interval = interval;
    m_timedTasks.append(record);
    return true;
}

void RzTransport::removeTimedTask(IRzTimedTask *task)
{
    // Runs backwards because taking a record out shifts those behind it.
    for (int i = m_timedTasks.size() - 1; i >= 0; --i) {
        if (m_timedTasks.at(i)->task == task)
            delete m_timedTasks.takeAt(i);
    }
}

void RzTransport::runTimedTasks(bool freeRunningAllowed)
{
    // Tasks are run ahead of the position by the lookahead.
    const double horizon = position() + m_taskLookahead;
    const QList<TimedTaskRecord *> records = m_timedTasks;
    for (TimedTaskRecord *record : records) {
        // A task may remove itself or another one while it runs.
        if (!m_timedTasks.contains(record))
            continue;
        if (freeRunningAllowed) {
            // A free-running task is timed by counted ticks, so it goes on while the transport
            // stands still. With freeRunningAllowed false it follows the position like the others.
            record->ownTime += kTickMilliseconds / 1000.0;
            if (record->task->isFreeRunning()) {
                if (std::abs(record->ownTime - record->nextTime) > 10.0)
                    record->ownTime = record->nextTime;
                while (m_timedTasks.contains(record) && record->ownTime >= record->nextTime) {
                    record->task->run(record->nextTime);
                    record->nextTime += record->interval;
                }
                continue;
            }
            // After a jump of more than 10 s the task is due at the new place at once. Otherwise a
            // jump forward would run every skipped interval, and one back would leave the task
            // idle until the old time came round.
            if (std::abs(horizon - record->nextTime) > 10.0)
                record->nextTime = horizon;
        }
        // Runs every due time, not just the latest: due at 1.0 with an interval of 0.25 and a
        // horizon of 1.6, the task runs for 1.0, 1.25 and 1.5.
        while (m_timedTasks.contains(record) && horizon >= record->nextTime) {
            record->task->run(record->nextTime);
            record->nextTime += record->interval;
        }
    }
}

// ---------------------------------------------------------------------------
// External-position mode and the other direct operations

void RzTransport::startExternal(double seconds)
{
    stop();
    // Forced, so followers get the position even if the clock already stands there.
    locate(seconds, true);
    m_externalPosition.store(true, std::memory_order_relaxed);
    // At zero, the first advance by a positive step updates the display and runs the timed tasks
    // at once.
    m_advanceCountdown = 0.0;
    m_winding = false;
    {
        FlagScope internal(m_internalChange);
        setValueOf(TransportPlay, 1.0);
        setValueOf(TransportStop, 0.0);
    }
    // The transport counts as playing although the clock is not started; advance supplies the
    // movement.
    m_playing.store(true, std::memory_order_release);
    for (IRzTransportTask *task : followers())
        task->transportStarted();
}

void RzTransport::advance(double delta)
{
    if (!(delta == delta))
        return;
    const double pos = position() + delta;
    m_position.store(pos, std::memory_order_relaxed);
    // Keeps the halted clock at the external position, so leaving this mode does not reveal an old
    // one.
    if (RzClock *c = clock())
        c->stopAt(pos);
    m_advanceCountdown -= delta;
    // Does the tick's work in external mode, paced by the time advanced. A step longer than a tick
    // can take several rounds, all showing the same position; a shorter one may take none.
    while (m_advanceCountdown <= 0.0) {
        m_advanceCountdown += kTickMilliseconds / 1000.0;
        m_tickMilliseconds += kTickMilliseconds;
        updatePositionValues(pos);
        runTimedTasks(false);
    }
}

void RzTransport::returnToZero()
{
    stop();
    // Hands the position back to the clock, and from here on the tick serves stored requests
    // again.
    m_externalPosition.store(false, std::memory_order_relaxed);
    locate(0.0, false);
}

void RzTransport::stopAndLocate(double seconds)
{
    if (m_inStopAndLocate)
        return;
    FlagScope guard(m_inStopAndLocate);
    RzClock *c = clock();
    // A negative argument means the present position. It must be read before stop, which halts the
    // clock with an argument of its own.
    if (seconds < 0.0)
        seconds = c != nullptr ? c->position(-1.0) : position();
    stop();
    if (c != nullptr)
        c->stopAt(seconds);
    m_position.store(seconds, std::memory_order_relaxed);
    m_shownPosition.store(seconds, std::memory_order_relaxed);
    // Unlike locate, this reports the position even when it has not changed.
    for (IRzTransportTask *task : followers())
        task->positionChanged(seconds);
}

// ---------------------------------------------------------------------------
// XML properties and saved state

bool RzTransport::writeProperties(const QDomNode &node, QDomElement &properties)
{
    Q_UNUSED(node);
    setAttribute(properties, QStringLiteral("positionSeconds"), position(), 0);
    for (const AttributeSpec &spec : kValueAttributes)
        setAttribute(properties, QString::fromLatin1(spec.name), valueOf(spec.id), 0);
    return true;
}

bool RzTransport::readProperties(const QDomNode &node, const QDomElement &properties)
{
    Q_UNUSED(node);
    QDomElement element = properties;
    // The saved values wait for restoreState; the others apply at once.
    m_savedState[0] = attributeDouble(element, QStringLiteral("positionSeconds"), 0.0);
    for (int i = 0; i < int(std::size(kValueAttributes)); ++i) {
        const AttributeSpec &spec = kValueAttributes[i];
        const double value = attributeDouble(element, QString::fromLatin1(spec.name), spec.missing);
        // The index is moved up by one for the position: tempo, at index 0, goes into slot 1. From
        // autoScroll on, the attributes are set directly.
        if (i < kSavedValueCount)
            m_savedState[i + 1] = value;
        else
            setValueOf(spec.id, value);
    }
    return true;
}

// Fills the same slots as readProperties, so a later restoreState uses whichever of the two ran
// last.
void RzTransport::captureState()
{
    m_savedState[0] = position();
    for (int i = 0; i < kSavedValueCount; ++i)
        m_savedState[i + 1] = valueOf(kValueAttributes[i].id);
}

void RzTransport::restoreState()
{
    const double savedPosition = m_savedState[0];
    for (int i = 0; i < kSavedValueCount; ++i)
        setValueOf(kValueAttributes[i].id, m_savedState[i + 1]);
    // Comes last, because setting the values above can itself move the position, for instance when
    // a wrapped cycle is switched off.
    locate(savedPosition, false);
}
