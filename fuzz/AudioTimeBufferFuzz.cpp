// Drives the audio time buffer with a script: stream headers with any
// positions, rates and flags, writes of decoded blocks, reads with any
// transport time (position, rate, cycle, flags), mode changes, resets and
// clock steps. The output must be finite, never louder than what was
// written, and no byte outside a block or the output may be touched (the
// output buffers are exactly as long as the read asks).
//
// Input: records of [op:u8][arguments]. op % 7:
//   0 stream header: 32 bytes (the audio packet header as received)
//   1 write: frames u16 (% 4097), channels u8 (% 4), position i64, sample u8
//   2 read: position f64, rate selector u8 (0: the stream's rate, else the
//     next f64), tempo f64, cycle start f64, cycle end f64, flags i32,
//     channels i8, frames u16 (% 4097), transport playing u8, transport
//     position i64
//   3 mode: bits 0 sync, 1 drive the transport, 2 follow record
//   4 latency: u16 milliseconds; preroll: u16 milliseconds
//   5 reset
//   6 clock step: u16 milliseconds
// Missing bytes read as 0.

#include "foundation/RzReplaceableClock.h"
#include "fuzz/FuzzInput.h"
#include "net/RzAudioTimeBuffer.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using rzfuzz::Script;
using rzfuzz::Transport;

qint64 fakeNow = 1;
qint64 fakeClock() { return fakeNow; }

void fail(const char *what, double value)
{
    std::fprintf(stderr, "audio time buffer: %s (%g)\n", what, value);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Transport transport;
    // One buffer for every input (its 3.8 MB would otherwise be paged in
    // afresh each time), brought back to its first settings.
    static RzAudioTimeBuffer *shared = new RzAudioTimeBuffer(48000.0, nullptr, &transport);
    RzAudioTimeBuffer &buffer = *shared;
    RzReplaceableClock::setSource(&fakeClock);
    fakeNow = 1;
    transport = Transport();
    buffer.setStreamSampleRate(48000.0);
    buffer.setLatency(0.125);
    buffer.setPreroll(0.125);
    buffer.setFollowRecord(false);
    buffer.setMode(false, false);
    double streamRate = 48000.0;
    // The loudest sample written so far.
    float peak = 0.0f;

    Script script(data, size);
    while (!script.atEnd()) {
        switch (script.get<uint8_t>() % 7) {
        case 0: {
            quint8 header[32];
            script.take(header, sizeof header);
            buffer.setStreamInfo(header);
            streamRate = double(quint32(header[20]) | quint32(header[21]) << 8 | quint32(header[22]) << 16
                                | quint32(header[23]) << 24);
            break;
        }
        case 1: {
            const qint64 frames = script.get<uint16_t>() % 4097;
            const qint64 channels = script.get<uint8_t>() % 4;
            const qint64 position = script.get<int64_t>();
            const float sample = float(int8_t(script.get<uint8_t>())) / 128.0f;
            if (std::fabs(sample) > peak)
                peak = std::fabs(sample);
            std::vector<std::vector<float>> blocks(size_t(channels), std::vector<float>(size_t(frames), sample));
            std::vector<float *> pointers;
            for (auto &block : blocks)
                pointers.push_back(block.data());
            buffer.write(pointers.empty() ? nullptr : pointers.data(), channels, frames, position);
            break;
        }
        case 2: {
            TransportTimeInfo info;
            info.samplePosition = script.get<double>();
            const uint8_t rateSelector = script.get<uint8_t>();
            const double rate = script.get<double>();
            info.sampleRate = rateSelector == 0 ? streamRate : rate;
            info.tempo = script.get<double>();
            info.cycleStartBeat = script.get<double>();
            info.cycleEndBeat = script.get<double>();
            info.flags = script.get<int32_t>();
            qint64 channels = script.get<int8_t>();
            const qint64 frames = script.get<uint16_t>() % 4097;
            transport.playing = (script.get<uint8_t>() & 1) != 0;
            transport.position = script.get<int64_t>();
            // Exactly as many output samples and channels as asked for
            // (at most the two the buffer fills).
            const qint64 outChannels = std::max<qint64>(0, std::min<qint64>(channels, 2));
            std::vector<std::vector<float>> out(size_t(outChannels), std::vector<float>(size_t(frames), 7.0f));
            float *pointers[2] = {nullptr, nullptr};
            for (qint64 c = 0; c < outChannels; ++c)
                pointers[c] = out[size_t(c)].empty() ? nullptr : out[size_t(c)].data();
            const qint64 delivered = buffer.read(&info, pointers, channels, frames);
            if (channels < 0 || channels > 2)
                fail("channels out of range", double(channels));
            if (delivered < 0 || delivered > frames)
                fail("delivered out of range", double(delivered));
            // Every sample of the block is written: played or silence.
            for (qint64 c = 0; c < channels && frames > 0; ++c) {
                for (qint64 i = 0; i < frames; ++i) {
                    const float v = out[size_t(c)][size_t(i)];
                    if (!std::isfinite(v))
                        fail("output not finite", double(v));
                    if (std::fabs(v) > peak)
                        fail("output louder than any block", double(v));
                }
            }
            break;
        }
        case 3: {
            const uint8_t bits = script.get<uint8_t>();
            buffer.setMode((bits & 1) != 0, (bits & 2) != 0);
            buffer.setFollowRecord((bits & 4) != 0);
            break;
        }
        case 4:
            buffer.setLatency(script.get<uint16_t>() / 1000.0);
            buffer.setPreroll(script.get<uint16_t>() / 1000.0);
            break;
        case 5:
            buffer.reset();
            break;
        default:
            fakeNow += script.get<uint16_t>();
            break;
        }
    }
    // A read with no time information is silence.
    float left[64], right[64];
    float *outputs[2] = {left, right};
    qint64 channels = 2;
    buffer.read(nullptr, outputs, channels, 64);
    for (float v : left)
        if (v != 0.0f)
            fail("no time information but not silent", double(v));
    RzReplaceableClock::setSource(nullptr);
    return 0;
}
