// Writes seeds for the VP8 decoder target from real coded frames: the virtual
// camera's moving pattern through the program's VP8 encoder, at the camera's
// size and at the encoder's, in order, with the key frame lost, with frames
// swapped, and across a change of size. Each seed is a run of packets, each a
// 2-byte little-endian length and the frame.
//   rz_make_vpx_seeds <corpus folder>
#include "media/IVideoEncoderPacketReceiver.h"
#include "media/RzVpxEncoder.h"
#include "platform/video/RzVirtualCamera.h"

#include <QFile>
#include <QImage>

#include <cstdio>
#include <utility>
#include <vector>

namespace {

using Frame = std::vector<quint8>;

struct Collect : IVideoEncoderPacketReceiver
{
    void receiveVideoPacket(const quint8 *data, qint64 size, qint64, int) override
    {
        frames.emplace_back(data, data + size);
    }
    std::vector<Frame> frames;
};

std::vector<Frame> encode(int width, int height, int first, int count, int kbits)
{
    RzVpxEncoder encoder;
    Collect out;
    if (!encoder.open(&out, width, height, 18, kbits * 1000, false))
        return {};
    std::vector<uint8_t> argb(size_t(320) * 240 * 4);
    for (int n = first; n < first + count; ++n) {
        RzVirtualCamera::renderPattern(argb.data(), 320, 240, uint32_t(n));
        QImage picture(argb.data(), 320, 240, 320 * 4, QImage::Format_ARGB32);
        const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
        encoder.encodeImage(&rgb, &out);
    }
    return out.frames;
}

bool write(const QString &path, const std::vector<Frame> &frames)
{
    QByteArray bytes;
    for (const Frame &f : frames) {
        if (f.size() > 0xFFFF)
            continue;
        bytes.append(char(f.size() & 0xFF));
        bytes.append(char(f.size() >> 8));
        bytes.append(reinterpret_cast<const char *>(f.data()), int(f.size()));
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    return file.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]) + QLatin1Char('/');
    const std::vector<Frame> camera = encode(320, 240, 0, 12, 128);
    const std::vector<Frame> program = encode(640, 480, 0, 6, 128);
    if (camera.size() < 12 || program.size() < 6) {
        std::fprintf(stderr, "the encoder gave too few frames\n");
        return 1;
    }
    std::vector<Frame> keyLost(camera.begin() + 1, camera.end());
    std::vector<Frame> swapped = camera;
    std::swap(swapped[3], swapped[4]);
    std::swap(swapped[7], swapped[9]);
    std::vector<Frame> resized(camera.begin(), camera.begin() + 4);
    resized.insert(resized.end(), program.begin(), program.end());
    const std::vector<Frame> small = encode(64, 48, 100, 8, 64);
    bool ok = write(dir + "camera-320x240", camera) && write(dir + "camera-640x480", program)
        && write(dir + "camera-key-frame-lost", keyLost) && write(dir + "camera-frames-swapped", swapped)
        && write(dir + "camera-size-change", resized) && write(dir + "camera-64x48-counter-100", small);
    return ok ? 0 : 1;
}
