/*
 * Carries both ends of a one-line exchange over a local socket. The listening end checks who
 * connects, waits for the whole request, answers it, emits the signal and closes the connection;
 * it works from Qt signals and so needs a running event loop. The asking end needs none: it
 * connects, writes and reads in short blocking waits under one shared deadline.
 */
#include "app/RzRaiseServer.h"

#include "foundation/RzReplaceableClock.h"

#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char kRequest[] = "raise\n";
const char kAnswer[] = "ok\n";
// Without the terminating zero: "raise\n" is 6 bytes on the wire.
constexpr int kRequestBytes = int(sizeof(kRequest) - 1);
constexpr int kIdleMs = 1000;
constexpr int kMaxPeers = 4;
// The asker looks at its clock at least this often while it waits.
constexpr qint64 kAskSliceMs = 10;

// The peer runs as this user (the folder's mode already says so; this holds
// even when the runtime folder is shared by mistake).
bool peerIsThisUser(const QLocalSocket *socket)
{
    struct ucred cred = {};
    socklen_t length = sizeof cred;
    const int fd = int(socket->socketDescriptor());
    // A peer whose credentials cannot be read is treated as a stranger.
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return false;
    return cred.uid == ::getuid();
}

} // namespace

RzRaiseServer::RzRaiseServer(QObject *parent) : QObject(parent) {}

RzRaiseServer::~RzRaiseServer()
{
    if (m_server != nullptr)
        m_server->close(); // removes the socket file
}

QString RzRaiseServer::socketPathForLock(const QString &lockPath)
{
    if (lockPath.isEmpty())
        return QString();
    return QFileInfo(lockPath).absolutePath() + QStringLiteral("/rozivozod.socket");
}

bool RzRaiseServer::listen(const QString &socketPath)
{
    if (m_server != nullptr || socketPath.isEmpty())
        return false;
    // A socket file left behind would make listen() fail, so it goes first. The access option
    // below must also be set before listen(), which applies it when it creates the socket.
    QLocalServer::removeServer(socketPath);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    m_server->setMaxPendingConnections(kMaxPeers);
    if (!m_server->listen(socketPath)) {
        std::fprintf(stderr, "raise: cannot listen at %s: %s\n", qPrintable(socketPath),
                     qPrintable(m_server->errorString()));
        delete m_server;
        m_server = nullptr;
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &RzRaiseServer::acceptConnections);
    return true;
}

bool RzRaiseServer::isListening() const
{
    return m_server != nullptr && m_server->isListening();
}

void RzRaiseServer::acceptConnections()
{
    // One signal may stand for several waiting connections, so the queue is drained.
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // The sockets are children of the server until deleted, so the count includes this one: a
        // fourth peer is kept, a fifth is dropped.
        if (!peerIsThisUser(socket) || m_server->findChildren<QLocalSocket *>().size() > kMaxPeers) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequest(socket); });
        // With the socket as context, the timer dies with it and never touches a deleted peer.
        QTimer::singleShot(kIdleMs, socket, [socket] { socket->abort(); });
        // The request may have arrived before readyRead was connected, and then no further signal
        // would announce it.
        readRequest(socket);
    }
}

void RzRaiseServer::readRequest(QLocalSocket *socket)
{
    if (socket->bytesAvailable() < kRequestBytes)
        return; // more to come, or the idle timer ends it
    const QByteArray request = socket->read(kRequestBytes);
    // One request per connection: later bytes must not start a second reading.
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    if (request == QByteArray(kRequest, kRequestBytes)) {
        ++m_requests;
        std::fprintf(stderr, "raise: another copy was started; bringing the window to the front\n");
        std::fflush(stderr);
        socket->write(kAnswer);
        socket->flush();
        emit raiseRequested();
    }
    // Closes only after pending bytes are written, so the answer still gets out.
    socket->disconnectFromServer();
}

bool RzRaiseServer::askToRaise(const QString &socketPath, int timeoutMs)
{
    if (socketPath.isEmpty())
        return false;
    // The wait is measured on the program's replaceable clock, read again
    // after every short slice of waiting on the socket.
    const qint64 giveUpAt = RzReplaceableClock::now() + timeoutMs;
    const auto timeLeft = [giveUpAt] { return giveUpAt - RzReplaceableClock::now(); };
    // Clamped to 1..10 ms: 250 left gives 10, 4 left gives 4, and an overrun of 3 gives 1. A
    // negative value would make Qt wait without limit.
    const auto slice = [&timeLeft] { return int(qBound<qint64>(1, timeLeft(), kAskSliceMs)); };
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    while (socket.state() == QLocalSocket::ConnectingState && timeLeft() > 0)
        socket.waitForConnected(slice());
    if (socket.state() != QLocalSocket::ConnectedState)
        return false;
    socket.write(kRequest, kRequestBytes);
    while (socket.bytesToWrite() > 0 && socket.state() == QLocalSocket::ConnectedState && timeLeft() > 0)
        socket.waitForBytesWritten(slice());
    if (socket.bytesToWrite() > 0)
        return false;
    QByteArray answer;
    while (!answer.endsWith('\n') && answer.size() < 8) {
        answer += socket.read(8 - answer.size());
        // Tested after the read, so an answer that arrived just before the peer closed still
        // counts.
        if (answer.endsWith('\n') || answer.size() >= 8 || socket.state() != QLocalSocket::ConnectedState ||
            timeLeft() <= 0)
            break;
        socket.waitForReadyRead(slice());
    }
    return answer == kAnswer;
}
