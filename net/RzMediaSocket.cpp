/*
 * Carries media packets to and from one peer and keeps track of the connection between them.
 * Outgoing packets go from sendPacket() into two queues, which run() drains on the send thread
 * through sendNext() into the sink. Incoming ones enter at receiveMessage(), which checks them,
 * splits off text commands and passes the rest to the receiver. Losses and errors found on the way
 * are left in atomics and leave as flag bits of later outgoing packets. timerTick() drives
 * keep-alive, time-outs and requested disconnects, and doDisconnect() returns the shared state to
 * its idle values.
 */
#include "net/RzMediaSocket.h"

#include "audio/RzTransport.h"
#include "foundation/RzLogger.h"
#include "foundation/RzReplaceableClock.h"
#include "foundation/RzUtilities.h"
#include "media/RzVideoEncoder.h"
#include "media/RzVpxEncoder.h"
#include "net/IRzMediaPacketReceiver.h"
#include "net/IRzMediaPacketSink.h"
#include "net/MediaPackets.h"
#include "net/RzAudioTransmit.h"
#include "net/RzMediaRestarter.h"
#include "net/RzPeerText.h"
#include "net/RzTransportLink.h"
#include "net/RzUdpBaseSocket.h"
#include "net/RzUdpConnect.h"
#include "net/RzUdpServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QImage>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QTimer>

#include <cstring>
#include <mutex>

namespace {

// The message layer as the send thread's sink.
class UdpServerSink : public IRzMediaPacketSink
{
public:
    explicit UdpServerSink(RzUdpServer *server) : m_server(server) {}
    qint64 send(const quint8 *data, qint64 length) override
    {
        // The QPointer reads null once the server is deleted. A send then reports 0 bytes, which
        // sendNext() takes as nothing gone out, instead of following a dangling pointer.
        RzUdpServer *server = m_server.data();
        return server ? server->send(reinterpret_cast<const char *>(data), length) : 0;
    }
    void setReset(bool on) override
    {
        if (RzUdpServer *server = m_server.data())
            server->setReset(on);
    }

private:
    QPointer<RzUdpServer> m_server;
};

RzVideoEncoder *makeVpxEncoder()
{
    return new RzVpxEncoder();
}

RzMediaSocket::VideoEncoderFactory s_videoEncoderFactory = &makeVpxEncoder;

} // namespace

// Returns the factory it replaces, so that a caller can put it back. With a null factory a socket
// is built without an encoder, and the video methods return early until setVideoEncoder() supplies
// one.
RzMediaSocket::VideoEncoderFactory RzMediaSocket::setVideoEncoderFactory(VideoEncoderFactory factory)
{
    VideoEncoderFactory previous = s_videoEncoderFactory;
    s_videoEncoderFactory = factory;
    return previous;
}

RzMediaSocket::RzMediaSocket(IRzMediaPacketReceiver *receiver)
{
    m_packetReceiver = receiver;
    m_brokerClient = std::make_unique<RzUdpConnect>(this);
    auto *server = new RzUdpServer(this, m_brokerClient.get());
    m_udpServer = server;
    m_ownSink = std::make_unique<UdpServerSink>(server);
    m_sink = m_ownSink.get();
    m_audioTransmit = std::make_unique<RzAudioTransmit>(this);
    if (s_videoEncoderFactory) {
        if (RzVideoEncoder *encoder = s_videoEncoderFactory()) {
            // The bitrate member counts kbit/s and is multiplied for the encoder: the default 128
            // is passed as 128000. setVideoBitrate() and encodeVideoFrame() must use the same
            // factor when they re-open it.
            encoder->open(this, m_videoWidth, m_videoHeight, m_videoFrameRate,
                          m_videoBitrate * 1000, true);
            m_videoEncoder.reset(encoder);
        }
    }
    m_restarter = std::make_unique<RzMediaRestarter>([this](int kinds) { runRestarts(kinds); });
    m_timerId = startTimer(TimerIntervalMs, Qt::CoarseTimer);
    // Started last: run() uses the queues and m_sink from its own thread, so both have to be in
    // place before it begins.
    startThread(QThread::HighPriority);
}

RzMediaSocket::RzMediaSocket(IRzMediaPacketReceiver *receiver, IRzMediaPacketSink *sink)
{
    m_packetReceiver = receiver;
    m_sink = sink;
    m_audioTransmit = std::make_unique<RzAudioTransmit>(this);
    m_restarter = std::make_unique<RzMediaRestarter>([this](int kinds) { runRestarts(kinds); });
    m_timerId = startTimer(TimerIntervalMs, Qt::CoarseTimer);
    startThread(QThread::HighPriority);
}

RzMediaSocket::RzMediaSocket(IRzMediaPacketSink *sink)
    : RzMediaSocket(nullptr, sink)
{
}

RzNetConnect *RzMediaSocket::netConnect()
{
    if (m_testNetConnect != nullptr)
        return m_testNetConnect;
    return m_brokerClient.get();
}

RzMediaSocket::~RzMediaSocket()
{
    // No restart starts from here on. One running is waited for, however
    // long it takes (a pass may chain a media start, a bitrate change and an
    // audio restart, each pausing): it uses the audio sender, the video
    // encoder, the message layer and the log window freed below. It finishes
    // while the send thread still takes its packets.
    m_restarter->stop();
    // Tell the studio while the send thread still runs, then leave the
    // broker (and the relay).
    if (m_connected.load())
        endWithNotice();
    if (m_brokerClient)
        m_brokerClient->unregisterUser();
    // No more intake: a message still in delivery finds no receiver.
    m_intakeStopped.store(true);
    {
        // dispatchToReceiver() holds this mutex for the length of its call, so taking it here also
        // waits for a delivery in progress. Later deliveries see the null pointer.
        QMutexLocker lock(&m_receiverMutex);
        m_packetReceiver = nullptr;
    }
    // Every socket thread of the message layer ends before anything it may
    // reach (the handshake's sender and encoder) goes away.
    if (RzUdpServer *server = m_udpServer.data()) {
        server->disconnectPeers();
        if (RzUdpBaseSocket *main = server->mainSocket())
            main->stop();
    }
    if (m_timerId != 0)
        killTimer(m_timerId);
    m_timerId = 0;
    // The send thread uses this object's members: stop it before they go.
    stopThread();
    wait();
    m_handshaking.store(false);
    m_disconnectRequested.store(false);
    m_connected.store(false);
    {
        QMutexLocker lock(&m_encoderMutex);
        if (m_videoEncoder)
            m_videoEncoder->close();
    }
    // Stops the sender's encoder thread; nothing else runs from here on.
    if (m_audioTransmit)
        m_audioTransmit->setEnabled(false);
    m_audioTransmit.reset();
    {
        QMutexLocker lock(&m_encoderMutex);
        m_videoEncoder.reset();
    }
    // The server was built with a raw pointer to the broker client, so it has to go before that
    // client does. The sink refers to the server through a QPointer, which is already null when
    // the sink is freed.
    delete m_udpServer.data();
    m_ownSink.reset();
    m_brokerClient.reset();
    // Cleared before the window is freed, so that a late log() finds null and not a dead window.
    m_logger.store(nullptr);
    m_ownedLogger.reset();
}

void RzMediaSocket::log(const QString &text)
{
    if (RzLogger *logger = m_logger.load())
        logger->log(QStringLiteral("RzMediaSocket: ") + text);
}

void RzMediaSocket::logLimited(RateLimit &limit, const QString &text)
{
    // While logging is off the limiter is not consulted at all, so lines nobody could see do not
    // enter its count of those left out.
    if (!m_logger.load())
        return;
    QString line;
    if (limit.admit(RzReplaceableClock::now(), text, &line))
        log(line);
}

void RzMediaSocket::setLogging(bool on)
{
    // Other threads may be writing to the window at any time: it is only
    // detached here, and deleted with this object once they have all ended.
    if (on) {
        if (!m_ownedLogger)
            m_ownedLogger.reset(new RzLogger(nullptr, QStringLiteral("Duolane Rozivozod log.txt")));
        m_ownedLogger->show();
        m_logger.store(m_ownedLogger.get());
    } else if (m_ownedLogger) {
        m_logger.store(nullptr);
        m_ownedLogger->hide();
    }
}

void RzMediaSocket::clearQueues()
{
    {
        QMutexLocker lock(&m_mutex);
        m_otherQueue.clear();
    }
    m_audioQueue.clear();
    QMutexLocker lock(&m_sentMutex);
    // Dropped packets never reach sendNext(), which counts the others as done, so they are settled
    // here. With 5 queued and 2 handed over, m_otherDone goes from 2 to 5; otherwise a thread
    // waiting for the fifth would sit until its time-out.
    m_otherDone = m_otherQueued;
    m_sentChanged.wakeAll();
}

// Holds m_connectionMutex to its end, including the signal and the call of peerDisconnected(). A
// directly connected slot or the receiver must therefore not call back into anything that takes
// this mutex, such as doDisconnect() or setAudioFormat(): QMutex is not recursive here and the
// thread would block on itself.
void RzMediaSocket::doDisconnect()
{
    QMutexLocker lock(&m_connectionMutex);
    log(QStringLiteral("doDisconnect"));
    // Cancels a media start still queued for the main thread.
    m_connectionGeneration.fetch_add(1);
    m_handshaking.store(false);
    m_answering.store(false);
    m_helloSent.store(false);
    m_startInitiated.store(false);
    // The exchange lets one caller alone do the teardown and the notifications. A second
    // doDisconnect() finds false and merely clears the handshake state, rates and queues again.
    if (m_connected.exchange(false)) {
        {
            QMutexLocker encoderLock(&m_encoderMutex);
            if (m_videoEncoder)
                m_videoEncoder->close();
        }
        if (m_audioTransmit) {
            m_audioTransmit->setEnabled(false);
            m_audioTransmit->setStarting(false);
        }
        emit connectionTerminated();
        QMutexLocker receiverLock(&m_receiverMutex);
        if (m_packetReceiver)
            m_packetReceiver->peerDisconnected();
    }
    {
        QMutexLocker rateLock(&m_rateMutex);
        m_sendRateValue = 0;
        m_receiveRateValue = 0;
        m_sendWindowStart = 0;
        m_sentBytes = 0;
        m_receivedBytes = 0;
        m_receiveWindowStart = 0;
    }
    // Zero stands for "nothing yet": timerTick() skips the keep-alive and the receive time-out
    // while the matching time is 0, so a new connection is not judged by the times of the previous
    // one.
    m_lastReceiveTime.store(0);
    m_lastSendTime.store(0);
    clearQueues();
    if (RzUdpServer *server = m_udpServer.data())
        server->resetStatistics();
}

bool RzMediaSocket::waitForOtherQueueSent(int timeoutMs)
{
    QMutexLocker lock(&m_sentMutex);
    // The target is fixed at entry, so packets queued during the wait do not prolong it. Both
    // counters are running totals: with 12 queued and 9 done, the wait ends when m_otherDone
    // reaches 12.
    const qint64 target = m_otherQueued;
    QDeadlineTimer deadline(timeoutMs);
    while (m_otherDone < target) {
        if (!m_sentChanged.wait(&m_sentMutex, deadline))
            return m_otherDone >= target;
    }
    return true;
}

bool RzMediaSocket::waitForOtherQueueSentOnClock(int timeoutMs)
{
    const qint64 end = RzReplaceableClock::now() + timeoutMs;
    QMutexLocker lock(&m_sentMutex);
    const qint64 target = m_otherQueued;
    while (m_otherDone < target) {
        if (RzReplaceableClock::now() >= end)
            return false;
        // The condition can't time out on the replaceable clock, so it sleeps for at most 5 real
        // milliseconds and the loop then reads that clock again.
        m_sentChanged.wait(&m_sentMutex, 5);
    }
    return true;
}

void RzMediaSocket::endWithNotice()
{
    // The notice's wait is measured on the clock every timer of this socket
    // reads, so a test that holds that clock still always sees it leave.
    if (m_connected.load() && sendMessage(QStringLiteral("disconnect"), false))
        waitForOtherQueueSentOnClock(TimerIntervalMs);
    doDisconnect();
}

void RzMediaSocket::timerEvent(QTimerEvent *event)
{
    Q_UNUSED(event);
    timerTick();
}

void RzMediaSocket::timerTick()
{
    if (!m_sink)
        return;
    const qint64 now = RzReplaceableClock::now();
    // The reports may rebuild the sender's queue: not while a restart runs
    // (they wait for the next tick then).
    if (m_audioTransmit && m_connectionMutex.tryLock()) {
        m_audioTransmit->flushReports();
        m_connectionMutex.unlock();
    }
    // A new sample rate closed the stream: opening it again pauses and waits
    // for the info packet, so it runs on the restart thread, merged with any
    // restart the studio asked for.
    if (m_audioTransmit && m_audioTransmit->reopenWanted()) {
        // Stored before the request, so that the connection's generation is in place when the pass
        // starts. doDisconnect() raises the generation, which sets this request apart from one
        // made for a later connection.
        m_audioRestartGeneration.store(m_connectionGeneration.load());
        m_restarter->request(RzMediaRestarter::Audio);
    }
    // Handled before the keep-alive and time-out tests: once the connection has ended here,
    // m_connected is false and this tick neither queues a "nop" nor reports a time-out for it.
    if (m_disconnectRequested.exchange(false)) {
        if (m_sendDisconnect.exchange(false))
            endWithNotice();
        else
            doDisconnect();
    }
    if (m_connected.load()) {
        const qint64 lastSend = m_lastSendTime.load();
        const qint64 lastReceive = m_lastReceiveTime.load();
        // After a last send at 10,000 the first tick past 12,500 queues a "nop". Only a packet
        // sent whole moves m_lastSendTime, so further ticks queue another one until something gets
        // through.
        if (lastSend != 0 && now > lastSend + KeepAliveMs)
            sendMessage(QStringLiteral("nop"), false);
        if (lastReceive != 0 && now > lastReceive + ReceiveTimeoutMs) {
            log(QStringLiteral("connection timeout"));
            doDisconnect();
            // Shown from the event loop, so this tick (and the socket
            // threads' work queued for the main thread) goes on meanwhile.
            QPointer<QWidget> parent = view;
            // With this object as context the call is dropped if the socket is destroyed first,
            // and the QPointer turns null if the parent widget goes. A further time-out can arrive
            // while the box is still open, and m_timeoutBoxOpen keeps it from opening a second
            // one.
            QTimer::singleShot(0, this, [this, parent]() {
                if (m_timeoutBoxOpen)
                    return;
                m_timeoutBoxOpen = true;
                warningBox(parent.data(), tr("Connection terminated"),
                           tr("Connection timeout, disconnected."));
                m_timeoutBoxOpen = false;
            });
        } else {
            expireReportPeriod();
        }
    }
    if (m_handshaking.load() && now > m_helloTime.load() + HandshakeTimeoutMs) {
        log(QStringLiteral("timer: timeout, reset connecting"));
        m_answering.store(false);
        m_handshaking.store(false);
    }
}

bool RzMediaSocket::writeAudio(const float *const *channels, int channelCount, qint64 frames,
                               qint64 position, int playing)
{
    if (!m_connected.load() || !m_audioTransmit)
        return false;
    return m_audioTransmit->writeAudio(channels, channelCount, frames, position, playing);
}

void RzMediaSocket::setAudioFormat(qint64 framesPerBlock, double sampleRate)
{
    // Never while a restart toggles the sender on the restart thread.
    QMutexLocker lock(&m_connectionMutex);
    if (m_audioTransmit)
        m_audioTransmit->setFormat(framesPerBlock, sampleRate);
}

void RzMediaSocket::setAudioBitrate(qint64 kbitPerSecond)
{
    if (kbitPerSecond == m_audioBitrate.load())
        return;
    // Stored before the request, so that the restart pass finds the new value. It is kept even
    // without an audio sender, and setting the current value again causes no restart.
    m_audioBitrate.store(kbitPerSecond);
    // Re-opening the encoder pauses: the restart thread does it, after any
    // restart it is running.
    if (m_audioTransmit)
        m_restarter->request(RzMediaRestarter::AudioBitrate);
}

void RzMediaSocket::removePacketReceiver()
{
    QMutexLocker lock(&m_receiverMutex);
    m_packetReceiver = nullptr;
}

// The mutex stays locked during the receiver's call, which is what makes removePacketReceiver()
// wait for a delivery in progress. The receiver must not call removePacketReceiver() from inside
// receivePacket(), as the same thread would then lock the mutex twice.
void RzMediaSocket::dispatchToReceiver(const quint8 *packet, qint64 length)
{
    QMutexLocker lock(&m_receiverMutex);
    if (m_packetReceiver)
        m_packetReceiver->receivePacket(packet, length, m_peerAddress);
}

void RzMediaSocket::receiveMessage(const char *data, int length, const RzHostAddress &sender)
{
    if (m_intakeStopped.load())
        return;
    const auto *packet = reinterpret_cast<const quint8 *>(data);
    qint64 declared = 0;
    // The pointer and length tests come first, because the marker, type and length field may be
    // read only once a full header is known to be there.
    bool malformed = !packet || length < MediaPacketHeader::Size || length > MaxReceivedLength
                     || packet[0] != MediaPacketMarker;
    if (!malformed) {
        declared = mediabytes::getU16(packet + 2);
        qint64 minimum = MediaPacketHeader::Size;
        switch (packet[1]) {
        case MediaPacketAudio:
        case MediaPacketAudioInfo: minimum = 32; break;
        case MediaPacketVideo: minimum = 24; break;
        case MediaPacketStatusReport: minimum = 40; break;
        default: break;
        }
        // The declared length must fit in what arrived and cover the fixed part of its type. An
        // audio packet declaring 28 bytes is dropped even if 40 arrived, since 28 is below 32; one
        // declaring 32 of 40 passes, and the last 8 bytes are ignored from here on.
        malformed = declared > length || declared < minimum;
    }
    if (malformed) {
        logLimited(m_malformedLog, QStringLiteral("malformed packet dropped, %1 bytes").arg(length));
        receiveError(MalformedPacket);
        return;
    }

    const qint64 now = RzReplaceableClock::now();
    // Set after the malformed test, so that garbage does not hold off the receive time-out, and
    // before the type is looked at, so that a "nop" does.
    m_lastReceiveTime.store(now);
    const quint8 type = packet[1];
    // Text ends here: it has no stream counter to check, is not counted in the receive rate and
    // does not reach the packet receiver.
    if (type == MediaPacketText) {
        const QString text = messageText(packet, declared);
        logLimited(m_textLog, QStringLiteral("receive message: %1").arg(RzPeerText::forLog(text)));
        m_peerAddress.assign(sender);
        handleMessage(packet, declared);
        return;
    }

    // The peer lost video packets. Later frames build on earlier ones, so its picture recovers
    // properly with a key frame, which depends on no other frame.
    if ((packet[5] & MediaFlagVideoLoss) != 0) {
        // The main thread may replace or free the encoder meanwhile.
        QMutexLocker lock(&m_encoderMutex);
        if (m_videoEncoder)
            m_videoEncoder->requestKeyFrame();
    }

    // Puts the last log time far enough back for the first packet to be logged: at 50,000 it
    // becomes 48,999, and 48,999 + 1000 is not above 50,000. After that, lines are at least 1000
    // ms apart.
    if (m_lastNotConnectedLog.load() == 0)
        m_lastNotConnectedLog.store(now - 1001);
    if (!m_connected.load() && now >= m_lastNotConnectedLog.load() + 1000) {
        QString kind;
        switch (type) {
        case MediaPacketAudio: kind = QStringLiteral("audio"); break;
        case MediaPacketVideo: kind = QStringLiteral("video"); break;
        case MediaPacketAudioInfo: kind = QStringLiteral("audio info"); break;
        default: kind = QStringLiteral("other: %1").arg(type); break;
        }
        log(QStringLiteral("receive when not connected, type: %1").arg(kind));
        m_lastNotConnectedLog.store(now);
    }

    if (type == MediaPacketAudio) {
        const quint8 counter = packet[4];
        // If 7 is expected and 10 arrives, 3 packets are logged as lost and the expectation moves
        // to 10, then to 11 below, so one gap is reported once. As a quint8 it wraps from 255 to
        // 0, just as the counters stamped in sendNext() do.
        if (counter != m_expectedAudioCounter) {
            logLimited(m_audioCountLog, QStringLiteral("audio streamCount error, packets lost: %1")
                                            .arg(int(counter) - int(m_expectedAudioCounter)));
            markAudioLoss();
            m_expectedAudioCounter = counter;
        }
        ++m_expectedAudioCounter;
    } else if (type == MediaPacketVideo) {
        const quint8 counter = packet[4];
        if (counter != m_expectedVideoCounter) {
            logLimited(m_videoCountLog, QStringLiteral("video streamCount error, packets lost: %1")
                                            .arg(int(counter) - int(m_expectedVideoCounter)));
            markVideoLoss();
            m_expectedVideoCounter = counter;
        }
        ++m_expectedVideoCounter;
    }

    // Reached without a connection too, since the test above merely logs. The declared length is
    // what gets counted and passed on, not the length that arrived.
    countReceivedBytes(declared);
    m_peerAddress.assign(sender);
    dispatchToReceiver(packet, declared);
}

bool RzMediaSocket::sendPacket(quint8 *packet, qint64 capacity, bool resetMark)
{
    if (!packet || (capacity >= 0 && capacity < MediaPacketHeader::Size))
        return false;
    const qint64 length = mediabytes::getU16(packet + 2);
    if (length < MediaPacketHeader::Size || (capacity >= 0 && length > capacity))
        return false;
    const quint8 type = packet[1];
    if (!m_connected.load()
        && (type == MediaPacketAudio || type == MediaPacketVideo || type == MediaPacketType3))
        return false;

    packet[0] = MediaPacketMarker;
    // The flag bits are written into the caller's buffer because push() copies from there. The
    // original byte is put back afterwards, so a buffer used again does not carry old error flags
    // into its next packet.
    const quint8 callerFlags = packet[5];
    // The exchange takes all errors gathered so far in one step: three of them become one flag on
    // one packet, and an error arriving just afterwards is kept for the next.
    if (m_pendingReceiveError.exchange(0) != 0)
        packet[5] |= MediaFlagReceiveError;
    if (m_pendingTransmitError.exchange(0) != 0)
        packet[5] |= MediaFlagTransmitError;
    if (m_pendingReceiveProblem.exchange(0) != 0)
        packet[5] |= MediaFlagReceiveProblem;

    if (type == MediaPacketAudio) {
        m_audioQueue.push(packet, resetMark);
    } else {
        QMutexLocker lock(&m_mutex);
        m_otherQueue.push(packet, resetMark);
        QMutexLocker sentLock(&m_sentMutex);
        // Audio is not counted: the waits for sent packets concern the other queue alone, which
        // carries the text packets and with them the disconnect notice.
        ++m_otherQueued;
    }
    packet[5] = callerFlags;
    // Comes after the push, so that the woken send thread finds the packet in its queue.
    wakeUp();
    return true;
}

void RzMediaSocket::run()
{
    while (shouldRun()) {
        waitForWakeUp(WaitForever);
        bool sentWhole = true;
        // Taking one packet from each queue in turn keeps a long backlog in one from holding up
        // the other. The loop ends when neither queue had a packet sent whole, be it that both
        // were empty or that the sends failed; what is still queued then waits for the next
        // wakeUp().
        while (sentWhole && shouldRun()) {
            sentWhole = false;
            if (sendNext(m_audioQueue))
                sentWhole = true;
            if (sendNext(m_otherQueue))
                sentWhole = true;
        }
    }
    setFinished();
}

bool RzMediaSocket::sendNext(RzMediaRingbuffer &queue)
{
    // Marked before the pop, so that a look at the queues that finds them
    // empty finds the packet in hand instead.
    m_holdingPacket.store(true);
    // Clears the mark on every way out, including the early return for an empty queue, and not
    // before the sink has returned.
    struct Release
    {
        std::atomic<bool> &holding;
        ~Release() { holding.store(false); }
    } release{m_holdingPacket};
    std::unique_ptr<RzQueuedPacket> packet = queue.pop();
    if (!packet)
        return false;
    auto *bytes = reinterpret_cast<quint8 *>(packet->bytes.data());
    const qint64 length = packet->bytes.size();

    // Stamped at the moment of sending, so that a loss is reported by the very next packet to
    // leave and not behind a backlog.
    if (m_audioLossSeen.exchange(false))
        bytes[5] |= MediaFlagAudioLoss;
    if (m_videoLossSeen.exchange(false))
        bytes[5] |= MediaFlagVideoLoss;
    // Numbered here and not when queued, so packets dropped from a full queue leave no gap for the
    // peer to take as loss. A packet whose send fails has used up its number, and the peer does
    // see that gap.
    if (bytes[1] == MediaPacketAudio)
        bytes[4] = m_audioCounter++;
    else if (bytes[1] == MediaPacketVideo)
        bytes[4] = m_videoCounter++;

    qint64 sent = 0;
    if (m_sink) {
        if (packet->reset)
            m_sink->setReset(true);
        sent = m_sink->send(bytes, length);
        if (packet->reset)
            m_sink->setReset(false);
    }
    if (&queue == &m_otherQueue) {
        QMutexLocker lock(&m_sentMutex);
        // Counted whatever the sink returned: the waits end when the packet has been handed over,
        // and a failed send must not leave them hanging.
        ++m_otherDone;
        m_sentChanged.wakeAll();
    }

    if (sent == length) {
        const qint64 now = RzReplaceableClock::now();
        {
            QMutexLocker lock(&m_rateMutex);
            if (m_sentBytes == 0)
                m_sendWindowStart = now;
            m_sentBytes += length;
        }
        m_lastSendTime.store(now);
        return true;
    }
    // Nothing went out: only a failure while there is a studio to reach.
    if (sent != 0 || m_connected.load())
        transmitError(TransmitFailed);
    return false;
}

// The count is read through takeAudioRestartCount(), and the pending value makes the next packet
// queued by sendPacket() carry the receive error flag. transmitError() does the same with its own
// pair.
void RzMediaSocket::receiveError(int code)
{
    Q_UNUSED(code);
    m_audioRestartCount.fetch_add(1);
    m_pendingReceiveError.fetch_add(1);
}

void RzMediaSocket::transmitError(int code)
{
    Q_UNUSED(code);
    m_videoRestartCount.fetch_add(1);
    m_pendingTransmitError.fetch_add(1);
}

qint64 RzMediaSocket::takeAudioRestartCount(bool reset)
{
    // Reading and zeroing in one exchange keeps an error that arrives in between from being lost.
    return reset ? m_audioRestartCount.exchange(0) : m_audioRestartCount.load();
}

qint64 RzMediaSocket::takeVideoRestartCount(bool reset)
{
    return reset ? m_videoRestartCount.exchange(0) : m_videoRestartCount.load();
}

namespace {

// One rate window: bytes over elapsed ms, averaged with the previous value
// when the 2000 ms window restarts.
quint64 windowRate(qint64 &bytes, qint64 &windowStart, double &value)
{
    const qint64 now = RzReplaceableClock::now();
    const qint64 elapsed = now - windowStart;
    if (bytes != 0 && elapsed > 99) {
        double rate = double(bytes) / double(elapsed);
        if (elapsed > 1999) {
            bytes = 0;
            windowStart = now;
            if (value > 0)
                rate = (rate + value) / 2;
        }
        value = rate;
    }
    return quint64(value);
}

} // namespace

quint64 RzMediaSocket::sendRate()
{
    QMutexLocker lock(&m_rateMutex);
    return windowRate(m_sentBytes, m_sendWindowStart, m_sendRateValue);
}

quint64 RzMediaSocket::receiveRate()
{
    QMutexLocker lock(&m_rateMutex);
    return windowRate(m_receivedBytes, m_receiveWindowStart, m_receiveRateValue);
}

qint64 RzMediaSocket::sentBytesInWindow()
{
    QMutexLocker lock(&m_rateMutex);
    return m_sentBytes;
}

void RzMediaSocket::countReceivedBytes(qint64 length)
{
    QMutexLocker lock(&m_rateMutex);
    // The start is 0 after construction or a disconnect. Later windows begin where windowRate()
    // restarted the previous one, unlike the send side, where the first packet of a window sets
    // its start.
    if (m_receiveWindowStart == 0)
        m_receiveWindowStart = RzReplaceableClock::now();
    m_receivedBytes += length;
}

bool RzMediaSocket::claimReport(quint64 category, quint64 detail)
{
    QMutexLocker lock(&m_reportMutex);
    for (int i = 0; i < m_reportedPairCount; ++i) {
        if (m_reportedPairs[size_t(i)] == std::make_pair(category, detail))
            return false;
    }
    // With all 32 places taken, even a new pair is refused until expireReportPeriod() empties the
    // table, which bounds the reports of one period.
    if (m_reportedPairCount == int(m_reportedPairs.size()))
        return false;
    m_reportedPairs[size_t(m_reportedPairCount++)] = {category, detail};
    if (m_reportPeriodStart == 0)
        m_reportPeriodStart = RzReplaceableClock::now();
    return true;
}

void RzMediaSocket::expireReportPeriod()
{
    QMutexLocker lock(&m_reportMutex);
    // Emptying the count is enough, since claimReport() looks no further than m_reportedPairCount.
    // The zero start lets the next pair begin a period of its own.
    if (m_reportPeriodStart != 0 && RzReplaceableClock::now() - m_reportPeriodStart > 1000) {
        m_reportedPairCount = 0;
        m_reportPeriodStart = 0;
    }
}

void RzMediaSocket::reportStatus(quint64 category, quint64 detail, qint32 code, double value)
{
    if (!claimReport(category, detail))
        return;
    StatusReportPacket report;
    report.category = quint32(category);
    report.detail = quint32(detail);
    report.code = quint32(code);
    report.value = value;
    quint8 bytes[StatusReportPacket::Size];
    report.write(bytes);
    // The queue takes its own copy, so a buffer on the stack is enough.
    sendPacket(bytes, sizeof bytes);
}

// The previous encoder is freed under the lock, after any thread using it there has finished. The
// new one is not opened here.
void RzMediaSocket::setVideoEncoder(RzVideoEncoder *encoder)
{
    QMutexLocker lock(&m_encoderMutex);
    m_videoEncoder.reset(encoder);
}

void RzMediaSocket::setTimeInfoSource(TimeInfoSource source)
{
    m_timeInfoSource = std::move(source);
}

void RzMediaSocket::setVideoBitrate(qint64 kbitPerSecond)
{
    QMutexLocker lock(&m_encoderMutex);
    // Without an encoder the call ends before the value is stored. Otherwise the encoder is closed
    // and opened again, as the bitrate is given to it in open().
    if (kbitPerSecond == m_videoBitrate || !m_videoEncoder)
        return;
    m_videoEncoder->close();
    m_videoBitrate = kbitPerSecond;
    m_videoEncoder->open(this, m_videoWidth, m_videoHeight, m_videoFrameRate,
                         m_videoBitrate * 1000, true);
}

void RzMediaSocket::encodeVideoFrame(const QImage *picture, qint64 samplePosition)
{
    // While a restart re-opens the encoder this picture is dropped: the
    // window's thread never waits for it.
    std::unique_lock<QMutex> lock(m_encoderMutex, std::try_to_lock);
    if (!lock.owns_lock() || !m_videoEncoder || !m_connected.load() || !picture)
        return;
    if (picture->width() != m_videoWidth || picture->height() != m_videoHeight) {
        m_videoWidth = picture->width();
        m_videoHeight = picture->height();
        m_videoEncoder->close();
        m_videoEncoder->open(this, m_videoWidth, m_videoHeight, m_videoFrameRate,
                             m_videoBitrate * 1000, true);
    }
    // Set before encoding, because the encoder calls receiveVideoPacket() from inside
    // encodeImage() and that method puts this position in the packet.
    m_videoPosition = samplePosition;
    m_videoEncoder->encodeImage(picture, this);
}

TransportTimeInfo RzMediaSocket::currentTimeInfo()
{
    TransportTimeInfo info;
    if (m_timeInfoSource)
        info = m_timeInfoSource();
    else if (RzTransportLink *transport = m_transport.load())
        transport->timeInfo(info);
    // This reader's own "play state changed": against what it last sent.
    const bool playing = (info.flags & TimeInfoPlaying) != 0;
    // The source's own change flag is replaced by one relative to the last call: for stopped,
    // playing, playing it is set on the second alone. Each call uses up the change, so a call made
    // for another purpose would hide it from the next video packet.
    info.flags &= ~TimeInfoPlayStateChanged;
    if (playing != m_lastPlaying)
        info.flags |= TimeInfoPlayStateChanged;
    m_lastPlaying = playing;
    return info;
}

// Runs inside encodeVideoFrame(), which already holds m_encoderMutex, so it must not lock that
// mutex itself.
void RzMediaSocket::receiveVideoPacket(const quint8 *data, qint64 size, qint64 position, int kind)
{
    Q_UNUSED(position);
    if (!m_connected.load() || !m_videoEncoder || !data || size < 0)
        return;
    // The packet's length field has 16 bits: 65,511 bytes plus the 24 of the header give 65,535,
    // while one more would wrap to 0. The error is raised each time, the warning printed once per
    // socket.
    if (size > MaxVideoPayload) {
        transmitError(PacketTooLong);
        if (!m_oversizeLogged.exchange(true))
            qWarning("video frame of %lld bytes is too long to send; dropped", size);
        return;
    }
    const TransportTimeInfo info = currentTimeInfo();
    VideoPacketHeader header;
    header.header.length = quint16(VideoHeaderSize + size);
    // A negative position, as before the first picture, falls back to the transport's.
    header.samplePosition = m_videoPosition >= 0 ? quint32(m_videoPosition)
                                                 : quint32(qint64(info.samplePosition));
    header.transportFlags = quint32(info.flags);
    header.codec = MediaCodecVp8;
    header.frameRate = quint8(m_videoFrameRate);
    header.headerFlag = kind == StreamHeader ? 1 : 0;
    header.width = quint16(m_videoEncoder->width());
    header.height = quint16(m_videoEncoder->height());

    // The buffer is kept from frame to frame to save allocations, which works because sendPacket()
    // queues a copy.
    m_videoPacket.resize(size_t(VideoHeaderSize + size));
    header.write(m_videoPacket.data());
    std::memcpy(m_videoPacket.data() + VideoHeaderSize, data, size_t(size));
    sendPacket(m_videoPacket.data(), qint64(m_videoPacket.size()));
}
