/*
 * Plays the studio's end of a performer connection on one thread, while other threads steer it
 * through atomics and requests guarded by m_mutex. In each pass a datagram is joined into a
 * message, which take() logs, checks for counter gaps and answers; the loop then applies mode,
 * transport, restart and rate changes, codes the audio that is due and sends it with at most one
 * picture. Messages go out through sendLocked(), which keeps a copy for sentByStudio() and adds
 * pending loss flags.
 */
#include "tests/fakes/StudioStream.h"

#include <cmath>
#include <memory>

namespace fake {

StudioStream::StudioStream(const QString &address, quint16 port, Clock clock, quint32 token)
    : m_socket(address, port)
    , m_clock(std::move(clock))
    , m_token(token)
{
}

StudioStream::~StudioStream()
{
    stop();
}

void StudioStream::setDestination(const QString &address, quint16 port)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_destination = address;
    m_destinationPort = port;
    m_destinationFixed = true;
}

void StudioStream::setTransport(bool playing, qint64 position)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_transportRequested = true;
    m_requestPlaying = playing;
    m_requestPosition = position;
}

void StudioStream::start()
{
    // Cleared before the thread exists, or a stream stopped earlier would leave its loop at once.
    // Starting again needs a stop() in between, as a running std::thread can't be assigned over.
    m_stop.store(false);
    m_thread = std::thread([this] { run(); });
}

// Waits for the pass in progress to end, so it must not be called from a tap, which runs on the
// very thread being joined.
void StudioStream::stop()
{
    m_stop.store(true);
    if (m_thread.joinable())
        m_thread.join();
}

// Needs m_mutex held by the caller. The clock is read under it too, so the clock must not call
// back into a method that locks.
void StudioStream::sendLocked(const QByteArray &message)
{
    // The copy is kept before the loss flags are added, and even when there is no destination yet.
    m_sent.push_back(message);
    if (m_sent.size() > 20000)
        m_sent.erase(m_sent.begin(), m_sent.begin() + 10000);
    if (m_destinationPort == 0)
        return;
    QByteArray stamped = message;
    // Loss seen on the way in goes out on the next packet, as the performer does.
    if (stamped.size() >= 6 && quint8(stamped[1]) != media::Text) {
        // Byte 5 holds the flags. A text skips this step and leaves them pending for the next
        // packet of another type.
        stamped[5] = char(quint8(stamped[5]) | m_pendingFlags);
        m_pendingFlags = 0;
    }
    for (const QByteArray &d : wire::cutMessage(stamped, m_nextId++, 0, m_token))
        m_socket.sendTo(d, m_destination, m_destinationPort);
    m_lastSend.store(m_clock());
}

void StudioStream::send(const QByteArray &message)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    sendLocked(message);
}

void StudioStream::remember(const QByteArray &message)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sent.push_back(message);
}

// Compares leading bytes, so a packet cut short still matches, and an empty one matches as soon as
// anything is remembered. Messages trimmed from m_sent are no longer found.
bool StudioStream::sentByStudio(const QByteArray &packet)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const QByteArray &s : m_sent) {
        // The loss flags are the studio's to add: compare without them.
        if (s.size() < packet.size())
            continue;
        QByteArray mine = s.left(packet.size());
        if (mine.size() >= 6)
            mine[5] = packet[5];
        if (mine == packet)
            return true;
    }
    return false;
}

std::vector<QByteArray> StudioStream::texts()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_texts;
}

std::vector<StudioStream::Seen> StudioStream::seen()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_seen;
}

int StudioStream::count(quint8 type)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const Seen &s : m_seen)
        n += s.type == type;
    return n;
}

// Runs on the studio thread and holds m_mutex to its end, which is why the hello answer goes
// through sendLocked(): send() would lock the same non-recursive mutex again.
void StudioStream::take(const QByteArray &message, qint64 now)
{
    media::Header h;
    if (!media::readHeader(message, &h))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    Seen s;
    s.time = now;
    s.type = h.type;
    s.flags = h.flags;
    s.counter = h.counter;
    // VP8: bit 0 of the frame's first byte is clear on a key frame.
    s.keyFrame = h.type == media::Video && message.size() > 24 && (quint8(message[24]) & 1) == 0;
    if (h.type == media::Video && h.length > 24)
        s.picture = m_videoDecoder.decode(message.mid(24, h.length - 24), &s.pictureCounter);
    if (h.type == media::StatusReport && message.size() >= 36) {
        const auto u32 = [&](int at) {
            quint32 v = 0;
            for (int i = 3; i >= 0; --i)
                v = (v << 8) | quint8(message[at + i]);
            return v;
        };
        s.reportCategory = u32(28);
        s.reportDetail = u32(32);
    }
    if (h.flags & media::kVideoLoss)
        m_keyFrameWanted.store(true);
    m_seen.push_back(s);
    if (h.type == media::Text) {
        const QByteArray text = media::textOf(message);
        m_texts.push_back(text);
        if (text == "hello version 28" && m_answerHello.load())
            sendLocked(media::textPacket("hello ok version 28"));
        if (text == "restart audio")
            m_restartAudio.store(true);
    } else if (h.type == media::Audio) {
        // Counters are 8 bits wide: after 255 the cast turns 256 into 0, so the wrap is no gap. A
        // jump from 7 to 10 counts as one gap although two packets are missing, and -1 lets the
        // first packet pass.
        if (m_lastAudioCounter >= 0 && h.counter != quint8(m_lastAudioCounter + 1)) {
            ++audioGaps;
            m_pendingFlags |= media::kAudioLoss;
        }
        m_lastAudioCounter = h.counter;
    } else if (h.type == media::Video) {
        if (m_lastVideoCounter >= 0 && h.counter != quint8(m_lastVideoCounter + 1)) {
            ++videoGaps;
            m_pendingFlags |= media::kVideoLoss;
        }
        m_lastVideoCounter = h.counter;
    }
}

void StudioStream::run()
{
    media::VorbisEncoder encoder;
    std::vector<media::VorbisRecord> records;
    media::MessageJoiner joiner;
    std::vector<float> left(512), right(512);
    qint64 frames = 0;
    qint64 streamStart = -1;
    qint64 lastNop = 0;
    quint8 counter = 0;
    quint8 videoCounter = 0;
    size_t nextVideo = 0;
    qint64 lastVideo = 0;
    std::unique_ptr<Vp8Encoder> liveEncoder;
    bool opened = false;
    double rate = m_sampleRate.load();
    // The studio's transport: its running sample count starts at 0 when the
    // encoder opens. While it plays, the anchor taken at the start holds
    // (the running count then and the transport position there); while it
    // stands, every block is an anchor at the standing position.
    qint64 openedAt = 0; // frames when the encoder last opened
    bool playing = false;
    qint64 anchorPosition = 0;
    qint64 anchorRunning = 0;
    // Example: anchored at 96000 when the running count was 4096, a running count of 8192 gives
    // 96000 + 4096 = 100096.
    auto position = [&] {
        return playing ? anchorPosition + (frames - openedAt - anchorRunning) : anchorPosition;
    };
    // The position is worked out first because position() reads anchorRunning; the other way
    // round, the samples played since the last anchor would be lost.
    auto anchorHere = [&] {
        anchorPosition = position();
        anchorRunning = frames - openedAt;
    };
    while (!m_stop.load()) {
        Datagram d;
        if (m_socket.receive(&d, 1)) {
            {
                // Set before take() runs, so that the answer to a hello goes to whoever sent it.
                std::lock_guard<std::mutex> lock(m_mutex);
                if (!m_destinationFixed) {
                    m_destination = d.address;
                    m_destinationPort = d.port;
                }
            }
            QByteArray message;
            if (joiner.add(d.bytes, &message)) {
                take(message, m_clock());
                // The taps run after take() has released m_mutex, so they may call locking methods
                // such as send() or count().
                if (m_packetTap)
                    m_packetTap(message);
                if (m_audioTap && message.size() > 1 && quint8(message[1]) == media::Audio)
                    m_audioTap(message);
            }
        }
        const qint64 now = m_clock();
        const int mode = m_mode.load();
        if (mode == NopOnly && now - lastNop >= 2000) {
            send(media::textPacket("nop"));
            lastNop = now;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_transportRequested) {
                m_transportRequested = false;
                // Anchoring under the old playing state first makes a negative request keep the
                // place reached so far.
                anchorHere();
                if (m_requestPosition >= 0)
                    anchorPosition = m_requestPosition;
                playing = m_requestPlaying;
            }
        }
        if (mode != Audio) {
            streamStart = -1;
            handledUntil.store(now);
            continue;
        }
        if (m_restartAudio.exchange(false) && opened) {
            opened = false;
            ++audioRestarts;
        }
        const double rateNow = m_sampleRate.load();
        if (rateNow != rate) {
            // Paced afresh from here at the new rate.
            rate = rateNow;
            opened = false;
            streamStart = -1;
        }
        if (streamStart < 0) {
            // The position reached is saved in the anchor before the frame count it depends on
            // goes back to 0.
            anchorHere();
            streamStart = now;
            frames = 0;
            openedAt = 0;
            anchorRunning = 0;
        }
        // The audio info goes out ahead of the records, which are sent further down. A restart
        // leaves frames running, so pacing and tone carry on while openedAt brings the running
        // count back to 0.
        if (!opened) {
            if (m_streamTap)
                m_streamTap(rate);
            send(media::audioInfoPacket(rate, 128000));
            encoder.open(int(rate), 128, &records);
            opened = true;
            anchorHere();
            openedAt = frames;
            anchorRunning = 0;
        }
        // A tone with a click at the start of each second.
        int blocks = 0;
        const qint64 perSecond = qint64(rate);
        // Integers keep the pacing free of drift: 10 ms at 48000 ask for 480 frames, so one block
        // of 512 is coded; 11 ms ask for 528, so two. The cap of 50 blocks, 25600 frames, spreads
        // a large clock jump over several passes, with datagrams read in between.
        while (frames * 1000 < (now - streamStart) * perSecond && blocks++ < 50) {
            for (int i = 0; i < 512; ++i) {
                const qint64 n = frames + i;
                // At 48000 the click covers the first 48 frames of each second; together with the
                // tone it reaches at most 0.9, short of full scale.
                const float click = (n % perSecond) < perSecond / 1000 ? 0.6f : 0.0f;
                const double tone = kToneAmplitude * std::sin(2 * M_PI * kToneHz * double(n) / rate);
                left[size_t(i)] = right[size_t(i)] = click + float(tone);
            }
            encoder.encode(left.data(), right.data(), 512, &records);
            frames += 512;
        }
        if (!playing)
            anchorHere();
        const quint16 transportFlags = media::kTransportFixed | (playing ? media::kTransportPlaying : 0);
        m_transportPosition.store(position());
        m_transportPlaying.store(playing);
        for (const media::VorbisRecord &r : records) {
            media::AudioFields f;
            f.counter = counter++;
            f.blockPosition = quint32(anchorPosition);
            f.runningPosition = quint32(anchorRunning);
            f.previousGranule = quint32(std::max<qint64>(0, r.granule));
            // Packets 0, 1 and 2 at granule 0 are numbered 1, 2 and 3; the rest get 0.
            f.headerIndex = quint16(r.packetNo < 3 && r.granule == 0 ? r.packetNo + 1 : 0);
            f.transportFlags = transportFlags;
            f.sampleRate = quint32(perSecond);
            send(media::audioPacket(f, media::encodeVorbisRecord(r)));
            ++audioSent;
        }
        records.clear();
        const bool caughtUp = frames * 1000 >= (now - streamStart) * perSecond;
        if (m_liveVideo && now - lastVideo >= 56) {
            if (!liveEncoder)
                liveEncoder = std::make_unique<Vp8Encoder>(m_videoWidth, m_videoHeight);
            lastVideo = now;
            const quint32 n = livePicturesSent.load();
            const bool key = n == 0 || m_keyFrameWanted.exchange(false);
            if (key && n > 0)
                ++keyFramesForced;
            const QByteArray frame = liveEncoder->encode(n, key);
            // An empty frame uses up neither a stream counter nor a picture number, so the
            // performer sees no gap.
            if (!frame.isEmpty()) {
                send(media::videoPacket(videoCounter++, 0, quint32(position()), m_videoWidth, m_videoHeight,
                                        frame, transportFlags));
                livePicturesSent.store(n + 1);
            }
        } else if (!m_videoFrames.empty() && now - lastVideo >= 56) {
            lastVideo = now;
            const QByteArray &frame = m_videoFrames[nextVideo++ % m_videoFrames.size()];
            send(media::videoPacket(videoCounter++, 0, quint32(position()), m_videoWidth, m_videoHeight,
                                    frame, transportFlags));
        }
        // Stored after audio and video have gone out, and skipped while the block cap leaves audio
        // owing, so that a test waiting on it does not run ahead.
        if (caughtUp)
            handledUntil.store(now);
    }
}

} // namespace fake
