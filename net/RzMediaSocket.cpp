#include "net/RzMediaSocket.h"

#include "foundation/RzReplaceableClock.h"
#include "media/RzVideoEncoder.h"
#include "net/IRzMediaPacketSink.h"
#include "net/MediaPackets.h"

#include <QDebug>
#include <QImage>
#include <QMutexLocker>

#include <cstring>

RzMediaSocket::RzMediaSocket(IRzMediaPacketSink *sink)
    : m_sink(sink)
{
    startThread(QThread::HighPriority);
}

RzMediaSocket::~RzMediaSocket()
{
    // The send thread uses this object's members: stop it before they go.
    stopThread();
    wait();
}

QString RzMediaSocket::messageText(const quint8 *packet, qint64 count)
{
    TextMessagePacket text;
    if (!text.read(packet, count))
        return QString();
    return QString::fromLatin1(text.text);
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
    const quint8 callerFlags = packet[5];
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
    }
    packet[5] = callerFlags;
    wakeUp();
    return true;
}

void RzMediaSocket::run()
{
    while (shouldRun()) {
        waitForWakeUp(WaitForever);
        bool sentWhole = true;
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
    std::unique_ptr<RzQueuedPacket> packet = queue.pop();
    if (!packet)
        return false;
    auto *bytes = reinterpret_cast<quint8 *>(packet->bytes.data());
    const qint64 length = packet->bytes.size();

    if (m_audioLossSeen.exchange(false))
        bytes[5] |= MediaFlagAudioLoss;
    if (m_videoLossSeen.exchange(false))
        bytes[5] |= MediaFlagVideoLoss;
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
    sendPacket(bytes, sizeof bytes);
}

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
    if (kbitPerSecond == m_videoBitrate || !m_videoEncoder)
        return;
    m_videoEncoder->close();
    m_videoBitrate = kbitPerSecond;
    m_videoEncoder->open(this, m_videoWidth, m_videoHeight, m_videoFrameRate,
                         m_videoBitrate * 1000, true);
}

void RzMediaSocket::encodeVideoFrame(const QImage *picture, qint64 samplePosition)
{
    QMutexLocker lock(&m_encoderMutex);
    if (!m_videoEncoder || !m_connected.load() || !picture)
        return;
    if (picture->width() != m_videoWidth || picture->height() != m_videoHeight) {
        m_videoWidth = picture->width();
        m_videoHeight = picture->height();
        m_videoEncoder->close();
        m_videoEncoder->open(this, m_videoWidth, m_videoHeight, m_videoFrameRate,
                             m_videoBitrate * 1000, true);
    }
    m_videoPosition = samplePosition;
    m_videoEncoder->encodeImage(picture, this);
}

TransportTimeInfo RzMediaSocket::currentTimeInfo()
{
    TransportTimeInfo info;
    if (m_timeInfoSource)
        info = m_timeInfoSource();
    // This reader's own "play state changed": against what it last sent.
    const bool playing = (info.flags & TimeInfoPlaying) != 0;
    info.flags &= ~TimeInfoPlayStateChanged;
    if (playing != m_lastPlaying)
        info.flags |= TimeInfoPlayStateChanged;
    m_lastPlaying = playing;
    return info;
}

void RzMediaSocket::receiveVideoPacket(const quint8 *data, qint64 size, qint64 position, int kind)
{
    Q_UNUSED(position);
    if (!m_connected.load() || !m_videoEncoder || !data || size < 0)
        return;
    if (size > MaxVideoPayload) {
        transmitError(PacketTooLong);
        if (!m_oversizeLogged.exchange(true))
            qWarning("video frame of %lld bytes is too long to send; dropped", size);
        return;
    }
    const TransportTimeInfo info = currentTimeInfo();
    VideoPacketHeader header;
    header.header.length = quint16(VideoHeaderSize + size);
    header.samplePosition = m_videoPosition >= 0 ? quint32(m_videoPosition)
                                                 : quint32(qint64(info.samplePosition));
    header.transportFlags = quint32(info.flags);
    header.codec = MediaCodecVp8;
    header.frameRate = quint8(m_videoFrameRate);
    header.headerFlag = kind == StreamHeader ? 1 : 0;
    header.width = quint16(m_videoEncoder->width());
    header.height = quint16(m_videoEncoder->height());

    m_videoPacket.resize(size_t(VideoHeaderSize + size));
    header.write(m_videoPacket.data());
    std::memcpy(m_videoPacket.data() + VideoHeaderSize, data, size_t(size));
    sendPacket(m_videoPacket.data(), qint64(m_videoPacket.size()));
}
