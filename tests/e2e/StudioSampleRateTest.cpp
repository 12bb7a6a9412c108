// A studio that works at another sample rate than 48 kHz, run against the
// whole program as a user starts it: its entry function in a child process
// with a fresh home, virtual sound devices that run at 32, 44.1, 48, 88.2
// and 96 kHz, its sockets shifted by 6000 so that a fake broker, relay and
// studio sit at the real ports on loopback. A driver logs in through the
// window as a user does; the studio never asks for "restart audio".
//
// The studio switches to 96 kHz: the performer follows it and its audio
// reaches the studio at 96 kHz, announced by an audio info of that rate and
// decoded there as a 96 kHz stream, without a gap longer than a second. So again when the studio returns to
// 48 kHz, and at 32 kHz when the studio picks 384 kbit/s from the list it
// was offered. No "encoder open failed" report comes meanwhile.
#include "app/BivaneArtView.h"
#include "app/RzMasterConnectView.h"
#include "app/RzStartup.h"
#include "foundation/RzUtilities.h"
#include "gui/QGuiOnOffButton.h"
#include "tests/app/OwnProcess.h"
#include "tests/common/ProgramRig.h"
#include "tests/common/PromisedTime.h"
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
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const int kShift = 6000;
const QString kAt = QStringLiteral("127.0.0.1");
const QByteArray kUserName = "Rate Performer";
const QByteArray kPassword = "rate-account-password";
const QString kKey = QStringLiteral("1357 2468");
const int kGenerous = rig::kEventGuardMs; // bounds only what does come
// Where 384 kbit/s stands in the Audio Upstream list.
const double kUpstream384 = 4;
const char kDevices[] = "none;"
                        "Built-In Output:0:2:32000,44100,48000,88200,96000::default;"
                        "Built-In Input:2:0:32000,44100,48000,88200,96000::default";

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
};

struct RateRun
{
    std::unique_ptr<fake::BrokerServer> broker;
    std::unique_ptr<fake::StudioStream> studio;
    std::unique_ptr<fake::UdpPeer> relay;
    std::mutex mutex; // guards arrivals
    std::vector<Arrival> arrivals;
    std::unique_ptr<fake::media::VorbisDecoder> decoder; // studio thread
    bool driverDone = false;
};

RateRun *g_run = nullptr;

std::vector<Arrival> arrivals()
{
    std::lock_guard<std::mutex> lock(g_run->mutex);
    return g_run->arrivals;
}

// The performer's coded audio at `rate` after its audio info of that rate
// (and bitrate, when given) sent at or after arrival `from`, up to the next
// audio info: those audio packets the studio decoded as a stream of that rate.
std::vector<Arrival> audioAfterInfo(size_t from, quint32 rate, quint32 bitrate = 0)
{
    const std::vector<Arrival> all = arrivals();
    std::vector<Arrival> out;
    bool inStream = false;
    for (size_t i = from; i < all.size(); ++i) {
        const Arrival &a = all[i];
        if (a.type == fake::media::AudioInfo) {
            inStream = a.rate == rate && (bitrate == 0 || a.bitrate == bitrate);
            out.clear();
        } else if (inStream && a.type == fake::media::Audio && a.headerIndex == 0 && a.rate == rate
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
// studio, after the arrivals seen so far, and holds it to no gap over a
// second between arrivals.
void expectAudioAt(const char *what, quint32 rate, size_t from, quint32 bitrate = 0)
{
    SCOPED_TRACE(what);
    auto decodedFrames = [&] {
        double frames = 0.0;
        for (const Arrival &a : audioAfterInfo(from, rate, bitrate))
            frames += double(a.decodedFrames);
        return frames;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return decodedFrames() >= 3.0 * rate; }, kGenerous))
        << "no three seconds of the performer's audio at " << rate << " Hz reached the studio ("
        << audioAfterInfo(from, rate, bitrate).size() << " packets)";
    const std::vector<Arrival> got = audioAfterInfo(from, rate, bitrate);
    qint64 longest = 0;
    float peak = 0.0f;
    for (size_t i = 0; i < got.size(); ++i) {
        if (i > 0)
            longest = std::max(longest, msBetween(got[i - 1].time, got[i].time));
        peak = std::max(peak, got[i].decodedPeak);
    }
    EXPECT_GT(peak, 0.05f) << "the performer's tone is not in what the studio decoded";
    std::printf("figure: %s, longest gap in the performer's audio (limit %d) = %lld ms\n", what,
                rig::promisedMs(1000), static_cast<long long>(longest));
    EXPECT_LE(longest, rig::promisedMs(1000));
}

void driveRates(RzMasterConnectView *panel)
{
    RateRun &run = *g_run;
    logInThroughThePanel(panel, kUserName, kKey);
    if (::testing::Test::HasFatalFailure())
        return;

    run.studio->setSampleRate(48000.0);
    run.studio->setMode(fake::StudioStream::Audio);
    expectAudioAt("at 48 kHz", 48000, 0);

    run.studio->setSampleRate(96000.0);
    expectAudioAt("after the studio switched to 96 kHz", 96000, arrivals().size());

    run.studio->setSampleRate(48000.0);
    expectAudioAt("after the studio returned to 48 kHz", 48000, arrivals().size());

    run.studio->setSampleRate(32000.0);
    expectAudioAt("after the studio switched to 32 kHz", 32000, arrivals().size());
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

void drive(QWidget *window)
{
    [&] {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window, kGenerous)) << "the window was not shown";
        RzMasterConnectView *panel = window->findChild<RzMasterConnectView *>();
        ASSERT_NE(panel, nullptr) << "the performer's window has no login panel";
        driveRates(panel);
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

int answerBox(const RzMessageBoxRequest &)
{
    return QMessageBox::Ok;
}

quint32 u32At(const QByteArray &b, int at)
{
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | quint8(b[at + i]);
    return v;
}

} // namespace

TEST(StudioSampleRate, PerformerAudioFollowsTheStudioTo96kHzAndBackWithoutARestart)
{
    QProcessEnvironment environment = rig::childRunEnvironment(kShift);
    environment.insert(QStringLiteral("RZ_VIRTUAL_DEVICES"), QString::fromLatin1(kDevices));
    RZ_OWN_PROCESS_WITH(environment, 120000);
    QStandardPaths::setTestModeEnabled(false);
    const QString home = QDir::homePath();
    ASSERT_TRUE(rig::writeFile(rig::settingsPath(home), rig::loginSettings(kAt.toLatin1(), kPassword, kUserName)));

    RateRun run;
    g_run = &run;
    ASSERT_TRUE(bindStudioFakes(kAt, run.broker, run.relay, run.studio)) << "a fake's port stayed taken";
    run.broker->setStudio(kAt, fake::kStudioPublicPort, fake::kStudioPublicPort, "Rate Studio");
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
                }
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
