/*
 * Sorts the studio's packets by type, decodes audio on the calling thread, queues video, and turns
 * trouble into counters, status reports and log lines. Callbacks from the audio thread only set
 * atomic marks and wake the receive thread; its pass collects the marks and then decodes due
 * pictures into m_rgb, from which currentFrame() fills a QImage. m_intakeMutex guards the stream
 * state during audio and video intake. Where locks nest, the order is m_passMutex, m_intakeMutex,
 * m_videoDecoderMutex, and m_frameMutex comes last. Teardown stops the intake, then the thread,
 * and only then deletes the buffers and the decoder.
 */
#include "net/RzSyncMediaSocket.h"

#include "audio/RzAudioSys.h"
#include "foundation/RzLogger.h"
#include "foundation/RzReplaceableClock.h"
#include "media/I420Frame.h"
#include "media/RzVideoConversion.h"
#include "media/RzVpxDecoder.h"
#include "net/MediaPackets.h"
#include "net/RzMediaSocket.h"
#include "net/RzTransportLink.h"
#include "net/RzVideoTimeBuffer.h"

#include <QImage>
#include <QMutexLocker>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Status report categories and details of the receive side.
constexpr quint64 kAudioReceive = 2;
constexpr quint64 kVideoReceive = 8;
// Each detail is a bit of its own, so several can wait together in m_dueReports until the receive
// thread sends them.
constexpr quint32 kTimeBufferNone = 0x100;
constexpr quint32 kUnderrun = 0x200;
constexpr quint32 kNoAudio = 0x400;
constexpr quint32 kVorbisOpen = 0x800;
constexpr quint32 kOverflow = 0x1000;
constexpr quint32 kAudioDecodeError = 0x4000;
constexpr quint64 kVideoDecodeError = 0x1000000;
constexpr quint64 kVideoOpen = 0x2000000;
constexpr qint64 kVorbisCodec = 5;
constexpr int kVp8Codec = 2;

// Limits for values read from packets or decoded pictures. Sizes and rates outside them are turned
// away before they reach a buffer, an encoder setting or an allocation.
constexpr double kMinStreamRate = 8000.0;
constexpr double kMaxStreamRate = 192000.0;
constexpr qint64 kMinBitrate = 32000;
constexpr qint64 kMaxBitrate = 1536000;
constexpr int64_t kMaxPictureSide = 4096;

double localSampleRate()
{
    RzAudioSys *system = RzAudioSys::instance();
    return system ? system->sampleRate() : 48000.0;
}

} // namespace

RzSyncMediaSocket::RzSyncMediaSocket(IRzMediaPacketReceiver *receiver)
{
    m_packetReceiver = receiver;
    m_transport = RzTransportLink::standard();
    init(new RzMediaSocket(static_cast<IRzMediaPacketReceiver *>(this)), true);
}

RzSyncMediaSocket::RzSyncMediaSocket(IRzMediaPacketReceiver *receiver, IRzMediaPacketSink *sink,
                                     RzTransportLink *transport, bool startReceiveThread)
{
    m_packetReceiver = receiver;
    m_transport = transport ? transport : RzTransportLink::standard();
    IRzMediaPacketReceiver *self = this;
    init(sink ? new RzMediaSocket(self, sink) : new RzMediaSocket(self), startReceiveThread);
}

// Both constructors end here. m_socket is set early because the failure reports below go through
// it, and the receive thread starts last because its passes use the buffers and the decoder made
// here. A decoder that does not open is reported, and construction goes on.
void RzSyncMediaSocket::init(RzMediaSocket *socket, bool startReceiveThread)
{
    setClassName("RzSyncMediaSocket");
    m_socket = socket;
    m_mediaSocket = socket;
    // The performer's pictures are stamped with the transport this side reads.
    socket->setTransport(m_transport);
    m_audioBuffer = new RzAudioTimeBuffer(localSampleRate(), this, m_transport);
    m_audioTimeBuffer = m_audioBuffer;
    // Queued, so the slot runs in the thread this object lives in and not in the one that emits
    // the signal.
    connect(socket, &RzMediaSocket::remoteDelayChanged, this, &RzSyncMediaSocket::remoteDelayChanged,
            Qt::QueuedConnection);
    m_videoDecoder = new RzVpxDecoder;
    m_videoBuffer = new RzVideoTimeBuffer;
    m_videoBuffer->setSampleRate(m_streamSampleRate.load());
    // Both buffers must exist by now: applyBufferDelay() passes over a null one, which would then
    // miss the starting delay.
    setBufferDelay(0.125);
    {
        QMutexLocker lock(&m_videoDecoderMutex);
        if (!m_videoDecoder->open())
            m_socket->reportStatus(kVideoReceive, kVideoOpen, 0, 0.0);
    }
    if (!m_vorbis.open())
        m_socket->reportStatus(kAudioReceive, kVorbisOpen, kVorbisCodec, 0.0);
    if (startReceiveThread)
        startThread(QThread::NormalPriority);
}

RzSyncMediaSocket::~RzSyncMediaSocket()
{
    shutDown();
}

void RzSyncMediaSocket::prepareForDeletion()
{
    shutDown();
}

void RzSyncMediaSocket::shutDown()
{
    // prepareForDeletion() and the destructor both lead here, so the second call must do nothing.
    if (m_shutDown)
        return;
    m_shutDown = true;
    // Intake first: once the receiver is removed no socket thread is inside
    // receivePacket, and deleting the media socket ends its threads.
    if (m_socket) {
        m_socket->removePacketReceiver();
        RzMediaSocket *socket = nullptr;
        {
            // Taking the lock waits for a running pass to end; later passes find null and skip
            // their reports. The delete itself happens after the lock is released.
            QMutexLocker lock(&m_passMutex);
            socket = m_socket;
            m_socket = nullptr;
        }
        delete socket;
    }
    // run() must have returned before the video buffer and the decoder that its passes use are
    // deleted below.
    stopThread();
    wait();
    {
        QMutexLocker lock(&m_intakeMutex);
        m_vorbis.reset();
        m_audioCodec.store(-1);
    }
    {
        QMutexLocker lock(&m_videoDecoderMutex);
        if (m_videoDecoder)
            m_videoDecoder->close();
    }
    RzAudioTimeBuffer *audio = m_audioBuffer;
    m_audioBuffer = nullptr;
    delete audio;
    delete m_videoBuffer;
    m_videoBuffer = nullptr;
    {
        QMutexLocker lock(&m_frameMutex);
        delete m_picture;
        m_picture = nullptr;
        // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
        std::vector<quint8>().swap(m_rgb);
        m_rgbWidth = 0;
        m_rgbHeight = 0;
    }
    {
        QMutexLocker lock(&m_videoDecoderMutex);
        delete m_videoDecoder;
        m_videoDecoder = nullptr;
    }
    // The frame provider part tells its receivers providerRemoved last.
}

// ---- the audio process's side ----

qint64 RzSyncMediaSocket::readAudio(float *const *outputs, qint64 channels, double position, qint64 frames,
                                    qint64 &channelsOut)
{
    channelsOut = channels;
    RzAudioTimeBuffer *buffer = m_audioBuffer;
    if (!buffer)
        return 0;
    qint64 local = channels;
    TransportTimeInfo info;
    if (m_transport->timeInfo(info)) {
        // The caller's block position replaces the one the transport gave; the other transport
        // values stay as they were read.
        info.samplePosition = position;
        // Stored before the read, because an underrun raised during the read makes missingAudio()
        // add this block size.
        m_lastReadFrames.store(frames, std::memory_order_relaxed);
        // An unchanged count after the read means that no underrun was raised by it. Storing 0
        // below also ends the -1 state in which missingAudio() has stopped counting.
        const qint64 underrunsBefore = buffer->messageCount(TimeBufferUnderrun);
        const qint64 result = buffer->read(&info, outputs, local, frames);
        // Only a read that found audio for the whole block, with the stream
        // ready, shows that the studio's audio flows again.
        if (result == frames && isAudioReady()
            && buffer->messageCount(TimeBufferUnderrun) == underrunsBefore)
            m_missingAudio.store(0, std::memory_order_relaxed);
        return result;
    }
    return buffer->read(nullptr, outputs, local, frames);
}

void RzSyncMediaSocket::resetBuffers(bool sync, bool driveTransport, bool withVideo)
{
    QMutexLocker lock(&m_intakeMutex);
    if (m_audioBuffer)
        m_audioBuffer->setMode(sync, driveTransport);
    if (withVideo && m_videoBuffer)
        m_videoBuffer->reset(sync);
}

// The first argument has no effect: sync and transport driving are both switched on in either
// case.
void RzSyncMediaSocket::resetAllBuffers(bool ignored, bool withVideo)
{
    Q_UNUSED(ignored);
    resetBuffers(true, true, withVideo);
}

void RzSyncMediaSocket::setBufferDelay(double seconds)
{
    // The latency is counted at the stream's rate, which the socket thread
    // changes under the intake mutex.
    QMutexLocker lock(&m_intakeMutex);
    applyBufferDelay(seconds);
}

// intakeAudio() calls this when the stream's rate changes. It already holds m_intakeMutex, which
// is not recursive, so calling setBufferDelay() there would deadlock.
void RzSyncMediaSocket::applyBufferDelay(double seconds)
{
    m_bufferDelay.store(seconds);
    if (m_audioBuffer)
        m_audioBuffer->setLatency(seconds);
    if (m_videoBuffer)
        m_videoBuffer->setDelay(seconds);
}

qint64 RzSyncMediaSocket::takeAudioErrorCount(bool reset)
{
    // exchange() reads and clears in one step, so an error counted by another thread at the same
    // moment is kept for the next call.
    return reset ? m_audioErrors.exchange(0) : m_audioErrors.load();
}

qint64 RzSyncMediaSocket::takeVideoErrorCount(bool reset)
{
    return reset ? m_videoErrors.exchange(0) : m_videoErrors.load();
}

qint64 RzSyncMediaSocket::takeErrorCount(bool reset)
{
    return takeAudioErrorCount(reset) + takeVideoErrorCount(reset);
}

RzMediaSocket *RzSyncMediaSocket::mediaSocket() const
{
    // The QPointer turns null when shutDown() deletes the socket, so callers must expect null.
    return m_mediaSocket.data();
}

void RzSyncMediaSocket::setRemoteDelay(double seconds)
{
    m_remoteDelay.store(seconds);
    if (m_socket)
        m_socket->setRemoteDelay(seconds);
}

void RzSyncMediaSocket::remoteDelayChanged(double seconds)
{
    m_remoteDelay.store(std::clamp(seconds, 0.1, 5.0));
    // A quarter of the remote delay, kept within 0.125 to 0.75 s: a delay of 2 s gives 0.5, 0.2 s
    // gives 0.125 and 4 s gives 0.75.
    const double preroll = std::clamp(seconds / 4.0, 0.125, 0.75);
    if (m_audioBuffer)
        m_audioBuffer->setPreroll(preroll);
}

bool RzSyncMediaSocket::isAudioReady() const
{
    return m_audioCodec.load(std::memory_order_relaxed) == kVorbisCodec && m_vorbis.isReady();
}

void RzSyncMediaSocket::log(const QString &text)
{
    if (m_socket) {
        if (RzLogger *logger = m_socket->logWindow())
            logger->log(QStringLiteral("RzSyncMediaSocket: %1").arg(text));
    }
}

void RzSyncMediaSocket::logLimited(RzLogLimit &limit, const QString &text)
{
    // Checked before the limit is asked, so that a line nobody can see does not use up the turn of
    // a later one.
    if (!m_socket || !m_socket->logWindow())
        return;
    QString line;
    if (limit.admit(RzReplaceableClock::now(), text, &line))
        log(line);
}

void RzSyncMediaSocket::logMessage(const QString &text)
{
    if (m_socket) {
        if (RzLogger *logger = m_socket->logWindow())
            logger->log(text);
    }
}

// ---- packet intake (socket threads) ----

void RzSyncMediaSocket::dropMalformed(bool audio, std::atomic<bool> &logged, const char *what)
{
    m_droppedPackets.fetch_add(1);
    (audio ? m_audioErrors : m_videoErrors).fetch_add(1);
    if (m_socket)
        m_socket->markReceiveProblem();
    // exchange() returns the old value, so even with several threads only one caller gets false
    // and logs. The counters above still rise for each packet.
    if (!logged.exchange(true))
        log(QString::fromLatin1(what));
}

void RzSyncMediaSocket::receivePacket(const quint8 *packet, qint64 length, const RzHostAddress &sender)
{
    if (!packet || length < 6)
        return;
    // Only the bytes the packet's own length field covers count.
    length = std::min<qint64>(length, mediabytes::getU16(packet + 2));
    // Type 8 is audio info, 1 is audio and 2 is video; the others go to the packet receiver with
    // the shortened length.
    const quint8 type = packet[1];
    if (type == 8) {
        intakeAudioInfo(packet, length);
        return;
    }
    if (type == 1) {
        intakeAudio(packet, length);
        return;
    }
    if (type == 2 && m_videoDecoder) {
        intakeVideo(packet, length);
        return;
    }
    if (m_packetReceiver)
        m_packetReceiver->receivePacket(packet, length, sender);
}

void RzSyncMediaSocket::intakeAudioInfo(const quint8 *packet, qint64 length)
{
    if (length < AudioInfoSize) {
        dropMalformed(true, m_shortAudioLogged, "short audio packet dropped");
        return;
    }
    logLimited(m_audioInfoLog, QStringLiteral("received audio info"));
    const double rate = mediabytes::getF64(packet + 8);
    const qint64 bitrate = mediabytes::getU32(packet + 16);
    const qint64 channels = mediabytes::getU16(packet + 20);
    const qint64 codec = mediabytes::getU16(packet + 22);
    const bool flag = (mediabytes::getU16(packet + 24) & 1) != 0;
    RzAudioSys *system = RzAudioSys::instance();
    // The rate must equal the local one exactly; info for another codec or rate is ignored without
    // counting as an error.
    if (codec != kVorbisCodec || !system || rate != system->sampleRate())
        return;
    // The settings build a local encoder: only what a studio can send.
    if (channels < 1 || channels > 2 || bitrate < kMinBitrate || bitrate > kMaxBitrate)
        return;
    if (m_vorbis.prime(rate, channels, bitrate, flag))
        logLimited(m_primeLog, QStringLiteral("create vorbis headers"));
}

void RzSyncMediaSocket::intakeAudio(const quint8 *packet, qint64 length)
{
    if (length < AudioHeaderSize) {
        dropMalformed(true, m_shortAudioLogged, "short audio packet dropped");
        return;
    }
    // Checked before any state changes, because the rate is passed on to both time buffers and
    // used in the limits of missingAudio().
    const double rate = double(mediabytes::getU32(packet + 20));
    if (rate < kMinStreamRate || rate > kMaxStreamRate) {
        dropMalformed(true, m_badRateLogged, "audio packet with an impossible sample rate dropped");
        return;
    }
    QMutexLocker lock(&m_intakeMutex);
    if (!m_audioBuffer)
        return;
    const qint64 codec = mediabytes::getU16(packet + 24);
    // The stored codec is -1 at the start and after a disconnect. A 16-bit field can never hold
    // that, so the next audio packet counts as a new format and opens the decoder.
    if (codec != m_audioCodec.load()) {
        if (m_audioCodec.load() == kVorbisCodec)
            m_vorbis.reset();
        m_audioCodec.store(codec);
        if (codec == kVorbisCodec) {
            log(QStringLiteral("new audio format: vorbis"));
            if (!m_vorbis.open() && m_socket)
                m_socket->reportStatus(kAudioReceive, kVorbisOpen, kVorbisCodec, 0.0);
        }
    }
    if (rate != m_streamSampleRate.load()) {
        m_streamSampleRate.store(rate);
        m_audioBuffer->setStreamSampleRate(rate);
        // The delay is given in seconds but counted in samples of the stream, so it is applied
        // again: 0.125 s is 6000 samples at 48000 and 12000 at 96000.
        applyBufferDelay(m_bufferDelay.load());
        if (m_videoBuffer)
            m_videoBuffer->setSampleRate(rate);
        log(QStringLiteral("received sample rate: %1").arg(rate));
    }
    const qint64 channels = mediabytes::getU16(packet + 26);
    if (channels > 2) {
        // Every such packet is reported and counted; the log gets the first.
        m_droppedPackets.fetch_add(1);
        if (!m_manyChannelsLogged.exchange(true))
            log(QStringLiteral("too many audio channels: %1").arg(channels));
        if (m_packetReceiver)
            m_packetReceiver->audioError(TooManyChannels);
        return;
    }
    if (codec != kVorbisCodec)
        return;
    const qint64 headerIndex = mediabytes::getU16(packet + 28);
    const qint64 position = mediabytes::getU32(packet + 16);
    // Index 0 marks ordinary audio, which carries the stream info; any other index marks a Vorbis
    // header.
    if (headerIndex == 0) {
        m_audioBuffer->setStreamInfo(packet);
    } else {
        log(QStringLiteral("vorbis header, index: %1").arg(headerIndex));
        // A header that meets a ready decoder belongs to a new stream, so the old decoder state
        // and the buffered audio are discarded. While the decoder is still collecting headers it
        // is not ready, and further ones pass through without a reset.
        if (m_vorbis.isReady()) {
            // A new stream starts.
            log(QStringLiteral("vorbis re-open"));
            m_vorbis.reset();
            m_audioBuffer->reset();
            if (!m_vorbis.open() && m_socket)
                m_socket->reportStatus(kAudioReceive, kVorbisOpen, kVorbisCodec, 0.0);
        }
    }
    if (length > AudioHeaderSize)
        m_vorbis.pushPacket(packet + AudioHeaderSize, length - AudioHeaderSize, position,
                            static_cast<IAudioDecoderPacketReceiver *>(this));
}

void RzSyncMediaSocket::intakeVideo(const quint8 *packet, qint64 length)
{
    if (length < VideoHeaderSize) {
        dropMalformed(false, m_shortVideoLogged, "short video packet dropped");
        return;
    }
    QMutexLocker lock(&m_intakeMutex);
    // A packet with another codec is ignored without being counted as dropped.
    if (!m_videoBuffer || packet[16] != kVp8Codec)
        return;
    const qint64 headerFlag = mediabytes::getU16(packet + 18);
    if (headerFlag != 0)
        log(QStringLiteral("video header, index: %1").arg(headerFlag));
    // Header pictures are queued like the others: only the receive thread
    // decodes.
    m_videoBuffer->write(packet, length);
    // Woken after the write, so that the pass finds the packet in the buffer.
    wakeUp();
}

void RzSyncMediaSocket::receiveAudio(float **channels, qint64 channelCount, qint64 frames, qint64 position)
{
    // Reached from pushPacket() while intakeAudio() holds m_intakeMutex; locking it here would
    // deadlock.
    if (m_audioBuffer)
        m_audioBuffer->write(channels, channelCount, frames, position);
}

void RzSyncMediaSocket::peerConnected()
{
    if (m_packetReceiver)
        m_packetReceiver->peerConnected();
}

// Brings the receive side back to its starting state for the next peer. The packet receiver is
// told only after m_intakeMutex is released, so its handler can call methods that take this lock,
// such as resetBuffers().
void RzSyncMediaSocket::peerDisconnected()
{
    {
        QMutexLocker lock(&m_intakeMutex);
        m_vorbis.reset();
        m_audioCodec.store(-1);
        if (m_audioBuffer)
            m_audioBuffer->reset();
        {
            QMutexLocker decoderLock(&m_videoDecoderMutex);
            if (m_videoDecoder)
                m_videoDecoder->close();
        }
        if (m_videoBuffer)
            m_videoBuffer->reset();
        // The transport is stopped only when the audio buffer is in sync mode; otherwise it runs
        // on after the studio has gone.
        if (m_transport->exists() && m_audioBuffer && m_audioBuffer->isSync())
            m_transport->stop();
        {
            QMutexLocker decoderLock(&m_videoDecoderMutex);
            if (m_videoDecoder && !m_videoDecoder->open() && m_socket)
                m_socket->reportStatus(kVideoReceive, kVideoOpen, 0, 0.0);
        }
        if (!m_vorbis.open() && m_socket)
            m_socket->reportStatus(kAudioReceive, kVorbisOpen, kVorbisCodec, 0.0);
    }
    if (m_packetReceiver)
        m_packetReceiver->peerDisconnected();
}

void RzSyncMediaSocket::showMessage(const QString &text)
{
    if (m_packetReceiver)
        m_packetReceiver->showMessage(text);
}

// ---- errors ----

void RzSyncMediaSocket::audioError(int code)
{
    m_audioErrors.fetch_add(1);
    if (m_socket) {
        m_socket->markReceiveProblem();
        m_socket->reportStatus(kAudioReceive, kAudioDecodeError, code, 0.0);
    }
}

void RzSyncMediaSocket::videoError(int code)
{
    m_videoErrors.fetch_add(1);
    if (m_socket) {
        m_socket->markReceiveProblem();
        m_socket->reportStatus(kVideoReceive, kVideoDecodeError, code, 0.0);
    }
}

void RzSyncMediaSocket::timeBufferMessage(int code)
{
    // Every message counts as an error, even one with an unknown code. Equal marks set before the
    // next pass merge into one report, and overflow and rate mismatch share a bit.
    m_audioErrors.fetch_add(1, std::memory_order_relaxed);
    m_dueProblems.fetch_add(1, std::memory_order_relaxed);
    switch (code) {
    case TimeBufferNone:
        m_dueReports.fetch_or(kTimeBufferNone, std::memory_order_relaxed);
        break;
    case TimeBufferUnderrun:
        missingAudio();
        break;
    case TimeBufferOverflow:
    case TimeBufferRateMismatch:
        m_dueReports.fetch_or(kOverflow, std::memory_order_relaxed);
        break;
    default:
        break;
    }
    wakeUp();
}

// Counts the frames missed since the last full read and acts in steps. At 48000, a count below
// 144000 (3 s) only reports an underrun, reaching 144000 asks for one restart, and reaching 240000
// (5 s) reports that there is no audio.
void RzSyncMediaSocket::missingAudio()
{
    qint64 missing = m_missingAudio.load(std::memory_order_relaxed);
    // -1 means that the loss was already reported as lasting; further blocks count only as
    // underruns until readAudio() stores 0.
    if (missing < 0) {
        m_dueReports.fetch_or(kUnderrun, std::memory_order_relaxed);
        return;
    }
    missing += m_lastReadFrames.load(std::memory_order_relaxed);
    const double rate = m_streamSampleRate.load(std::memory_order_relaxed);
    if (double(missing) < 3.0 * rate) {
        m_dueReports.fetch_or(kUnderrun, std::memory_order_relaxed);
    } else if (double(missing) >= 5.0 * rate) {
        missing = -1;
        m_dueReports.fetch_or(kNoAudio, std::memory_order_relaxed);
        m_dueNoAudioLog.store(true, std::memory_order_relaxed);
    } else {
        m_dueReports.fetch_or(kUnderrun, std::memory_order_relaxed);
        // Jumping ahead to 3.1 s keeps the restart from repeating: 144000 becomes 148800, and the
        // next block of 480 gives 149280, which is past the mark.
        const qint64 mark = qint64(std::floor(3.1 * rate));
        if (missing < mark) {
            missing = mark;
            m_dueRestart.store(true, std::memory_order_release);
        }
    }
    m_missingAudio.store(missing, std::memory_order_relaxed);
}

void RzSyncMediaSocket::sampleRateMismatch(double transportRate, double streamRate)
{
    Q_UNUSED(transportRate);
    // Only the newest rate is kept if several mismatches come before the next pass.
    m_dueSampleRate.store(streamRate, std::memory_order_release);
    wakeUp();
}

// ---- the receive thread ----

void RzSyncMediaSocket::run()
{
    while (shouldRun()) {
        waitForWakeUp(WaitForever);
        // shutDown() can be what ended the wait, so the condition is asked again before a pass
        // begins.
        if (!shouldRun())
            break;
        runReceivePass();
    }
    setFinished();
}

void RzSyncMediaSocket::runReceivePass()
{
    // Held through the whole pass, so a method called from here must not lock it again.
    QMutexLocker lock(&m_passMutex);
    serviceAudioEvents();
    decodeDueVideo();
}

void RzSyncMediaSocket::serviceAudioEvents()
{
    RzMediaSocket *socket = m_socket;
    // Each mark is taken with exchange(), so one set during this pass stays for the next. However
    // many problems were counted, the socket is told once.
    const qint64 problems = m_dueProblems.exchange(0);
    if (socket && problems > 0)
        socket->markReceiveProblem();
    const quint32 reports = m_dueReports.exchange(0);
    const qint32 codec = qint32(m_audioCodec.load());
    if (socket) {
        for (quint32 detail : {kTimeBufferNone, kUnderrun, kNoAudio, kOverflow}) {
            if (reports & detail)
                socket->reportStatus(kAudioReceive, detail, codec, 0.0);
        }
    }
    if (m_dueNoAudioLog.exchange(false))
        log(QStringLiteral("no audio!"));
    // 0.0 stands for no request.
    const double rate = m_dueSampleRate.exchange(0.0);
    if (rate > 0.0 && m_packetReceiver)
        m_packetReceiver->requestSampleRate(rate);
    if (m_dueRestart.exchange(false))
        restartAudio();
}

void RzSyncMediaSocket::restartAudio()
{
    {
        // m_passMutex is already held here, so code that holds m_intakeMutex must never wait for
        // m_passMutex.
        QMutexLocker lock(&m_intakeMutex);
        if (m_audioCodec.load() == kVorbisCodec) {
            m_vorbis.reset();
            if (!m_vorbis.open() && m_socket)
                m_socket->reportStatus(kAudioReceive, kVorbisOpen, kVorbisCodec, 0.0);
        }
    }
    // Sent after the intake lock is released, and also when the codec is not Vorbis and no decoder
    // was reopened.
    if (m_socket)
        m_socket->sendMessage(QStringLiteral("restart audio"), false);
}

void RzSyncMediaSocket::decodeDueVideo()
{
    TransportTimeInfo info;
    // Read once, so all pictures of this pass are judged against the same transport time. Without
    // it the buffer gets null and the decoder position 0.
    const bool hasInfo = m_transport->timeInfo(info);
    RzAudioSys *system = RzAudioSys::instance();
    if (!system || !m_videoBuffer)
        return;
    const qint64 window = system->bufferSize();
    // The limit keeps a long queue from holding the pass lock without end; pictures left over wait
    // for the next wake-up.
    for (int i = 0; i < MaxFramesPerWakeUp; ++i) {
        qint64 size = 0;
        const quint8 *payload = m_videoBuffer->read(hasInfo ? &info : nullptr, window, size);
        if (!payload)
            break;
        // Locked for each picture anew, so that peerDisconnected() can get at the decoder between
        // two pictures.
        QMutexLocker lock(&m_videoDecoderMutex);
        if (!m_videoDecoder)
            break;
        const int64_t position = hasInfo ? int64_t(info.samplePosition) : 0;
        m_videoDecoder->decode(payload, size, position, static_cast<IVideoDecoderPacketReceiver *>(this));
    }
}

// ---- pictures ----

void RzSyncMediaSocket::storeFrame(const uint8_t *rgb, const I420Frame *frame, int64_t width, int64_t height)
{
    // With both sides at most 4096, a picture needs no more than 50331648 bytes, and the int casts
    // in currentFrame() cannot overflow.
    if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide)
        return;
    {
        QMutexLocker lock(&m_frameMutex);
        const size_t bytes = size_t(width * 3 * height);
        // The sides are compared as well as the size, since 640x480 and 480x640 both need 921600
        // bytes.
        if (m_rgb.size() != bytes || m_rgbWidth != width || m_rgbHeight != height) {
            std::vector<quint8>(bytes, 0).swap(m_rgb);
            m_rgbWidth = width;
            m_rgbHeight = height;
        }
        if (frame) {
            // Leaving here, or after a failed conversion, renews no time stamp and notifies
            // nobody.
            if (frame->uStride != frame->vStride)
                return;
            if (!convertI420ToRgb24(m_rgb.data(), frame->yData, frame->uData, frame->vData, width, height,
                                    width * 3, frame->yStride, frame->uStride, frame->vStride))
                return;
        } else {
            std::memcpy(m_rgb.data(), rgb, bytes);
        }
    }
    m_frameTime.store(RzReplaceableClock::now());
    // Called without m_frameMutex, so a receiver can fetch the picture with currentFrame(), which
    // locks it.
    notifyFrame(nullptr);
}

void RzSyncMediaSocket::receiveI420Frame(I420Frame *frame, int64_t width, int64_t height)
{
    // storeFrame() reads rgb whenever frame is null, so a null frame must be stopped here.
    if (frame)
        storeFrame(nullptr, frame, width, height);
}

void RzSyncMediaSocket::receiveRgbFrame(const uint8_t *rgb, int64_t width, int64_t height)
{
    if (rgb)
        storeFrame(rgb, nullptr, width, height);
}

QImage *RzSyncMediaSocket::currentFrame()
{
    const qint64 frameTime = m_frameTime.load();
    // 0 means that no picture has been stored yet. After 2000 ms without a new one the result is
    // null, so an old picture does not stay on show.
    if (frameTime == 0 || RzReplaceableClock::now() - frameTime > PictureValidMs)
        return nullptr;
    QMutexLocker lock(&m_frameMutex);
    if (m_rgb.empty())
        return m_picture;
    // The image is reused while its size stays the same and deleted when it changes. It remains
    // owned by this object, so the caller must not delete it or keep the pointer across calls.
    if (!m_picture || m_picture->width() != m_rgbWidth || m_picture->height() != m_rgbHeight
        || m_picture->format() != QImage::Format_RGB888) {
        delete m_picture;
        m_picture = new QImage(int(m_rgbWidth), int(m_rgbHeight), QImage::Format_RGB888);
        m_picture->fill(0);
    }
    const qint64 row = m_rgbWidth * 3;
    // Copied row by row, because QImage pads its lines to 4 bytes and m_rgb does not: a width of
    // 318 takes 954 bytes here and 956 there.
    for (qint64 y = 0; y < m_rgbHeight; ++y)
        std::memcpy(m_picture->scanLine(int(y)), m_rgb.data() + y * row, size_t(row));
    return m_picture;
}
