/*
 * Queues decoded audio blocks stamped with stream positions and hands them to the audio callback,
 * either placed against the transport's clock or in plain queue order. The socket side announces
 * an anchor that ties a stream position to a studio transport position, then writes blocks; read()
 * takes a snapshot of that anchor and works through the queue block by block until the output is
 * full. The transport handling in read() may empty the queue, ask for a start, stop or locate, and
 * so decides which of the two placements follows. What crosses between the threads goes through
 * the queue, the seqlock and atomics, so the plain writer fields must stay out of read().
 */
#include "net/RzAudioTimeBuffer.h"

#include "audio/RzAudioSys.h"
#include "foundation/RzReplaceableClock.h"
#include "net/MediaPackets.h"
#include "net/RzTimeBlockFifo.h"
#include "net/RzTransportLink.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Seconds of queued audio tolerated while free-running. From 0.5 the limit reaches 0.7 after four
// steps of 0.05.
constexpr double kMinFill = 0.5;
constexpr double kMaxFill = 0.7;
constexpr double kFillStep = 0.05;
constexpr qint64 kRaiseWindowMs = 10000;
constexpr qint64 kLowerAfterMs = 20000;
// Sample positions beyond this (about 186 years at 48 kHz) are not time: a
// transport or stream giving one is treated as giving none, so the position
// arithmetic below never leaves 64 bits.
constexpr double kMaxPosition = double(qint64(1) << 48);

// Rejects NaN and infinities as well as huge values, which keeps the later casts to qint64
// defined. Negative positions pass.
bool isPosition(double value)
{
    return std::isfinite(value) && std::fabs(value) <= kMaxPosition;
}

} // namespace

RzAudioTimeBuffer::RzAudioTimeBuffer(double sampleRate, IAudioTimeBufferMessageReceiver *receiver,
                                     RzTransportLink *transport)
    : m_queue(new RzTimeBlockFifo(DescriptorCount, ByteSize)),
      m_receiver(receiver),
      m_transport(transport ? transport : RzTransportLink::standard())
{
    // The rate must be set before setLatency(), which turns seconds into samples with it: 0.125 s
    // at 48000 gives a prefill of 6000 samples.
    m_writerSampleRate = sampleRate;
    m_anchor.sampleRate = sampleRate;
    m_anchorLock.write(m_anchor);
    setLatency(0.125);
    reset();
}

RzAudioTimeBuffer::~RzAudioTimeBuffer()
{
    if (m_drive.load() && m_transport->exists())
        m_transport->stop();
}

void RzAudioTimeBuffer::publishAnchor()
{
    m_anchorLock.write(m_anchor);
}

void RzAudioTimeBuffer::setMode(bool sync, bool driveTransport)
{
    m_sync.store(sync);
    m_drive.store(driveTransport);
    m_synced.store(false);
    reset();
}

void RzAudioTimeBuffer::setLatency(double seconds)
{
    m_queue->setThreshold(qint64(std::floor(seconds * m_writerSampleRate)));
}

void RzAudioTimeBuffer::setStreamSampleRate(double rate)
{
    m_writerSampleRate = rate;
    m_anchor.sampleRate = rate;
    publishAnchor();
}

void RzAudioTimeBuffer::setStreamInfo(const quint8 *header)
{
    // The 32-bit positions are widened to signed 64 bits, so later differences between them can go
    // negative instead of wrapping.
    m_anchor.blockPosition = mediabytes::getU32(header + 8);
    m_anchor.runningPosition = mediabytes::getU32(header + 12);
    m_anchor.sampleRate = double(mediabytes::getU32(header + 20));
    m_anchor.flags = mediabytes::getU16(header + 30);
    m_writerSampleRate = m_anchor.sampleRate;
    // The flag is latched here and cleared in write(), so a single flagged packet silences a
    // stretch of blocks and not just its own.
    if (m_anchor.flags & StudioSilence)
        m_silencePending = true;
    publishAnchor();
}

void RzAudioTimeBuffer::reset()
{
    m_cycleLength.store(0.0);
    m_loopOffset.store(0.0);
    m_queue->reset();
    m_synced.store(false);
    m_anchor.flags = 0;
    publishAnchor();
}

void RzAudioTimeBuffer::resetFromRead()
{
    // m_anchor belongs to the writer side, so the audio thread may not change or publish it. It
    // notes the current sequence number instead, and read() ignores the flags while that number
    // stands.
    m_cycleLength.store(0.0);
    m_loopOffset.store(0.0);
    m_queue->reset();
    m_synced.store(false);
    // The flags read as 0 until the next packet's anchor arrives.
    m_flagsClearedAt.store(m_anchorLock.sequence());
}

double RzAudioTimeBuffer::position()
{
    const Anchor a = m_anchorLock.read();
    // Maps the queue's last stream position to studio time. With an anchor of block position 96000
    // and running position 48000, a last position of 50000 gives 98000.
    return double(a.blockPosition) + (m_queue->lastPosition() - double(a.runningPosition));
}

double RzAudioTimeBuffer::fillLevel() const
{
    return m_queue->fillFraction();
}

qint64 RzAudioTimeBuffer::toleranceSamples() const
{
    const RzAudioSys *system = RzAudioSys::instance();
    const double rate = system ? system->sampleRate() : m_writerSampleRate;
    // Twice 16 ms in samples, rounded down: 1536 at 48000, 1411 at 44100.
    return qint64(std::floor(rate * 2.0 * 16.0 / 1000.0));
}

qint64 RzAudioTimeBuffer::messageCount(int code) const
{
    if (code < 0 || code > 3)
        return 0;
    return m_messageCounts[code].load();
}

void RzAudioTimeBuffer::report(int code)
{
    if (code >= 0 && code <= 3)
        m_messageCounts[code].fetch_add(1, std::memory_order_relaxed);
    if (m_receiver)
        m_receiver->timeBufferMessage(code);
}

bool RzAudioTimeBuffer::write(float *const *channels, qint64 channelCount, qint64 frames,
                              qint64 position)
{
    if (frames <= 0 || channelCount <= 0 || !channels || !isPosition(double(position)))
        return false;
    if (m_silencePending) {
        // The first block after the flag sets the end half a second ahead: a block at 100000 at
        // 48000 Hz gives 124000. The first block past that end clears the state before its own
        // flags are set below, so it is heard.
        if (m_silenceUntil == 0) {
            m_silenceUntil = quint64(position + qint64(std::floor(m_writerSampleRate * 0.5)));
        } else if (position > 0 && quint64(position) > m_silenceUntil) {
            m_silencePending = false;
            m_silenceUntil = 0;
        }
    }
    const qint64 used = std::min<qint64>(channelCount, 2);
    // At most two channels are stored, so a stereo block takes 8 bytes a frame and the
    // 3,840,000-byte limit equals 480,000 frames, or 10 s at 48 kHz.
    const qint64 bytes = frames * qint64(sizeof(float)) * used;
    if (bytes > ByteSize)
        return false;
    TimeBlockDescriptor *block = m_queue->allocate(bytes);
    if (!block)
        return false;
    block->timestamp = position;
    block->consumed = 0;
    block->flags = m_silencePending ? quint64(StudioSilence) : quint64(0);
    block->frames = 0;
    block->channels = quint64(used);
    // Channels are stored one after the other, channel c starting at c * frames. read() uses the
    // block's duration as that stride, so it has to equal frames.
    float *out = reinterpret_cast<float *>(block->data);
    for (qint64 c = 0; c < used; ++c) {
        if (channels[c])
            std::memcpy(out + c * frames, channels[c], size_t(frames) * sizeof(float));
        else
            std::memset(out + c * frames, 0, size_t(frames) * sizeof(float));
    }
    // Must come last: the reader is on another thread and may take the block once it is committed.
    m_queue->commit(frames);
    return true;
}

void RzAudioTimeBuffer::silence(float *const *outputs, qint64 channels, qint64 offset, qint64 count)
{
    if (count <= 0)
        return;
    for (qint64 c = 0; c < channels; ++c) {
        if (outputs[c])
            std::memset(outputs[c] + offset, 0, size_t(count) * sizeof(float));
    }
}

qint64 RzAudioTimeBuffer::read(const TransportTimeInfo *info, float *const *outputs, qint64 &channels,
                               qint64 frames)
{
    if (channels > 2)
        channels = 2;
    if (channels < 0)
        channels = 0;
    if (frames <= 0 || !outputs)
        return 0;
    // Without usable time information (none, or a position or rate that is
    // no time at all) the block is silence.
    if (!info || !isPosition(info->samplePosition) || !(info->sampleRate > 0.0)
        || !isPosition(info->sampleRate)) {
        silence(outputs, channels, 0, frames);
        return 0;
    }
    // The sequence is taken before the anchor. If a packet arrives in between, the worst case is
    // new flags ignored for one call; in the reverse order, old flags that a reset had cleared
    // could count again.
    const quint64 sequence = m_anchorLock.sequence();
    Anchor anchor = m_anchorLock.read();
    if (m_flagsClearedAt.load(std::memory_order_relaxed) == sequence)
        anchor.flags = 0;
    const double rate = anchor.sampleRate;
    // Nothing here resamples, so any difference in rate silences the whole block and the queue is
    // left untouched.
    if (info->sampleRate != rate) {
        report(TimeBufferRateMismatch);
        if (m_receiver)
            m_receiver->sampleRateMismatch(info->sampleRate, rate);
        silence(outputs, channels, 0, frames);
        return 0;
    }

    const bool studioPlays = (anchor.flags & StudioPlaying) != 0;
    const bool playingNow = (info->flags & TimeInfoPlaying) != 0;
    qint64 done = 0;
    qint64 wanted = frames;
    while (wanted > 0) {
        quint64 generation = 0;
        TimeBlockDescriptor *block = m_queue->peek(false, &generation);
        if (!block) {
            // Nothing can be played, so the rest of the output is zeroed. That silence counts as
            // delivered in the return value.
            report(TimeBufferUnderrun);
            silence(outputs, channels, done, wanted);
            return done + wanted;
        }
        if (m_followRecord.load(std::memory_order_relaxed) && m_transport->exists()) {
            const int record = (anchor.flags & StudioRecording) ? 1 : 0;
            // A request goes out only when the state changes. The starting value of -1 matches
            // neither state, so the first pass always sends one.
            if (record != m_recordRequested) {
                m_recordRequested = record;
                m_transport->requestRecord(record != 0);
            }
        }
        // Studio position of the block's first sample: with block position 96000, running position
        // 48000 and timestamp 48512, it is 96512.
        const qint64 blockTransport = anchor.blockPosition + (block->timestamp - anchor.runningPosition);
        const bool sync = m_sync.load(std::memory_order_relaxed);
        const bool drive = m_drive.load(std::memory_order_relaxed);
        if (sync && drive && m_transport->exists()) {
            bool locateCheck = false;
            qint64 p = 0;
            // A pending start counts as playing, so a start already asked for is not requested
            // again on the next callback.
            if (m_transport->isPlaying() || m_transport->isSyncPending()) {
                m_synced.store(true, std::memory_order_relaxed);
                if (studioPlays) {
                    locateCheck = true;
                    p = blockTransport;
                } else {
                    resetFromRead();
                    m_transport->requestStop();
                    silence(outputs, channels, done, wanted);
                    return done + wanted;
                }
            } else {
                m_synced.store(false, std::memory_order_relaxed);
                // With both sides stopped, the transport is kept near the studio's resting
                // position. If the studio plays at a negative position, neither branch applies and
                // the block falls through to the free-running path.
                if (!studioPlays) {
                    locateCheck = true;
                    p = anchor.blockPosition;
                } else if (blockTransport >= 0) {
                    p = blockTransport;
                    resetFromRead();
                    // Must follow resetFromRead(), which clears this flag.
                    m_synced.store(true, std::memory_order_relaxed);
                    if (!playingNow) {
                        // For p = 480000 at 48000 Hz and a pre-roll of 0.125 s, the start is
                        // requested at (480000 - 6000) / 48000 = 9.875 s.
                        const double preroll = std::floor(rate * m_preroll.load(std::memory_order_relaxed));
                        m_transport->syncPosition((double(p) - preroll) / rate);
                    }
                    // At tempo 120 and 48000 Hz a beat is 24000 samples, so a cycle from beat 4 to
                    // beat 8 spans 96000 to 192000. A tempo of zero or less gives 0, and the test
                    // below then refuses the cycle.
                    const double samplesPerBeat =
                        info->tempo > 0.0 ? 60.0 / info->tempo * info->sampleRate : 0.0;
                    const double cycleStartSamples = std::floor(info->cycleStartBeat * samplesPerBeat);
                    const double cycleEndSamples = std::floor(info->cycleEndBeat * samplesPerBeat);
                    // A cycle only counts with both ends at real positions.
                    if ((anchor.flags & StudioCycle) && (info->flags & TimeInfoCycleActive)
                        && info->cycleEndBeat > info->cycleStartBeat && info->tempo > 0.0
                        && isPosition(cycleStartSamples) && isPosition(cycleEndSamples)
                        && cycleEndSamples > cycleStartSamples) {
                        const qint64 cycleStart = qint64(cycleStartSamples);
                        const qint64 cycleEnd = qint64(cycleEndSamples);
                        m_cycleStart.store(cycleStart, std::memory_order_relaxed);
                        m_cycleEnd.store(cycleEnd, std::memory_order_relaxed);
                        // If the studio is already at or past the cycle's end, the length stays at
                        // the 0 set by the reset, which turns off the wrapping below.
                        if (cycleEnd > anchor.blockPosition)
                            m_cycleLength.store((info->cycleEndBeat - info->cycleStartBeat) * samplesPerBeat,
                                                std::memory_order_relaxed);
                    }
                    // The queue was emptied for the new start: nothing of
                    // this block is left to place.
                    silence(outputs, channels, done, wanted);
                    return done + wanted;
                }
            }
            if (locateCheck) {
                const qint64 t = m_transport->positionSamples();
                // While playing, the default pre-roll allows 0.375 s of drift, 18000 samples at
                // 48000 Hz; while stopped it allows 0.25 s, or 12000. Smaller differences cause no
                // locate.
                const double margin = (m_transport->isPlaying() ? 0.25 : 0.125) + m_preroll.load(std::memory_order_relaxed);
                const qint64 tolerance = qint64(std::floor(margin * rate));
                // In doubles: a transport at any position never overflows.
                if (std::fabs(double(p) - double(t)) > double(tolerance))
                    m_transport->requestLocate(double(p) / rate);
            }
        }

        // When this side does not drive the transport, the studio playing is enough to place
        // blocks by position.
        const bool synchronised = m_synced.load(std::memory_order_relaxed) || (!drive && studioPlays);
        if (synchronised) {
            // The block stays queued, so its audio is still there when the transport starts.
            if (!playingNow) {
                silence(outputs, channels, done, wanted);
                return done + wanted;
            }
            const qint64 left = block->duration - block->consumed;
            double loopOffset = m_loopOffset.load(std::memory_order_relaxed);
            // Start, end and target are all transport positions. With block and running positions
            // of 96000 and 48000, an untouched block of 512 samples stamped 48000 covers 96000 up
            // to, but not including, 96512.
            const qint64 shift = block->timestamp - anchor.runningPosition - qint64(std::floor(loopOffset));
            qint64 start = anchor.blockPosition + block->consumed + shift;
            qint64 end = start + left;
            qint64 target = qint64(std::floor(info->samplePosition)) + done;
            const double cycleLength = m_cycleLength.load(std::memory_order_relaxed);
            if (cycleLength != 0.0) {
                const qint64 cycleEnd = m_cycleEnd.load(std::memory_order_relaxed);
                if (target >= cycleEnd)
                    target -= qint64(std::floor(cycleLength));
                // A block at or past the cycle's end is folded back by one cycle length, and the
                // offset is stored so that later blocks are shifted too. The end is cut at the
                // cycle's end so the block cannot run beyond it.
                if (start >= cycleEnd) {
                    loopOffset += cycleLength + 1.0;
                    m_loopOffset.store(loopOffset, std::memory_order_relaxed);
                    start = anchor.blockPosition + block->consumed - qint64(std::floor(cycleLength)) + shift;
                    end = std::min(start + left, cycleEnd);
                }
            }
            // The block's time has passed, so it is dropped without output and the next one is
            // tried.
            if (target >= end) {
                m_queue->release(generation);
                continue;
            }
            // The block begins after this whole output, so it is kept for a later call.
            if (start >= target + wanted) {
                silence(outputs, channels, done, wanted);
                return done + wanted;
            }
            // Only the gap before the block is silenced. The next pass meets the same block again
            // with the target moved on by done.
            if (target < start) {
                const qint64 n = std::min(start - target, wanted);
                silence(outputs, channels, done, n);
                done += n;
                wanted -= n;
                continue;
            }
            // Skips the late part: a target of 96100 in a block starting at 96000 drops 100
            // samples. Since target is below end, something remains to copy.
            if (target > start)
                block->consumed += target - start;
        } else {
            const qint64 now = RzReplaceableClock::now();
            double fill = m_maximumFill.load(std::memory_order_relaxed);
            const qint64 last = m_lastAdaptation.load(std::memory_order_relaxed);
            // At a limit of 0.5 s and 48000 Hz, more than 24000 queued samples empties the queue,
            // which brings the delay back down.
            if (qint64(std::floor(fill * rate)) < m_queue->queuedDuration()) {
                report(TimeBufferOverflow);
                resetFromRead();
                silence(outputs, channels, done, wanted);
                // The limit rises on the first overflow, or when one comes within 10 s of the last
                // adaptation. The 1e-9 absorbs rounding from repeated steps of 0.05.
                if (last == 0 || now - last <= kRaiseWindowMs) {
                    if (fill < kMaxFill - 1e-9)
                        m_maximumFill.store(std::min(kMaxFill, fill + kFillStep), std::memory_order_relaxed);
                }
                // The time is stored even when the limit did not rise, so the wait before lowering
                // starts again after every overflow.
                m_lastAdaptation.store(now, std::memory_order_relaxed);
                return 0;
            }
            // After more than 20 s without an adaptation the limit falls by one step. Storing the
            // time makes a further step wait as long again.
            if (last != 0 && now - last > kLowerAfterMs && fill > kMinFill + 1e-9) {
                m_maximumFill.store(std::max(kMinFill, fill - kFillStep), std::memory_order_relaxed);
                m_lastAdaptation.store(now, std::memory_order_relaxed);
            }
        }

        // Copy from the block.
        const qint64 n = std::min(block->duration - block->consumed, wanted);
        // Keeps the divisor of the modulo below above zero. A mono block feeds both outputs
        // through that modulo.
        const qint64 blockChannels = qint64(block->channels) > 0 ? qint64(block->channels) : 1;
        const float *data = reinterpret_cast<const float *>(block->data);
        for (qint64 c = 0; c < channels; ++c) {
            if (!outputs[c])
                continue;
            if (block->flags & StudioSilence)
                std::memset(outputs[c] + done, 0, size_t(n) * sizeof(float));
            else
                std::memcpy(outputs[c] + done, data + (c % blockChannels) * block->duration + block->consumed,
                            size_t(n) * sizeof(float));
        }
        // Progress is kept in the block itself, so a block longer than the output continues at
        // this point in the next call.
        block->consumed += n;
        if (block->consumed >= block->duration)
            m_queue->release(generation);
        done += n;
        wanted -= n;
    }
    // Reached only once wanted is 0, so done equals frames here.
    return done;
}
