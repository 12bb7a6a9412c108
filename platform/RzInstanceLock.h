#pragma once

#include <QString>

// Tells whether another copy of the program runs, by an advisory lock on a
// file in the user's runtime folder. The lock is held while this object
// lives; the kernel drops it when the process ends in any way, so a copy that
// crashed never blocks a new start. Main thread only.
class RzInstanceLock
{
public:
    RzInstanceLock() = default;
    ~RzInstanceLock();

    RzInstanceLock(const RzInstanceLock &) = delete;
    RzInstanceLock &operator=(const RzInstanceLock &) = delete;

    // Tries to take the lock on the file at path (created with mode 0600 when
    // missing). Returns true when another process holds it. A file that cannot
    // be opened or locked for any other reason counts as no other copy, so the
    // program still starts.
    bool isAnotherInstanceRunning(const QString &path);
    bool holdsLock() const { return m_fd >= 0; }

    // The lock file of the program: "rozivozod.lock" in the user's runtime
    // folder ($XDG_RUNTIME_DIR), empty when there is none.
    static QString defaultPath();

private:
    int m_fd = -1;
};
