// The performer's controls: value changes, menu buttons, the studio's
// requests carried out by the timer, meters, warnings and display texts.

#include "audio/RzAudioMixer.h"
#include "audio/RzTransport.h"
#include "media/RzCamera.h"
#include "tests/app/StudioFixture.h"
#include "tests/common/EventGuard.h"

#include <QDeadlineTimer>

using P = BivaneArtAudioProcess;

namespace {

// The tests act as both performer and studio: they set values or answer menus, feed in records
// with receive, and run the process's timer with tick or slowTick. They then check the process's
// own values and the packets the fake collected. Packets go out only while fake->connected is set,
// and takeSent hands them over and empties the collection, so a test calls it just before the step
// it measures. A test that needs certain devices calls start with a device list before make. Menus
// answer through the choose callback, and the entries each one offered are kept in menus.
class ControlsTest : public StudioFixture
{
protected:
    // Counts the option lists, packets of type 10. One full set is eight lists, so a result of 8
    // means the set went out exactly once and 16 would mean it went out twice.
    static int listsIn(const std::vector<StudioPacket> &sent)
    {
        int n = 0;
        for (const StudioPacket &p : sent)
            n += p.type() == 10 ? 1 : 0;
        return n;
    }
    // Keeps the value records, packets of type 9, in the order they were sent, so that a test can
    // check which of two changes was told first.
    static std::vector<StudioPacket> recordsIn(const std::vector<StudioPacket> &sent)
    {
        std::vector<StudioPacket> out;
        for (const StudioPacket &p : sent) {
            if (p.type() == 9)
                out.push_back(p);
        }
        return out;
    }
};

// Two drivers, each with a stereo input (three input names) and two stereo
// outputs (six output names).
const char kTwoDrivers[] = "First:2:2+2:44100,48000:14-4096:default;Second:2:2+2:44100,48000:14-4096";

} // namespace

TEST_F(ControlsTest, APressOpensTheMenuWithTheValueBackAtZeroAndADismissalChangesNothing)
{
    start(kTwoDrivers);
    make();
    fake->connected = true;
    fake->takeSent();
    RzAbstractAudio *driver = RzAudioSys::instance()->driver();
    const QString before = driver->driverName();
    // Starts at a number the open menu must not show: if the callback never ran, the comparison
    // with 0 below would fail.
    double valueWhileOpen = -1;
    // Runs while the menu is up, so it sees whether the value went back to zero before the menu
    // opened and not just after it closed.
    choose = [&](const QStringList &) {
        valueWhileOpen = val(P::kAudioDevice)->value();
        return QString(); // dismissed
    };
    set(P::kAudioDevice, 1);
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(menus[0], driver->driverNames());
    EXPECT_EQ(valueWhileOpen, 0.0);
    EXPECT_EQ(val(P::kAudioDevice)->value(), 0.0);
    EXPECT_EQ(driver->driverName(), before);
    EXPECT_TRUE(fake->takeSent().empty());

    // Every menu value: a press shows its menu, a dismissal sends nothing.
    const struct
    {
        quint64 id;
        QStringList entries;
    } menuRows[] = {
        {P::kMicInput, audioInputs()},
        {P::kInstrInput, audioInputs()},
        {P::kAudioOutputs, audioOutputs()},
        {P::kArtistAudioUpstream, P::upstreamRateNames(true)},
        {P::kArtistVideoUpstream, P::upstreamRateNames(false)},
        {P::kArtistVideoDevice, {"Video: <no video>", "Video: Test Pattern"}},
        {P::kChannelMode, {"Stereo", "Mono", "Dual Mono"}},
    };
    // The callback set above still answers here, so each of these menus is dismissed too. The
    // recorded menus are cleared per row, otherwise menus[0] would be that of an earlier row.
    for (const auto &row : menuRows) {
        SCOPED_TRACE(row.id);
        menus.clear();
        set(row.id, 1);
        ASSERT_EQ(menus.size(), 1u);
        EXPECT_EQ(menus[0], row.entries);
        EXPECT_EQ(val(row.id)->value(), 0.0);
        EXPECT_TRUE(fake->takeSent().empty());
    }
    // A number of 0 or below, or no number, opens nothing.
    menus.clear();
    set(P::kChannelMode, -1);
    set(P::kChannelMode, std::nan(""));
    // NaN compares false with everything, so a press test written as "not 0 or below" would let it
    // through and open a menu here.
    EXPECT_TRUE(menus.empty());
}

TEST_F(ControlsTest, MenuChoicesChangeTheirTarget)
{
    start(kTwoDrivers);
    make();
    fake->connected = true;
    const QStringList inputs = audioInputs();
    const QStringList outputs = audioOutputs();

    // The current input: nothing changes, no lists.
    fake->takeSent();
    // Answers with whatever input is selected at that moment, so the choice is a valid one and yet
    // no change.
    choose = [&](const QStringList &) { return process->micInputName; };
    set(P::kMicInput, 1);
    EXPECT_TRUE(fake->takeSent().empty());

    // The driver row has to stay last: the input and output names were read from the first driver,
    // and a driver change selects the inputs anew. The rate menus write "kBit/sec" where the
    // display writes "kBit/s", so choice and text differ on purpose.
    const struct
    {
        quint64 id;
        QString choice;
        std::function<bool()> changed;
    } rows[] = {
        {P::kMicInput, inputs.at(2), [&] { return process->micInputName == inputs.at(2); }},
        {P::kInstrInput, inputs.at(1), [&] { return process->instrumentInputName == inputs.at(1); }},
        {P::kAudioOutputs, outputs.at(3), [&] { return rig->mixer->defaultOutputName() == outputs.at(3); }},
        {P::kArtistAudioUpstream, "384 kBit/sec",
         [&] { return fake->audioRate == 384 && val(P::kArtistAudioUpstream)->text() == "384 kBit/s"; }},
        {P::kArtistVideoUpstream, "768 kBit/sec",
         [&] { return fake->videoRate == 768 && val(P::kArtistVideoUpstream)->text() == "768 kBit/s"; }},
        {P::kChannelMode, "Dual Mono",
         [&] { return process->channelMode.load() == P::DualMono && val(P::kChannelMode)->text() == "Dual Mono"; }},
        {P::kAudioDevice, "Second",
         [&] { return RzAudioSys::instance()->driver()->driverName() == "Second" && process->micInput.data() != nullptr; }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.choice.toStdString());
        choose = [&](const QStringList &) { return row.choice; };
        set(row.id, 1);
        EXPECT_TRUE(row.changed());
        // Exactly one set: a choice that sent the lists twice would give 16.
        EXPECT_EQ(listsIn(fake->takeSent()), 8) << "the studio hears of it";
    }

    // The camera menu: the index of the chosen camera, no lists.
    slowTick(); // the first camera, as loading asked
    // The choice below must move the index from 1 to 0; were it 0 already, the check after it
    // would prove nothing.
    ASSERT_EQ(process->videoDeviceIndex, 1);
    fake->takeSent();
    choose = [&](const QStringList &) { return QStringLiteral("Video: <no video>"); };
    set(P::kArtistVideoDevice, 1);
    EXPECT_EQ(process->videoDeviceIndex, 0);
    EXPECT_EQ(val(P::kArtistVideoDevice)->text(), "<no video>");
    // The performer's own camera choice sends no lists, while the same change asked for by the
    // studio does, as the "camera 0" row of RemoteRequestsInAndOutOfRange expects.
    EXPECT_EQ(listsIn(fake->takeSent()), 0);
}

TEST_F(ControlsTest, ValueChangesAreEchoedWithTheirFlags)
{
    make();
    fake->connected = true;
    set(P::kKpxi, 1);
    // Drops the record of the first switch, so that what follows comes from the second alone.
    fake->takeSent();
    set(P::kInstrument, 1);
    std::vector<StudioPacket> records = recordsIn(fake->takeSent());
    // Switching one on switches the other off, and the studio hears of the one going off first:
    // kKpxi at 0, then kInstrument at 1. At no point is it told that both are on.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].id(), quint32(P::kKpxi));
    EXPECT_EQ(records[0].number(), 0.0);
    EXPECT_EQ(records[1].id(), quint32(P::kInstrument));
    EXPECT_EQ(records[1].number(), 1.0);
    EXPECT_EQ(val(P::kKpxi)->value(), 0.0);

    const struct
    {
        quint64 id;
        int flags; // -1: not sent
    } rows[] = {
        {P::kVolume, 0},         {P::kEqMid, 0},          {P::kOut, 0},          {P::kKpxiMenu, 0},
        {P::kArtistMeter, 5},    {P::kInstrumentMeter, 5}, {P::kStudioMeter, 5},  {P::kMasterMeter, 5},
        {P::kGainReduction, 5},  {P::kArtistMeterTimeBuffer, 5}, {P::kKpxiMeter, 0}, {P::kMetronomeMeter, 0},
        {P::kFxToNet, 0},        {P::kHideView, 0},       {P::kConfigView, 0},
    };
    // 0.375 is 3/8, which binary floating point holds exactly, so the sent number can be compared
    // for equality. It must also differ from the value each row starts with, or the first set
    // would be no change and send nothing.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.id);
        set(row.id, 0.375);
        records = recordsIn(fake->takeSent());
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].id(), quint32(row.id));
        EXPECT_EQ(records[0].number(), 0.375);
        EXPECT_EQ(records[0].flags(), row.flags);
        // The same number again is no change and sends nothing.
        set(row.id, 0.375);
        EXPECT_TRUE(fake->takeSent().empty());
    }
}

TEST_F(ControlsTest, RemoteRequestsInAndOutOfRange)
{
    start(kTwoDrivers);
    make();
    fake->connected = true;
    slowTick(); // the camera request of loading
    const QStringList inputs = audioInputs();
    const QStringList outputs = audioOutputs();
    RzBus *cameraBus = process->camera()->openBus();
    // The rows build on each other, as nothing is reset between them. Most pairs take the last
    // valid index or one inside the range, then one beyond it: with six outputs 0 to 5 are valid
    // and 6 is not, the audio rates end at 4 and the video rates at 7. The driver change comes
    // last because the names above belong to the first driver.
    const struct
    {
        const char *what;
        quint64 id;
        double index;
        std::function<bool()> changed; // null: nothing happens
    } rows[] = {
        {"output 3", P::kAudioOutputs, 3, [&] { return rig->mixer->defaultOutputName() == outputs.at(3); }},
        {"output beyond", P::kAudioOutputs, double(outputs.size()), nullptr},
        {"Dual Mono", P::kChannelMode, 2, [&] { return process->channelMode.load() == P::DualMono; }},
        {"mode 3", P::kChannelMode, 3, nullptr},
        {"mic 2", P::kMicInput, 2, [&] { return process->micInputName == inputs.at(2); }},
        {"mic beyond", P::kMicInput, double(inputs.size()), nullptr},
        {"instrument 1", P::kInstrInput, 1, [&] { return process->instrumentInputName == inputs.at(1); }},
        {"instrument beyond", P::kInstrInput, 99, nullptr},
        {"audio 4", P::kArtistAudioUpstream, 4, [&] { return fake->audioRate == 384; }},
        {"audio 5", P::kArtistAudioUpstream, 5, nullptr},
        {"video 7", P::kArtistVideoUpstream, 7, [&] { return fake->videoRate == 768; }},
        {"video 8", P::kArtistVideoUpstream, 8, nullptr},
        {"camera 0", P::kArtistVideoDevice, 0,
         [&] { return process->videoDeviceIndex == 0 && val(P::kArtistVideoDevice)->text() == "<no video>"; }},
        {"camera beyond", P::kArtistVideoDevice, 5,
         [&] {
             // The camera differs from the other values: an index beyond the list is stored and
             // shown as no device, and the lists go out, but the open camera is left alone.
             return process->videoDeviceIndex == 5 && val(P::kArtistVideoDevice)->text() == "(No Video Device)";
         }},
        {"driver beyond", P::kAudioDevice, 2, nullptr},
        {"driver 1", P::kAudioDevice, 1, [&] { return RzAudioSys::instance()->driver()->driverName() == "Second"; }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        if (row.id == P::kArtistVideoDevice && row.index == 5)
            cameraBus = process->camera()->openBus();
        fake->takeSent();
        // Receiving only notes the request; the slow pass after it carries it out. Without that
        // pass every row with a change would fail.
        receive(valueRecord(quint32(row.id), row.index));
        slowTick();
        const std::vector<StudioPacket> sent = fake->takeSent();
        if (row.changed) {
            EXPECT_TRUE(row.changed());
            // Only a lower bound here; that one pass sends exactly one set is held by
            // TheRequestsOfOnePassSendTheOptionListsOnce.
            EXPECT_GE(listsIn(sent), 8);
        } else {
            EXPECT_EQ(listsIn(sent), 0);
        }
        if (row.id == P::kArtistVideoDevice && row.index == 5) {
            EXPECT_EQ(process->camera()->openBus(), cameraBus) << "the camera is kept";
        }
    }
}

TEST_F(ControlsTest, TheRequestsOfOnePassSendTheOptionListsOnce)
{
    start(kTwoDrivers);
    make();
    fake->connected = true;
    // Carried out here, the camera request cannot add its own lists to the pass measured below.
    slowTick(); // the camera request of loading
    fake->takeSent();
    receive(valueRecord(P::kAudioDevice, 1));
    receive(valueRecord(P::kAudioOutputs, 3));
    receive(valueRecord(P::kChannelMode, 1));
    receive(valueRecord(P::kMicInput, 1));
    receive(valueRecord(P::kArtistAudioUpstream, 2));
    slowTick();
    EXPECT_EQ(RzAudioSys::instance()->driver()->driverName(), "Second");
    EXPECT_EQ(process->channelMode.load(), P::Mono);
    // The names are read again because the driver changed in the same pass: index 1 means the
    // second input of the new driver, not of the old one.
    EXPECT_EQ(process->micInputName, audioInputs().at(1));
    EXPECT_EQ(fake->audioRate, 256);
    EXPECT_EQ(val(P::kChannelMode)->text(), "Mono");
    // Five requests that each sent their own set would give 40 lists.
    EXPECT_EQ(listsIn(fake->takeSent()), 8) << "one set of lists for the whole pass";
}

TEST_F(ControlsTest, TheStudiosInputChoiceWinsOverTheReselectionOfADriverChange)
{
    start(kTwoDrivers);
    make();
    const QStringList inputs = audioInputs();
    // With three names, index 2 is valid and is not the first input, which a reselection would
    // pick.
    ASSERT_EQ(inputs.size(), 3);
    receive(valueRecord(P::kAudioDevice, 1));
    receive(valueRecord(P::kMicInput, 2));
    slowTick();
    EXPECT_EQ(RzAudioSys::instance()->driver()->driverName(), "Second");
    const QStringList now = audioInputs();
    EXPECT_EQ(process->micInputName, now.at(2));
    // Nobody asked for an instrument input, so it shows what the driver change alone does: it
    // takes the first input. The microphone would have ended there too without the studio's
    // request.
    EXPECT_EQ(process->instrumentInputName, now.at(0));
    EXPECT_NE(process->micInput.data(), nullptr);
    // A reselection left over for a later tick would overwrite the studio's choice, so one more of
    // each kind is run before the name is checked again.
    tick();
    slowTick();
    EXPECT_EQ(process->micInputName, now.at(2));
}

TEST_F(ControlsTest, DisplayTexts)
{
    make();
    // 999 still shows in kBit/s, while 1500 shows as a whole 1 MBit/s, neither 1.5 nor 2.
    const struct
    {
        qint64 audio;
        qint64 video;
        const char *audioText;
        const char *videoText;
    } rates[] = {{384, 64, "384 kBit/s", "64 kBit/s"}, {1500, 999, "1 MBit/s", "999 kBit/s"}};
    for (const auto &r : rates) {
        fake->audioRate = r.audio;
        fake->videoRate = r.video;
        // The rates were written straight into the fake, past the process, so the texts change
        // only when the displays are updated by hand.
        process->updateDisplays();
        EXPECT_EQ(val(P::kArtistAudioUpstream)->text(), r.audioText);
        EXPECT_EQ(val(P::kArtistVideoUpstream)->text(), r.videoText);
    }
    // The two neighbours of the valid range: one below the first index and one past the last.
    for (int64_t index : {int64_t(-1), int64_t(process->videoDeviceNames.size())}) {
        process->videoDeviceIndex = index;
        process->updateDisplays();
        EXPECT_EQ(val(P::kArtistVideoDevice)->text(), "(No Video Device)");
    }
    process->videoDeviceIndex = 0;
    process->updateDisplays();
    EXPECT_EQ(val(P::kArtistVideoDevice)->text(), "<no video>");
    EXPECT_EQ(val(P::kAudioDevice)->text(), RzAudioSys::instance()->driver()->driverName());
    EXPECT_EQ(val(P::kChannelMode)->text(), "Stereo");
    QString micBus = process->micInputName;
    // The process keeps the input's full name, and only the display leaves out the prefix. Code
    // that looks an input up needs the full name, not this text.
    EXPECT_EQ(val(P::kMicInput)->text(), RzMediaDevice::stripPrefix(micBus));
    // The process goes first, then the rig whose mixer and devices it works with; only then can
    // another device list be started.
    destroy();
    rig.reset();

    // No output device: no output; no device at all: no driver either.
    start("In Only:2:0:44100:14-4096:default");
    make();
    EXPECT_EQ(val(P::kAudioOutputs)->text(), "(NO AUDIO OUTPUT)");
    destroy();
    rig.reset();
    start("none");
    make();
    EXPECT_EQ(val(P::kAudioDevice)->text(), "(NO AUDIO DEVICE)");
    EXPECT_EQ(val(P::kAudioOutputs)->text(), "(NO AUDIO OUTPUT)");
}

TEST_F(ControlsTest, TenWarningsGiveTenBoxesElevenOneBox)
{
    make();
    slowTick();
    // 10 is the largest number of waiting warnings that are still shown one by one; 11 is the
    // first that is not.
    for (int count : {10, 11}) {
        SCOPED_TRACE(count);
        shownBoxes().clear();
        // The warnings are raised on another thread, while the boxes appear only in the timer's
        // slow pass.
        onThread([this, count]() {
            for (int i = 1; i <= count; ++i)
                process->showMessage(QString("problem %1").arg(i));
        });
        tick();
        EXPECT_TRUE(shownBoxes().empty()) << "only the slow pass shows them";
        slowTick();
        const int expected = count <= 10 ? count : 1;
        ASSERT_EQ(int(shownBoxes().size()), expected);
        for (int i = 0; i < expected; ++i) {
            const RzMessageBoxRequest &box = shownBoxes()[size_t(i)];
            // Up to ten, the boxes keep the order of the warnings. With eleven, the single box
            // carries the last one, "problem 11", and the ten before it are not shown.
            EXPECT_EQ(box.text, QString("problem %1").arg(count <= 10 ? i + 1 : 11));
            EXPECT_EQ(box.title, "Duolane Rozivozod Warning");
            EXPECT_EQ(box.icon, QMessageBox::Warning);
            EXPECT_EQ(box.buttons, QMessageBox::Ok);
            EXPECT_EQ(box.defaultButton, QMessageBox::NoButton);
            EXPECT_EQ(box.parent, nullptr);
        }
        slowTick();
        EXPECT_EQ(int(shownBoxes().size()), expected) << "the queue was emptied";
    }
}

TEST_F(ControlsTest, MetersRequestsAndWarningsAtMostEveryHundredMilliseconds)
{
    make();
    fake->connected = true;
    // Starts the interval from a known moment, so that the 50 and 51 ms steps below count from a
    // pass that has just run.
    slowTick();
    fake->takeSent();

    // A peak of 0.5 jumps the meter up, then it falls by 0.2 a pass.
    process->artistPeak.store(0.5f);
    // The peak is stored once and used up by the first pass, so nothing lifts the meter again:
    // 0.5, then 0.3, then 0.1, and 0.1 - 0.2 stops at 0 instead of going negative. Each round is
    // 50 + 51 = 101 ms, which makes one pass.
    for (double expected : {0.5, 0.3, 0.1, 0.0}) {
        clock.advance(50);
        tick();
        EXPECT_TRUE(recordsIn(fake->takeSent()).empty()) << "50 ms after the last pass";
        clock.advance(51);
        tick();
        const std::vector<StudioPacket> records = recordsIn(fake->takeSent());
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].id(), quint32(P::kArtistMeter));
        EXPECT_NEAR(records[0].number(), expected, 1e-6);
        EXPECT_EQ(records[0].flags(), 5);
    }
    slowTick();
    EXPECT_TRUE(recordsIn(fake->takeSent()).empty()) << "a meter at rest is not sent again";

    // A request waits for the next slow pass.
    receive(valueRecord(P::kChannelMode, 1));
    // Exactly 100 ms after the last pass is still too early; the pass comes at 101 ms.
    clock.advance(100);
    tick();
    EXPECT_EQ(process->channelMode.load(), P::Stereo);
    clock.advance(1);
    tick();
    EXPECT_EQ(process->channelMode.load(), P::Mono);
}

TEST_F(ControlsTest, BufferAheadMeterAt48k)
{
    start("Out:0:2:48000:14-4096:default;In:2:0:48000:14-4096:default");
    make();
    fake->connected = true;
    ASSERT_EQ(RzAudioSys::instance()->sampleRate(), 48000);
    RzTransport *transport = RzTransport::instance();
    ASSERT_TRUE(transport->isPlaying());
    // Read once for all rows: the exact results below need the transport to stay at this position,
    // and no audio blocks are stepped in this test.
    const qint64 position = transport->positionSamples();
    // The meter is full at 24000 samples ahead, half a second at 48 kHz: 12000 / 24000 = 0.5 and
    // 6000 / 24000 = 0.25. 30000 would be 1.25 and is held at 1, and a buffer behind the transport
    // reads 0.
    for (const auto &row : {std::pair<double, double>{12000, 0.5}, {30000, 1.0}, {6000, 0.25}, {-10, 0.0}}) {
        fake->bufferPosition = double(position) + row.first;
        // With the transport near its start, the row of -10 would give a negative position; 0 is
        // then still not ahead of it, so the expected 0 holds.
        if (fake->bufferPosition <= 0)
            fake->bufferPosition = 0;
        slowTick();
        EXPECT_DOUBLE_EQ(val(P::kArtistMeterTimeBuffer)->value(), row.second) << row.first;
    }
    // The last row left the meter at 0. It is raised to 0.5 first, so that the 0 after the stop
    // can only come from the stop.
    fake->bufferPosition = double(position) + 12000;
    slowTick();
    EXPECT_DOUBLE_EQ(val(P::kArtistMeterTimeBuffer)->value(), 0.5);
    transport->stop();
    slowTick();
    EXPECT_EQ(val(P::kArtistMeterTimeBuffer)->value(), 0.0);
}

TEST_F(ControlsTest, TheCamerasPictureGoesToTheEncoderOnEveryTickWhileConnected)
{
    make();
    slowTick(); // opens the first camera, as loading asked
    ASSERT_EQ(process->videoDeviceIndex, 1);
    // The camera delivers its first frame on its own thread, as soon as the
    // machine lets it; the guard bounds only a camera that never does.
    QImage *picture = nullptr;
    const QDeadlineTimer guard(rig::kEventGuardMs);
    // The frame is fetched before the deadline is looked at, so at least one attempt is made even
    // if the time has already run out.
    while ((picture = process->camera()->currentFrame()) == nullptr && !guard.hasExpired())
        QThread::msleep(5);
    ASSERT_NE(picture, nullptr) << "the camera never delivered a frame";
    // A frame is known to be there by now, so only the missing connection can keep it from the
    // encoder.
    tick();
    EXPECT_EQ(fake->encoded, 0) << "not connected";
    fake->connected = true;
    tick();
    tick();
    // Two plain ticks, two pictures: the encoder does not wait for the slow pass as the meters do.
    EXPECT_EQ(fake->encoded, 2);
    EXPECT_EQ(fake->encodedPosition, -1);
}
