#include "foundation/RzEventThread.h"
#include "foundation/RzReplaceableClock.h"
#include "foundation/RzUtilities.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QtDebug>

#include <cerrno>
#include <ctime>

RzEventThread::RzEventThread() : QThread(nullptr)
{
    setObjectName(QStringLiteral("RzEventThread"));
    sem_init(&m_wake, 0, 0);
}

RzEventThread::~RzEventThread()
{
    RzEventThread::stopThread();
    if (isRunning() && m_stopOverran)
        qWarning("RzEventThread: the thread did not end within 2000 ms of being stopped; waiting for it");
    wait();
    sem_destroy(&m_wake);
}

void RzEventThread::run()
{
    setFinished();
}

void RzEventThread::startThread(QThread::Priority priority)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_run.load())
            return;
        m_run.store(true);
        m_finished.store(false);
    }
    m_stopOverran = false;
    start(priority);
}

void RzEventThread::stopThread()
{
    if (m_run.load()) {
        {
            QMutexLocker lock(&m_mutex);
            m_run.store(false);
        }
        // A worker that tested the flag before it was cleared and is about to
        // wait is released by this wake-up, which stays pending until then.
        wakeUp();
        // Joins the thread, bounded: returns as soon as the body has ended,
        // so a start right after a stop always finds the thread gone. The
        // body cannot wait for its own end.
        if (QThread::currentThread() != this)
            m_stopOverran = !joinWithin(StopTimeoutMs);
    }
    m_finished.store(true);
}

bool RzEventThread::joinWithin(qint64 ms)
{
    // The bound is read on the replaceable clock (the real one in the
    // program), in steps; the join itself returns the moment the body ends.
    constexpr qint64 kStepMs = 10;
    const qint64 start = RzReplaceableClock::now();
    for (;;) {
        const qint64 left = ms - (RzReplaceableClock::now() - start);
        if (left <= 0)
            return isFinished();
        if (wait(QDeadlineTimer(qMin(left, kStepMs))))
            return true;
    }
}

void RzEventThread::wakeUp()
{
    // Only the wake-up that raises the flag posts; later ones while it is
    // still raised add nothing, so the semaphore count stays small.
    if (!m_wakePending.exchange(true, std::memory_order_acq_rel))
        sem_post(&m_wake);
}

void RzEventThread::waitForWakeUp(unsigned long ms)
{
    timespec deadline{};
    if (ms != WaitForever) {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += time_t(ms / 1000);
        deadline.tv_nsec += long(ms % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_nsec -= 1000000000L;
            ++deadline.tv_sec;
        }
    }
    for (;;) {
        // The flag, not the semaphore, says whether a wake-up is pending: a
        // post left over from a wake-up already taken only makes the loop
        // look again.
        if (m_wakePending.exchange(false, std::memory_order_acq_rel)) {
            // Posts of wake-ups taken through the flag alone are spent here,
            // so an idle thread does not loop once for each of them later.
            // A wake-up arriving meanwhile raises the flag again and stays.
            while (sem_trywait(&m_wake) == 0) {
            }
            return;
        }
        if (!m_run.load())
            return;
        const int rc = ms == WaitForever ? sem_wait(&m_wake)
                                         : sem_clockwait(&m_wake, CLOCK_MONOTONIC, &deadline);
        // A wake-up given just after the time-out keeps its flag for the
        // next wait.
        if (rc != 0 && errno == ETIMEDOUT)
            return;
    }
}

bool RzEventThread::shouldRun() const
{
    return m_run.load();
}

bool RzEventThread::hasFinished() const
{
    return m_finished.load();
}

void RzEventThread::sleepMs(unsigned long ms)
{
    QThread::msleep(ms);
}

void RzEventThread::processEventsFor(qint64 ms)
{
    qint64 n = ms / 10;
    if (n < 1)
        n = 1;
    for (qint64 i = 0; i < n; ++i) {
        QCoreApplication::processEvents();
        sleepMs(10);
    }
}
