/*
 * Checks the bus records a device builds, the opening and closing of its buses and the samples its
 * callback writes. open() supplies input names, a stereo name and output groups, from which the
 * device makes its records; opening a bus ties it to one of them. Each processBlock() is one
 * callback, which pulls the sources of the open output buses and sums them into the driver's
 * outputs. Opening or closing an output replaces a table the callback may still hold, so old
 * tables are retired first and freed by a later change.
 */
#include "audio/RzAudioDevice.h"
#include "AllocationCounter.h"
#include "GraphFixture.h"
#include "QtPrinters.h"
#include "audio/RzAudioBus.h"
#include "audio/RzBusNode.h"
#include "audio/RzPinNode.h"

#include <QPointer>

#include <atomic>
#include <memory>
#include <thread>

namespace {

using DeviceFixture = GraphFixture;

// "name|label|pin,index,channel,label|pin,..." per record of one direction.
QStringList describeRecords(const RzAudioDevice *device, uint32_t type)
{
    QStringList lines;
    for (const RzBusNode *record : device->buses()) {
        if (record->type() != type)
            continue;
        // An empty label still takes its place and shows as "||" in the line.
        QStringList parts{record->name(), record->label()};
        for (const RzPinNode *pin : record->pins())
            parts << QString("%1,%2,%3,%4")
                         .arg(pin->name())
                         .arg(pin->index())
                         .arg(pin->channel())
                         .arg(pin->label());
        lines << parts.join('|');
    }
    return lines;
}

} // namespace

TEST_F(DeviceFixture, InputRecordsFromChannelNames)
{
    struct Row
    {
        QStringList names;
        QString stereo;
        QStringList records;
    };
    // Each pair of channels gives a stereo record and then its two mono records. A single pair
    // uses the stereo name alone, several add their channel numbers as in "S 3+4", and an empty
    // name becomes "Stereo". In a pin, the index counts within the record and the channel within
    // the device, so D is 1,3 in its pair but 0,3 alone. The pin's own name counts from 1 and
    // keeps the colon.
    const Row rows[] = {
        {{"A", "B"},
         "S",
         {"S|AUDIO|Left,0,0,A|Right,1,1,B", "A|AUDIO|In 1 - A,0,0,A", "B|AUDIO|In 2 - B,0,1,B"}},
        {{"A", "B", "C", "D"},
         "S",
         {"S 1+2|AUDIO|Left,0,0,A|Right,1,1,B", "A|AUDIO|In 1 - A,0,0,A", "B|AUDIO|In 2 - B,0,1,B",
          "S 3+4|AUDIO|Left,0,2,C|Right,1,3,D", "C|AUDIO|In 3 - C,0,2,C", "D|AUDIO|In 4 - D,0,3,D"}},
        {{"M:1", "M:2", "3"}, // odd count: the last channel has no pair; ':' becomes a blank
         "",
         {"Stereo|AUDIO|Left,0,0,M 1|Right,1,1,M 2", "M 1|AUDIO|In 1 - M:1,0,0,M 1",
          "M 2|AUDIO|In 2 - M:2,0,1,M 2", "3|AUDIO|In 3 - 3,0,2,3"}},
        {{"Solo"}, "S", {"Solo|AUDIO|In 1 - Solo,0,0,Solo"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.names.join(' ').toStdString());
        open(row.names, row.stereo, {}, 0, 16);
        EXPECT_EQ(describeRecords(device, kBusInput), row.records);
    }

    open({"1", "2", "3", "4", "5", "6", "7", "8"}, "Multi", {}, 0, 16);
    const QStringList names = device->inputBusNames();
    // Four pairs with three records each make 12, and the fourth pair begins at index 9.
    EXPECT_EQ(names.size(), 12);
    EXPECT_EQ(names.first(), "Multi 1+2");
    EXPECT_EQ(names.at(9), "Multi 7+8");
}

TEST_F(DeviceFixture, OutputRecordsFromGroups)
{
    const QStringList sixteen = {"c0", "c1", "c2",  "c3",  "c4",  "c5",  "c6",  "c7",
                                 "c8", "c9", "c10", "c11", "c12", "c13", "c14", "c15"};
    // The numbers in a group are its layout and its first device channel. The wide group starts at
    // 5 and takes 16 channels up to 20, which is why the device has 21 outputs.
    open({}, "",
         {outputGroup(2, "Main", "Main Out", 0, {"L", "R"}), outputGroup(2, "Unnamed", "", 2, {"l", "r"}),
          outputGroup(1, "Mono:A", "Side", 4), outputGroup(6, "Wide", "ignored", 5, sixteen),
          outputGroup(3, "Odd", "Odd", 30)},
         21, 16);
    const QStringList records = describeRecords(device, kBusOutput);
    ASSERT_EQ(records.size(), 4) << "an unknown layout makes no record";
    // Stereo and mono records are named by the group's label, with "Stereo" standing in for an
    // empty one; the 16-channel record ignores its label. The mono record has no label of its own,
    // and its pin carries the group's name with the colon turned into a blank. "Out 5" is channel
    // 4 counted from 1.
    EXPECT_EQ(records.at(0), "Main Out|AUDIO|Left,0,0,L|Right,1,1,R");
    EXPECT_EQ(records.at(1), "Stereo|AUDIO|Left,0,2,l|Right,1,3,r");
    EXPECT_EQ(records.at(2), "Side||Out 5 - Side,0,4,Mono A");
    EXPECT_TRUE(records.at(3).startsWith("16 Channel|AUDIO|Channel 0,0,5,c0|Channel 1,1,6,c1|"));
    EXPECT_TRUE(records.at(3).endsWith("|Channel 15,15,20,c15"));

    // The qualified call reaches the base class's name(), which answers differently from the
    // device's own name() below.
    EXPECT_EQ(device->RzMediaDevice::name(), "Test Out");
    EXPECT_EQ(device->label(), "AUDIO");
    EXPECT_EQ(device->name(), "AUDIO Device");
    EXPECT_TRUE(registry->devices().contains(device));
}

TEST_F(DeviceFixture, OpeningTwiceAnswersTheSameBusAndClosingDropsIt)
{
    EXPECT_EQ(device->createOutputBus("Nope"), nullptr);
    EXPECT_EQ(device->createOutputBus("Pair"), nullptr) << "an input record is no output";

    RzAudioBus *bus = device->createOutputBus("Main");
    ASSERT_NE(bus, nullptr);
    // The name is found with or without the device's name in front. Opening again answers the bus
    // already there, so the list stays at one and each channel is activated just once.
    EXPECT_EQ(device->createOutputBus("Test Out: Main"), bus);
    EXPECT_EQ(device->openOutputBus("Main"), bus);
    EXPECT_EQ(device->outputBuses().size(), 1);
    EXPECT_EQ(bus->busType(), uint32_t(kBusTypeStereo));
    // The record, the list and the callback's table each hold one.
    EXPECT_EQ(bus->refCount(), 3);
    EXPECT_EQ((QList<std::pair<int32_t, bool>>{{0, true}, {1, true}}), driver->outputActivations);

    RzAudioBus *input = device->createInputBus("In A");
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->RzObject::name(), QByteArray("Input: In A"));
    EXPECT_EQ(input->name(), "In A");
    // An input bus counts one reference fewer than the output bus above.
    EXPECT_EQ(input->refCount(), 2);
    EXPECT_EQ(input->busType(), uint32_t(kBusTypeMono));

    // A QPointer turns null when its object is destroyed, so the checks below can tell that both
    // buses are gone without touching freed memory.
    QPointer<RzAudioBus> guard(bus), inputGuard(input);
    device->removeBus(bus);
    device->closeBus(input);
    EXPECT_TRUE(guard.isNull());
    EXPECT_TRUE(inputGuard.isNull());
    EXPECT_TRUE(device->outputBuses().isEmpty());
    // The record stays behind after its bus is closed, ready to be opened again.
    EXPECT_EQ(device->findBusByName("Main", kBusOutput, false)->bus(), nullptr);
    EXPECT_EQ(driver->outputActivations.last(), std::make_pair(int32_t(1), false));
    device->removeBus(static_cast<RzAudioBus *>(nullptr));

    // A bus held beyond its device answers "no signal" and forgets the device.
    RzAudioBus *kept = device->createInputBus("Pair");
    // This reference keeps the bus alive while the driver opens anew and the device lets go of it;
    // it has to be given back at the end.
    kept->addRef();
    driver->open();
    system->nextCycle();
    EXPECT_FALSE(kept->process());
    EXPECT_EQ(kept->ownerDevice(), nullptr);
    EXPECT_TRUE(kept->pins().isEmpty());
    kept->release();
}

TEST_F(DeviceFixture, CycleWritesSumsAndSilences)
{
    // Main and Zero share channel 0, Three has channel 3, and channel 2 belongs to no record.
    open({}, "",
         {outputGroup(2, "Main", "Main", 0, {"L", "R"}), outputGroup(1, "Zero", "Zero", 0),
          outputGroup(1, "Three", "Three", 3)},
         4, 32);
    TestSource stereo(kBusTypeStereo, 1.0f), mono(kBusTypeMono, 10.0f);
    RzAudioBus *main = device->createOutputBus("Main");
    RzAudioBus *zero = device->createOutputBus("Zero");
    main->connectSource(&stereo);
    zero->connectSource(&mono);
    // The 7 marks every output sample, so a channel left alone can be told from one written with
    // zeros.
    driver->fillOutputs(7.0f);

    const int64_t cycle = system->cycle();
    driver->processBlock();
    EXPECT_EQ(system->cycle(), cycle + 1);
    // Channel 0 gets 1 from the stereo source and 10 from the mono one; frame 31 is the last of
    // the block.
    EXPECT_EQ(out(0, 31), 11.0f) << "two buses on one channel sum";
    EXPECT_EQ(out(1), 2.0f);
    EXPECT_EQ(out(2), 7.0f) << "a channel of no record is not the device's";
    EXPECT_EQ(out(3), 0.0f) << "a record channel that no bus feeds is silent";

    // Muted: zeros everywhere, nothing pulled, the cycle stands still.
    system->setDeviceMuted(true);
    ASSERT_TRUE(device->isOutputMuted());
    driver->fillOutputs(7.0f);
    driver->processBlock();
    EXPECT_EQ(system->cycle(), cycle + 1);
    EXPECT_EQ(stereo.passes, 1);
    EXPECT_EQ(out(0), 0.0f);
    EXPECT_EQ(out(1), 0.0f);
    EXPECT_EQ(out(3), 0.0f);
    system->setDeviceMuted(false);

    // Moving the output away leaves the old channels silent, not repeating.
    device->removeBus(main);
    driver->fillOutputs(7.0f);
    driver->processBlock();
    // Only the mono source still feeds channel 0. Channel 1 has a record but no bus now, so it is
    // zeroed over the 7.
    EXPECT_EQ(out(0), 10.0f);
    EXPECT_EQ(out(1), 0.0f);
}

TEST_F(DeviceFixture, NoCycleMeansSilence)
{
    TestSource source(kBusTypeStereo, 1.0f);
    device->createOutputBus("Main")->connectSource(&source);
    driver->processBlock();
    ASSERT_EQ(out(0), 1.0f);

    // The callback still runs while suspended and has to overwrite the last block's samples. The
    // bus stays connected, so sound returns without reopening it.
    driver->setSuspended(true);
    driver->processBlock();
    EXPECT_EQ(out(0), 0.0f);
    EXPECT_EQ(out(1), 0.0f);
    driver->setSuspended(false);
    driver->processBlock();
    EXPECT_EQ(out(1), 2.0f);
}

TEST_F(DeviceFixture, FixedBlocksFillPeriodsContinuously)
{
    for (int64_t block : {int64_t(16), int64_t(24), int64_t(100)}) {
        SCOPED_TRACE(block);
        // The ramp is new in each round and starts at 0 again. The bus that refers to it is
        // removed before the ramp leaves its scope.
        TestSource ramp(kBusTypeStereo);
        ramp.ramp = true;
        RzAudioBus *bus = device->createOutputBus("Main");
        bus->connectSource(&ramp);
        system->setBlockSize(block);
        ASSERT_EQ(bus->buffer()->frameCount(), block);

        std::vector<float> played;
        for (int period = 0; period < 5; ++period) {
            driver->processBlock();
            played.insert(played.end(), driver->outputs[1].begin(), driver->outputs[1].end());
        }
        // Channel 1 of the ramp counts up by one per sample, so a sample lost, repeated or moved
        // between a block and a period shows as a wrong number.
        for (size_t i = 0; i < played.size(); ++i)
            ASSERT_EQ(played[i], float(i)) << "sample " << i;

        system->setBlockSize(0);
        device->removeBus(bus);
    }
}

TEST_F(DeviceFixture, OutputsChangeWhileCallbacksRun)
{
    TestSource source(kBusTypeStereo, 1.0f);
    std::atomic<bool> stop{false};
    // This thread runs callbacks without a pause while the loop below opens and removes the bus
    // 200 times. The lambda holds references to locals, so the thread must be joined before they
    // go.
    std::thread audio([&] {
        while (!stop.load())
            driver->processBlock();
    });
    for (int i = 0; i < 200; ++i) {
        RzAudioBus *bus = device->createOutputBus("Main");
        bus->connectSource(&source);
        device->removeBus(bus);
    }
    stop.store(true);
    audio.join();
    EXPECT_TRUE(device->outputBuses().isEmpty());
    device->createOutputBus("Main"); // frees the tables the callback held last
    // The callback thread has ended and holds no table any more, so the one extra change can free
    // everything retired.
    EXPECT_EQ(device->retiredTables(), 0);
}

TEST_F(DeviceFixture, CycleAllocatesNothingAfterTheFirst)
{
    if (!allocationCountingWorks())
        GTEST_SKIP() << "the sanitizer runtime owns the allocator";
    RzPerformanceDisplayer meter; // the device measures every cycle
    open({"In A", "In B"}, "Pair", {outputGroup(2, "Out", "Main", 0, {"L", "R"})}, 2, 512);
    RzAudioBus *input = device->createInputBus("Pair");
    RzAudioBus *output = device->createOutputBus("Main");
    RzAudioProcess strip, send;
    // One input feeds both processes and both feed the output, so the input is pulled twice within
    // a cycle.
    strip.connectSource(input);
    send.connectSource(input);
    output->connectSource(&strip);
    output->connectSource(&send);
    // The first block may still allocate, so it runs before the counting begins.
    driver->processBlock();

    // The counter sees both allocators.
    const int64_t probe = threadAllocations();
    std::unique_ptr<QObject> object(new QObject);
    // This checks the counter itself; with one that missed allocations, the 0 below would prove
    // nothing. A QObject may allocate more than once, while the first append to an empty list
    // allocates exactly once.
    ASSERT_GE(threadAllocations() - probe, 1);
    const int64_t probe2 = threadAllocations();
    QList<int> grown;
    grown.append(1);
    ASSERT_EQ(threadAllocations() - probe2, 1);

    const int64_t before = threadAllocations();
    for (int i = 0; i < 100; ++i)
        driver->processBlock();
    EXPECT_EQ(threadAllocations() - before, 0);
    // Shows that the graph really ran to the last cycle, so the absence of allocations is not that
    // of an idle callback.
    EXPECT_EQ(send.lastCycle(), system->cycle());
    EXPECT_GT(meter.load(), 0.0);
}
