// The clicks land on their frames in the device's output: during a cycle every
// process reads the transport at the block's first frame, whatever the block
// size, and the first downbeat after play is heard from its first sample.
#include "WholeCycleRig.h"
#include "foundation/QGuiValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Start frame of every click in the signal.
std::vector<size_t> onsets(const std::vector<float> &s)
{
    std::vector<size_t> found;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != 0.0f && (i == 0 || s[i - 1] == 0.0f))
            found.push_back(i);
    }
    return found;
}

class MetronomeTiming : public ::testing::TestWithParam<int>
{
};

TEST_P(MetronomeTiming, ClicksLandOnTheirFramesAndTheFirstDownbeatIsWhole)
{
    const int frames = GetParam();
    std::vector<pal::VirtualDeviceSpec> specs = pal::VirtualDeviceSpec::defaults();
    for (pal::VirtualDeviceSpec &spec : specs)
        spec.minFrames = double(frames); // the devices offer this size first
    WholeCycleRig rig(specs);
    ASSERT_EQ(rig.host->setInputSilence(rig.host->deviceByName("Built-In Input")), pal::kOk);
    ASSERT_EQ(rig.host->recordOutput(rig.output, 200000), pal::kOk); // nothing has run yet
    rig.start(frames);
    ASSERT_EQ(rig.system->bufferSize(), frames);
    const double rate = rig.system->sampleRate();
    ASSERT_EQ(rate, 44100.0);

    rig.metronome = std::make_unique<RzMetronome>(rig.transport);
    rig.system->suspend();
    rig.metronome->setBusType(kBusTypeStereo);
    ASSERT_TRUE(rig.out->connectSource(rig.metronome.get()));
    rig.system->resume();
    rig.metronome->getValue("Active")->setValue(1.0);
    rig.metronome->getValue("Volume Hi")->setValue(0.5);

    // Play from 0 as the Play button does: after the play delay.
    rig.transport->stop();
    rig.transport->locate(0.0, true);
    rig.transport->start(-1.0);
    const size_t delay = size_t(std::lround(RzTransport::kPlayDelay * rate)); // 4410
    const size_t beat = size_t(rate * 0.5);                                 // 120 bpm: 22050
    const size_t wanted = delay + 5 * beat + 2000;
    ASSERT_TRUE(rig.host->step(uint32_t((wanted + size_t(frames) - 1) / size_t(frames))));

    const std::vector<float> left = rig.host->recordedOutput(rig.output, 0);
    ASSERT_GE(left.size(), wanted);
    const std::vector<size_t> expected = {delay,
                                          delay + beat,
                                          delay + 2 * beat,
                                          delay + 3 * beat,
                                          delay + 4 * beat,
                                          delay + 5 * beat};
    EXPECT_EQ(onsets(left), expected) << frames << " frames per block";

    // The downbeat (accent, gain 2 x 0.5) from its first sample to its last.
    const std::vector<float> &hi = rig.metronome->clicks().hiTable();
    ASSERT_GT(hi.size(), 0u);
    for (size_t i = 0; i < hi.size(); ++i) {
        ASSERT_EQ(left[delay + i], hi[i]) << "sample " << i << " of the downbeat at " << frames << " frames";
    }
    EXPECT_EQ(left[delay + hi.size()], 0.0f);
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, MetronomeTiming, ::testing::Values(64, 512, 1000));

} // namespace
