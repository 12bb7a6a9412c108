/*
 * Checks the registry of media devices, the devices themselves and the bus records they hold. A
 * pin name joins a device name and a bus name with a colon and a blank; the registry uses the
 * first part to find the device and, in the open calls tested here, hands the rest to it. The
 * fixture registers three fake devices that log each request, so a test can compare what the
 * registry passed on. The menu tests read the built menus directly or replace the menu runner with
 * a function that chooses an entry without showing anything.
 */
#include "audio/RzMediaDevices.h"
#include "QtPrinters.h"
#include "audio/RzBus.h"
#include "audio/RzBusNode.h"
#include "audio/RzMediaDevice.h"
#include "foundation/RzMenuRunner.h"

#include <QMenu>
#include <gtest/gtest.h>

#include <memory>

namespace {

// A device that opens a bus for any record name and remembers what it was asked.
class FakeDevice : public RzMediaDevice
{
public:
    FakeDevice(const QString &name, uint32_t type, const QString &label = QString())
        : RzMediaDevice(name, type)
    {
        setLabel(label);
    }
    RzBus *openInputBus(const QString &busName) override { return open("in:" + busName); }
    RzBus *openOutputBus(const QString &busName) override { return open("out:" + busName); }
    // Logs every request but frees the bus just when it is the one currently open, so a foreign or
    // null pointer does no harm to it.
    void closeBus(RzBus *bus) override
    {
        asked << "close";
        if (bus == opened.get())
            opened.reset();
    }

    QStringList asked;
    std::unique_ptr<RzBus> opened;

private:
    RzBus *open(const QString &what)
    {
        asked << what;
        // Only one bus is held at a time: opening another destroys the previous one, and pointers
        // to it become invalid.
        opened = std::make_unique<RzBus>(this);
        return opened.get();
    }
};

class RzMediaDevicesFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Registration order matters to the tests, since the name lists and menus are expected in
        // this order, and then in the order in which the buses were added.
        for (FakeDevice *d : {&audio, &shortName, &camera})
            registry.addDevice(d);
        // Labelled inputs go into one submenu per label; unlabelled ones stay on top.
        audio.addBus(" Stereo", kBusInput)->setLabel("AUDIO");
        audio.addBus("Out Stereo 1+2", kBusOutput);
        audio.addBus(" 01", kBusInput)->setLabel("AUDIO");
        audio.addBus("Loop", kBusInput);
        audio.addBus("Out 1", kBusOutput);
        shortName.addBus("Line", kBusInput);
        camera.addBus("Video", kBusInput);
    }
    // The runner is set through a static call and would otherwise stay in place for later tests.
    void TearDown() override { RzMenuRunner::setRunner(nullptr); }

    // Declared before the devices, so it is built first and destroyed after them.
    RzMediaDevices registry{nullptr};
    FakeDevice audio{"Audio Device", kMediaAudio, "AUDIO"};
    FakeDevice shortName{"Audio", kMediaAudio};
    FakeDevice camera{"Camera", kMediaVideo};
};

// Lists a menu's entries in order, with submenu titles in square brackets so they can be told from
// plain actions.
QStringList actionTexts(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *a : menu->actions())
        texts << (a->menu() != nullptr ? "[" + a->text() + "]" : a->text());
    return texts;
}

} // namespace

TEST(RzMediaDevice, StripPrefixAndSanitise)
{
    // The cut is made at the first separator, so "A: B: C" gives "B: C", and only if something
    // stands before it, so ": In 1" stays whole. The argument is changed in place as well as
    // returned.
    const std::pair<const char *, const char *> rows[] = {{"Audio Device: In 1", "In 1"},
                                                          {"In 1", "In 1"},
                                                          {": In 1", ": In 1"},
                                                          {"A: B: C", "B: C"},
                                                          {"", ""}};
    for (const auto &r : rows) {
        QString text = r.first;
        EXPECT_EQ(RzMediaDevice::stripPrefix(text), QString(r.second)) << r.first;
        EXPECT_EQ(text, QString(r.second)) << r.first;
    }
    RzMediaDevice device("D", kMediaAudio);
    // The colon separates device from bus in a pin name, so one inside a name is turned into a
    // blank.
    EXPECT_EQ(device.sanitiseName("A:B"), QString("A B"));
}

TEST(RzMediaDevice, RecordsByNameTypeAndOwner)
{
    RzMediaDevice device("Audio Device", kMediaAudio);
    RzBusNode *in = device.addBus("Both", kBusInput);
    RzBusNode *out = device.addBus("Both", kBusOutput);
    device.addBus("Out 2", kBusOutput);
    // Type 0 matches either direction, and the record added first wins. The last argument decides
    // whether a device prefix is removed before comparing; without it the prefixed name is not
    // found. Case counts too.
    EXPECT_EQ(device.findBusByName("Both", 0, false), in);
    EXPECT_EQ(device.findBusByName("Both", kBusOutput, false), out);
    EXPECT_EQ(device.findBusByName("Audio Device: Both", kBusOutput, true), out);
    EXPECT_EQ(device.findBusByName("Audio Device: Both", 0, false), nullptr);
    EXPECT_EQ(device.findBusByName("both", 0, false), nullptr);
    EXPECT_EQ(device.inputBusNames(), QStringList{"Both"});
    EXPECT_EQ(device.outputBusNames(), (QStringList{"Both", "Out 2"}));

    RzBus bus(&device);
    out->setBus(&bus);
    EXPECT_EQ(device.findBusByOwner(&bus), out);
    // The input record has no bus set at this point, yet a null owner must not match it.
    EXPECT_EQ(device.findBusByOwner(nullptr), nullptr);
    // Detaches the local bus before the output records are removed below.
    out->resetBus();

    device.removeBuses(kBusOutput);
    EXPECT_EQ(device.buses(), QList<RzBusNode *>{in});
    RzBusNode foreign("X", kBusInput);
    device.removeBus(&foreign); // not ours: nothing deleted
    EXPECT_EQ(device.buses().size(), 1);
}

TEST_F(RzMediaDevicesFixture, Lookups)
{
    EXPECT_EQ(RzMediaDevices::instance(), &registry);
    // A device that is already registered is not added twice, and removing null is ignored, so the
    // count stays at 3.
    registry.addDevice(&audio);
    registry.removeDevice(nullptr);
    EXPECT_EQ(registry.devices().size(), 3);

    struct Row
    {
        const char *pin;
        uint32_t type;
        RzMediaDevice *expected;
    };
    // The device part has to match as a whole: "Audio: Line" belongs to the device "Audio",
    // although "Audio Device" starts the same way and was registered first. A name without a
    // separator is taken as a device name. The bus part is not looked up, since "In 1" is no
    // record of the device, but the type has to agree.
    const Row rows[] = {
        {"Audio Device: In 1", kMediaAudio, &audio}, {"Audio Device", kMediaAudio, &audio},
        {"Audio: Line", kMediaAudio, &shortName},    {"Audio", kMediaAudio, &shortName},
        {"Camera: Video", kMediaVideo, &camera},     {"Audio Device: In 1", kMediaVideo, nullptr},
        {"Nothing: In", kMediaAudio, nullptr},
    };
    for (const Row &r : rows)
        EXPECT_EQ(registry.deviceOfPin(r.pin, r.type), r.expected) << r.pin;

    EXPECT_EQ(registry.findDevice(kMediaAudio, "AUDIO", {}), &audio);
    // The list holds device names to leave out; with the only labelled device excluded nothing is
    // found.
    EXPECT_EQ(registry.findDevice(kMediaAudio, "AUDIO", {"Audio Device"}), nullptr);
    EXPECT_EQ(registry.firstDeviceOfType(kMediaVideo), &camera);
    EXPECT_EQ(registry.deviceNames(kMediaAudio, {"Audio"}), QStringList{"Audio Device"});
    // An empty label puts no condition on the label, so both audio devices count.
    EXPECT_EQ(registry.devicesOfType(kMediaAudio, QString(), {}).size(), 2);
    EXPECT_EQ(registry.devicesOfType(kMediaAudio, "AUDIO", {}), QList<RzMediaDevice *>{&audio});
    shortName.addBus("Loop", kBusOutput);
    EXPECT_EQ(registry.findDeviceWithBus("Loop", kMediaAudio), &shortName); // the last one
    EXPECT_EQ(
        registry.inputBusNames(kMediaAudio, {}),
        (QStringList{"Audio Device:  Stereo", "Audio Device:  01", "Audio Device: Loop", "Audio: Line"}));
    EXPECT_EQ(registry.outputBusNames(kMediaAudio, {"Audio"}),
              (QStringList{"Audio Device: Out Stereo 1+2", "Audio Device: Out 1"}));
    QString pin = "Audio Device: Out 1";
    EXPECT_EQ(registry.pinBusName(pin), QString("Out 1"));
    // The list is returned by reference, so what is appended here is still there at the next call.
    registry.names() << "kept";
    EXPECT_EQ(registry.names(), QStringList{"kept"});

    registry.removeDevice(&shortName);
    EXPECT_EQ(registry.deviceOfPin("Audio: Line", kMediaAudio), nullptr);
}

TEST_F(RzMediaDevicesFixture, OpenAndCloseByPinName)
{
    RzBus *bus = registry.openInputBus(kMediaAudio, "Audio Device: Loop");
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(registry.openOutputBus(kMediaAudio, "Nobody: Out 1"), nullptr);
    registry.closeBus(registry.openOutputBus(kMediaAudio, "Audio Device: Out 1"));
    // The devices see bare bus names, and the request for an unknown device reached none of them.
    EXPECT_EQ(audio.asked, (QStringList{"in:Loop", "out:Out 1", "close"}));
}

TEST_F(RzMediaDevicesFixture, InputMenuGroupsLabelledRecords)
{
    std::unique_ptr<QMenu> menu(registry.buildInputMenu(kMediaAudio, nullptr, {}, "Audio Device:  01"));
    ASSERT_NE(menu, nullptr);
    // The submenu stands where the first labelled record would be and carries the device's name,
    // not the label. "Loop" stays on top because its record has no label, even though its device
    // has one.
    EXPECT_EQ(actionTexts(menu.get()), (QStringList{"[Audio Device]", "Audio Device: Loop", "Audio: Line"}));
    const QMenu *sub = menu->actions().at(0)->menu();
    EXPECT_EQ(actionTexts(sub), (QStringList{"Audio Device:  Stereo", "Audio Device:  01"}));
    EXPECT_FALSE(sub->actions().at(0)->isChecked());
    // The entry is checked by the full pin name. The second blank belongs to the bus name " 01",
    // so the comparison must not trim it.
    EXPECT_TRUE(sub->actions().at(1)->isChecked());

    // With nothing to offer, whether through exclusion or an unknown type, the result is null and
    // not an empty menu.
    EXPECT_EQ(registry.buildInputMenu(kMediaAudio, nullptr, {"Audio Device", "Audio"}, QString()), nullptr);
    EXPECT_EQ(registry.buildInputMenu(7, nullptr, {}, QString()), nullptr);
}

TEST_F(RzMediaDevicesFixture, OutputMenuIsFlat)
{
    std::unique_ptr<QMenu> menu(registry.buildOutputMenu(kMediaAudio, nullptr, {}, "Audio Device: Out 1"));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(actionTexts(menu.get()), (QStringList{"Audio Device: Out Stereo 1+2", "Audio Device: Out 1"}));
    EXPECT_FALSE(menu->actions().at(0)->isChecked());
    EXPECT_TRUE(menu->actions().at(1)->isChecked());
    // The camera has an input record only, so there is no output menu for video.
    EXPECT_EQ(registry.buildOutputMenu(kMediaVideo, nullptr, {}, QString()), nullptr);
}

TEST_F(RzMediaDevicesFixture, PickingOpensTheChosenBus)
{
    // Choose the last entry of the menu (inside a submenu for inputs).
    RzMenuRunner::setRunner([](QMenu *menu) -> QAction * {
        QAction *last = menu->actions().last();
        return last->menu() != nullptr ? last->menu()->actions().last() : last;
    });
    EXPECT_NE(registry.pickInputBus(kMediaVideo, nullptr, {}, QString()), nullptr);
    // The input device gets the bare bus name, unlike the output device below.
    EXPECT_EQ(camera.asked, QStringList{"in:Video"});
    // The output device is handed the full pin name.
    EXPECT_NE(registry.pickOutputBus(kMediaAudio, nullptr, {}), nullptr);
    EXPECT_EQ(audio.asked, QStringList{"out:Audio Device: Out 1"});
    EXPECT_EQ(registry.pickOutputBus(kMediaVideo, nullptr, {}), nullptr);

    RzMenuRunner::setRunner([](QMenu *) -> QAction * { return nullptr; });
    EXPECT_EQ(registry.pickInputBus(kMediaAudio, nullptr, {}, QString()), nullptr);
    // When the runner returns no action nothing is opened, so the log still holds just the earlier
    // output request.
    EXPECT_EQ(audio.asked.size(), 1);
}
