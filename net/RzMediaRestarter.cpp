#include "net/RzMediaRestarter.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

RzMediaRestarter::RzMediaRestarter(Work work) : m_work(std::move(work))
{
    setObjectName(QStringLiteral("RzMediaRestarter"));
    startThread(QThread::NormalPriority);
}

RzMediaRestarter::~RzMediaRestarter()
{
    stop();
    wait();
}

int RzMediaRestarter::index(Kind kind)
{
    return kind == Audio ? 0 : kind == Video ? 1 : kind == MediaStart ? 2 : 3;
}

bool RzMediaRestarter::request(int kinds)
{
    kinds &= Audio | Video | MediaStart | AudioBitrate;
    if (kinds == 0)
        return false;
    int before = 0;
    {
        // Held only for these two steps, so that waitUntilIdle never sees a
        // request half made.
        QMutexLocker lock(&m_idleMutex);
        if (m_stopped)
            return false;
        m_busy = true;
        before = m_pending.fetch_or(kinds);
    }
    for (Kind kind : {Audio, Video, MediaStart, AudioBitrate}) {
        if ((kinds & kind) != 0 && (before & kind) != 0)
            m_merged[index(kind)].fetch_add(1);
    }
    wakeUp();
    return (kinds & ~before) != 0;
}

void RzMediaRestarter::stop()
{
    m_stopping.store(true);
    {
        QMutexLocker lock(&m_idleMutex);
        m_stopped = true;
    }
    m_pending.store(0);
    stopThread();
    // The bounded join of stopThread may give up on a long pass; the owner
    // must not free what the pass uses before it has ended.
    wait();
    QMutexLocker lock(&m_idleMutex);
    m_busy = false;
    m_idleChanged.wakeAll();
}

qint64 RzMediaRestarter::runs(Kind kind) const
{
    return m_runs[index(kind)].load();
}

qint64 RzMediaRestarter::merged(Kind kind) const
{
    return m_merged[index(kind)].load();
}

bool RzMediaRestarter::waitUntilIdle(int timeoutMs)
{
    QMutexLocker lock(&m_idleMutex);
    QDeadlineTimer deadline(timeoutMs);
    while (m_busy) {
        if (!m_idleChanged.wait(&m_idleMutex, deadline))
            return !m_busy;
    }
    return true;
}

void RzMediaRestarter::run()
{
    while (shouldRun()) {
        waitForWakeUp(WaitForever);
        for (;;) {
            const int kinds = shouldRun() ? m_pending.exchange(0) : 0;
            if (kinds == 0) {
                QMutexLocker lock(&m_idleMutex);
                // A request between the exchange and here keeps it busy.
                if (m_pending.load() != 0 && shouldRun())
                    continue;
                m_busy = false;
                m_idleChanged.wakeAll();
                break;
            }
            for (Kind kind : {Audio, Video, MediaStart, AudioBitrate}) {
                if ((kinds & kind) != 0)
                    m_runs[index(kind)].fetch_add(1);
            }
            if (m_work)
                m_work(kinds);
        }
    }
    setFinished();
}
