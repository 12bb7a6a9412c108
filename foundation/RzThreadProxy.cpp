/*
 * Runs an owner's threadProc() on a worker thread: startThread() names and starts the worker,
 * whose run() calls back into the owner and then enters an event loop, until stopThread() deletes
 * the worker.
 */
#include "foundation/RzThreadProxy.h"

#include "foundation/RzUtilities.h"

#include <QCoreApplication>
#include <QtDebug>

IThreadProxy::IThreadProxy() : m_worker(new LocalThreadProxy(this)) {}

IThreadProxy::~IThreadProxy()
{
    delete m_worker;
}

void IThreadProxy::startThread(QThread::Priority priority, const QString &name)
{
    // A stopped proxy gets a fresh worker.
    if (!m_worker)
        m_worker = new LocalThreadProxy(this);
    m_name = name;
    m_worker->setProxyName(name);
    m_worker->start(priority);
}

void IThreadProxy::stopThread()
{
    delete m_worker;
    m_worker = nullptr;
}

RzThreadProxy::RzThreadProxy() : QThread(nullptr)
{
    setObjectName(QStringLiteral("RzThreadProxy"));
}

RzThreadProxy::~RzThreadProxy()
{
    stopAndWait();
}

void RzThreadProxy::run()
{
    runProxy(this);
    exec();
}

void RzThreadProxy::stopAndWait()
{
    quit();
    const qint64 start = nowMilliseconds();
    // A worker blocked on a call queued to this thread could not end if this side only waited, so
    // event processing alternates with waits of 10 ms.
    while (isRunning() && nowMilliseconds() - start < 2000) {
        QCoreApplication::processEvents();
        wait(10);
    }
    if (isRunning()) {
        qWarning("RzThreadProxy: the thread did not end within 2000 ms; waiting for it");
        wait();
    }
}

LocalThreadProxy::LocalThreadProxy(IThreadProxy *owner) : m_owner(owner) {}

LocalThreadProxy::~LocalThreadProxy()
{
    // Joined here, not just in the base destructor: by then runProxy() would be pure virtual again
    // while the thread might still call it.
    stopAndWait();
}

void LocalThreadProxy::runProxy(RzThreadProxy *thread)
{
    if (thread)
        setProxyName(thread->proxyName());
    if (m_owner)
        m_owner->threadProc(thread);
}
