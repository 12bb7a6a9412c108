#include "foundation/RzEventThread.h"
#include "foundation/RzUtilities.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QtDebug>

RzEventThread::RzEventThread() : QThread(nullptr)
{
    setObjectName(QStringLiteral("RzEventThread"));
}

RzEventThread::~RzEventThread()
{
    RzEventThread::stopThread();
    if (isRunning() && m_stopOverran)
        qWarning("RzEventThread: the thread did not end within 2000 ms of being stopped; waiting for it");
    wait();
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
            // Cleared under the mutex, so a worker about to wait sees it.
            QMutexLocker lock(&m_mutex);
            m_run.store(false);
        }
        wakeUp();
        // A deadline rather than a count of steps, so late wake-ups under load
        // do not stretch the bound.
        const qint64 deadline = nowMilliseconds() + 2000;
        while (!m_finished.load() && nowMilliseconds() < deadline) {
            sleepMs(50);
            QThread::yieldCurrentThread();
        }
        m_stopOverran = !m_finished.load();
    }
    m_finished.store(true);
}

void RzEventThread::wakeUp()
{
    QMutexLocker lock(&m_mutex);
    m_wakePending = true;
    m_wake.wakeAll();
}

void RzEventThread::waitForWakeUp(unsigned long ms)
{
    QMutexLocker lock(&m_mutex);
    const QDeadlineTimer deadline =
        ms == WaitForever ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(qint64(ms));
    while (!m_wakePending && m_run.load()) {
        if (!m_wake.wait(&m_mutex, deadline))
            break;
    }
    m_wakePending = false;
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
