/*
 * Runs one IPv4 UDP socket on a thread of its own. open() resolves the endpoint and restarts the
 * thread; run() then creates, binds and publishes the socket and serves its events until stop().
 * Incoming datagrams are read on that thread and passed through deliver() to the receiver, while
 * sendUdpTo() writes from the calling thread. m_mutex guards the socket pointer and the recording
 * buffer that both directions fill.
 */
#include "net/RzUdpBaseSocket.h"

#include "net/IBaseSocketReceiver.h"
#include "net/RzNetPorts.h"
#include "foundation/RzUtilities.h"

#include <QDir>
#include <QHostAddress>
#include <QHostInfo>
#include <QStandardPaths>
#include <QUdpSocket>
#include <QtEndian>

namespace {

const int kRecordingBufferSize = 262144;
const int kStartTimeoutMs = 2500;
const int kStopTimeoutMs = 2000;
const char kRecordingFileName[] = "udprecord.bin";

// The first IPv4 address of a numeric address or host name, as dotted text;
// empty when there is none.
QString resolveIPv4(const QString &text)
{
    if (text.isEmpty())
        return QString();
    QHostAddress numeric;
    // Numeric text is settled here, without the name lookup below, which blocks the calling
    // thread.
    if (numeric.setAddress(text))
        return RzHostAddress::ipv4Text(numeric);
    const QHostInfo info = QHostInfo::fromName(text);
    if (info.error() != QHostInfo::NoError)
        return QString();
    const QList<QHostAddress> addresses = info.addresses();
    for (const QHostAddress &address : addresses) {
        const QString dotted = RzHostAddress::ipv4Text(address);
        if (!dotted.isEmpty())
            return dotted;
    }
    return QString();
}

} // namespace

RzUdpBaseSocket::RzUdpBaseSocket(QObject *parent, QThread::Priority priority)
    : QThread(parent)
    , m_priority(priority)
{
}

RzUdpBaseSocket::~RzUdpBaseSocket()
{
    // This wait is limited to kStopTimeoutMs, so the thread may still be running afterwards.
    stop();
    // Never leave the thread running under a destroyed object.
    if (isRunning()) {
        quit();
        wait();
    }
    QMutexLocker lock(&m_mutex);
    if (m_recording) {
        m_recording = false;
        writeRecording();
    }
}

bool RzUdpBaseSocket::open(const RzHostAddress &endpoint)
{
    if (!setDestination(endpoint))
        return false;
    // start() stops a running thread first, so open() restarts the socket even when the
    // destination is unchanged.
    return start();
}

bool RzUdpBaseSocket::setDestination(const RzHostAddress &endpoint)
{
    if (m_published.load() && m_destination.isEqual(endpoint))
        return true;
    // Resolved before stop(), so a name that cannot be resolved leaves the running socket and its
    // destination as they were.
    const QString resolved = resolveIPv4(endpoint.address());
    if (resolved.isEmpty())
        return false;
    // run() reads the destination's port on the socket thread, so the thread is stopped before the
    // port changes.
    stop();
    m_destination.setAddress(resolved);
    m_destination.setPort(endpoint.port());
    return true;
}

RzHostAddress *RzUdpBaseSocket::destination()
{
    return &m_destination;
}

bool RzUdpBaseSocket::openAnyAddress(quint16 port)
{
    return open(RzHostAddress(QStringLiteral("0.0.0.0"), port, QString()));
}

bool RzUdpBaseSocket::sendUdpTo(const char *data, qint64 length, const RzHostAddress &endpoint)
{
    QMutexLocker lock(&m_mutex);
    // An unbound socket would pick a port of its own on the first write.
    if (m_socket.isNull() || m_bindError.load())
        return false;
    if (data == nullptr || length < 0)
        return false;
    QHostAddress address;
    // Only numeric IPv4 text is accepted; a host name fails here and is not looked up.
    if (!address.setAddress(endpoint.address()) || address.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    const qint64 written = m_socket->writeDatagram(data, length, address, endpoint.port());
    if (written == length)
        record(data, length, true);
    return written == length;
}

void RzUdpBaseSocket::deliver(const QByteArray &datagram, const RzHostAddress &)
{
    // Loaded atomically because readPendingDatagrams() calls this with the mutex released.
    IBaseSocketReceiver *receiver = m_receiver.load(std::memory_order_acquire);
    if (receiver != nullptr)
        receiver->receiveDatagram(datagram, this);
}

void RzUdpBaseSocket::setPriority(QThread::Priority priority)
{
    // Takes effect at the next start(); a thread already running keeps its priority.
    m_priority = priority;
}

bool RzUdpBaseSocket::start()
{
    stop();
    m_bindError.store(false);
    QThread::start(m_priority);
    const qint64 started = nowMilliseconds();
    QThread::yieldCurrentThread();
    // run() settles m_bindError before it sets m_published, so once this loop sees the socket
    // published, bindError() has its answer. The return value does not report a failed bind.
    while (!m_published.load() && nowMilliseconds() - started < kStartTimeoutMs)
        QThread::msleep(1);
    return true;
}

void RzUdpBaseSocket::stop()
{
    // isRunning() also covers a thread that has started but not yet published its socket.
    if (m_published.load() || isRunning()) {
        quit();
        wait(kStopTimeoutMs);
    }
    m_bindError.store(false);
}

void RzUdpBaseSocket::setReceiver(IBaseSocketReceiver *receiver)
{
    QMutexLocker lock(&m_mutex);
    m_receiver.store(receiver, std::memory_order_release);
}

void RzUdpBaseSocket::setRecording(bool on)
{
    QMutexLocker lock(&m_mutex);
    if (on == m_recording)
        return;
    if (on) {
        m_recordingBuffer.resize(kRecordingBufferSize);
        m_recordingLength = 0;
        m_recording = true;
    } else {
        m_recording = false;
        writeRecording();
    }
}

bool RzUdpBaseSocket::bindError() const
{
    return m_bindError.load();
}

RzHostAddress *RzUdpBaseSocket::senderAddress()
{
    return &m_sender;
}

void RzUdpBaseSocket::setSenderAddress(const RzHostAddress &endpoint)
{
    m_sender.assign(endpoint);
}

void RzUdpBaseSocket::lockSocket()
{
    // Sending, reading and localPort() wait until unlockSocket() is called, so hold it briefly.
    m_mutex.lock();
}

void RzUdpBaseSocket::unlockSocket()
{
    m_mutex.unlock();
}

quint16 RzUdpBaseSocket::localPort()
{
    QMutexLocker lock(&m_mutex);
    return m_socket.isNull() ? 0 : m_socket->localPort();
}

void RzUdpBaseSocket::run()
{
    QUdpSocket *socket = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        // Created here so that the socket belongs to this thread and its event loop.
        socket = new QUdpSocket;
        quint16 localPort = 0;
        const bool bound = rznet::localPortFor(m_destination.port(), &localPort)
            && socket->bind(QHostAddress(QHostAddress::AnyIPv4), localPort, QAbstractSocket::DontShareAddress);
        const bool opened = bound && (socket->isOpen() || socket->open(QIODevice::ReadWrite));
        // After a failed bind the socket is still published and the loop still runs, so start()
        // need not wait out its timeout; sendUdpTo() refuses to send meanwhile.
        if (!opened)
            m_bindError.store(true);
        // This object lives in the thread that created it, so an automatic connection would queue
        // the slot there. The direct one runs it on the socket thread.
        connect(socket, &QUdpSocket::readyRead, this, &RzUdpBaseSocket::readPendingDatagrams, Qt::DirectConnection);
        m_socket = socket;
        m_published.store(true);
    }
    exec();
    {
        // The mutex keeps a sender from using the socket while it is withdrawn and deleted.
        QMutexLocker lock(&m_mutex);
        m_published.store(false);
        m_socket = nullptr;
        delete socket;
    }
}

void RzUdpBaseSocket::readPendingDatagrams()
{
    QMutexLocker lock(&m_mutex);
    QUdpSocket *socket = m_socket.data();
    while (socket != nullptr && socket->hasPendingDatagrams()) {
        const qint64 pending = socket->pendingDatagramSize();
        QByteArray datagram(int(qMax<qint64>(pending, 0)), Qt::Uninitialized);
        QHostAddress address;
        quint16 port = 0;
        const qint64 read = socket->readDatagram(datagram.data(), datagram.size(), &address, &port);
        if (read < 0)
            break;
        datagram.resize(int(read));
        m_sender.setAddress(RzHostAddress::ipv4Text(address));
        m_sender.setPort(port);
        // An empty datagram is taken off the socket and updates the sender, but is neither
        // recorded nor delivered.
        if (read > 0) {
            record(datagram.constData(), read, false);
            // Released during delivery so that the receiver can call sendUdpTo(), which takes the
            // same mutex. The socket pointer is read again after relocking because it may have
            // been cleared meanwhile.
            lock.unlock();
            deliver(datagram, m_sender);
            lock.relock();
            socket = m_socket.data();
        }
    }
}

// Called with the mutex held.
void RzUdpBaseSocket::record(const char *data, qint64 length, bool sent)
{
    if (!m_recording || length <= 0)
        return;
    // Broker messages carry the account password: never recorded.
    if (length >= 2 && (quint8(data[1]) & 0x08) != 0)
        return;
    // A record is 8 bytes of time, 4 of length, 1 for the direction (1 means sent) and then the
    // data, so a datagram of 100 bytes takes 113. The numbers are little-endian whatever the host.
    const qint64 needed = 8 + 4 + 1 + length;
    if (needed > kRecordingBufferSize)
        return;
    // writeRecording() sets the length back to 0 even when the file cannot be opened, so the
    // record fits afterwards.
    if (m_recordingLength + needed > kRecordingBufferSize)
        writeRecording();
    char *out = m_recordingBuffer.data() + m_recordingLength;
    qToLittleEndian<qint64>(nowMilliseconds(), out);
    qToLittleEndian<quint32>(quint32(length), out + 8);
    out[12] = sent ? 1 : 0;
    memcpy(out + 13, data, size_t(length));
    m_recordingLength += needed;
}

// Called with the mutex held: appends the collected records to the file,
// which only its owner may read.
void RzUdpBaseSocket::writeRecording()
{
    if (m_recordingLength <= 0)
        return;
    // The file stays open when recording is switched off, so a later recording by the same object
    // is appended; only the first open truncates.
    if (!m_recordingFile.isOpen()) {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
        QDir().mkpath(folder);
        m_recordingFile.setFileName(QDir(folder).filePath(QLatin1String(kRecordingFileName)));
        if (!m_recordingFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            // The collected records are discarded, and the next call tries to open the file again.
            m_recordingLength = 0;
            return;
        }
        m_recordingFile.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    m_recordingFile.write(m_recordingBuffer.constData(), m_recordingLength);
    m_recordingFile.flush();
    m_recordingLength = 0;
}
