#pragma once

#include <QMutex>
#include <QThread>

#include <semaphore.h>

#include <atomic>
#include <climits>

// Worker thread that sleeps until it is woken. A subclass supplies run():
//
//     while (shouldRun()) {
//         waitForWakeUp(ULONG_MAX);
//         while (shouldRun() && <work queued>)
//             <do one piece of work>;
//     }
//     setFinished();
//
// Producers queue work under their own locks and then call wakeUp(). A
// wake-up is never lost: one given while the worker is busy (or before it
// reaches its wait) makes the next wait return at once.
//
// stopThread() waits up to 2000 ms of the replaceable clock for the thread
// to end (a bounded join, never a polling sleep). The destructor
// stops the thread and then waits for it however long the body takes, so the
// object never goes while its thread runs. A subclass whose body uses the
// subclass's own members calls stopThread() (and wait()) in its own
// destructor, before those members go.
//
// A thread started just before its object began to go may reach run() only
// once the subclass is gone: it then runs the base's run(), which ends at
// once, so the destructor's wait ends too.
class RzEventThread : public QThread
{
    Q_OBJECT

public:
    static constexpr unsigned long WaitForever = ULONG_MAX;
    static constexpr qint64 StopTimeoutMs = 2000;

    RzEventThread();
    ~RzEventThread() override;

    virtual void startThread(QThread::Priority priority = QThread::InheritPriority);
    virtual void stopThread();
    // Any thread, the audio thread included: takes no lock and never waits
    // (an atomic flag, and a semaphore post only when the flag was clear).
    virtual void wakeUp(); // audio thread
    // Worker side: returns when woken, when the run flag is cleared, or after
    // ms milliseconds (WaitForever: no limit).
    virtual void waitForWakeUp(unsigned long ms);
    virtual bool shouldRun() const;
    virtual bool hasFinished() const;
    virtual void sleepMs(unsigned long ms);
    // Caller's thread: processes its pending events about every 10 ms for ms
    // milliseconds, at least once.
    virtual void processEventsFor(qint64 ms);

protected:
    // Reached only when no subclass body is there to run: the worker has no
    // body, or its thread came to run() after the subclass had gone. Ends at
    // once; never the event loop of QThread::run(), which no one would end.
    void run() override;
    // The body reports that it has left its loop.
    void setFinished() { m_finished.store(true); }

private:
    // Joins the thread; false when it still runs after ms of the
    // replaceable clock.
    bool joinWithin(qint64 ms);

    QMutex m_mutex; // start and stop only, never the wake-up
    sem_t m_wake;
    std::atomic<bool> m_run{false};
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_wakePending{false};
    bool m_stopOverran = false; // owner's thread only
};
