#include "tests/fakes/StudioStream.h"

#include <cmath>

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

void StudioStream::start()
{
    m_stop.store(false);
    m_thread = std::thread([this] { run(); });
}

void StudioStream::stop()
{
    m_stop.store(true);
    if (m_thread.joinable())
        m_thread.join();
}

void StudioStream::sendLocked(const QByteArray &message)
{
    m_sent.push_back(message);
    if (m_sent.size() > 20000)
        m_sent.erase(m_sent.begin(), m_sent.begin() + 10000);
    if (m_destinationPort == 0)
        return;
    QByteArray stamped = message;
    // Loss seen on the way in goes out on the next packet, as the performer does.
    if (stamped.size() >= 6 && quint8(stamped[1]) != media::Text) {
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
    m_seen.push_back(s);
    if (h.type == media::Text) {
        const QByteArray text = media::textOf(message);
        m_texts.push_back(text);
        if (text == "hello version 28" && m_answerHello.load())
            sendLocked(media::textPacket("hello ok version 28"));
    } else if (h.type == media::Audio) {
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
    bool opened = false;
    while (!m_stop.load()) {
        Datagram d;
        if (m_socket.receive(&d, 1)) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (!m_destinationFixed) {
                    m_destination = d.address;
                    m_destinationPort = d.port;
                }
            }
            QByteArray message;
            if (joiner.add(d.bytes, &message)) {
                take(message, m_clock());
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
        if (mode != Audio) {
            streamStart = -1;
            continue;
        }
        if (!opened) {
            send(media::audioInfoPacket(48000.0, 128000));
            encoder.open(48000, 128, &records);
            opened = true;
        }
        if (streamStart < 0) {
            streamStart = now;
            frames = 0;
        }
        // A tone with a click at the start of each second.
        int blocks = 0;
        while (frames * 1000 < (now - streamStart) * 48000 && blocks++ < 50) {
            for (int i = 0; i < 512; ++i) {
                const qint64 n = frames + i;
                const float click = (n % 48000) < 48 ? 0.6f : 0.0f;
                left[size_t(i)] = right[size_t(i)] = click + 0.3f * float(std::sin(2 * M_PI * 440.0 * double(n) / 48000.0));
            }
            encoder.encode(left.data(), right.data(), 512, &records);
            frames += 512;
        }
        for (const media::VorbisRecord &r : records) {
            media::AudioFields f;
            f.counter = counter++;
            f.runningPosition = quint32(frames);
            f.previousGranule = quint32(std::max<qint64>(0, r.granule));
            f.headerIndex = quint16(r.packetNo < 3 && r.granule == 0 ? r.packetNo + 1 : 0);
            send(media::audioPacket(f, media::encodeVorbisRecord(r)));
            ++audioSent;
        }
        records.clear();
        if (!m_videoFrames.empty() && now - lastVideo >= 56) {
            lastVideo = now;
            const QByteArray &frame = m_videoFrames[nextVideo++ % m_videoFrames.size()];
            send(media::videoPacket(videoCounter++, 0, quint32(frames), m_videoWidth, m_videoHeight, frame));
        }
    }
}

} // namespace fake
