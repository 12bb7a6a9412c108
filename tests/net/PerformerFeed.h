#pragma once

// The performer's side as the audio process drives it: a sine in 512-frame
// blocks to writeAudio at 48 kHz and a 320x240 camera picture every 56 ms.

#include "net/RzMediaSocket.h"
#include "platform/video/RzVirtualCamera.h"

#include <QImage>

#include <cmath>
#include <cstdint>
#include <vector>

class PerformerFeed
{
public:
    PerformerFeed() = default;
    PerformerFeed(const PerformerFeed &) = delete;
    PerformerFeed &operator=(const PerformerFeed &) = delete;

    // Writes the audio blocks due by `audioMs` of stream time and, when `now`
    // has reached the next picture's time, one camera picture.
    void feed(RzMediaSocket *socket, qint64 audioMs, qint64 now)
    {
        while (m_position * 1000 < audioMs * 48000) {
            for (int i = 0; i < 512; ++i)
                m_left[size_t(i)] = m_right[size_t(i)] = 0.2f * float(std::sin(0.05 * double(m_position + i)));
            socket->writeAudio(m_channels, 2, 512, m_position, 1);
            m_position += 512;
        }
        if (now >= m_nextPicture) {
            RzVirtualCamera::renderPattern(m_argb.data(), 320, 240, m_pictures++);
            const QImage picture = QImage(m_argb.data(), 320, 240, 320 * 4, QImage::Format_ARGB32)
                                       .convertToFormat(QImage::Format_RGB888);
            socket->encodeVideoFrame(&picture, -1);
            m_nextPicture = now + 56;
        }
    }

    // How many frames of audio went out.
    qint64 framesWritten() const { return m_position; }
    // How many pictures went out.
    quint32 pictures() const { return m_pictures; }

private:
    std::vector<float> m_left = std::vector<float>(512);
    std::vector<float> m_right = std::vector<float>(512);
    const float *m_channels[2] = {m_left.data(), m_right.data()};
    std::vector<uint8_t> m_argb = std::vector<uint8_t>(320 * 240 * 4);
    qint64 m_position = 0;
    quint32 m_pictures = 0;
    qint64 m_nextPicture = 0;
};
