// A studio that works at another sample rate than 48 kHz, run against the
// whole program as a user starts it: its entry function in a child process
// with a fresh home, virtual sound devices, its sockets shifted by 6000 so
// that a fake broker, relay and studio sit at the real ports on loopback. A
// driver logs in through the window as a user does; the studio never asks
// for "restart audio".
//
// On devices that run at 32, 44.1, 48, 88.2 and 96 kHz, the studio switches
// to 96 kHz: the performer follows it, and the studio decodes the
// performer's audio at 96 kHz within the promised time of its own first
// block at that rate, announced by an audio info of that rate and then
// without a gap longer than a second. So again when the studio returns to
// 48 kHz, and at 32 kHz when the studio picks 384 kbit/s from the list it
// was offered. No "encoder open failed" report comes meanwhile.
//
// On a device that runs at 44.1 and 48 kHz only, the studio goes from 48 to
// 96 kHz: the device goes on as it ran, at 48 kHz with the performer's own
// inputs, the performer's tone keeps reaching the studio, the performer is
// told once, and the inputs stored before the start are stored after it.
//
// On devices of 48 kHz, the program starts on one with two inputs and the
// performer's own microphone input, both saved the time before, and not what
// a start without them lands on; the studio picks the device with four
// inputs, where the microphone stays on its input, and then its third input:
// the performer is heard on each input, the device and the inputs in use at
// the close are saved, and the next start runs on them and is heard on the
// third input again.
//
// Each input of the devices plays a tone of its own, so the studio hears
// which input the performer's audio comes from.
#include "app/BivaneArtAudioProcess.h"
#include "app/BivaneArtView.h"
#include "app/RzMasterConnectView.h"
#include "app/RzStartup.h"
#include "audio/RzAbstractAudio.h"
#include "audio/RzAudioSys.h"
#include "audio/RzMediaDevice.h"
#include "audio/RzMediaDevices.h"
#include "foundation/RzUtilities.h"
#include "gui/QGuiOnOffButton.h"
#include "platform/pal/VirtualHost.h"
#include "tests/app/OwnProcess.h"
#include "tests/audio/QtPrinters.h"
#include "tests/common/ProgramRig.h"
#include "tests/common/PromisedTime.h"
#include "tests/common/ToneHeard.h"
#include "tests/e2e/ShippedStartUp.h"
#include "tests/e2e/StudioFakesAtRealPorts.h"
#include "tests/fakes/BrokerServer.h"
#include "tests/fakes/FakeMedia.h"
#include "tests/fakes/FakeRecords.h"
#include "tests/fakes/StudioStream.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const int kShift = 6000;
const QString kAt = QStringLiteral("127.0.0.1");
const QByteArray kUserName = "Rate Performer";
const QByteArray kPassword = "rate-account-password";
const QString kKey = QStringLiteral("1357 2468");
const int kGenerous = rig::kEventGuardMs; // bounds only what does come
// The child's waits in a row, each for what does come and bounded by the
// event guard; the child stops at the first that runs out. Both runs wait
// for the fakes' ports, the window and the login, then for the performer's
// audio at 48 kHz. Then the rates run waits for it after each of three
// switches and after the choice of bitrate; the unmet rate waits for the box
// (and for the audio while the box is open, a wait inside that one) and for
// the audio after it. The test waits for the child as long as all of them
// and one more for the program's start and end around them.
constexpr int kRatesWaits = 4 + 4;
constexpr int kUnmetRateWaits = 4 + 3;
// The device switch: the first run waits for the move to the device with
// four inputs and its list of inputs, the third input and the audio on it;
// the next start as the first four.
constexpr int kDeviceSwitchWaits = 4 + 3 + 4;
constexpr int childGuardMs(int waits)
{
    return (waits + 1) * rig::kEventGuardMs;
}
// Where 384 kbit/s stands in the Audio Upstream list.
const double kUpstream384 = 4;
const char kDevices[] = "none;"
                        "Built-In Output:0:2:32000,44100,48000,88200,96000::default;"
                        "Built-In Input:2:0:32000,44100,48000,88200,96000::default";
// One device, both ways, that cannot run at 96 kHz: it does not offer it, or
// it offers it and refuses it when its stream starts (as real backends do)
// or when the rate is set.
struct DeviceWithout96k
{
    const char *name;
    const char *devices;
};
const DeviceWithout96k kDevicesWithout96k[] = {
    {"NotOffered", "none;VDev Lo:2:2:44100,48000::default"},
    {"RefusedAtStart", "none;VDev Ref:2:2:44100,48000,96000:14-4096:default:96000"},
    {"RefusedAtSetUp", "none;VDev Ref:2:2:44100,48000,96000:14-4096:default:96000:setup"},
};
// The row's name stands for it in a failure's message.
void PrintTo(const DeviceWithout96k &row, std::ostream *out)
{
    *out << row.name;
}
// The performer's own choice on it, and on the devices with two inputs below:
// not the first input either way.
const QByteArray kStoredMic = "Audio Device:  02";
const QByteArray kStoredInstrument = "Audio Device:  01";
// Devices, both ways, at 48 kHz: one with four inputs, two with two. A start
// with no device saved, or one that is absent, lands on the first.
const char kSpareTwoAndFour[] = "none;Spare:2:2:48000;Two:2:2:48000::default;Four:4:2:48000";
// Every input its own tone: input n at 700 + 400 (n - 1) Hz, at -6 dBFS.
const char kInputTones[] = "sines:700:400:-6";
const std::vector<double> kInputHz = {700, 1100, 1500, 1900};

struct Arrival
{
    Clock::time_point time;
    quint8 type = 0;
    quint16 headerIndex = 0; // audio
    quint32 rate = 0;        // audio and audio info
    quint32 bitrate = 0;     // audio info
    // Audio: what the studio's own decoder made of it, in the stream it
    // started at the last identification header.
    int decodedRate = 0;
    size_t decodedFrames = 0;
    float decodedPeak = 0.0f;
    std::shared_ptr<const std::vector<float>> decoded; // the left channel
};

struct RateRun
{
    std::unique_ptr<fake::BrokerServer> broker;
    std::unique_ptr<fake::StudioStream> studio;
    std::unique_ptr<fake::UdpPeer> relay;
    std::mutex mutex; // guards arrivals
    std::vector<Arrival> arrivals;
    std::unique_ptr<fake::media::VorbisDecoder> decoder; // studio thread
    // When the studio started each of its audio streams, and at what rate.
    std::vector<std::pair<Clock::time_point, quint32>> studioStreams; // guarded by mutex
    std::vector<QString> boxes; // main thread: the texts of the boxes shown
    std::shared_ptr<pal::VirtualHost> host;
    bool driverDone = false;
    // The newest option list of each id the studio got (guarded by mutex).
    std::map<quint32, QList<QByteArray>> lists;
    // The inputs in use when the window closed.
    QString micAtClose;
    QString instrumentAtClose;
    // The device input (from 0) whose tone the performer's audio must carry
    // (main thread); -1: not checked.
    int heardInput = -1;
    // The next start: the inputs the run before saved, which it must take.
    QString savedMic;
    QString savedInstrument;
};

RateRun *g_run = nullptr;

std::vector<Arrival> arrivals()
{
    std::lock_guard<std::mutex> lock(g_run->mutex);
    return g_run->arrivals;
}

// The performer's coded audio at `rate`, arrived at or after arrival `from`,
// that the studio decoded as a stream of that rate: the stream of the
// performer's newest audio info of that rate (and bitrate, when given), or
// the one that ran at `from` when no other came since.
std::vector<Arrival> audioSince(size_t from, quint32 rate, quint32 bitrate = 0)
{
    const std::vector<Arrival> all = arrivals();
    std::vector<Arrival> out;
    bool inStream = false;
    for (size_t i = 0; i < all.size(); ++i) {
        const Arrival &a = all[i];
        if (a.type == fake::media::AudioInfo) {
            inStream = a.rate == rate && (bitrate == 0 || a.bitrate == bitrate);
            out.clear();
        } else if (i >= from && inStream && a.type == fake::media::Audio && a.headerIndex == 0 && a.rate == rate
                   && a.decodedRate == int(rate)) {
            out.push_back(a);
        }
    }
    return out;
}

qint64 msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

// Waits for three seconds of the performer's audio at `rate`, decoded at the
// studio, since arrival `from`, and holds it to the tone (in its last second
// too, where it is the tone of the input the run expects, when it does) and
// to no gap over a second between arrivals.
void expectAudioAt(const char *what, quint32 rate, size_t from, quint32 bitrate = 0)
{
    SCOPED_TRACE(what);
    auto decodedFrames = [&] {
        double frames = 0.0;
        for (const Arrival &a : audioSince(from, rate, bitrate))
            frames += double(a.decodedFrames);
        return frames;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return decodedFrames() >= 3.0 * rate; }, kGenerous))
        << "no three seconds of the performer's audio at " << rate << " Hz reached the studio ("
        << audioSince(from, rate, bitrate).size() << " packets)";
    const std::vector<Arrival> got = audioSince(from, rate, bitrate);
    qint64 longest = 0;
    float peak = 0.0f;
    for (size_t i = 0; i < got.size(); ++i) {
        if (i > 0)
            longest = std::max(longest, msBetween(got[i - 1].time, got[i].time));
        peak = std::max(peak, got[i].decodedPeak);
    }
    EXPECT_GT(peak, 0.05f) << "the performer's tone is not in what the studio decoded";
    // And it is still there in the last second of it.
    float lastPeak = 0.0f;
    double lastFrames = 0.0;
    size_t lastFrom = got.size();
    for (; lastFrom > 0 && lastFrames < rate; --lastFrom) {
        lastFrames += double(got[lastFrom - 1].decodedFrames);
        lastPeak = std::max(lastPeak, got[lastFrom - 1].decodedPeak);
    }
    EXPECT_GT(lastPeak, 0.05f) << "the performer's tone stopped";
    if (g_run->heardInput >= 0) {
        std::vector<float> last;
        for (size_t i = lastFrom; i < got.size(); ++i) {
            if (got[i].decoded)
                last.insert(last.end(), got[i].decoded->begin(), got[i].decoded->end());
        }
        const rig::ToneHeard heard = rig::toneHeard(last, rate, kInputHz);
        std::printf("figure: %s, the inputs' tones in the last second (input %d expected) = %s\n", what,
                    g_run->heardInput + 1, heard.text.c_str());
        EXPECT_EQ(heard.index, g_run->heardInput)
            << "the performer's audio is not the tone of input " << g_run->heardInput + 1 << " (" << heard.text
            << ")";
    }
    std::printf("figure: %s, longest gap in the performer's audio (limit %d) = %lld ms\n", what,
                rig::promisedMs(1000), static_cast<long long>(longest));
    EXPECT_LE(longest, rig::promisedMs(1000));
}

// The studio switches to `rate`; the performer follows. Holds the time from
// the studio's first block at that rate to the first of the performer's
// packets the studio decodes at that rate to the promise, then the stream
// that follows as above. The time runs from the first stream the studio
// started at that rate after the switch, not a later one it may start at
// the same rate (for a "restart audio", say).
void expectFollowedTo(const char *what, quint32 rate, size_t from, quint32 bitrate = 0)
{
    SCOPED_TRACE(what);
    size_t streamsBefore = 0;
    {
        std::lock_guard<std::mutex> lock(g_run->mutex);
        streamsBefore = g_run->studioStreams.size();
    }
    g_run->studio->setSampleRate(double(rate));
    expectAudioAt(what, rate, from, bitrate);
    if (::testing::Test::HasFatalFailure())
        return;
    Clock::time_point switched;
    {
        std::lock_guard<std::mutex> lock(g_run->mutex);
        const auto &streams = g_run->studioStreams;
        const auto first = std::find_if(streams.begin() + std::ptrdiff_t(streamsBefore), streams.end(),
                                        [rate](const std::pair<Clock::time_point, quint32> &s) {
                                            return s.second == rate;
                                        });
        ASSERT_NE(first, streams.end()) << "the studio started no stream at that rate";
        switched = first->first;
    }
    qint64 followed = -1;
    for (const Arrival &a : arrivals()) {
        if (a.time >= switched && a.type == fake::media::Audio && a.rate == rate && a.decodedRate == int(rate)
            && a.decodedFrames > 0) {
            followed = msBetween(switched, a.time);
            break;
        }
    }
    std::printf("figure: %s, from the studio's first block at %u Hz to the performer's first decoded at it "
                "(limit %d) = %lld ms\n",
                what, rate, rig::promisedMs(rig::kFollowsStudioRateMs), static_cast<long long>(followed));
    EXPECT_GE(followed, 0);
    EXPECT_LE(followed, rig::promisedMs(rig::kFollowsStudioRateMs));
}

// Logs in through the panel and has the studio stream at 48 kHz until the
// performer's audio at that rate is heard.
void logInAndHearAt48k(RzMasterConnectView *panel)
{
    logInThroughThePanel(panel, kUserName, kKey);
    if (::testing::Test::HasFatalFailure())
        return;
    g_run->studio->setSampleRate(48000.0);
    g_run->studio->setMode(fake::StudioStream::Audio);
    expectAudioAt("at 48 kHz", 48000, 0);
}

void driveRates(RzMasterConnectView *panel)
{
    RateRun &run = *g_run;
    logInAndHearAt48k(panel);
    if (::testing::Test::HasFatalFailure())
        return;

    // Each step waits for what the one before brought; the run stops at the
    // first that failed (see kRatesWaits).
    expectFollowedTo("after the studio switched to 96 kHz", 96000, arrivals().size());
    if (::testing::Test::HasFatalFailure())
        return;
    expectFollowedTo("after the studio returned to 48 kHz", 48000, arrivals().size());
    if (::testing::Test::HasFatalFailure())
        return;
    expectFollowedTo("after the studio switched to 32 kHz", 32000, arrivals().size());
    if (::testing::Test::HasFatalFailure())
        return;
    const size_t beforeChoice = arrivals().size();
    fake::records::ValueRecord choice;
    choice.id = fake::records::ArtistAudioUpstream;
    choice.name = "ArtistAudioUpstream";
    choice.value = kUpstream384;
    run.studio->send(fake::records::encodeValueRecord(choice));
    expectAudioAt("at 32 kHz after the studio picked 384 kbit/s", 32000, beforeChoice, 384000);

    for (const fake::StudioStream::Seen &s : run.studio->seen()) {
        EXPECT_FALSE(s.type == fake::media::StatusReport && s.reportCategory == 1 && s.reportDetail == 8)
            << "the studio was told the performer's encoder did not open";
    }
    EXPECT_TRUE(panel->connectedShown());
}

// Runs while a box is up (main thread), when set.
void (*g_whileBoxOpen)() = nullptr;

// The studio at 48 kHz, then at 96 kHz, which the device cannot run at.
void driveUnmetRate(RzMasterConnectView *panel)
{
    RateRun &run = *g_run;
    auto *view = qobject_cast<BivaneArtView *>(panel->window());
    ASSERT_NE(view, nullptr);
    BivaneArtAudioProcess *process = view->audioProcess();
    ASSERT_NE(process, nullptr);
    ASSERT_EQ(process->micInputName, QString::fromLatin1(kStoredMic))
        << "the stored input was not taken; the inputs are "
        << RzMediaDevices::instance()->inputBusNames(kMediaAudio, {}).join(QStringLiteral(", ")).toStdString();
    ASSERT_EQ(process->instrumentInputName, QString::fromLatin1(kStoredInstrument));
    run.host = std::dynamic_pointer_cast<pal::VirtualHost>(pal::sharedHost());
    ASSERT_NE(run.host, nullptr) << "the program does not run on the virtual devices";
    logInAndHearAt48k(panel);
    if (::testing::Test::HasFatalFailure())
        return;
    const size_t at48 = arrivals().size();

    // The performer leaves the box up a while, as a modal box stays until it
    // is closed: the tone must reach the studio meanwhile, and after it.
    run.studio->setSampleRate(96000.0);
    g_whileBoxOpen = [] {
        expectAudioAt("while the box about 96 kHz is open", 48000, arrivals().size());
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !run.boxes.empty(); }, kGenerous))
        << "the performer was not told that the device cannot run at 96 kHz";
    g_whileBoxOpen = nullptr;
    expectAudioAt("after the box about 96 kHz was closed", 48000, arrivals().size());
    if (::testing::Test::HasFatalFailure())
        return;
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_TRUE(run.boxes[0].startsWith(QStringLiteral("The studio works at 96000 Hz")))
        << run.boxes[0].toStdString();
    const std::vector<Arrival> all = arrivals();
    for (size_t i = at48; i < all.size(); ++i) {
        if (all[i].type == fake::media::AudioInfo) {
            EXPECT_EQ(all[i].rate, 48000u) << "the performer's audio went to another rate";
        }
    }
    EXPECT_EQ(process->micInputName, QString::fromLatin1(kStoredMic));
    EXPECT_EQ(process->instrumentInputName, QString::fromLatin1(kStoredInstrument));
    EXPECT_TRUE(panel->connectedShown());
    // The performer's stream to the studio went on at 48 kHz, started again
    // (a new identification header) at most once.
    int restarts = 0;
    const std::vector<Arrival> after = arrivals();
    for (size_t i = at48; i < after.size(); ++i) {
        if (after[i].type == fake::media::Audio && after[i].headerIndex == 1) {
            ++restarts;
            EXPECT_EQ(after[i].rate, 48000u) << "the performer's stream started again at another rate";
        }
    }
    EXPECT_LE(restarts, 1);
}

// The index of the first item of the studio's newest list `id` that
// `matches`, -1 when there is none.
int listIndex(quint32 id, const std::function<bool(const QByteArray &)> &matches)
{
    std::lock_guard<std::mutex> lock(g_run->mutex);
    const QList<QByteArray> &items = g_run->lists[id];
    for (int i = 0; i < items.size(); ++i) {
        if (matches(items.at(i)))
            return i;
    }
    return -1;
}

void studioPicks(quint32 id, int index)
{
    fake::records::ValueRecord choice;
    choice.id = id;
    choice.value = index;
    g_run->studio->send(fake::records::encodeValueRecord(choice));
}

// The program starts on the device "Two" with the microphone on its second
// input, as saved; the studio picks the device with four inputs, then its
// third input.
void driveDeviceSwitch(RzMasterConnectView *panel)
{
    RateRun &run = *g_run;
    auto *view = qobject_cast<BivaneArtView *>(panel->window());
    ASSERT_NE(view, nullptr);
    BivaneArtAudioProcess *process = view->audioProcess();
    ASSERT_NE(process, nullptr);
    auto driverName = [] { return RzAudioSys::instance()->driver()->driverName(); };
    ASSERT_EQ(driverName().toStdString(), "Two") << "the saved device was not taken";
    ASSERT_EQ(process->micInputName.toStdString(), kStoredMic.toStdString())
        << "the saved input was not taken; the inputs are "
        << RzMediaDevices::instance()->inputBusNames(kMediaAudio, {}).join(QStringLiteral(", ")).toStdString();
    run.heardInput = 1;
    logInAndHearAt48k(panel);
    if (::testing::Test::HasFatalFailure())
        return;
    auto named = [](const char *name) { return [name](const QByteArray &item) { return item == name; }; };
    auto third = [](const QByteArray &item) { return item.endsWith(" 03"); };

    // The list came with the connection, before the performer's audio.
    const int four = listIndex(fake::records::AudioDevice, named("Four"));
    ASSERT_GE(four, 0) << "the studio was offered no device \"Four\"";
    studioPicks(fake::records::AudioDevice, four);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return driverName() == QStringLiteral("Four") && listIndex(fake::records::MicInput, third) >= 0; },
        kGenerous))
        << "the performer did not move to \"Four\", or the studio was offered no third input of it";
    EXPECT_EQ(process->micInputName.toStdString(), kStoredMic.toStdString())
        << "the device with four has that input too";
    studioPicks(fake::records::MicInput, listIndex(fake::records::MicInput, third));
    ASSERT_TRUE(QTest::qWaitFor([&] { return process->micInputName.endsWith(QStringLiteral(" 03")); }, kGenerous))
        << process->micInputName.toStdString();
    run.heardInput = 2;
    expectAudioAt("on the third input of the device with four", 48000, arrivals().size());
    run.micAtClose = process->micInputName;
    run.instrumentAtClose = process->instrumentInputName;
}

// The next start: on the device with four, saved at the close, and the
// inputs saved with it.
void hearOnTheSavedDeviceAt48k(RzMasterConnectView *panel)
{
    auto *view = qobject_cast<BivaneArtView *>(panel->window());
    ASSERT_NE(view, nullptr);
    BivaneArtAudioProcess *process = view->audioProcess();
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(RzAudioSys::instance()->driver()->driverName().toStdString(), "Four")
        << "the saved device was not taken";
    EXPECT_EQ(process->micInputName.toStdString(), g_run->savedMic.toStdString());
    EXPECT_EQ(process->instrumentInputName.toStdString(), g_run->savedInstrument.toStdString());
    logInAndHearAt48k(panel);
}

using Driver = void (*)(RzMasterConnectView *panel);
Driver g_driver = nullptr;

void drive(QWidget *window)
{
    [&] {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window, kGenerous)) << "the window was not shown";
        RzMasterConnectView *panel = window->findChild<RzMasterConnectView *>();
        ASSERT_NE(panel, nullptr) << "the performer's window has no login panel";
        g_driver(panel);
    }();
    g_run->driverDone = true;
    window->close();
}

RzGenericPlugView *createDrivenWindow(RzObject *parent)
{
    RzGenericPlugView *window = BivaneArtView::create(parent);
    QTimer::singleShot(0, window, [window] { drive(window); });
    return window;
}

int answerBox(const RzMessageBoxRequest &request)
{
    if (g_run != nullptr)
        g_run->boxes.push_back(request.text);
    if (g_whileBoxOpen != nullptr)
        g_whileBoxOpen();
    return QMessageBox::Ok;
}

quint32 u32At(const QByteArray &b, int at)
{
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | quint8(b[at + i]);
    return v;
}

// Runs the program against the fakes with `driver` driving its window; the
// settings file holds `settings` at the start.
void runProgram(RateRun &run, const QByteArray &settings, Driver driver)
{
    const QString home = QDir::homePath();
    if (!settings.isNull()) {
        ASSERT_TRUE(rig::writeFile(rig::settingsPath(home), settings));
    }
    g_run = &run;
    g_driver = driver;
    ASSERT_TRUE(bindStudioFakes(kAt, run.broker, run.relay, run.studio)) << "a fake's port stayed taken";
    run.broker->setStudio(kAt, fake::kStudioPublicPort, fake::kStudioPublicPort, "Rate Studio");
    run.studio->setStreamTap([&run](double rate) {
        std::lock_guard<std::mutex> lock(run.mutex);
        run.studioStreams.emplace_back(Clock::now(), quint32(rate));
    });
    run.studio->setPacketTap([&run](const QByteArray &packet) {
        Arrival arrival;
        arrival.time = Clock::now();
        arrival.type = quint8(packet[1]);
        if (arrival.type == fake::media::Audio) {
            fake::media::AudioFields fields;
            QByteArray record;
            fake::media::VorbisRecord vorbis;
            if (fake::media::readAudioPacket(packet, &fields, &record)
                && fake::media::decodeVorbisRecord(record, &vorbis)) {
                arrival.headerIndex = fields.headerIndex;
                arrival.rate = fields.sampleRate;
                if (fields.headerIndex == 1 || !run.decoder)
                    run.decoder = std::make_unique<fake::media::VorbisDecoder>();
                std::vector<float> left;
                if (run.decoder->push(vorbis, &left) && run.decoder->ready()) {
                    arrival.decodedRate = run.decoder->sampleRate();
                    arrival.decodedFrames = left.size();
                    for (float v : left)
                        arrival.decodedPeak = std::max(arrival.decodedPeak, std::fabs(v));
                    arrival.decoded = std::make_shared<const std::vector<float>>(std::move(left));
                }
            }
        } else if (arrival.type == fake::records::kStringListType) {
            fake::records::StringList list;
            if (fake::records::decodeStringList(packet, &list)) {
                std::lock_guard<std::mutex> lock(run.mutex);
                run.lists[list.id] = list.items;
            }
        } else if (arrival.type == fake::media::AudioInfo && packet.size() >= 32) {
            double rate = 0;
            quint64 bits = quint64(u32At(packet, 8)) | (quint64(u32At(packet, 12)) << 32);
            std::memcpy(&rate, &bits, sizeof rate);
            arrival.rate = quint32(rate);
            arrival.bitrate = u32At(packet, 16);
        }
        std::lock_guard<std::mutex> lock(run.mutex);
        run.arrivals.push_back(arrival);
    });
    run.broker->start();
    run.studio->start();

    const int exitCode = runShippedStartUp(&createDrivenWindow, &answerBox);
    run.studio->stop();
    run.broker->stop();
    g_run = nullptr;

    EXPECT_TRUE(run.driverDone);
    EXPECT_EQ(exitCode, 0);
}

} // namespace

TEST(StudioSampleRate, PerformerAudioFollowsTheStudioTo96kHzAndBackWithoutARestart)
{
    QProcessEnvironment environment = rig::childRunEnvironment(kShift);
    environment.insert(QStringLiteral("RZ_VIRTUAL_DEVICES"), QString::fromLatin1(kDevices));
    environment.insert(QStringLiteral("RZ_VIRTUAL_INPUT"), QString::fromLatin1(kInputTones));
    RZ_OWN_PROCESS_WITH(environment, childGuardMs(kRatesWaits));
    QStandardPaths::setTestModeEnabled(false);
    RateRun run;
    run.heardInput = 0; // none saved: the first input, the pair, whose left is the device's first
    runProgram(run, rig::loginSettings(kAt.toLatin1(), kPassword, kUserName), &driveRates);
}

class StudioSampleRateWithout96k : public ::testing::TestWithParam<DeviceWithout96k>
{
};

INSTANTIATE_TEST_SUITE_P(Devices, StudioSampleRateWithout96k, ::testing::ValuesIn(kDevicesWithout96k),
                         [](const ::testing::TestParamInfo<DeviceWithout96k> &row) { return row.param.name; });

TEST_P(StudioSampleRateWithout96k, ADeviceThatCannotRunAtTheStudiosRateGoesOnAsItRanWithThePerformersInputs)
{
    QProcessEnvironment environment = rig::childRunEnvironment(kShift);
    environment.insert(QStringLiteral("RZ_VIRTUAL_DEVICES"), QString::fromLatin1(GetParam().devices));
    environment.insert(QStringLiteral("RZ_VIRTUAL_INPUT"), QString::fromLatin1(kInputTones));
    RZ_OWN_PROCESS_WITH(environment, childGuardMs(kUnmetRateWaits));
    QStandardPaths::setTestModeEnabled(false);
    const QByteArray stored = "\n[audio]\nmicInput=" + kStoredMic + "\ninstrInput=" + kStoredInstrument + "\n";
    RateRun run;
    run.heardInput = 1; // the stored microphone input
    runProgram(run, rig::loginSettings(kAt.toLatin1(), kPassword, kUserName) + stored,
               &driveUnmetRate);
    if (::testing::Test::HasFatalFailure())
        return;

    QSettings settings(rig::settingsPath(QDir::homePath()), QSettings::IniFormat);
    EXPECT_EQ(settings.value(QStringLiteral("audio/micInput")).toString(), QString::fromLatin1(kStoredMic));
    EXPECT_EQ(settings.value(QStringLiteral("audio/instrInput")).toString(),
              QString::fromLatin1(kStoredInstrument));
    ASSERT_NE(run.host, nullptr);
    EXPECT_EQ(run.host->lastOpen(pal::Dir::Out).sampleRate, 48000.0) << "the device ends at another rate";
    EXPECT_EQ(run.host->lastOpen(pal::Dir::In).sampleRate, 48000.0);
}

TEST(StudioSampleRate, TheInputInUseWhenTheStudioSwitchedDevicesIsSavedAndHeardAtTheNextStart)
{
    QProcessEnvironment environment = rig::childRunEnvironment(kShift);
    environment.insert(QStringLiteral("RZ_VIRTUAL_DEVICES"), QString::fromLatin1(kSpareTwoAndFour));
    environment.insert(QStringLiteral("RZ_VIRTUAL_INPUT"), QString::fromLatin1(kInputTones));
    RZ_OWN_PROCESS_WITH(environment, childGuardMs(kDeviceSwitchWaits));
    QStandardPaths::setTestModeEnabled(false);
    QString micAtClose;
    QString instrumentAtClose;
    {
        // Not the device a start without a saved one lands on, nor its first input.
        const QByteArray stored = "\n[audio]\ndriver=Two\nmicInput=" + kStoredMic + "\n";
        RateRun run;
        runProgram(run, rig::loginSettings(kAt.toLatin1(), kPassword, kUserName) + stored, &driveDeviceSwitch);
        if (::testing::Test::HasFatalFailure())
            return;
        QSettings settings(rig::settingsPath(QDir::homePath()), QSettings::IniFormat);
        EXPECT_EQ(settings.value(QStringLiteral("audio/driver")).toString(), QStringLiteral("Four"));
        EXPECT_EQ(settings.value(QStringLiteral("audio/micInput")).toString(), run.micAtClose);
        EXPECT_EQ(settings.value(QStringLiteral("audio/instrInput")).toString(), run.instrumentAtClose);
        micAtClose = run.micAtClose;
        instrumentAtClose = run.instrumentAtClose;
    }
    SCOPED_TRACE("the next start, on the same device");
    RateRun again;
    again.savedMic = micAtClose;
    again.savedInstrument = instrumentAtClose;
    again.heardInput = 2; // the third input, in use at the close
    runProgram(again, QByteArray(), &hearOnTheSavedDeviceAt48k);
}
