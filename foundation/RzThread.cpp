#include "foundation/RzThread.h"

#include <QEventLoop>
#include <QMetaObject>

RzThread::RzThread() : QThread(nullptr) {}

RzThread::~RzThread()
{
    stopThread();
}

void RzThread::startThread(QThread::Priority priority)
{
    QMutexLocker lock(&m_mutex);
    if (isRunning() || m_loop)
        return;
    start(priority);
    // run() takes the mutex only once this side waits; agentStarted() hands
    // it back once the loop runs.
    while (!m_loopRunning && isRunning())
        m_condition.wait(&m_mutex, 10);
}

void RzThread::stopThread()
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_loop) {
            QMetaObject::invokeMethod(m_loop, "quit", Qt::QueuedConnection);
            while (m_loop)
                m_condition.wait(&m_mutex);
        }
    }
    wait();
}

void RzThread::run()
{
    m_mutex.lock();
    m_loop = new QEventLoop;
    m_agent = new SyncThreadAgent;
    connect(m_agent, &SyncThreadAgent::started, this, &RzThread::agentStarted, Qt::DirectConnection);
    QMetaObject::invokeMethod(m_agent, "started", Qt::QueuedConnection);
    // The mutex stays held until agentStarted() runs inside the loop.
    m_loop->exec();

    m_mutex.lock();
    m_loopRunning = false;
    threadFinished();
    delete m_agent;
    m_agent = nullptr;
    delete m_loop;
    m_loop = nullptr;
    m_condition.wakeOne();
    m_mutex.unlock();
}

void RzThread::agentStarted()
{
    threadStarted();
    m_loopRunning = true;
    m_condition.wakeOne();
    m_mutex.unlock();
}
