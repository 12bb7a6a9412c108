#pragma once

#include <QString>
#include <QThread>

class LocalThreadProxy;
class RzThreadProxy;

// Owns a worker thread and tells it what to run: threadProc() runs on the
// worker, which then runs its event loop until it is stopped. A subclass calls
// stopThread() in its own destructor, so the worker never calls threadProc()
// on a half-destroyed object.
class IThreadProxy
{
public:
    IThreadProxy();
    virtual ~IThreadProxy();

    IThreadProxy(const IThreadProxy &) = delete;
    IThreadProxy &operator=(const IThreadProxy &) = delete;

    virtual void startThread(QThread::Priority priority, const QString &name);
    virtual void stopThread();
    virtual void threadProc(RzThreadProxy *thread) = 0;

    QString name() const { return m_name; }

private:
    QString m_name;
    LocalThreadProxy *m_worker;
};

// A thread that runs runProxy() and then its event loop. Destroying it quits
// the loop, processes the destroying thread's events while it waits up to
// 2000 ms, and then waits for the thread to end however long it takes.
class RzThreadProxy : public QThread
{
    Q_OBJECT

public:
    RzThreadProxy();
    ~RzThreadProxy() override;

    virtual void runProxy(RzThreadProxy *thread) = 0;

    QString proxyName() const { return m_name; }
    void setProxyName(const QString &name) { m_name = name; }

protected:
    void run() override;
    // Quits the loop and waits for the thread; a subclass calls it in its
    // destructor.
    void stopAndWait();

private:
    QString m_name;
};

// The worker of an IThreadProxy: hands its thread to the owner's threadProc().
class LocalThreadProxy : public RzThreadProxy
{
    Q_OBJECT

public:
    explicit LocalThreadProxy(IThreadProxy *owner);
    ~LocalThreadProxy() override;

    void runProxy(RzThreadProxy *thread) override;

private:
    IThreadProxy *m_owner;
};
