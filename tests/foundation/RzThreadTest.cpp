/*
 * Runs real worker threads to check that starting, running and stopping happen on the right thread
 * and in the right order. HookThread and Job record the thread their callbacks ran on, and the
 * tests compare that with the thread object or with the test's own thread. The last test is
 * separate and covers a small dialog around a widget.
 */
#include "foundation/RzThread.h"
#include "foundation/RzThreadProxy.h"
#include "foundation/RzViewDialog.h"
#include "tests/common/EventGuard.h"

#include <QLabel>
#include <QPushButton>
#include <QSemaphore>
#include <gtest/gtest.h>

#include <atomic>

namespace {

class HookThread : public RzThread
{
public:
    // The thread is stopped here, while the HookThread part still exists, because threadFinished
    // is virtual and writes to a member of this class.
    ~HookThread() override { stopThread(); }

    std::atomic<QThread *> startedOn{nullptr};
    std::atomic<QThread *> finishedOn{nullptr};

protected:
    void threadStarted() override { startedOn = QThread::currentThread(); }
    void threadFinished() override { finishedOn = QThread::currentThread(); }
};

} // namespace

TEST(RzThread, StartReturnsOnceTheLoopRunsAndStopEndsIt)
{
    HookThread thread;
    thread.startThread();
    // The hook has run on the new thread before startThread returned.
    EXPECT_EQ(thread.startedOn.load(), &thread);
    EXPECT_TRUE(thread.isRunning());

    thread.stopThread();
    EXPECT_EQ(thread.finishedOn.load(), &thread);
    EXPECT_TRUE(thread.isFinished());

    // Destroying a thread that runs ends it the same way.
    auto *second = new HookThread;
    second->startThread();
    delete second;
}

namespace {

class Job : public IThreadProxy
{
public:
    // The worker calls threadProc and uses the members below, so it must have ended before they
    // are destroyed.
    ~Job() override { stopThread(); }
    void threadProc(RzThreadProxy *thread) override
    {
        ranOn = QThread::currentThread();
        seenName = thread->proxyName();
        // Released last: seenName is a plain string, and the semaphore is what makes it complete
        // for the test thread that acquires it.
        ran.release();
    }
    std::atomic<QThread *> ranOn{nullptr};
    QString seenName;
    QSemaphore ran;
};

} // namespace

TEST(RzThreadProxy, ThreadProcRunsOnTheWorkerUntilStopped)
{
    Job job;
    job.startThread(QThread::NormalPriority, "encoder");
    ASSERT_TRUE(job.ran.tryAcquire(1, rig::kEventGuardMs));
    EXPECT_NE(job.ranOn.load(), QThread::currentThread());
    EXPECT_EQ(job.seenName, QStringLiteral("encoder"));
    EXPECT_EQ(job.name(), QStringLiteral("encoder"));
    job.stopThread();

    // A stopped proxy can start again with a new worker.
    job.startThread(QThread::NormalPriority, "again");
    // The first acquire emptied the semaphore, so this one succeeds only if threadProc ran a
    // second time.
    ASSERT_TRUE(job.ran.tryAcquire(1, rig::kEventGuardMs));
}

TEST(RzViewDialog, ShowsTheWidgetAboveAnOkButton)
{
    auto *label = new QLabel("content");
    RzViewDialog dialog(label);
    EXPECT_EQ(label->parent(), &dialog);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("View"));
    auto *ok = dialog.findChild<QPushButton *>();
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), QStringLiteral("OK"));
    dialog.show();
    ok->click();
    EXPECT_FALSE(dialog.isVisible());
}
