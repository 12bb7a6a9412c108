#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

// Lets a second copy of the program ask the running one to bring its window
// to the front, as a second launch does on a desktop. The running copy
// listens on a local socket beside its single-instance lock, in the user's
// runtime folder, reachable by the same user only. The one request it accepts
// is the line "raise"; anything else, a peer of another user, or a peer that
// says nothing within a second is disconnected. Main thread only.
class RzRaiseServer : public QObject
{
    Q_OBJECT
public:
    explicit RzRaiseServer(QObject *parent = nullptr);
    ~RzRaiseServer() override;

    // Starts listening at socketPath (an old socket there is removed: the
    // caller holds the lock, so it is a leftover). False when it cannot.
    bool listen(const QString &socketPath);
    bool isListening() const;
    int requestCount() const { return m_requests; }

    // The socket beside a lock file; empty for an empty lock path.
    static QString socketPathForLock(const QString &lockPath);
    // The second copy's side: asks the copy listening at socketPath to raise
    // its window; true when it confirmed. Waits at most timeoutMs, on the
    // replaceable clock (foundation/RzReplaceableClock.h).
    static bool askToRaise(const QString &socketPath, int timeoutMs = 1000);

signals:
    void raiseRequested();

private:
    void acceptConnections();
    void readRequest(QLocalSocket *socket);

    QLocalServer *m_server = nullptr;
    int m_requests = 0;
};
