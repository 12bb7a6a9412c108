/*
 * Runs buses on the fixture's device and checks how they choose a layout, when they take input and
 * how they mix sources. Input goes from driver->inputs into the bus's buffer, while an output bus
 * pulls its connected sources. Fresh samples need a new cycle, so nextCycle() comes before each
 * process() that is to deliver them.
 */
#include "audio/RzAudioBus.h"
#include "GraphFixture.h"
#include "audio/RzBusNode.h"
#include "audio/RzPinNode.h"

using BusFixture = GraphFixture;

TEST_F(BusFixture, LayoutFollowsPinCount)
{
    const struct
    {
        // Pin counts 4 and 17 give no layout, yet such a bus still answers a signal.
        int pins;
        uint32_t type;
    } rows[] = {{1, kBusTypeMono}, {2, kBusTypeStereo}, {4, kBusTypeNone}, {6, kBusType51},
                {8, kBusType71},   {16, kBusType16},    {17, kBusTypeNone}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.pins);
        RzBusNode record("R", kBusInput);
        for (int i = 0; i < row.pins; ++i)
            record.addPin(QString::number(i), i)->setChannel(i % 2);
        RzAudioBus bus(device, device, &record, nullptr);
        EXPECT_EQ(bus.busType(), row.type);
        system->nextCycle();
        EXPECT_TRUE(bus.process()) << "an input bus answers the device's signal";
    }
}

TEST_F(BusFixture, InputBusCopiesTheDriverInputOncePerCycle)
{
    RzAudioBus *bus = device->createInputBus("Pair");
    ASSERT_NE(bus, nullptr);
    std::fill(driver->inputs[0].begin(), driver->inputs[0].end(), 0.25f);
    std::fill(driver->inputs[1].begin(), driver->inputs[1].end(), -0.5f);
    system->nextCycle();
    EXPECT_TRUE(bus->process());
    driver->inputs[0][0] = 9.0f;
    bus->process();
    EXPECT_EQ(firstSample(bus, 0), 0.25f) << "a second pull in the cycle copies nothing";
    EXPECT_EQ(firstSample(bus, 1), -0.5f);
    system->nextCycle();
    bus->process();
    EXPECT_EQ(firstSample(bus, 0), 9.0f);
}

TEST_F(BusFixture, OutputBusMixesItsSourcesIntoItsLayout)
{
    RzAudioBus *bus = device->createOutputBus("Main");
    TestSource seven(kBusType71, 1.0f), silent(kBusTypeStereo, 5.0f, false);
    bus->connectSource(&silent);
    system->nextCycle();
    EXPECT_FALSE(bus->process());
    EXPECT_EQ(firstSample(bus, 0), 0.0f);

    bus->connectSource(&seven);
    EXPECT_EQ(bus->busType(), uint32_t(kBusTypeStereo)) << "a bus keeps its pin layout";
    system->nextCycle();
    EXPECT_TRUE(bus->process());
    // Channel c of the source holds c + 1, so left is 1 + 3 + 5 + 7 = 16 and right 2 + 4 + 6 + 8 =
    // 20. The source without a signal adds nothing of its 5.0.
    EXPECT_EQ(firstSample(bus, 0), 16.0f);
    EXPECT_EQ(firstSample(bus, 1), 20.0f);
}
