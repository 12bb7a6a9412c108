#include "net/RzAudioTransmit.h"

#include "audio/RzAudioSys.h"
#include "audio/RzTransport.h"
#include "foundation/RzLogger.h"
#include "foundation/RzUtilities.h"
#include "media/RzVorbisEncoder.h"
#include "net/MediaPackets.h"
#include "net/RzMediaSocket.h"
#include "net/RzTimeBlockFifo.h"

#include <QElapsedTimer>
#include <QMutexLocker>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

quint64 packAnchor(qint64 blockPosition, qint64 anchorCount)
{
    return (quint64(quint32(blockPosition)) << 32) | quint64(quint32(anchorCount));
}

} // namespace

RzAudioTransmit::RzAudioTransmit(RzMediaSocket *socket)
    : m_socket(socket)
    , m_packet(size_t(PacketBufferSize), 0)
{
    AudioPacketHeader header;
    header.header.marker = MediaPacketMarker;
    header.header.type = MediaPacketAudio;
    header.header.length = quint16(HeaderSize);
    header.sampleRate = 48000;
    header.codec = quint16(CodecVorbis);
    header.channels = 2;
    header.write(m_packet.data());

    qint64 frames = 4096;
    double rate = 48000.0;
    if (RzAudioSys *system = RzAudioSys::instance()) {
        const qint64 size = system->bufferSize();
        const double systemRate = system->sampleRate();
        if (size > 0 && systemRate > 100.0) {
            frames = size;
            rate = systemRate;
        }
    }
    setFormat(frames, rate);
}

RzAudioTransmit::~RzAudioTransmit()
{
    m_enabled.store(false);
    stopThread();
    wait();
    QMutexLocker lock(&m_mutex);
    m_encoder.reset();
    m_queue.reset();
}

qint64 RzAudioTransmit::queueCount() const
{
    return m_queue ? m_queue->count() : 0;
}

double RzAudioTransmit::queueFill() const
{
    return m_queue ? m_queue->fillFraction() : 0.0;
}

void RzAudioTransmit::log(const QString &text)
{
    if (RzLogger *logger = m_socket ? m_socket->logWindow() : nullptr)
        logger->log(QStringLiteral("RzAudioTransmit: ") + text);
}

double RzAudioTransmit::systemSampleRate() const
{
    if (RzAudioSys *system = RzAudioSys::instance()) {
        const double rate = system->sampleRate();
        if (rate > 100.0)
            return rate;
    }
    return m_sampleRate;
}

void RzAudioTransmit::setFormat(qint64 frames, double sampleRate)
{
    if (sampleRate <= 0)
        sampleRate = 48000.0;
    frames = std::max<qint64>(frames, 1);
    if (m_queue && frames == m_framesPerBlock && sampleRate == m_sampleRate)
        return;

    // Built before the swap, so the audio thread is kept out only for the swap.
    const qint64 count = std::max<qint64>(qint64(std::floor(3.0 * sampleRate / double(frames))), 8);
    auto queue = std::make_unique<RzTimeBlockFifo>(count, frames * 8 * count);

    // A stream opened at another rate cannot carry this audio: the encoder
    // is closed here and opened afresh by the owner off the calling thread
    // (see reopenWanted), so the studio gets a new audio info and new
    // headers before any audio at the new rate, and the caller never waits
    // for the opening's pauses.
    const bool rateChanged = m_queue != nullptr && sampleRate != m_sampleRate;
    const bool wasEnabled = m_enabled.exchange(false);
    std::unique_ptr<RzTimeBlockFifo> old;
    {
        QMutexLocker lock(&m_mutex);
        // The encoder thread finishes the block it is on and stops; it takes
        // no lock of ours, so waiting here cannot deadlock.
        if (wasEnabled)
            stopThread();
        old = std::move(m_queue);
        m_queue = std::move(queue);
        m_framesPerBlock = frames;
        m_sampleRate = sampleRate;
    }
    old.reset();
    if (!wasEnabled) {
        // An encoder that could not open at the old format may open at this
        // one: the owner tries again as for a new rate.
        if (m_wanted.load())
            m_reopenWanted.store(true);
        return;
    }
    if (rateChanged) {
        {
            QMutexLocker lock(&m_mutex);
            if (m_encoder)
                m_encoder->close();
            m_encoder.reset();
        }
        m_reopenWanted.store(true);
        return;
    }
    startThread(QThread::HighPriority);
    m_enabled.store(true);
}

bool RzAudioTransmit::setCodec(qint64 codec)
{
    if (codec != CodecVorbis)
        return false;
    m_codec = codec;
    return true;
}

void RzAudioTransmit::setBitrate(qint64 kbitPerSecond)
{
    setCodec(CodecVorbis);
    if (kbitPerSecond == m_bitrate)
        return;
    // A sender whose encoder could not open tries again at the new rate.
    const bool wanted = m_enabled.load() || m_wanted.load();
    setEnabled(false);
    m_bitrate = kbitPerSecond;
    if (wanted)
        setEnabled(true);
}

void RzAudioTransmit::restart()
{
    setEnabled(false);
    setEnabled(true);
}

void RzAudioTransmit::setEnabled(bool on)
{
    // Either way a reopening still wanted is settled here.
    m_reopenWanted.store(false);
    m_wanted.store(on);
    if (on) {
        if (m_enabled.load())
            return;
        {
            QMutexLocker lock(&m_mutex);
            if (m_queue)
                m_queue->reset();
        }
        openEncoder();
        m_enabled.store(m_encoder != nullptr);
        return;
    }
    if (!m_enabled.exchange(false))
        return;
    stopThread();
    QMutexLocker lock(&m_mutex);
    if (m_encoder)
        m_encoder->close();
    m_encoder.reset();
}

void RzAudioTransmit::openEncoder()
{
    const double rate = systemSampleRate();
    AudioInfoPacket info;
    info.sampleRate = rate;
    info.bitrate = quint32(m_bitrate * 1000);
    info.channels = 2;
    info.codec = quint16(m_codec);
    info.flags = 1;
    quint8 infoBytes[AudioInfoPacket::Size];
    info.write(infoBytes);

    // The header packets carry the anchor in force when the encoder opens: a
    // restart while the transport plays keeps the studio's placement of the
    // stream. The running count starts again from 0, and the first block
    // while playing takes a fresh anchor.
    quint64 anchor = 0;
    {
        QMutexLocker lock(&m_mutex);
        anchor = packAnchor(m_blockPosition, m_anchorCount);
        m_runningCount = 0;
        m_anchorCount = 0;
        m_lastPlaying = false;
    }
    m_headerCount = 0;
    m_anchors.fill(Anchor());
    m_anchorNext = 0;
    m_currentAnchor = anchor;

    if (!m_encoder) {
        if (m_codec != CodecVorbis)
            return;
        std::unique_ptr<RzAudioStreamEncoder> encoder =
            m_encoderFactory ? m_encoderFactory() : std::make_unique<RzVorbisEncoder>();
        QMutexLocker lock(&m_mutex);
        m_encoder = std::move(encoder);
        if (!m_encoder)
            return;
    }
    startThread(QThread::HighPriority);
    m_socket->sendPacket(infoBytes, sizeof infoBytes);
    // The studio must have the stream's description before its headers: the
    // headers go through the audio queue, which the send thread serves first.
    QElapsedTimer waited;
    waited.start();
    m_socket->waitForOtherQueueSent(1000);
    if (m_startPauseMs > waited.elapsed())
        sleepMilliseconds(int(m_startPauseMs - waited.elapsed()));
    m_streamRate.store(rate);
    if (!m_encoder->open(this, 2, m_bitrate * 1000, true, rate)) {
        m_socket->reportStatus(StatusAudioSending, StatusEncoderOpenFailed, qint32(m_codec), 0.0);
        log(QStringLiteral("encoder open failed: %1 Hz, 2 channels, %2 kbit/s")
                .arg(rate, 0, 'f', 0)
                .arg(m_bitrate));
        stopThread();
        QMutexLocker lock(&m_mutex);
        m_encoder.reset();
        return;
    }
    if (m_startPauseMs > 0)
        sleepMilliseconds(m_startPauseMs);
}

bool RzAudioTransmit::writeAudio(const float *const *channels, int channelCount, qint64 frames,
                                 qint64 position, int playing)
{
    // Never wait on the audio thread: while the queue is being replaced or
    // the encoder deleted, this block is dropped.
    if (!m_mutex.tryLock())
        return false;
    struct Unlock { QMutex &m; ~Unlock() { m.unlock(); } } unlock{m_mutex};

    if (!m_queue || !channels || channelCount < 1 || !channels[0] || frames < 0)
        return false;
    if (!m_enabled.load()) {
        if (!m_starting.load() && !m_reopenWanted.load())
            m_reportNotRunning.store(true);
        return false;
    }
    if (frames > m_framesPerBlock) {
        qint64 requested = m_requestedFrames.load();
        while (frames > requested && !m_requestedFrames.compare_exchange_weak(requested, frames)) {
        }
        m_reportTooLong.store(true);
        return false;
    }

    RzTransport *transport = RzTransport::instance();
    if (position < 0)
        position = transport ? transport->positionSamples() : 0;
    const bool isPlaying = playing < 0 ? (transport && transport->isPlaying()) : playing > 0;

    if (isPlaying != m_lastPlaying) {
        if (isPlaying) {
            m_anchorCount = m_runningCount;
            m_blockPosition = position;
        }
        m_lastPlaying = isPlaying;
    }
    if (!isPlaying) {
        m_blockPosition = position;
    } else {
        const qint64 expected = m_blockPosition + m_runningCount - m_anchorCount;
        const qint64 limit = qint64(std::floor(systemSampleRate() * 0.25));
        if (std::llabs(expected - position) > limit) {
            m_jumpSeen.store(true);
            m_anchorCount = m_runningCount;
            m_blockPosition = position;
        }
    }

    TimeBlockDescriptor *block = m_queue->allocate(frames * 8);
    if (!block) {
        m_reportQueueFull.store(true);
        return false;
    }
    const float *second = channelCount > 1 && channels[1] ? channels[1] : channels[0];
    auto *data = reinterpret_cast<float *>(block->data);
    std::memcpy(data, channels[0], size_t(frames) * sizeof(float));
    std::memcpy(data + frames, second, size_t(frames) * sizeof(float));
    block->timestamp = m_runningCount;
    block->frames = quint64(frames);
    block->flags = packAnchor(m_blockPosition, m_anchorCount);
    m_queue->commit(0);
    m_runningCount += frames;
    wakeUp();
    return true;
}

void RzAudioTransmit::run()
{
    while (shouldRun()) {
        waitForWakeUp(WaitForever);
        while (shouldRun() && m_enabled.load()) {
            RzTimeBlockFifo *queue = m_queue.get();
            if (!queue || !m_encoder)
                break;
            quint64 generation = 0;
            TimeBlockDescriptor *block = queue->peek(true, &generation);
            if (!block)
                break;
            const qint64 frames = qint64(block->frames);
            m_anchors[m_anchorNext] = Anchor{block->timestamp, frames, block->flags};
            m_anchorNext = (m_anchorNext + 1) % m_anchors.size();
            m_currentAnchor = block->flags;
            const auto *data = reinterpret_cast<const float *>(block->data);
            const float *planes[2] = {data, data + frames};
            m_encoder->encode(planes, frames, this);
            queue->release(generation);
        }
    }
    setFinished();
}

quint64 RzAudioTransmit::anchorFor(qint64 granule) const
{
    // The block whose frames hold the packet's first sample; failing that the
    // newest block that starts before it.
    const Anchor *best = nullptr;
    for (const Anchor &a : m_anchors) {
        if (a.frames == 0 || a.start > granule)
            continue;
        if (granule < a.start + a.frames)
            return a.anchor;
        if (!best || a.start > best->start)
            best = &a;
    }
    return best ? best->anchor : m_currentAnchor;
}

void RzAudioTransmit::receiveAudioPacket(const quint8 *record, qint64 length,
                                         qint64 previousGranule, qint64 granuleDelta, int type,
                                         bool flag)
{
    Q_UNUSED(granuleDelta);
    if (type != AudioPacket && type != HeaderPacket)
        return;
    double rate = m_sampleRate;
    qint32 flags = 0;
    if (RzTransport *transport = RzTransport::instance()) {
        const TransportTimeInfo info = transport->timeInfo();
        if (info.sampleRate > 0)
            rate = info.sampleRate;
        flags = info.flags;
    }
    // A packet of the stream being coded says the stream's rate: the device
    // may already run at a new one while the old stream's last blocks go out
    // ahead of the new stream's audio info.
    const double streamRate = m_streamRate.load();
    if (streamRate > 0)
        rate = streamRate;
    if (!record || length < 1 || length > PacketBufferSize - HeaderSize)
        return;
    if (length > MaxRecordLength) {
        // The 16-bit length cannot carry it.
        m_refusedRecords.fetch_add(1);
        if (!m_refusedLogged.exchange(true))
            log(QStringLiteral("encoded packet of %1 bytes too long to send").arg(length));
        return;
    }

    const quint64 anchor = type == HeaderPacket ? m_currentAnchor : anchorFor(previousGranule);
    const qint64 blockPosition = qint64(quint32(anchor >> 32));
    const qint64 latency = m_encoder ? m_encoder->latency(rate) : 0;

    AudioPacketHeader header;
    header.header.marker = MediaPacketMarker;
    header.header.type = MediaPacketAudio;
    header.header.length = quint16(length + HeaderSize);
    header.blockPosition = quint32(blockPosition - latency);
    header.runningPosition = quint32(anchor);
    header.previousGranule = quint32(previousGranule);
    header.sampleRate = quint32(qint64(rate));
    quint16 transportFlags = quint16(flags) & quint16(~0xC0u);
    if (flag)
        transportFlags |= 0x40;
    header.transportFlags = transportFlags;
    header.headerIndex = type == HeaderPacket ? quint16(++m_headerCount) : 0;
    header.channels = 2;
    header.codec = quint16(m_codec);
    header.write(m_packet.data());
    std::memcpy(m_packet.data() + HeaderSize, record, size_t(length));
    m_socket->sendPacket(m_packet.data(), qint64(m_packet.size()));
}

void RzAudioTransmit::flushReports()
{
    if (m_reportNotRunning.exchange(false))
        m_socket->reportStatus(StatusAudioSending, StatusSenderNotRunning, 0, 0.0);
    if (m_reportQueueFull.exchange(false))
        m_socket->reportStatus(StatusAudioSending, StatusSenderQueueFull, 0, 0.0);
    if (m_jumpSeen.exchange(false))
        log(QStringLiteral("atm: jump"));
    if (m_reportTooLong.exchange(false)) {
        m_socket->reportStatus(StatusAudioSending, StatusBlockTooLong, 0, 0.0);
        const qint64 requested = m_requestedFrames.exchange(0);
        if (requested > m_framesPerBlock)
            setFormat(requested, m_sampleRate);
    }
}
