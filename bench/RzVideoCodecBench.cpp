// Video send and receive costs per frame.
//
// Send: one camera picture (the moving test pattern at 320 x 240, RGB888) is
// scaled to the encoder size, converted to planar 4:2:0 and VP8-encoded at
// 128 kbit/s, 600 frames in a row. Reported: mean and p99 frame time, the
// share of one core at 18 frames a second (mean x 18 / 1000 ms; the budget is
// 0.10), the bitrate at 18 frames a second and the largest key frame.
//
// Receive: one 640 x 480 VP8 frame decoded and converted to R, G, B.
#include "media/I420Frame.h"
#include "media/IVideoDecoderPacketReceiver.h"
#include "media/IVideoEncoderPacketReceiver.h"
#include "media/RzVideoConversion.h"
#include "media/RzVpxDecoder.h"
#include "media/RzVpxEncoder.h"
#include "platform/video/RzVirtualCamera.h"

#include <QImage>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

QImage patternPicture(int w, int h, uint32_t number, std::vector<uint8_t> &argb)
{
    argb.resize(size_t(w) * h * 4);
    RzVirtualCamera::renderPattern(argb.data(), w, h, number);
    QImage picture(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y) {
        uint8_t *out = picture.scanLine(y);
        const uint8_t *in = &argb[size_t(y) * w * 4];
        for (int x = 0; x < w; ++x, in += 4, out += 3) {
            out[0] = in[1];
            out[1] = in[2];
            out[2] = in[3];
        }
    }
    return picture;
}

struct Sizes : IVideoEncoderPacketReceiver
{
    int64_t bytes = 0;
    int64_t largestKey = 0;
    std::vector<std::vector<uint8_t>> *keep = nullptr;
    void receiveVideoPacket(const quint8 *data, qint64 size, qint64, int) override
    {
        bytes += size;
        if (size > 0 && (data[0] & 1) == 0)
            largestKey = std::max<int64_t>(largestKey, size);
        if (keep)
            keep->emplace_back(data, data + size);
    }
};

void encodePattern(benchmark::State &state, int encoderWidth, int encoderHeight)
{
    const int frames = 600;
    for (auto _ : state) {
        RzVpxEncoder encoder;
        Sizes sizes;
        encoder.open(&sizes, encoderWidth, encoderHeight, 18, 128000, true);
        std::vector<double> times;
        times.reserve(frames);
        std::vector<uint8_t> argb;
        for (int i = 0; i < frames; ++i) {
            const QImage picture = patternPicture(320, 240, uint32_t(i), argb);
            const auto start = std::chrono::steady_clock::now();
            encoder.encodeImage(&picture, &sizes);
            times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        double total = 0;
        for (double t : times)
            total += t;
        std::sort(times.begin(), times.end());
        const double mean = total / frames;
        state.SetIterationTime(total / 1000.0);
        state.counters["mean_ms"] = mean;
        state.counters["p99_ms"] = times[size_t(frames * 0.99)];
        state.counters["core_share_18fps"] = mean * 18 / 1000.0;
        state.counters["kbit_s_at_18fps"] = double(sizes.bytes) * 8 / (frames / 18.0) / 1000.0;
        state.counters["largest_key_bytes"] = double(sizes.largestKey);
    }
    state.SetItemsProcessed(state.iterations() * frames);
}

void BM_EncodeCameraPictureAt640x480(benchmark::State &state)
{
    encodePattern(state, 640, 480);
}
BENCHMARK(BM_EncodeCameraPictureAt640x480)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_EncodeCameraPictureAt320x240(benchmark::State &state)
{
    encodePattern(state, 320, 240);
}
BENCHMARK(BM_EncodeCameraPictureAt320x240)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

struct ToRgb : IVideoDecoderPacketReceiver
{
    std::vector<uint8_t> rgb;
    void receiveI420Frame(I420Frame *f, int64_t w, int64_t h) override
    {
        rgb.resize(size_t(w) * h * 3);
        convertI420ToRgb24(rgb.data(), f->yData, f->uData, f->vData, w, h, w * 3, f->yStride, f->uStride,
                           f->vStride);
    }
    void receiveRgbFrame(const uint8_t *, int64_t, int64_t) override {}
};

void BM_DecodeAndConvert640x480(benchmark::State &state)
{
    // 60 frames of the pattern stretched to 640 x 480 at 128 kbit/s.
    std::vector<std::vector<uint8_t>> packets;
    {
        RzVpxEncoder encoder;
        Sizes sizes;
        sizes.keep = &packets;
        encoder.open(&sizes, 640, 480, 18, 128000, true);
        std::vector<uint8_t> argb;
        for (int i = 0; i < 60; ++i) {
            const QImage picture = patternPicture(320, 240, uint32_t(i), argb);
            encoder.encodeImage(&picture, &sizes);
        }
    }
    RzVpxDecoder decoder;
    ToRgb receiver;
    size_t next = 0;
    decoder.open();
    for (auto _ : state) {
        if (next == packets.size()) {
            state.PauseTiming();
            decoder.open(); // start again at the key frame
            next = 0;
            state.ResumeTiming();
        }
        decoder.decode(packets[next].data(), int64_t(packets[next].size()), 0, &receiver);
        ++next;
        benchmark::DoNotOptimize(receiver.rgb.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeAndConvert640x480)->Unit(benchmark::kMicrosecond);

} // namespace
