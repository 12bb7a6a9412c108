#pragma once

#include <QMutex>
#include <QObject>
#include <QThread>
#include <QWaitCondition>

class QEventLoop;

// Lives on a new thread and tells it, through its own event loop, that the
// loop runs.
class SyncThreadAgent : public QObject
{
    Q_OBJECT

signals:
    void started();
};

// A thread with its own event loop whose start returns only once the loop
// runs and threadStarted() has been called on the new thread. Destroying it
// quits the loop, waits for threadFinished() and then for the thread.
// A subclass that overrides the two hooks calls stopThread() in its own
// destructor, so the hooks never run on a half-destroyed object.
class RzThread : public QThread
{
    Q_OBJECT

public:
    RzThread();
    ~RzThread() override;

    // Starts the thread and waits until its event loop runs; nothing when it
    // runs already.
    void startThread(QThread::Priority priority = QThread::InheritPriority);
    // Quits the loop and waits for the thread to end.
    void stopThread();

protected:
    void run() override;
    // Both run on the new thread: after its loop starts, and after it ends.
    virtual void threadStarted() {}
    virtual void threadFinished() {}

private slots:
    void agentStarted();

private:
    QMutex m_mutex;
    QWaitCondition m_condition;
    QEventLoop *m_loop = nullptr;       // guarded by m_mutex
    SyncThreadAgent *m_agent = nullptr; // guarded by m_mutex
    bool m_loopRunning = false;         // guarded by m_mutex
};
