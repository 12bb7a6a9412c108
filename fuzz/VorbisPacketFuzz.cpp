// Vorbis packet records cut anywhere into the decoder.
//
// Input: one mode byte, then the record stream.
//   bit 7: the decoder first gets the header records of a real encoder
//   bit 6: header copies are primed (48 kHz, stereo, 128 kbit/s) first
//   bits 0-5: n; the stream is pushed in pieces of n bytes (0: whole)
#include "media/IAudioDecoderPacketReceiver.h"
#include "media/IAudioEncoderPacketReceiver.h"
#include "media/RzVorbisDecoder.h"
#include "media/RzVorbisEncoder.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

struct HeaderCollector : IAudioEncoderPacketReceiver
{
    std::vector<quint8> bytes;
    void receiveAudioPacket(const quint8 *record, qint64 length, qint64, qint64, int type,
                            bool) override
    {
        if (type == HeaderPacket)
            bytes.insert(bytes.end(), record, record + length);
    }
};

const std::vector<quint8> &realHeaders()
{
    static const std::vector<quint8> headers = [] {
        HeaderCollector collector;
        RzVorbisEncoder encoder;
        encoder.open(&collector, 2, 128000, true, 48000);
        return collector.bytes;
    }();
    return headers;
}

// Reads every sample handed out, so a bad pointer or count shows.
struct CheckingReceiver : IAudioDecoderPacketReceiver
{
    double sum = 0;
    void receiveAudio(float **channels, qint64 channelCount, qint64 frames, qint64) override
    {
        if (channelCount < 1 || channelCount > 255 || frames <= 0)
            std::abort();
        for (qint64 c = 0; c < channelCount; ++c)
            for (qint64 i = 0; i < frames; ++i)
                sum += channels[c][i];
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    const quint8 *stream = data + 1;
    const qint64 length = qint64(size - 1);
    const qint64 piece = mode & 0x3F;

    RzVorbisDecoder decoder;
    decoder.open();
    CheckingReceiver receiver;
    if (mode & 0x40)
        decoder.prime(48000, 2, 128000, true);
    if (mode & 0x80) {
        const auto &headers = realHeaders();
        decoder.pushPacket(headers.data(), qint64(headers.size()), 0, &receiver);
    }
    if (piece == 0) {
        decoder.pushPacket(stream, length, 0, &receiver);
    } else {
        for (qint64 at = 0; at < length; at += piece)
            decoder.pushPacket(stream + at, qMin(piece, length - at), at, &receiver);
    }
    decoder.reset();
    return 0;
}
