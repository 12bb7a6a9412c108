/*
 * Carries messages over one main UDP socket and a changing set of peer sockets. send() cuts a
 * message into fragments, which leave through the active socket or, while there is none, through
 * the peer sockets that are bound. Incoming datagrams pass through receiveDatagram(), which sorts
 * them by socket, sender and header: data fragments go to the inherited reassembler, connection
 * messages to the connector. The receive lock covers that whole path, while the send lock guards
 * the socket list and the choice of the active socket. Code that needs both takes the receive lock
 * first.
 */
#include "net/RzUdpServer.h"

#include "net/FragmentHeader.h"
#include "net/IUdpDataReader.h"
#include "net/RzUdpBaseSocket.h"
#include "foundation/RzReplaceableClock.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>

#include <cstring>

namespace {
const qint64 kDropLogIntervalMs = 1000;
}

RzUdpServer::RzUdpServer(IUdpDataReader *dataReader, IBaseSocketReceiver *connector)
    : QObject(nullptr)
    , RzUdpReader(dataReader)
    , m_connector(connector)
{
    flush();
    resetStatistics();
    setTimeout(DefaultTimeoutMs);
    // Only created here: open() connects it to the broker later, by which time this object is
    // already its receiver.
    m_mainSocket = new RzUdpBaseSocket(nullptr, QThread::NormalPriority);
    m_mainSocket->setReceiver(this);
}

RzUdpServer::~RzUdpServer()
{
    // Nothing the sockets still read may reach this layer or its reassembler.
    m_mainSocket->setReceiver(nullptr);
    // Taking the receive lock in there also waits for a datagram that is still being handled,
    // whichever socket it came from.
    disconnectPeers();
    m_mainSocket->stop();
    delete m_mainSocket;
    m_mainSocket = nullptr;
}

bool RzUdpServer::open(const RzHostAddress &broker)
{
    return m_mainSocket->open(broker);
}

RzUdpBaseSocket *RzUdpServer::mainSocket()
{
    return m_mainSocket;
}

RzHostAddress *RzUdpServer::peerAddress()
{
    return &m_peer;
}

// Null is allowed: log() then stays silent and connection messages are not passed on. The pointer
// is atomic because socket threads load it while handling datagrams.
void RzUdpServer::setConnector(IBaseSocketReceiver *connector)
{
    m_connector.store(connector);
}

qint64 RzUdpServer::token() const
{
    return m_token.load(std::memory_order_relaxed);
}

void RzUdpServer::setToken(qint64 token)
{
    m_token.store(token, std::memory_order_relaxed);
}

// While on, each message carries the reset flag and the next id is set back to 1. With 7 as the
// next id, the messages go out as 7, 1, 1; after switching off, the next ones are 1, 2, 3. The
// message that first carries the flag thus still has the old id.
void RzUdpServer::setReset(bool on)
{
    m_reset.store(on);
}

void RzUdpServer::setExpectedSenders(const QString &studioAddress, const RzHostAddress &relay)
{
    // Both values change under one lock, so a datagram is never checked against a new address and
    // an old relay.
    QMutexLocker lock(&m_expectedLock);
    m_expectedStudio = studioAddress;
    m_expectedRelay.assign(relay);
}

int RzUdpServer::peerSocketCount()
{
    // The send lock alone is enough for reading, since the list is changed with both locks held.
    // The main socket is not counted.
    QMutexLocker lock(&m_sendLock);
    return m_peerSockets.size();
}

bool RzUdpServer::isExpectedSender(const QString &address, quint16 port)
{
    // An unknown address is refused first, so it cannot equal an unset expectation.
    if (address.isEmpty())
        return false;
    QMutexLocker lock(&m_expectedLock);
    // Here the address alone decides and the port may be any; the relay below must match in both.
    if (!m_expectedStudio.isEmpty() && address == m_expectedStudio)
        return true;
    return !m_expectedRelay.isEmpty() && address == m_expectedRelay.address() && port == m_expectedRelay.port();
}

// Called with the receive lock or the send lock held.
bool RzUdpServer::isListedSocket(RzUdpBaseSocket *socket) const
{
    // Pointers are only compared, never followed, so the question may be asked about a socket that
    // has already been deleted.
    return socket == m_mainSocket || m_peerSockets.contains(socket);
}

// Returns the full length or 0, never a partial count: after a failure, fragments already sent
// stay sent. The id and the shared datagram buffer are used outside the send lock, so calls must
// not overlap.
qint64 RzUdpServer::send(const char *data, qint64 length)
{
    if (length > MaxMessageLength) {
        // The line is logged once, with a flag shared with writeConnectionMessage(); the transmit
        // error is counted each time.
        if (!m_tooLongLogged.exchange(true))
            log(QStringLiteral("message too long: %1 bytes").arg(length));
        transmitError(ErrorTooLong);
        return 0;
    }
    if (length < 0 || (data == nullptr && length > 0))
        return 0;
    const bool reset = m_reset.load();
    const quint16 id = m_nextMessageId;
    // The id wraps in 16 bits: 65535 is followed by 0, which follows() and isDeliverable() in the
    // reassembler accept as the successor.
    m_nextMessageId = reset ? 1 : quint16(id + 1);
    if (length == 0)
        return 0;

    char *datagram = datagramBuffer();
    qint64 sent = 0;
    while (sent < length) {
        const int payload = int(qMin<qint64>(FragmentHeader::MaxPayload, length - sent));
        FragmentHeader header;
        // A message of exactly MaxPayload bytes has sent + payload == length in the first round,
        // so its single fragment is also the last and no empty one trails it.
        header.flags = quint8((sent + payload == length ? FragmentHeader::FlagLast : 0)
                              | (reset ? FragmentHeader::FlagReset : 0));
        header.size = quint16(FragmentHeader::Size + payload);
        header.messageId = id;
        header.offset = quint16(sent);
        header.sendTime = quint32(RzReplaceableClock::now());
        header.token = quint32(m_token.load(std::memory_order_relaxed));
        header.write(datagram);
        std::memcpy(datagram + FragmentHeader::Size, data + sent, size_t(payload));

        // Held for one fragment, not for the message: the receive path may choose the active
        // socket between two fragments, and the rest then goes to that peer. While it is held,
        // disconnectPeers() cannot take sockets out of the list, so none in use here gets deleted.
        QMutexLocker lock(&m_sendLock);
        RzUdpBaseSocket *active = m_activeSocket.load();
        if (active != nullptr) {
            if (!active->sendUdpTo(datagram, header.size, m_peer)) {
                log(QStringLiteral("activePeerSocket->sendUdpTo fails"));
                return 0;
            }
        } else {
            // No peer chosen yet: the fragment goes to the destination of each bound peer socket,
            // and one success is enough to go on. Without peer sockets the send fails.
            bool wentOut = false;
            for (RzUdpBaseSocket *socket : qAsConst(m_peerSockets)) {
                // A socket without its port would send from another one.
                if (socket->bindError())
                    continue;
                const RzHostAddress *to = socket->destination();
                const bool out = socket->sendUdpTo(datagram, header.size, *to);
                wentOut = out || wentOut;
                log((out ? QStringLiteral("Send to %1 port %2") : QStringLiteral("Send to %1 port %2 failed"))
                        .arg(to->address())
                        .arg(to->port()));
            }
            if (!wentOut)
                return 0;
        }
        sent += payload;
    }
    return length;
}

// The bytes leave as given, in one datagram and without a fragment header added here. The send
// lock is not needed, as the main socket is not in the peer list and lives until the destructor.
bool RzUdpServer::writeConnectionMessage(const char *data, qint64 length)
{
    if (length > MaxMessageLength) {
        if (!m_tooLongLogged.exchange(true))
            log(QStringLiteral("message too long: %1 bytes").arg(length));
        transmitError(ErrorTooLong);
        return false;
    }
    // Connection messages leave through the main socket whatever the peer
    // sockets' state: the line says where it went, or that it did not.
    const RzHostAddress *to = m_mainSocket->destination();
    const bool sent = m_mainSocket->sendUdpTo(data, length, *to);
    if (IBaseSocketReceiver *connector = m_connector.load()) {
        connector->logMessage(QStringLiteral("RzUdpServer: connection message %1 %2 port %3")
                                  .arg(sent ? QStringLiteral("sent to") : QStringLiteral("not sent to"))
                                  .arg(to->address())
                                  .arg(to->port()));
    }
    return sent;
}

void RzUdpServer::receiveDatagram(const QByteArray &datagram, RzUdpBaseSocket *socket)
{
    // Sockets have their own threads; this lock lets one datagram through at a time, so the
    // reassembler and the m_current fields need no lock of their own. The flag is tested after the
    // wait, so a datagram held up by a disconnect is dropped.
    QMutexLocker lock(&m_receiveLock);
    if (m_disconnecting.load())
        return;
    // Lets disconnectPeers() recognise a call made from inside this path. It is cleared
    // afterwards, or a later call on the same thread would be deferred too.
    m_receivingThread.store(QThread::currentThreadId());
    handleDatagram(datagram, socket);
    m_receivingThread.store(nullptr);
}

// Called with the receive lock held.
void RzUdpServer::handleDatagram(const QByteArray &datagram, RzUdpBaseSocket *socket)
{
    if (socket == nullptr)
        return;
    // A peer socket that is closing, or one this layer never opened.
    if (!isListedSocket(socket)) {
        logDrop(&m_socketDrops, QStringLiteral("ignore receive from a closed socket"));
        return;
    }
    const RzHostAddress *from = socket->senderAddress();
    const QString fromAddress = from->address();
    const quint16 fromPort = from->port();
    RzUdpBaseSocket *active = m_activeSocket.load();
    // With an active socket the other peer sockets are ignored. The main socket stays open to the
    // broker's connection messages.
    if (active != nullptr && socket != active && socket != m_mainSocket) {
        logDrop(&m_foreignDrops, QStringLiteral("ignore receive foreign, rcv: %1 port %2, trm: %3 port %4")
                                     .arg(fromAddress)
                                     .arg(fromPort)
                                     .arg(socket->destination()->address())
                                     .arg(socket->destination()->port()));
        return;
    }
    // Malformed datagrams count as receive errors only when they come from
    // the expected peer or the broker: anyone else's are dropped as foreign.
    const auto fromKnownSender = [&]() {
        const RzHostAddress *broker = m_mainSocket != nullptr ? m_mainSocket->destination() : nullptr;
        if (broker != nullptr && fromAddress == broker->address() && fromPort == broker->port())
            return true;
        return active != nullptr ? (fromAddress == m_peer.address() && fromPort == m_peer.port())
                                 : isExpectedSender(fromAddress, fromPort);
    };
    const int length = datagram.size();
    // Must come before FragmentHeader::read(), which gets a bare pointer and no length.
    if (length < FragmentHeader::Size || length > FragmentHeader::MaxDatagram) {
        if (!fromKnownSender()) {
            logDrop(&m_senderDrops, QStringLiteral("ignore data from %1 port %2").arg(fromAddress).arg(fromPort));
            return;
        }
        logLimited(&m_sizeErrors, QStringLiteral("data error"));
        receiveError(ErrorBadDatagram);
        return;
    }
    const FragmentHeader header = FragmentHeader::read(datagram.constData());
    // The header must describe exactly the bytes received: a datagram of 100 bytes whose header
    // says 90 is refused.
    if (header.marker != FragmentHeader::Marker || header.size != length) {
        if (!fromKnownSender()) {
            logDrop(&m_senderDrops, QStringLiteral("ignore data from %1 port %2").arg(fromAddress).arg(fromPort));
            return;
        }
        logLimited(&m_headerErrors, QStringLiteral("data error 2"));
        receiveError(ErrorBadDatagram);
        return;
    }

    if (!header.isConnection()) {
        // Data only from the expected peer: once a socket is active, from the
        // peer endpoint alone.
        const bool accepted = active != nullptr
            ? (fromAddress == m_peer.address() && fromPort == m_peer.port())
            : isExpectedSender(fromAddress, fromPort);
        if (!accepted) {
            logDrop(&m_senderDrops, QStringLiteral("ignore data from %1 port %2").arg(fromAddress).arg(fromPort));
            return;
        }
        // Taken over only after the sender was accepted. The sign is extended: 0xFFFFFFFF is
        // stored as -1, and send() narrows it back to 0xFFFFFFFF.
        m_token.store(qint64(qint32(header.token)), std::memory_order_relaxed);
        // Set just for the duration of receive(), so that the data reader, called from there with
        // a finished message, can answer with selectActivePeer().
        m_currentSocket = socket;
        m_currentSender.setAddress(fromAddress);
        m_currentSender.setPort(fromPort);
        receive(datagram.constData(), length, m_currentSender);
        m_currentSocket = nullptr;
        return;
    }

    if (header.size != FragmentHeader::BrokerMessageSize) {
        if (!fromKnownSender()) {
            logDrop(&m_brokerDrops, QStringLiteral("connection message error"));
            return;
        }
        logLimited(&m_brokerSizeErrors, QStringLiteral("connection message size error"));
        receiveError(ErrorBadDatagram);
        return;
    }
    IBaseSocketReceiver *connector = m_connector.load();
    if (connector == nullptr) {
        log(QStringLiteral("NO CONNECTOR"));
        return;
    }
    const RzHostAddress *broker = m_mainSocket->destination();
    if (!fromAddress.isEmpty() && fromAddress == broker->address() && fromPort == broker->port()) {
        log(QStringLiteral("connection message"));
        // Runs on the socket's thread inside the receive lock; a disconnectPeers() called from
        // there is deferred.
        connector->receiveDatagram(datagram, socket);
    } else {
        logDrop(&m_brokerDrops, QStringLiteral("connection message error"));
    }
}

// Makes the socket of the fragment being handled the active one. From then on send() uses it
// alone, towards m_peer, and data is accepted from that endpoint only. Outside receive() there is
// no current socket and the call does nothing; if the socket is already active, the peer address
// stays as it was.
void RzUdpServer::selectActivePeer()
{
    if (m_currentSocket == nullptr || m_disconnecting.load())
        return;
    QMutexLocker lock(&m_sendLock);
    RzUdpBaseSocket *current = m_currentSocket;
    if (m_activeSocket.load() != current) {
        RzUdpBaseSocket *chosen = isListedSocket(current) ? current : nullptr;
        m_activeSocket.store(chosen);
        if (chosen == nullptr) {
            log(QStringLiteral("No active Peer socket!"));
        } else {
            // The checked origin of the message just received.
            m_peer.assign(m_currentSender);
            log(QStringLiteral("New active Peer"));
        }
    }
    // One choice per fragment: if the same fragment releases further messages, later calls return
    // at the top.
    m_currentSocket = nullptr;
}

// Replaces the peer sockets with one for each distinct port, the given ports first, then the
// endpoint's own. The port of the main socket's destination is left out: ports 5000, 5001, 5000
// with endpoint port 5002 and main port 5001 give 5000 and 5002. True when at least one socket
// opened.
bool RzUdpServer::setPeerAddress(const RzHostAddress &endpoint, const QList<quint16> &ports)
{
    disconnectPeers();
    log(QStringLiteral("setPeerAddress: %1").arg(endpoint.address()));
    QList<quint16> all = ports;
    all.append(endpoint.port());
    const quint16 mainPort = m_mainSocket != nullptr ? m_mainSocket->destination()->port() : 0;
    QList<quint16> chosen;
    for (quint16 port : qAsConst(all)) {
        if (port != mainPort && !chosen.contains(port))
            chosen.append(port);
    }
    QList<RzUdpBaseSocket *> created;
    for (int i = 0; i < chosen.size(); ++i) {
        auto *socket = new RzUdpBaseSocket(nullptr, QThread::HighPriority);
        socket->setReceiver(this);
        created.append(socket);
    }
    {
        // The sockets are listed before they are opened; otherwise a datagram arriving right after
        // open() would be dropped as coming from a closed socket.
        QMutexLocker receiveLock(&m_receiveLock);
        QMutexLocker sendLock(&m_sendLock);
        m_peerSockets = created;
    }
    bool opened = false;
    for (int i = 0; i < chosen.size(); ++i) {
        RzUdpBaseSocket *socket = created.at(i);
        const quint16 port = chosen.at(i);
        const bool ok = socket->open(RzHostAddress(endpoint.address(), port, QString()));
        log(QStringLiteral("add peer port: %1").arg(port));
        // Such a socket stays listed and counts as opened, but send() passes over it.
        if (ok && socket->bindError())
            log(QStringLiteral("bind error on port %1").arg(port));
        opened = ok || opened;
    }
    return opened;
}

void RzUdpServer::disconnectPeers()
{
    // On a socket thread inside the receive path the sockets cannot be
    // stopped (one of them is the caller): do it on the owner's thread.
    if (m_receivingThread.load() == QThread::currentThreadId()) {
        log(QStringLiteral("Disconnect deferred"));
        // The caller returns with the sockets still open; they close once the owner's event loop
        // runs the call. Qt discards it if this object is destroyed first.
        QMetaObject::invokeMethod(this, [this] { disconnectPeers(); }, Qt::QueuedConnection);
        return;
    }
    // Raised before the locks are requested, so that threads queued at the receive lock drop their
    // datagrams instead of handling them. Those of the main socket are dropped as well until the
    // flag falls.
    m_disconnecting.store(true);
    QList<RzUdpBaseSocket *> closing;
    {
        // In the order of the receive path: receive lock, then send lock.
        QMutexLocker receiveLock(&m_receiveLock);
        QMutexLocker sendLock(&m_sendLock);
        log(QStringLiteral("Disconnect"));
        m_activeSocket.store(nullptr);
        m_currentSocket = nullptr;
        // Once the list is empty, neither path can find these sockets, which allows stopping and
        // deleting them without a lock.
        closing.swap(m_peerSockets);
    }
    // The closing sockets' threads may be waiting for a lock: never stop
    // them while holding one.
    for (RzUdpBaseSocket *socket : qAsConst(closing)) {
        socket->stop();
        delete socket;
    }
    m_disconnecting.store(false);
}

// Lines that reach this object as a receiver are discarded; its own go to the connector through
// log().
void RzUdpServer::logMessage(const QString &)
{
}

// Many callers hold the receive or the send lock, so the connector's logMessage() runs inside it
// and must not wait for a thread that needs one.
void RzUdpServer::log(const QString &text)
{
    IBaseSocketReceiver *connector = m_connector.load();
    if (connector == nullptr)
        return;
    QString status;
    RzUdpBaseSocket *active = m_activeSocket.load();
    if (active == nullptr) {
        status = QStringLiteral("no active socket");
    } else {
        status = QStringLiteral("active peer rcv %1 port %2 trm %3 port %4")
                     .arg(active->senderAddress()->address())
                     .arg(active->senderAddress()->port())
                     .arg(active->destination()->address())
                     .arg(active->destination()->port());
    }
    connector->logMessage(QStringLiteral("RzUdpServer: ") + text + QStringLiteral(", ") + status);
}

// Logs the first error at once, then at most one line per interval, with the number held back
// since the last line. Errors at 0, 200, 400, 600 and 1200 ms give a plain line at 0 and "(3
// more)" at 1200. Errors held back are reported only when another one arrives after the interval.
void RzUdpServer::logLimited(DropLog *errors, const QString &text)
{
    ++errors->count;
    const qint64 now = RzReplaceableClock::now();
    if (errors->logged && now - errors->lastLogTime < kDropLogIntervalMs)
        return;
    const qint64 left = errors->count - 1;
    errors->logged = true;
    errors->lastLogTime = now;
    errors->count = 0;
    log(left > 0 ? text + QStringLiteral(" (%1 more)").arg(left) : text);
}

// Unlike logLimited(), the count is never set back, so the line shows the total of its kind: drops
// at the same five times give "(1 dropped)" and "(5 dropped)". The text describes just the
// datagram that triggered the line. Callers hold the receive lock, which protects the DropLog.
void RzUdpServer::logDrop(DropLog *drops, const QString &text)
{
    m_dropped.fetch_add(1, std::memory_order_relaxed);
    ++drops->count;
    const qint64 now = RzReplaceableClock::now();
    if (drops->logged && now - drops->lastLogTime < kDropLogIntervalMs)
        return;
    drops->logged = true;
    drops->lastLogTime = now;
    log(text + QStringLiteral(" (%1 dropped)").arg(drops->count));
}
