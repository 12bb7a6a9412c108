/*
 * Builds device lists over a simulated host and checks what each list keeps, answers and releases.
 * A test describes its devices with spec(), hands them to a manually clocked host and constructs
 * one list per direction; names() flattens a list so that its content and order can be compared at
 * once. Failures are injected before a list is constructed, so they are in force for whatever it
 * reads. The last test covers reference counting between a list and its devices.
 */
#include "audio/RzAuDeviceList.h"

#include "audio/RzAuDevice.h"
#include "platform/pal/VirtualHost.h"

#include <gtest/gtest.h>

#include <string>

using pal::VirtualDeviceSpec;
using pal::VirtualHost;

namespace {

// Each number in `in` and `out` is the channel count of one stream, so {2, 6} is two streams with
// eight channels together. Leaving out the rates gives the single rate 44100; passing {} gives a
// device without any rate range.
VirtualDeviceSpec spec(const std::string &name, std::vector<uint32_t> in, std::vector<uint32_t> out,
                       std::vector<pal::RateRange> rates = {{44100, 44100}})
{
    VirtualDeviceSpec s;
    s.name = name;
    s.inStreams = std::move(in);
    s.outStreams = std::move(out);
    s.rates = std::move(rates);
    return s;
}

QStringList names(const RzAuDeviceList &list)
{
    QStringList result;
    for (RzAuDevice *d : list.devices())
        result << d->name();
    return result;
}

} // namespace

TEST(RzAuDeviceList, ListsDevicesWithChannelsInTheirDirection)
{
    std::vector<VirtualDeviceSpec> specs;
    specs.push_back(spec("Duplex", {2, 6}, {4}, {{44100, 44100}, {88200, 96000}}));
    specs.push_back(spec("Speaker", {}, {2}));
    specs.back().defaultOut = true;
    specs.back().defaultIn = true; // the default input, but without input channels
    specs.push_back(spec("Mic", {1}, {}, {}));
    VirtualHost host(specs, VirtualHost::Clock::Manual);

    RzAuDeviceList inputs(nullptr, host, true);
    RzAuDeviceList outputs(nullptr, host, false);
    // Speaker has no input stream and Mic no output stream, so each is missing from one list. The
    // rest keep the order of the specs.
    EXPECT_EQ(names(inputs), QStringList({"Duplex", "Mic"}));
    EXPECT_EQ(names(outputs), QStringList({"Duplex", "Speaker"}));
    // The host's default input is Speaker, which this list dropped. The answer is then null, not
    // the first device left.
    EXPECT_EQ(inputs.defaultDevice(), nullptr);
    ASSERT_NE(outputs.defaultDevice(), nullptr);
    EXPECT_EQ(outputs.defaultDevice()->name(), "Speaker");

    // A duplex device is two objects, one per direction, each with its own channels.
    RzAuDevice *in = inputs.devices().at(0);
    RzAuDevice *out = outputs.devices().at(0);
    EXPECT_NE(in, out);
    EXPECT_EQ(in->deviceId(), out->deviceId());
    EXPECT_EQ(in->channelCount(), 8); // streams of 2 and 6
    EXPECT_EQ(out->channelCount(), 4);
    EXPECT_TRUE(in->isInput());
    EXPECT_FALSE(out->isInput());

    // Both ends of a range count: 88200 and 96000 pass, 96001 fails. 48000 falls into the gap
    // between the two ranges, and 90000 passes although no range starts or ends there.
    struct Case
    {
        float rate;
        bool supported;
    } cases[] = {{44100, true}, {48000, false}, {88200, true}, {90000, true}, {96000, true}, {96001, false}};
    for (const Case &c : cases)
        EXPECT_EQ(in->supportsRate(c.rate), c.supported) << c.rate;
    EXPECT_EQ(in->lowestRate(), 44100.0f);

    RzAuDevice *mic = inputs.devices().at(1);
    // Without rate ranges the lowest rate is 0 and even 44100 is refused, so 0 means "unknown" to
    // a caller.
    EXPECT_EQ(mic->lowestRate(), 0.0f);
    EXPECT_FALSE(mic->supportsRate(44100));
}

TEST(RzAuDeviceList, LongNamesAreCutToTheNameBufferWithoutSplittingACharacter)
{
    const std::string long70(70, 'a');
    // Names are cut to 63 bytes. Here that would keep only the first byte of the é, so the whole
    // character goes and 62 letters remain. The third name has exactly 63 bytes and stays whole.
    const std::string accented = std::string(62, 'b') + "\xC3\xA9" + "c"; // the é spans bytes 62 and 63
    std::vector<VirtualDeviceSpec> specs{spec(long70, {}, {2}), spec(accented, {}, {2}),
                                         spec(std::string(63, 'd'), {}, {2})};
    VirtualHost host(specs, VirtualHost::Clock::Manual);
    RzAuDeviceList outputs(nullptr, host, false);
    ASSERT_EQ(outputs.devices().size(), 3);
    EXPECT_EQ(outputs.devices().at(0)->name(), QString(63, 'a'));
    EXPECT_EQ(outputs.devices().at(1)->name(), QString(62, 'b'));
    EXPECT_EQ(outputs.devices().at(2)->name(), QString(63, 'd'));
}

TEST(RzAuDeviceList, FailedReadsLeaveEmptyValues)
{
    VirtualHost host(VirtualDeviceSpec::defaults(), VirtualHost::Clock::Manual);
    host.injectFailure(VirtualHost::Call::DeviceIds);
    EXPECT_TRUE(RzAuDeviceList(nullptr, host, false).devices().isEmpty());
    host.clearFailures();

    // Per device: a failed channel read drops it; other failed reads leave the field empty.
    const pal::DeviceId out = host.deviceByName("Built-In Output");
    // The last argument limits a failure to one device, so the output device still reads its two
    // channels.
    host.injectFailure(VirtualHost::Call::StreamChannels, pal::kErrInjected,
                       host.deviceByName("Built-In Input"));
    host.injectFailure(VirtualHost::Call::Name, pal::kErrInjected, out);
    host.injectFailure(VirtualHost::Call::NominalRates, pal::kErrInjected, out);
    host.injectFailure(VirtualHost::Call::DefaultDevice);
    RzAuDeviceList inputs(nullptr, host, true);
    RzAuDeviceList outputs(nullptr, host, false);
    EXPECT_TRUE(inputs.devices().isEmpty());
    ASSERT_EQ(outputs.devices().size(), 1);
    RzAuDevice *d = outputs.devices().at(0);
    EXPECT_EQ(d->name(), QString());
    EXPECT_EQ(d->channelCount(), 2);
    EXPECT_TRUE(d->rateRanges().empty());
    EXPECT_FALSE(d->isDefault());
    EXPECT_EQ(outputs.defaultDevice(), nullptr);
}

TEST(RzAuDeviceList, AReferencedDeviceOutlivesItsList)
{
    VirtualHost host(VirtualDeviceSpec::defaults(), VirtualHost::Clock::Manual);
    auto *list = new RzAuDeviceList(nullptr, host, false);
    RzAuDevice *d = list->defaultDevice();
    ASSERT_NE(d, nullptr);
    d->addRef();
    list->release();
    // The list has dropped its reference and the one left is the test's own, which keeps the name
    // readable.
    EXPECT_EQ(d->refCount(), 1);
    EXPECT_EQ(d->name(), "Built-In Output");
    // The last release answers null; d must not be used after it.
    EXPECT_EQ(d->release(), nullptr);
}
