// The running program's audio cycle never touches the heap: the platform
// driver's callbacks, the device node, the mixer's default input channel
// through compressor, three-band equaliser and reverb into the default output
// channel together with the playing metronome, on the manual virtual
// devices, while the main thread changes effect and channel values.
#include "AllocationCounter.h"
#include "WholeCycleRig.h"
#include "foundation/QGuiValue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace {

void set(RzAudioValueContainer &container, const char *name, double v)
{
    QGuiValue *value = container.getValue(QString::fromLatin1(name));
    ASSERT_NE(value, nullptr) << name;
    value->setValue(v);
}

} // namespace

TEST(WholeCycle, NoHeapAllocationOnTheAudioThreadWhileValuesChange)
{
    if (!allocationCountingWorks())
        GTEST_SKIP() << "allocation counting is off in this build";
    WholeCycleRig rig;
    ASSERT_EQ(rig.host->recordOutput(rig.output, 1 << 20), pal::kOk);
    rig.start();
    ASSERT_TRUE(rig.system->isDriverOpen());
    ASSERT_NE(rig.in, nullptr);
    ASSERT_NE(rig.out, nullptr);

    ASSERT_EQ(rig.buildChain(), QString());
    set(*rig.compressor, "Ratio", 0.5);
    set(*rig.eq, "Gain1", 0.6);
    set(*rig.reverb, "WetDry", 0.3);
    set(*rig.metronome, "Active", 1.0);

    QGuiValue *values[] = {rig.compressor->getValue("Threshold"),
                           rig.eq->getValue("Gain2"),
                           rig.eq->getValue("Freq3"),
                           rig.reverb->getValue("ReverbTime"),
                           rig.metronome->getValue("Volume Hi"),
                           rig.out->getValue("Volume"),
                           rig.in->getValue("Pan")};
    for (QGuiValue *v : values)
        ASSERT_NE(v, nullptr);
    const int valueCount = int(sizeof(values) / sizeof(values[0]));

    std::atomic<bool> done{false};
    int64_t allocations = -1;
    std::thread audio([&] {
        for (int i = 0; i < 256; ++i) // warm-up
            rig.host->step(1);
        const int64_t before = threadAllocations();
        for (int i = 0; i < 10000; ++i)
            rig.host->step(1);
        allocations = threadAllocations() - before;
        done.store(true);
    });
    for (int i = 0; !done.load(); ++i)
        values[i % valueCount]->setValue(0.25 + 0.5 * double(i % 11) / 10.0);
    audio.join();
    EXPECT_EQ(allocations, 0);

    // The cycles really carried the input to the output.
    const std::vector<float> left = rig.host->recordedOutput(rig.output, 0);
    float peak = 0;
    for (float s : left)
        peak = std::max(peak, std::fabs(s));
    EXPECT_GT(peak, 0.0f);
}
