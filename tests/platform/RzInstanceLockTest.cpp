/*
 * Checks the file lock that tells a starting program whether another copy is running.
 * isAnotherInstanceRunning() both asks and acts: when nobody holds the lock, the asking object
 * takes it and keeps it until it is destroyed.
 */
#include "platform/RzInstanceLock.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(RzInstanceLock, SecondHolderSeesTheFirstUntilItGoes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("copy.lock");
    auto first = std::make_unique<RzInstanceLock>();
    EXPECT_FALSE(first->isAnotherInstanceRunning(path));
    EXPECT_TRUE(first->holdsLock());
    // The created file must not be readable by group or others.
    EXPECT_EQ(QFile(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);

    RzInstanceLock second;
    EXPECT_TRUE(second.isAnotherInstanceRunning(path));
    EXPECT_FALSE(second.holdsLock());
    first.reset();
    // A refused object can simply ask again, and this time it gets the lock.
    EXPECT_FALSE(second.isAnotherInstanceRunning(path));
    EXPECT_TRUE(second.holdsLock());
}

// A copy killed while it holds the lock never blocks the next start.
TEST(RzInstanceLock, KilledHolderLeavesNoStaleLock)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("copy.lock");
    const QByteArray native = QFile::encodeName(path);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(native.constData(), O_RDWR | O_CREAT, 0600);
        // Locks with a bare flock(), so the holder has no cleanup code of its own that could run.
        const char ok = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? 1 : 0;
        (void)::write(ready[1], &ok, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    // Blocks until the child reports, so the lock is held before it is tested.
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(ok, 1);

    RzInstanceLock lock;
    EXPECT_TRUE(lock.isAnotherInstanceRunning(path));
    ::kill(child, SIGKILL);
    int status = 0;
    // kill() may return before the child is gone; its lock is certain to be released only once it
    // has ended.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(lock.isAnotherInstanceRunning(path));
}

TEST(RzInstanceLock, UnusableLockFileCountsAsOnlyCopy)
{
    RzInstanceLock lock;
    EXPECT_FALSE(lock.isAnotherInstanceRunning(QString()));
    EXPECT_FALSE(lock.isAnotherInstanceRunning("/nonexistent-folder/for/sure/copy.lock"));
    EXPECT_FALSE(lock.holdsLock());
}
