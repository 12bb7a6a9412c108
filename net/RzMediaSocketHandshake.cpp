#include "net/RzMediaSocket.h"

#include "audio/RzTransport.h"
#include "foundation/RzReplaceableClock.h"
#include "media/RzVideoEncoder.h"
#include "net/IRzMediaPacketReceiver.h"
#include "net/MediaPackets.h"
#include "net/RzAudioTransmit.h"
#include "net/RzMediaRestarter.h"
#include "net/RzUdpServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QTimer>

#include <mutex>

// The connection's handshake and the text commands of the media channel.

namespace {

QString helloText(const char *form)
{
    return QString::fromLatin1(form).arg(RzMediaSocket::ProtocolVersion);
}

} // namespace

bool RzMediaSocket::sendMessage(const QString &text, bool reset)
{
    log(QStringLiteral("sendMessage %1").arg(text));
    TextMessagePacket packet;
    if (!packet.setText(text))
        return false;
    QByteArray bytes(int(packet.size()), 0);
    auto *data = reinterpret_cast<quint8 *>(bytes.data());
    packet.write(data);
    return sendPacket(data, bytes.size(), reset);
}

void RzMediaSocket::sendHello()
{
    if (m_handshaking.load())
        return;
    // Marked before it leaves: a studio may answer before sendMessage
    // returns, and its answer must find the hello it answers.
    const bool sentBefore = m_helloSent.exchange(true);
    if (!sendMessage(helloText("hello version %1"), true) && !sentBefore)
        m_helloSent.store(false);
}

bool RzMediaSocket::waitForConnection(int timeoutMs)
{
    if (timeoutMs < 51)
        timeoutMs = 5000;
    const qint64 end = RzReplaceableClock::now() + timeoutMs;
    while (RzReplaceableClock::now() < end) {
        if (m_connected.load())
            return true;
        sendHello();
        qint64 pass = qint64(QRandomGenerator::global()->generate() % 100);
        if (pass < 5)
            pass = 5;
        QDeadlineTimer passEnd(pass);
        while (!passEnd.hasExpired() && !m_connected.load()) {
            QCoreApplication::processEvents();
            QThread::yieldCurrentThread();
            QThread::msleep(1);
        }
    }
    return m_connected.load();
}

void RzMediaSocket::disconnectRequest(bool notifyPeer)
{
    if (!m_connected.load())
        return;
    log(QStringLiteral("disconnect request"));
    // On the main thread (logout, the broker's end session) the notice
    // leaves now, before the caller unregisters and drops the peer sockets.
    if (notifyPeer && QThread::currentThread() == thread()) {
        endWithNotice();
        return;
    }
    m_sendDisconnect.store(notifyPeer);
    m_disconnectRequested.store(true);
}

void RzMediaSocket::setRemoteDelay(double seconds)
{
    m_remoteDelay.store(seconds);
    if (m_connected.load()) {
        const QString number = QString::number(seconds, 'g', 6);
        log(QStringLiteral("remote latency changed to %1").arg(number));
        sendMessage(QStringLiteral("remoteDelay:%1").arg(number), false);
    }
}

void RzMediaSocket::restartMedia()
{
    log(QStringLiteral("restarting media"));
    if (m_audioTransmit)
        m_audioTransmit->setEnabled(false);
    {
        QMutexLocker lock(&m_encoderMutex);
        if (m_videoEncoder)
            m_videoEncoder->close();
    }
    if (m_audioTransmit)
        m_audioTransmit->setEnabled(true);
    QMutexLocker lock(&m_encoderMutex);
    if (m_videoEncoder)
        m_videoEncoder->open(this, m_videoWidth, m_videoHeight, m_videoFrameRate,
                             m_videoBitrate * 1000, true);
}

void RzMediaSocket::handleMessage(const quint8 *packet, qint64 length)
{
    QString text = messageText(packet, length);

    if (text.startsWith(QLatin1String("hello"))) {
        const int at = text.indexOf(QLatin1String("version"), 0, Qt::CaseInsensitive);
        const QStringList parts = text.split(QLatin1Char(' '), Qt::KeepEmptyParts);
        bool isNumber = false;
        const int version = parts.isEmpty() ? 0 : parts.last().toInt(&isNumber, 10);
        if (at < 1 || parts.size() < 3 || !isNumber || version != ProtocolVersion) {
            logLimited(m_versionLog, QStringLiteral("message wrong version"));
            const qint64 received = m_lastReceiveTime.load();
            if (received > m_lastVersionWarning.load() + VersionWarningMs) {
                QMutexLocker lock(&m_receiverMutex);
                if (m_packetReceiver) {
                    m_lastVersionWarning.store(received);
                    m_packetReceiver->showMessage(
                        tr("Somebody tries to connect to you, but uses an incompatible version."));
                }
            }
            return;
        }
        text.truncate(at - 1);
        // Only a hello that passed the version check picks the path.
        RzUdpServer *server = m_udpServer.data();
        if (server && !server->hasActivePeer()) {
            RzHostAddress *peer = server->peerAddress();
            log(QStringLiteral("active peer: %1 port %2").arg(peer->address()).arg(peer->port()));
            server->selectActivePeer();
        }
    }

    if (text == QLatin1String("hello") || text == QLatin1String("hello ok")
        || text == QLatin1String("hello ok ok")) {
        handleHello(text);
        return;
    }
    if (text == QLatin1String("disconnect")) {
        log(QStringLiteral("peer disconnect Message"));
        disconnectRequest(false);
        return;
    }
    if (RzTransport::instance()) {
        if (text.startsWith(QLatin1String("tempo:"))) {
            bool ok = false;
            const double tempo = text.midRef(6).toDouble(&ok);
            if (ok && tempo >= 3 && tempo <= 1000) {
                // The main thread sets the latest tempo; texts arriving
                // before it did only replace the value it will take.
                m_pendingTempo.store(tempo);
                if (!m_tempoQueued.exchange(true)) {
                    QMetaObject::invokeMethod(this, [this]() {
                        m_tempoQueued.store(false);
                        if (RzTransport *transport = RzTransport::instance())
                            transport->setTempo(m_pendingTempo.load());
                    }, Qt::QueuedConnection);
                }
            }
            return;
        }
        if (text.startsWith(QLatin1String("timesig:"))) {
            const QStringList parts = text.mid(8).split(QLatin1Char('/'), Qt::KeepEmptyParts);
            if (parts.size() != 2)
                return;
            bool okA = false;
            bool okB = false;
            const int numerator = parts[0].toInt(&okA, 10);
            const int denominator = parts[1].toInt(&okB, 10);
            const bool validB = denominator == 2 || denominator == 4 || denominator == 8
                                || denominator == 16 || denominator == 32 || denominator == 64;
            if (okA && okB && numerator >= 1 && numerator <= 64 && validB) {
                // As the tempo: one pending change, the latest wins.
                m_pendingSignature.store(numerator * 256 + denominator);
                if (m_signatureQueued.exchange(true))
                    return;
                QMetaObject::invokeMethod(this, [this]() {
                    m_signatureQueued.store(false);
                    const int signature = m_pendingSignature.load();
                    const int numerator = signature / 256;
                    const int denominator = signature % 256;
                    if (RzTransport *transport = RzTransport::instance())
                        transport->setTimeSignature(numerator, denominator);
                }, Qt::QueuedConnection);
            }
            return;
        }
    }
    if (text.startsWith(QLatin1String("remoteDelay:"))) {
        bool ok = false;
        const double seconds = text.midRef(12).toDouble(&ok);
        if (ok && seconds >= 0 && seconds <= 30) {
            m_remoteDelay.store(seconds);
            emit remoteDelayChanged(seconds);
        }
        return;
    }
    // Restarts stop threads and pause: they run on the restart thread, and
    // a storm of requests merges into one pass running and one waiting.
    if (text.startsWith(QLatin1String("restart audio"))) {
        logLimited(m_restartLog, QStringLiteral("restart audio request"));
        m_audioRestartGeneration.store(m_connectionGeneration.load());
        m_restarter->request(RzMediaRestarter::Audio);
        return;
    }
    if (text.startsWith(QLatin1String("restart video"))) {
        logLimited(m_restartLog, QStringLiteral("restart video request"));
        m_videoRestartGeneration.store(m_connectionGeneration.load());
        m_restarter->request(RzMediaRestarter::Video);
    }
}

void RzMediaSocket::runRestarts(int kinds)
{
    // Once the socket is going, the pass ends after the step it is in: the
    // destructor waits for it.
    if ((kinds & RzMediaRestarter::MediaStart) != 0)
        startMediaForHandshake();
    if (m_restarter->isStopping())
        return;
    if ((kinds & RzMediaRestarter::AudioBitrate) != 0) {
        QMutexLocker lock(&m_connectionMutex);
        if (m_audioTransmit)
            m_audioTransmit->setBitrate(m_audioBitrate.load());
    }
    if (m_restarter->isStopping())
        return;
    if ((kinds & RzMediaRestarter::Audio) != 0) {
        QMutexLocker lock(&m_connectionMutex);
        // A restart asked for before the connection ended stays undone.
        if (m_audioRestartGeneration.load() == m_connectionGeneration.load() && m_audioTransmit) {
            m_audioTransmit->setEnabled(false);
            m_audioTransmit->setEnabled(true);
        }
    }
    if (m_restarter->isStopping())
        return;
    if ((kinds & RzMediaRestarter::Video) != 0) {
        QMutexLocker lock(&m_encoderMutex);
        // As the audio: a restart asked for before the connection ended
        // must not open the encoder the disconnect closed.
        if (m_videoRestartGeneration.load() == m_connectionGeneration.load() && m_videoEncoder) {
            m_videoEncoder->close();
            m_videoEncoder->open(this, m_videoWidth, m_videoHeight, m_videoFrameRate,
                                 m_videoBitrate * 1000, true);
        }
    }
}

bool RzMediaSocket::waitForRestarts(int timeoutMs)
{
    return m_restarter->waitUntilIdle(timeoutMs);
}

void RzMediaSocket::handleHello(const QString &text)
{
    const qint64 now = RzReplaceableClock::now();
    if (text == QLatin1String("hello")) {
        if (m_connected.load() || m_handshaking.load())
            return;
        log(QStringLiteral("new connection, disconnect"));
        doDisconnect();
        bool accepted = false;
        {
            QMutexLocker lock(&m_receiverMutex);
            accepted = m_packetReceiver && m_packetReceiver->acceptConnection(m_peerAddress);
        }
        if (!accepted)
            return;
        log(QStringLiteral("connecting"));
        m_answering.store(true);
        m_handshaking.store(true);
        m_helloTime.store(now);
        sendMessage(helloText("hello ok version %1"), false);
        return;
    }

    // "hello ok" answers a hello of ours; "hello ok ok" confirms our answer
    // to the peer's hello. Anything else did not come from the handshake.
    const bool confirmation = text == QLatin1String("hello ok ok");
    const bool expected = confirmation ? m_answering.exchange(false) : m_helloSent.load();
    if (!expected) {
        logLimited(m_helloLog, QStringLiteral("unexpected %1 ignored").arg(text));
        return;
    }
    m_answering.store(false);
    if (RzUdpServer *server = m_udpServer.data())
        server->resetStatistics();
    m_handshaking.store(true);
    m_helloTime.store(now);
    const bool initiated = !text.startsWith(QLatin1String("hello ok ok"));
    const quint64 generation = m_connectionGeneration.load();
    // Connected before the media start, so the codec headers that the start
    // sends are let through; audio reaching the sender until then is dropped
    // without a report.
    if (m_audioTransmit)
        m_audioTransmit->setStarting(true);
    m_connected.store(true);
    // The start sleeps and stops threads: it runs on the restart thread,
    // never here under the message layer's receive lock nor on the main
    // thread. Repeated answers while one start waits merge into it.
    m_startGeneration.store(generation);
    if (initiated)
        m_startInitiated.store(true);
    m_restarter->request(RzMediaRestarter::MediaStart);
}

void RzMediaSocket::startMediaForHandshake()
{
    const quint64 generation = m_startGeneration.load();
    const bool initiated = m_startInitiated.exchange(false);
    {
        QMutexLocker lock(&m_connectionMutex);
        if (generation != m_connectionGeneration.load() || !m_connected.load()) {
            if (m_audioTransmit && !m_connected.load())
                m_audioTransmit->setStarting(false);
            return;
        }
        restartMedia();
        if (m_audioTransmit)
            m_audioTransmit->setStarting(false);
    }
    // Signals, the receiver and the confirmation belong to the main thread.
    QMetaObject::invokeMethod(this, [this, generation, initiated]() {
        completeHandshake(generation, initiated);
    }, Qt::QueuedConnection);
}

void RzMediaSocket::completeHandshake(quint64 generation, bool initiated)
{
    // A restart pass may hold the lock for a while: never wait for it here,
    // come back shortly instead.
    std::unique_lock<QMutex> lock(m_connectionMutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        QTimer::singleShot(2, this, [this, generation, initiated]() {
            completeHandshake(generation, initiated);
        });
        return;
    }
    if (generation != m_connectionGeneration.load() || !m_connected.load())
        return;
    m_handshaking.store(false);
    emit connectionEstablished();
    m_lastNotConnectedLog.store(0);
    {
        QMutexLocker receiverLock(&m_receiverMutex);
        if (m_packetReceiver)
            m_packetReceiver->peerConnected();
    }
    if (initiated) {
        sendMessage(helloText("hello ok ok version %1"), false);
        log(QStringLiteral("connected 1"));
    } else {
        log(QStringLiteral("connected 2"));
    }
}

QString RzMediaSocket::messageText(const quint8 *packet, qint64 count)
{
    TextMessagePacket text;
    if (!text.read(packet, count))
        return QString();
    return QString::fromLatin1(text.text);
}
