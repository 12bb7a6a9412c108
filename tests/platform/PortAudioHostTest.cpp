/*
 * Checks how the PortAudio host lists devices and how many channels it credits them with. The
 * first test walks from initialisation through the default devices to each listed id, and accepts
 * a machine with no devices or a host that failed to start. The second needs no host, as it feeds
 * names and claimed counts to a static function.
 */
#include "platform/pal/PortAudioHost.h"

#include <gtest/gtest.h>

using pal::Dir;
using pal::PortAudioHost;

// Runs on machines without sound hardware: enumeration must work (possibly
// finding nothing) and every listed device must answer consistently.
TEST(PortAudioHost, EnumerationWorksWithOrWithoutDevices)
{
    PortAudioHost host;
    std::vector<pal::DeviceId> ids;
    const pal::Status st = host.deviceIds(ids);
    // A failed start must show in deviceIds() too, with the list left empty; nothing further can
    // be asked of such a host.
    if (host.initStatus() != pal::kOk) {
        EXPECT_NE(st, pal::kOk);
        EXPECT_TRUE(ids.empty());
        return;
    }
    EXPECT_EQ(st, pal::kOk);
    for (Dir dir : {Dir::In, Dir::Out}) {
        // Neither a likely id nor left unwritten by a correct call, so a stale value fails the
        // range check below.
        pal::DeviceId def = 12345;
        ASSERT_EQ(host.defaultDevice(dir, def), pal::kOk);
        EXPECT_TRUE(def == pal::kNoDevice || def <= ids.size());
        if (def != pal::kNoDevice) {
            std::string name;
            ASSERT_EQ(host.name(def, dir, name), pal::kOk);
            EXPECT_EQ(name, dir == Dir::In ? "Built-In Input" : "Built-In Output");
        }
    }
    for (pal::DeviceId id : ids) {
        std::string name;
        std::vector<uint32_t> in, out;
        EXPECT_EQ(host.name(id, Dir::Out, name), pal::kOk);
        EXPECT_EQ(host.streamChannels(id, Dir::In, in), pal::kOk);
        EXPECT_EQ(host.streamChannels(id, Dir::Out, out), pal::kOk);
        // A device with neither input nor output streams must not be listed.
        EXPECT_FALSE(in.empty() && out.empty()) << name;
        double lo = 0, hi = 0;
        EXPECT_EQ(host.bufferFrameRange(id, lo, hi), pal::kOk);
        EXPECT_EQ(lo, 32);
        EXPECT_EQ(hi, 4096);
    }
    std::string name;
    // Ids run from 1 to the list's size, so one past it is unknown, even when the list is empty.
    EXPECT_EQ(host.name(pal::DeviceId(ids.size() + 1), Dir::Out, name), pal::kErrBadDevice);
}

// The same claim of 32 counts as 2 for ALSA's "default" but stays 32 for "system" outside ALSA;
// zero and negative claims give 0 rather than wrapping to a huge unsigned count.
TEST(PortAudioHost, PlugInsClaimingManyChannelsCountAsTwo)
{
    const struct
    {
        const char *name;
        bool alsa;
        int claimed;
        uint32_t usable;
    } cases[] = {
        {"default", true, 32, 2},   {"pulse", true, 32, 2},
        {"surround51", true, 6, 6}, {"HDA Intel PCH: ALC892 Analog (hw:0,0)", true, 16, 16},
        {"system", false, 32, 32}, // a JACK port set is real
        {"default", true, 0, 0},    {"default", true, -1, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PortAudioHost::usableChannels(c.name, c.alsa, c.claimed), c.usable) << c.name;
}
