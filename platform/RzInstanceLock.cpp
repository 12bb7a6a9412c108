/*
 * Takes a non-blocking exclusive flock and keeps its descriptor in m_fd, so the first process
 * becomes the holder and later ones see the lock refused.
 */
#include "platform/RzInstanceLock.h"

#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

RzInstanceLock::~RzInstanceLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // closing the only descriptor drops the lock
}

bool RzInstanceLock::isAnotherInstanceRunning(const QString &path)
{
    if (m_fd >= 0)
        return false; // this object already holds the lock
    if (path.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(path);
    int fd;
    do {
        fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        // The descriptor stays open because the lock belongs to it; closing it here would release
        // the lock.
        m_fd = fd;
        return false;
    }
    // errno is read before close, which may overwrite it.
    const bool held = errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

QString RzInstanceLock::defaultPath()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        return QString();
    return folder + QStringLiteral("/rozivozod.lock");
}
