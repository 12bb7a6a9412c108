/*
 * Checks how bus records, pins and buses hold on to one another. A record keeps a list of its
 * pins, which take over its direction, and takes one reference on a bus with each setBus call,
 * handing one back through resetBus or its own destruction. A bus finds its record by way of its
 * device and builds its display name from both. BusInfo is tested apart from these, as a plain
 * value that is copied field by field.
 */
#include "audio/RzBusNode.h"
#include "QtPrinters.h"
#include "audio/BusInfo.h"
#include "audio/RzBus.h"
#include "audio/RzMediaDevice.h"
#include "audio/RzPinNode.h"

#include <gtest/gtest.h>

TEST(RzBusNode, PinsTakeTheRecordsDirection)
{
    RzBusNode record("Out Stereo", kBusOutput);
    RzPinNode *left = record.addPin("Left", 0);
    RzPinNode *right = record.addPin("Right", 1);
    EXPECT_EQ(left->name(), QString("Left"));
    EXPECT_EQ(left->direction(), 2u);
    EXPECT_EQ(left->index(), 0);
    EXPECT_EQ(left->channel(), 0);
    // The channel can be set freely and leaves the index alone, so the pin still reads index 1
    // afterwards.
    right->setChannel(7);
    EXPECT_EQ(right->channel(), 7);
    EXPECT_EQ(right->index(), 1);

    record.removePinByName("Centre"); // no such pin
    EXPECT_EQ(record.pins().size(), 2);
    RzBusNode other("In", kBusInput);
    RzPinNode *foreign = other.addPin("Left", 0);
    EXPECT_EQ(foreign->direction(), 1u);
    record.removePin(foreign); // not ours: neither unlisted nor deleted
    EXPECT_EQ(other.pins().size(), 1);
    record.removePinByName("Left");
    EXPECT_EQ(record.pins(), QList<RzPinNode *>{right});
}

TEST(RzBusNode, AttachedBusIsReferencedPerCall)
{
    auto *bus = new RzBus(nullptr);
    {
        RzBusNode record("Stereo", kBusOutput);
        EXPECT_EQ(record.bus(), nullptr);
        record.setBus(bus);
        record.setBus(bus);
        // A new bus starts at a count of 1 and each setBus adds one, even for the bus already
        // attached: 1 + 2 = 3.
        EXPECT_EQ(bus->refCount(), 3);
        EXPECT_EQ(record.bus(), bus);
        record.resetBus();
        EXPECT_EQ(bus->refCount(), 2);
        EXPECT_EQ(record.bus(), nullptr);
        record.resetBus(); // nothing guarded any more
        EXPECT_EQ(bus->refCount(), 2);
        record.setBus(bus);
        EXPECT_EQ(bus->refCount(), 3);
    } // the record gives its reference back when it goes
    EXPECT_EQ(bus->refCount(), 2);
    // Left over are the reference from construction and the second of the two early setBus calls,
    // since resetBus gave back just one. Two releases settle them.
    bus->release();
    bus->release();
}

TEST(RzBusNode, DestroyedBusReadsAsNull)
{
    auto *bus = new RzBus(nullptr);
    RzBusNode record("Stereo", kBusOutput);
    record.setBus(bus);
    delete bus; // gone despite the reference
    EXPECT_EQ(record.bus(), nullptr);
    // The record must notice that the bus is gone, because a release here would call into a
    // deleted object.
    record.resetBus(); // releases nothing
    EXPECT_EQ(record.bus(), nullptr);
}

TEST(RzBus, DisplayNameTable)
{
    RzMediaDevice device("Audio Device", kMediaAudio);
    RzBusNode *record = device.addBus("Stereo", kBusOutput);
    RzBus served(&device);
    RzBus unserved(&device);
    // Without a device there is no record to look up, so the name is empty, as it is for a bus
    // that no record points to.
    RzBus orphan(nullptr);
    record->setBus(&served);
    EXPECT_EQ(served.className(), QByteArray("RzBus"));
    EXPECT_EQ(served.busNode(), record);
    EXPECT_EQ(served.displayName(true), QString("Audio Device: Stereo"));
    EXPECT_EQ(served.displayName(false), QString("Stereo"));
    EXPECT_EQ(unserved.busNode(), nullptr);
    EXPECT_EQ(unserved.displayName(true), QString());
    EXPECT_EQ(orphan.displayName(false), QString());
    // The buses are destroyed before the device, so the reference is handed back while the served
    // bus is alive. Its count drops from 2 to 1 and never reaches zero for this stack object.
    record->resetBus();
}

TEST(BusInfo, FieldsAndCopies)
{
    BusInfo info("Out Stereo 1+2", 2);
    EXPECT_EQ(info.layout(), 0);
    EXPECT_EQ(info.firstChannel(), 0);
    EXPECT_EQ(info.label(), QString());
    info.channelNames << "Out Left 1"
                      << "Out Right 1";
    info.setLayout(2);
    info.setFirstChannel(4);
    info.setLabel("Out Stereo");
    const BusInfo copy(info);
    EXPECT_EQ(copy.name(), QString("Out Stereo 1+2"));
    EXPECT_EQ(copy.type(), 2);
    EXPECT_EQ(copy.layout(), 2);
    EXPECT_EQ(copy.firstChannel(), 4);
    EXPECT_EQ(copy.label(), QString("Out Stereo"));
    EXPECT_EQ(copy.channelName(1), QString("Out Right 1"));
    EXPECT_EQ(copy.channelName(2), QString());
    EXPECT_EQ(copy.channelName(-1), QString());
}
