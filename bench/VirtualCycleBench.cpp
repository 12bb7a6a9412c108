// One period of the virtual device on the manual clock: a stereo capture
// callback that fetches its input (a sine) and a stereo render callback that
// writes its output, at 64 to 1024 frames per period. Compare the time per
// iteration with the period (512 frames at 44100 Hz: 11.6 ms).
#include "platform/pal/VirtualHost.h"

#include <benchmark/benchmark.h>

namespace {

struct Driver
{
    pal::Unit *capture = nullptr;
    float in[2][4096] = {};
    static pal::Status onCapture(void *ctx, uint32_t frames)
    {
        auto *d = static_cast<Driver *>(ctx);
        float *dst[2] = {d->in[0], d->in[1]};
        return d->capture->renderInput(frames, dst, 2);
    }
    static pal::Status onRender(void *ctx, uint32_t frames, float *const *out, uint32_t channels)
    {
        auto *d = static_cast<Driver *>(ctx);
        for (uint32_t c = 0; c < channels; ++c)
            for (uint32_t i = 0; i < frames; ++i)
                out[c][i] = d->in[c & 1][i];
        return pal::kOk;
    }
};

void BM_VirtualCycle(benchmark::State &state)
{
    const uint32_t frames = uint32_t(state.range(0));
    pal::VirtualHost host(pal::VirtualDeviceSpec::defaults(), pal::VirtualHost::Clock::Manual);
    const pal::DeviceId in = host.deviceByName("Built-In Input");
    const pal::DeviceId out = host.deviceByName("Built-In Output");
    host.setInputSine(in, 1000, 0.1);
    host.setBufferFrames(in, frames);
    host.setBufferFrames(out, frames);
    Driver driver;
    pal::Status st;
    auto capture = host.openUnit(st);
    auto render = host.openUnit(st);
    driver.capture = capture.get();
    capture->bind(in, pal::Dir::In);
    capture->setCaptureCallback(&Driver::onCapture, &driver);
    capture->initialize();
    capture->setFormat(2, 44100);
    render->bind(out, pal::Dir::Out);
    render->setRenderCallback(&Driver::onRender, &driver);
    render->initialize();
    render->setFormat(2, 44100);
    if (capture->start() != pal::kOk || render->start() != pal::kOk) {
        state.SkipWithError("cannot start the virtual units");
        return;
    }
    for (auto _ : state) {
        host.step(1);
        benchmark::DoNotOptimize(driver.in[0][0]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * frames);
    render->stop();
    capture->stop();
}
BENCHMARK(BM_VirtualCycle)->Arg(64)->Arg(256)->Arg(512)->Arg(1024);

} // namespace
