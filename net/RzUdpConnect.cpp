#include "net/RzUdpConnect.h"

#include "foundation/RzLogger.h"
#include "foundation/RzReplaceableClock.h"
#include "foundation/RzUtilities.h"
#include "net/IRzBrokerOwner.h"
#include "net/RzPeerText.h"
#include "net/RzUdpBaseSocket.h"
#include "net/RzUdpServer.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QRegularExpression>
#include <QThread>

namespace {

// Replies posted by socket threads and not yet handled; more are dropped.
const int kMaxQueuedReplies = 64;

bool isNumericIPv4(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return false;
    for (int i = 1; i <= 4; ++i) {
        if (match.captured(i).toInt() > 255)
            return false;
    }
    return true;
}

bool later(qint64 now, qint64 since, qint64 span)
{
    return quint64(now) > quint64(since) + quint64(span);
}

} // namespace

RzUdpConnect::RzUdpConnect(IRzBrokerOwner *owner)
    : m_owner(owner)
    , m_ownerGuard(dynamic_cast<QObject *>(owner))
{
    startTimer(int(TickMs), Qt::CoarseTimer);
    log(QStringLiteral("ready."));
}

RzUdpConnect::~RzUdpConnect()
{
    unregisterUser();
    // Lines and replies the layer still has must not reach this object.
    if (RzUdpServer *server = layer())
        server->setConnector(nullptr);
}

// --- helpers ---------------------------------------------------------------

bool RzUdpConnect::ownerAlive() const
{
    return m_owner != nullptr && !m_ownerGuard.isNull();
}

RzUdpServer *RzUdpConnect::layer()
{
    if (!ownerAlive())
        return nullptr;
    if (!m_layerTaken) {
        // The owner creates the layer after the client; once it was handed
        // out, only the guard says whether it still lives.
        RzUdpServer *server = m_owner->udpServer();
        if (server == nullptr)
            return nullptr;
        m_layer = server;
        m_layerTaken = true;
    }
    return m_layer.data();
}

QString RzUdpConnect::typeName(qint64 code)
{
    return BrokerPacket::typeName(code);
}

RzLogger *RzUdpConnect::currentLogWindow()
{
    RzLogger *window = ownerAlive() ? m_owner->logWindow() : nullptr;
    QMutexLocker lock(&m_logMutex);
    if (m_sharedLog.data() != window)
        m_sharedLog = window;
    return window;
}

void RzUdpConnect::log(const QString &text)
{
    logMessage(QStringLiteral("RzUdpConnect: %1").arg(text));
}

void RzUdpConnect::logMessage(const QString &text)
{
    if (QThread::currentThread() == thread()) {
        if (RzLogger *window = currentLogWindow())
            window->log(text);
        return;
    }
    QMutexLocker lock(&m_logMutex);
    if (RzLogger *window = m_sharedLog.data())
        window->log(text);
}

void RzUdpConnect::reset()
{
    m_attemptStart = 0;
    m_lastHello = 0;
    m_relayUsed = false;
    m_answeredType = 0;
    m_startOkTime = 0;
    log(QStringLiteral("reset"));
}

void RzUdpConnect::setExpectedSenders(const QString &studioAddress)
{
    if (RzUdpServer *server = layer())
        server->setExpectedSenders(studioAddress, m_relayAvailable && !studioAddress.isEmpty()
                                                      ? m_relay
                                                      : RzHostAddress());
}

bool RzUdpConnect::sendConnectionMessage(quint8 type, const QString &text1, const QString &text2)
{
    log(QStringLiteral("sendConnectionMessage type: %1").arg(typeName(type)));
    RzUdpServer *server = layer();
    if (server == nullptr) {
        log(QStringLiteral("no media socket"));
        return false;
    }
    const QByteArray packet =
        BrokerPacket::build(type, quint32(server->token()), m_usePassword, m_announcedPort, text1, text2);
    return server->writeConnectionMessage(packet.constData(), packet.size());
}

bool RzUdpConnect::sendRelayMessage(quint8 type, const QString &studioAddress, const RzHostAddress &relay)
{
    RzUdpServer *server = layer();
    if (server == nullptr || server->mainSocket() == nullptr)
        return false;
    const QByteArray packet =
        BrokerPacket::buildRelay(type, quint32(server->token()), m_usePassword, m_announcedPort, studioAddress);
    return server->mainSocket()->sendUdpTo(packet.constData(), packet.size(), relay);
}

void RzUdpConnect::registerAtRelay()
{
    // A registration that stands for another studio, or at another relay,
    // is undone first.
    if (m_relayRegistered && (m_relayStudio != m_peer.address() || !m_relayRegisteredAt.isEqual(m_relay)))
        unregisterAtRelay();
    sendRelayMessage(BrokerRelayRegistration, m_peer.address(), m_relay);
    m_relayRegistered = true;
    m_relayStudio = m_peer.address();
    m_relayRegisteredAt.assign(m_relay);
}

void RzUdpConnect::unregisterAtRelay()
{
    if (!m_relayRegistered)
        return;
    m_relayRegistered = false;
    log(QStringLiteral("relay unregister %1").arg(m_relayRegisteredAt.address()));
    sendRelayMessage(BrokerRelayUnregister, m_relayStudio, m_relayRegisteredAt);
}

void RzUdpConnect::sendUnregister()
{
    sendConnectionMessage(BrokerUnregister, m_registeredName, m_registeredPassword);
    m_registered = false;
    m_reregistering = false;
    m_mayBeRegistered = false;
}

void RzUdpConnect::beginWait(quint8 request)
{
    m_status.store(BrokerStatusNoReply);
    m_waitingForReply = true;
    m_pendingRequest = request;
    m_abortWait = false;
}

RzUdpConnect::WaitEnd RzUdpConnect::waitForReply()
{
    const QPointer<RzUdpConnect> self(this);
    const QPointer<QObject> owner(m_ownerGuard);
    const QPointer<RzUdpServer> server(m_layer);
    const qint64 deadline = RzReplaceableClock::now() + ReplyWaitMs;
    while (m_status.load() < 0 && deadline > RzReplaceableClock::now()) {
        sleepMilliseconds(WaitStepMs);
        QCoreApplication::processEvents();
        if (self.isNull() || owner.isNull() || server.isNull())
            return WaitEnd::Gone; // touch nothing: any of them may be gone
        if (m_abortWait)
            break;
    }
    // A reply that came in the same step still counts: the caller then
    // knows, e.g., that a registration stands and must be undone.
    const bool aborted = m_abortWait && m_status.load() < 0;
    m_abortWait = false;
    m_waitingForReply = false;
    m_pendingRequest = 0;
    if (aborted)
        log(QStringLiteral("Stopped waiting for the broker's reply"));
    return aborted ? WaitEnd::Aborted : WaitEnd::Ended;
}

void RzUdpConnect::abortWait()
{
    if (m_waitingForReply)
        m_abortWait = true;
}

// --- calls of the login panel ------------------------------------------------

qint64 RzUdpConnect::registerUser(const RzHostAddress &broker, const RzHostAddress &relay, quint16 announcedPort,
                                  const QString &userName, const QString &password)
{
    if (!ownerAlive())
        return BrokerStatusNoSocketOrText;
    if (m_waitingForReply)
        return BrokerStatusBusy;
    if (m_owner->isConnected())
        return BrokerStatusAlreadyConnected;
    if (userName.isEmpty())
        return BrokerStatusNoSocketOrText;
    const QString relayAddress = relay.address();
    if (!relayAddress.isEmpty() && !isNumericIPv4(relayAddress)) {
        log(QStringLiteral("Registration fails: relay address is not a numeric IPv4 address"));
        return BrokerStatusBadRelayAddress;
    }
    RzUdpServer *server = layer();
    if (server == nullptr)
        return BrokerStatusNoSocketOrText;

    // A registration under another name (or password) ends before the new
    // one is made: the broker would keep it, with nobody to end it.
    if (registrationMayStand() && (m_registeredName != userName || m_registeredPassword != password)) {
        log(QStringLiteral("unregister the former name"));
        sendUnregister();
    }
    // Until this login succeeds no session is taken: a session ID after a
    // register that got no answer or was refused starts nothing.
    m_loggedOut = true;
    m_relay.setAddress(relayAddress);
    m_relay.setPort(relay.port());
    m_relayAvailable = !relayAddress.isEmpty();
    m_userName = userName;
    m_password = password;
    m_usePassword = !password.isEmpty();
    m_announcedPort = announcedPort;
    m_reregistering = false;

    if (!server->open(broker))
        return BrokerStatusNotOpened;
    RzUdpBaseSocket *main = server->mainSocket();
    if (main == nullptr || main->bindError()) {
        if (main != nullptr)
            main->stop();
        return BrokerStatusSocketError;
    }

    m_registeredName = m_userName;
    m_registeredPassword = m_password;
    m_registeredBroker.assign(*main->destination());
    beginWait(BrokerRegister);
    const bool sent = sendConnectionMessage(BrokerRegister, m_registeredName, m_registeredPassword);
    const WaitEnd end = waitForReply();
    if (end == WaitEnd::Gone)
        return BrokerStatusNoReply;
    const qint64 result = end == WaitEnd::Aborted ? qint64(BrokerStatusNoReply) : m_status.load();
    if (sent && result == BrokerStatusNoReply) {
        // The answer may only be late (or the wait cut short by the window
        // closing): the unregister goes out at the log-out or the end.
        m_mayBeRegistered = true;
        log(QStringLiteral("No answer to the register; it is ended at the log-out"));
    }
    if (end == WaitEnd::Aborted)
        return BrokerStatusNoReply;

    m_registered = result == BrokerStatusOk;
    if (m_registered) {
        m_loggedOut = false;
        log(QStringLiteral("Registered successfully."));
        m_lastKeepAlive = RzReplaceableClock::now();
    } else {
        log(QStringLiteral("Registration fails: %1").arg(result));
    }
    return result;
}

qint64 RzUdpConnect::connectTo(const QString &studioKey)
{
    if (!ownerAlive())
        return BrokerStatusNoMediaSocket;
    if (m_waitingForReply)
        return BrokerStatusBusy;
    if (m_owner->isConnected())
        return BrokerStatusAlreadyConnected;
    if (m_sessionPending || m_attemptStart != 0)
        return BrokerStatusBusy;
    if (studioKey.isEmpty())
        return BrokerStatusNoSocketOrText;
    RzUdpServer *server = layer();
    if (server == nullptr)
        return BrokerStatusNoMediaSocket;

    server->resetStatistics();
    reset();
    log(QStringLiteral("Connecting to %1").arg(RzPeerText::forLog(m_studioKey)));
    beginWait(BrokerStart);
    sendConnectionMessage(BrokerStart, m_userName, studioKey);
    if (waitForReply() != WaitEnd::Ended)
        return BrokerStatusNoReply;
    const qint64 result = m_status.load();
    if (result < 0)
        log(QStringLiteral("connect to fails"));
    return result;
}

void RzUdpConnect::unregisterUser()
{
    disconnectPeer();
    // No session is taken from here on until the next login: a session ID
    // still on its way must not start an attempt.
    m_loggedOut = true;
    // An unregister for a registration the broker never made costs nothing.
    if (registrationMayStand()) {
        sendUnregister();
        sleepMilliseconds(UnregisterPauseMs);
        log(QStringLiteral("unregister"));
    }
    reset();
}

void RzUdpConnect::disconnectPeer()
{
    log(QStringLiteral("disconnect"));
    m_studioKey = QString();
    // A session waiting for its attempt ends here as well, and before the
    // connection that stands: the end of that connection is announced at
    // once, and whoever hears of it must not take it for a replaced
    // attempt's connection that makes way for a newer studio.
    m_sessionPending = false;
    if (ownerAlive())
        m_owner->disconnectRequest(true);
    // Whether or not this attempt went to the relay: a registration there
    // may stand from an attempt a new session ID restarted.
    unregisterAtRelay();
    setExpectedSenders(QString());
    // The old candidate or relay sockets would keep their ports and let the
    // old studio reconnect without the broker.
    if (RzUdpServer *server = layer())
        server->disconnectPeers();
    reset();
}

bool RzUdpConnect::connectToAddress(const RzHostAddress &studio)
{
    if (!ownerAlive())
        return false;
    m_peer.assign(studio);
    m_peerPublicPort = studio.port();
    m_peerPrivatePort = studio.port();
    reset();
    RzUdpServer *server = layer();
    if (server == nullptr)
        return false;
    server->setExpectedSenders(m_peer.address(), RzHostAddress());
    server->setPeerAddress(m_peer, QList<quint16>() << m_peerPrivatePort);
    if (!ownerAlive())
        return false;
    return m_owner->waitForConnection(3000);
}

QString RzUdpConnect::serverText()
{
    return m_serverText;
}

bool RzUdpConnect::isRegistered()
{
    return m_registered;
}

bool RzUdpConnect::isConnecting()
{
    return m_sessionPending || m_attemptStart != 0;
}

bool RzUdpConnect::hasWaitingSession()
{
    return m_sessionPending;
}

QString RzUdpConnect::peerName()
{
    // While a session ID waits for its attempt, a connection that stands
    // is the replaced attempt's, which is being ended: not this studio's.
    return ownerAlive() && m_owner->isConnected() && !m_sessionPending ? m_peerName : QString();
}

void RzUdpConnect::setStudioKey(const QString &key)
{
    m_studioKey = key;
}

void RzUdpConnect::setUsePassword(bool use)
{
    m_usePassword = use;
}

bool RzUdpConnect::usePassword()
{
    return m_usePassword;
}

void RzUdpConnect::setUserName(const QString &name)
{
    m_userName = name;
}

QString RzUdpConnect::userName()
{
    return m_userName;
}

bool RzUdpConnect::isWaiting()
{
    return m_waitingForReply;
}

void RzUdpConnect::receiveConnectionPacket()
{
    log(QStringLiteral("receiveConnectionPacket called"));
}

// --- replies -----------------------------------------------------------------

void RzUdpConnect::receiveDatagram(const QByteArray &datagram, RzUdpBaseSocket *socket)
{
    QString address;
    quint16 port = 0;
    if (socket != nullptr && socket->senderAddress() != nullptr) {
        address = socket->senderAddress()->address();
        port = socket->senderAddress()->port();
    }
    if (m_queuedReplies.fetch_add(1) >= kMaxQueuedReplies) {
        m_queuedReplies.fetch_sub(1);
        m_droppedReplies.fetch_add(1);
        return;
    }
    // The reply is handled on the client's own thread; if the client is gone
    // by then, the posted call goes with it.
    QMetaObject::invokeMethod(
        this,
        [this, datagram, address, port]() {
            m_queuedReplies.fetch_sub(1);
            handleDatagram(datagram, address, port);
        },
        Qt::QueuedConnection);
}

void RzUdpConnect::handleDatagram(const QByteArray &datagram, const QString &senderAddress, quint16 senderPort)
{
    if (!ownerAlive())
        return;
    BrokerReply reply;
    switch (BrokerPacket::parse(datagram.constData(), datagram.size(), &reply)) {
    case BrokerPacket::Valid:
        break;
    case BrokerPacket::SizeError:
        log(QStringLiteral("Data size error reply connection server"));
        return;
    case BrokerPacket::IntegrityError:
        log(QStringLiteral("Data integrity error reply connection server"));
        return;
    case BrokerPacket::NotConnectionPacket:
        log(QStringLiteral("Not a connection packet error reply connection server %1:%2")
                .arg(senderAddress)
                .arg(senderPort));
        return;
    case BrokerPacket::WrongPacketSize:
        log(QStringLiteral("Wrong connection packet size reply connection server"));
        return;
    }

    log(QStringLiteral("receive connection packet, type: %1").arg(typeName(reply.type)));
    m_answeredType = reply.answeredType;
    const quint8 type = reply.type;
    const quint8 answered = reply.answeredType;
    const QString unexpected = QStringLiteral("Connection Error: unexpected server reply %1 reply to %2")
                                   .arg(type)
                                   .arg(answered);

    if (type == BrokerEndSession) {
        log(QStringLiteral("end session"));
        disconnectPeer();
        return;
    }
    if (type == BrokerSessionId) {
        handleSessionId(reply);
        return;
    }
    if (type == BrokerOk) {
        if (answered == BrokerRegister && !(m_waitingForReply && m_pendingRequest == BrokerRegister)) {
            if (m_reregistering) {
                m_reregistering = false;
                m_registered = true;
                m_lastKeepAlive = RzReplaceableClock::now();
                if (!reply.text2.isEmpty())
                    m_serverText = QString::fromUtf8(reply.text2);
                log(QStringLiteral("Registered successfully."));
                return;
            }
            if (m_mayBeRegistered && !m_registered) {
                handleLateRegisterOk(senderAddress, senderPort);
                return;
            }
        }
        if (!m_waitingForReply) {
            log(unexpected);
            m_status.store(BrokerStatusUnexpected);
            return;
        }
        if (answered != m_pendingRequest) {
            log(unexpected); // an answer to something else; the wait goes on
            return;
        }
        log(QStringLiteral("reply ok"));
        if (answered == BrokerRegister && !reply.text2.isEmpty())
            m_serverText = QString::fromUtf8(reply.text2);
        if (answered == BrokerStart)
            m_startOkTime = RzReplaceableClock::now(); // a session ID should follow
        m_status.store(BrokerStatusOk);
        return;
    }
    if (type < BrokerNotRegistered) {
        if (!m_waitingForReply)
            log(unexpected);
        else
            log(QStringLiteral("Connection Error: unknown server reply %1 reply to %2").arg(type).arg(answered));
        m_status.store(BrokerStatusUnexpected);
        return;
    }

    log(QStringLiteral("Connection Error: %1 reply to %2").arg(type).arg(answered));
    if (answered == BrokerKeepAlive && m_registered) {
        // The broker no longer knows us: register again from the next tick on.
        m_registered = false;
        m_reregistering = true;
        m_lastKeepAlive = 0;
        log(QStringLiteral("registration lost, registering again"));
    }
    if (m_waitingForReply && answered != m_pendingRequest) {
        log(unexpected);
        return;
    }
    m_status.store(type);
}

void RzUdpConnect::handleSessionId(const BrokerReply &reply)
{
    // A session ID is taken whenever it comes (the studio may start a
    // session), but it ends only a wait for "start".
    const bool endsWait = !m_waitingForReply || m_pendingRequest == BrokerStart;
    if (m_loggedOut) {
        log(QStringLiteral("session ID without a login: ignored"));
        return;
    }
    if (m_owner->isConnected()) {
        // A repeated datagram, or a session the broker should have refused:
        // the connection stands, and nothing is left to start when it ends.
        log(QStringLiteral("session ID while connected: ignored"));
        return;
    }
    if (reply.ipv4 == 0) {
        log(QStringLiteral("Connection Error: no IP address"));
        if (endsWait)
            m_status.store(BrokerStatusNotOpened);
        return;
    }
    const QString studioAddress = QHostAddress(reply.ipv4).toString();
    // The newer session replaces the attempt that runs, whole: its relay
    // pairing (for another studio) ends, and its sockets close, so that its
    // studio cannot connect through them once the attempt is another's.
    // Until the next tick starts the new attempt, nobody's data is taken.
    if (m_relayRegistered && m_relayStudio != studioAddress)
        unregisterAtRelay(); // the relay would keep a pairing for a studio nobody tries
    // An answer the old sockets were handling as they closed may still
    // connect: the next tick ends that connection (see timerEvent).
    setExpectedSenders(QString());
    if (RzUdpServer *server = layer())
        server->disconnectPeers();
    m_peer.setAddress(studioAddress);
    m_peerPublicPort = reply.publicPort;
    m_peerPrivatePort = reply.privatePort;
    m_peer.setPort(reply.privatePort);
    reset();
    m_sessionPending = true;
    if (endsWait)
        m_status.store(BrokerStatusOk);
    m_peerName = QString::fromUtf8(reply.text1);
    log(QStringLiteral("Connection request, name: %1 ip: %2 pub: %3 priv: %4")
            .arg(RzPeerText::forLog(QString::fromLatin1(reply.text1)))
            .arg(reply.ipv4)
            .arg(reply.publicPort)
            .arg(reply.privatePort));
}

void RzUdpConnect::handleLateRegisterOk(const QString &senderAddress, quint16 senderPort)
{
    // Only the broker the register went to holds it.
    if (senderAddress != m_registeredBroker.address() || senderPort != m_registeredBroker.port()) {
        log(QStringLiteral("late answer to the register from %1:%2 is not the broker's: ignored")
                .arg(senderAddress)
                .arg(senderPort));
        return;
    }
    // The user was told the broker did not answer and is logged out: the
    // registration it made after all ends now. Once: a repeated "ok" finds
    // nothing that may stand.
    log(QStringLiteral("late answer to the register: unregister"));
    sendUnregister();
}

// --- the timer -----------------------------------------------------------------

void RzUdpConnect::timerEvent(QTimerEvent *)
{
    if (!ownerAlive())
        return;
    const QPointer<RzUdpConnect> self(this);
    const qint64 now = RzReplaceableClock::now();

    if (m_owner->isConnected()) {
        m_startOkTime = 0;
        if (m_sessionPending) {
            // A session ID is taken only while not connected, and nobody can
            // connect before its attempt starts: this is the replaced
            // attempt's connection. It ends, unreported; the newer attempt
            // starts once it has.
            log(QStringLiteral("timer: connected to the replaced attempt's studio: disconnect"));
            m_owner->disconnectRequest(true);
        } else if (m_attemptStart != 0) {
            m_attemptStart = 0;
            m_lastHello = 0;
            setConnected(m_relayUsed);
        }
    } else if (m_owner->handshaking()) {
        // the attempt takes no step while the studio's hello is being answered
    } else if (m_sessionPending) {
        startAttempt(now);
    } else if (m_attemptStart == 0) {
        if (m_startOkTime != 0 && later(now, m_startOkTime, GiveUpMs)) {
            m_startOkTime = 0;
            failAttempt(QStringLiteral("timer: Connection failed (no session ID after ok)"));
        }
    } else {
        const qint64 directLimit = m_attemptStart + DirectPhaseMs + (m_relayAvailable ? 0 : NoRelayExtraMs);
        if (quint64(now) < quint64(directLimit)) {
            if (later(now, m_lastHello, HelloSpacingMs)) {
                m_lastHello = now;
                log(QStringLiteral("timer: start connection (1)"));
                m_owner->sendHello();
            }
        } else if (m_relayAvailable && quint64(now) < quint64(m_attemptStart + RelayPhaseEndMs)) {
            if (!m_relayUsed) {
                registerAtRelay();
                m_relayUsed = true;
                if (RzUdpServer *server = layer())
                    server->setPeerAddress(m_relay, QList<quint16>());
                m_lastHello = 1;
                log(QStringLiteral("timer: P2P failed, trying relay connection %1").arg(m_relay.address()));
            }
            if (later(now, m_lastHello, HelloSpacingMs) && ownerAlive()) {
                m_lastHello = now;
                log(QStringLiteral("timer: start connection (2)"));
                m_owner->sendHello();
            }
        } else if (later(now, m_attemptStart, GiveUpMs)) {
            m_attemptStart = 0;
            failAttempt(QStringLiteral("timer: Connection failed (not even relay works)"));
        }
    }

    if (self.isNull() || !ownerAlive())
        return; // a slot of a signal above deleted the client or its owner
    if (m_registered && later(now, m_lastKeepAlive, KeepAliveMs)) {
        log(QStringLiteral("timer: registration keepalive"));
        sendConnectionMessage(BrokerKeepAlive, m_registeredName, m_registeredPassword);
        m_lastKeepAlive = now;
    } else if (m_reregistering && (m_lastKeepAlive == 0 || later(now, m_lastKeepAlive, KeepAliveMs))) {
        log(QStringLiteral("timer: registration renewal"));
        sendConnectionMessage(BrokerRegister, m_registeredName, m_registeredPassword);
        m_lastKeepAlive = now;
    }
}

void RzUdpConnect::startAttempt(qint64 now)
{
    m_sessionPending = false;
    const QList<quint16> ports = {m_peerPrivatePort, m_peerPublicPort, quint16(m_peerPublicPort + 1)};
    setExpectedSenders(m_peer.address());
    if (RzUdpServer *server = layer())
        server->setPeerAddress(m_peer, ports);
    if (ownerAlive())
        m_owner->sendHello();
    m_lastHello = m_attemptStart = now;
    log(QStringLiteral("timer: Attempt P2P connection ip: %1 peerPrivatePort: %2 peerPublicPort: %3")
            .arg(m_peer.address())
            .arg(m_peerPrivatePort)
            .arg(m_peerPublicPort));
}

void RzUdpConnect::failAttempt(const QString &why)
{
    log(why);
    sendConnectionMessage(BrokerEndSession, m_userName, QString());
    disconnectPeer();
    emit connectionFailed();
}

void RzUdpConnect::setConnected(bool relayed)
{
    if (m_peer.address().isEmpty()) {
        log(QStringLiteral("set connected: no peer"));
        return;
    }
    if (m_peer.isLocalNetwork()) {
        log(QStringLiteral("Local connection established."));
        emit connected(false);
        return;
    }
    sendConnectionMessage(relayed ? BrokerNoConnection : BrokerEstablished, QString(), QString());
    log(relayed ? QStringLiteral("Relay connection established.") : QStringLiteral("P2P connection established."));
    emit connected(relayed);
}
