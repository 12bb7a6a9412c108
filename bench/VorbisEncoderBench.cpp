// Vorbis encoding of 10 s of stereo 48 kHz audio (a tone and noise) in
// 512-frame blocks at 128 kbit/s: RzVorbisEncoder against the same calls made
// on libvorbis directly. One iteration encodes the whole 10 s from a fresh
// open; items are sample frames, so items/s over 48000 is the realtime
// factor.
#include "media/IAudioEncoderPacketReceiver.h"
#include "media/RzVorbisEncoder.h"

#include <vorbis/vorbisenc.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr int Rate = 48000;
constexpr int Frames = 10 * Rate;
constexpr int Block = 512;
constexpr long Bitrate = 128000;

struct Input
{
    std::vector<float> left, right;
    Input() : left(Frames), right(Frames)
    {
        // The seed is fixed, so each run encodes the same signal. Tone and noise together peak at
        // about 0.6 on the left and 0.4 on the right, well inside full scale.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> noise(-0.2f, 0.2f);
        for (int i = 0; i < Frames; ++i) {
            const float tone = float(0.4 * std::sin(2 * M_PI * 440.0 * i / Rate));
            left[size_t(i)] = tone + noise(random);
            right[size_t(i)] = 0.5f * tone + noise(random);
        }
    }
};

const Input &input()
{
    // Built on the first call and then shared by both benchmarks, which fetch it before their
    // timed loops.
    static const Input in;
    return in;
}

struct ByteCounter : IAudioEncoderPacketReceiver
{
    qint64 bytes = 0;
    void receiveAudioPacket(const quint8 *, qint64 length, qint64, qint64, int, bool) override
    {
        bytes += length;
    }
};

void RzVorbisEncoderTenSeconds(benchmark::State &state)
{
    const Input &in = input();
    qint64 bytes = 0;
    for (auto _ : state) {
        ByteCounter out;
        RzVorbisEncoder encoder;
        // Opening and encoding get the same receiver, so packets delivered by either call are
        // counted.
        encoder.open(&out, 2, Bitrate, true, Rate);
        // Takes whole blocks only: 937 blocks cover 479,744 frames and the last 256 stay unused.
        // The libvorbis loop below has the same bounds, so both encode equal input.
        for (int at = 0; at + Block <= Frames; at += Block) {
            const float *channels[2] = {in.left.data() + at, in.right.data() + at};
            encoder.encode(channels, Block, &out);
        }
        // Overwritten on each pass, so the rate below describes one encoding of 10 s and not the
        // sum; 160,000 bytes would give 128 kbit/s.
        bytes = out.bytes;
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * Frames);
    state.counters["kbit/s"] = double(bytes) * 8 / 10 / 1000;
}

void RawLibvorbisTenSeconds(benchmark::State &state)
{
    const Input &in = input();
    qint64 bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        vorbis_info info;
        vorbis_comment comment;
        vorbis_dsp_state dsp;
        vorbis_block block;
        vorbis_info_init(&info);
        // Maximum, nominal and minimum rate are all the same, which asks for a managed, constant
        // bitrate. The setup is only complete after vorbis_encode_setup_init, which must come
        // before vorbis_analysis_init.
        vorbis_encode_setup_managed(&info, 2, Rate, Bitrate, Bitrate, Bitrate);
        vorbis_encode_setup_init(&info);
        vorbis_comment_init(&comment);
        vorbis_comment_add_tag(&comment, "ENCODER", "Rz");
        vorbis_analysis_init(&dsp, &info);
        vorbis_block_init(&dsp, &block);
        ogg_packet h0, h1, h2, packet;
        vorbis_analysis_headerout(&dsp, &comment, &h0, &h1, &h2);
        // The three header packets count towards the bitrate as well.
        bytes += h0.bytes + h1.bytes + h2.bytes;
        for (int at = 0; at + Block <= Frames; at += Block) {
            // The buffer is requested anew for each block because libvorbis may move its storage;
            // vorbis_analysis_wrote then says how many frames were filled in.
            float **buffer = vorbis_analysis_buffer(&dsp, Block);
            std::copy_n(in.left.data() + at, Block, buffer[0]);
            std::copy_n(in.right.data() + at, Block, buffer[1]);
            vorbis_analysis_wrote(&dsp, Block);
            // Vorbis picks its own block sizes, so one submission of 512 frames can yield no block
            // or several; the loop drains whatever is ready.
            while (vorbis_analysis_blockout(&dsp, &block) == 1) {
                // No packet is taken here, since under bitrate management packets come out of
                // vorbis_bitrate_flushpacket after the block has been added.
                vorbis_analysis(&block, nullptr);
                vorbis_bitrate_addblock(&block);
                while (vorbis_bitrate_flushpacket(&dsp, &packet) == 1)
                    bytes += packet.bytes;
            }
        }
        // Torn down in reverse order of dependence: the block refers to the dsp state and that to
        // info, so info goes last.
        vorbis_block_clear(&block);
        vorbis_dsp_clear(&dsp);
        vorbis_comment_clear(&comment);
        vorbis_info_clear(&info);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * Frames);
    state.counters["kbit/s"] = double(bytes) * 8 / 10 / 1000;
}

} // namespace

BENCHMARK(RzVorbisEncoderTenSeconds)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(RawLibvorbisTenSeconds)->Unit(benchmark::kMillisecond)->MinTime(2.0);
