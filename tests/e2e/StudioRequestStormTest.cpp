// A studio that floods the performer with restart requests, run against the
// whole program as a user starts it: its entry function in a child process
// with a fresh home, the virtual sound devices and camera, its sockets
// shifted by 6000 so that a fake broker, relay and studio sit at the real
// ports on loopback. A driver logs in through the window as a user does.
//
// While the studio sends 300 "restart audio" and 50 "restart video" within a
// second and keeps setting a value, the window goes on answering: the value
// set at the storm's end is echoed within 500 ms, and the performer's audio
// reaches the studio again within 3 s. SIGTERM during a second storm, which
// rages on until the program has ended, ends the program within 2 s, with
// its settings written. (The sanitizer build scales these promised times.)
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
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

const int kShift = 6000;
const QString kAt = QStringLiteral("127.0.0.1");
const QByteArray kUserName = "Storm Performer";
const QByteArray kPassword = "storm-account-password";
const QString kKey = QStringLiteral("2468 1357");
const int kGenerous = rig::kEventGuardMs; // bounds only what does come
const quint32 kStudioVolume = 4;
// What the studio sets during a storm, and at its end.
const double kStormValues[] = {0.3, 0.35, 0.4, 0.45, 0.5};
const double kFinalValue = 0.75;

qint64 msSince(Clock::time_point from)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
}

struct Arrival
{
    Clock::time_point time;
    quint8 type = 0;
    quint16 headerIndex = 0;           // audio packets
    fake::records::ValueRecord value;  // value records
};

struct StormRun
{
    std::unique_ptr<fake::BrokerServer> broker;
    std::unique_ptr<fake::StudioStream> studio;
    std::unique_ptr<fake::UdpPeer> relay;

    std::mutex mutex; // guards arrivals
    std::vector<Arrival> arrivals; // what the performer sent, in arrival order

    std::thread storm;
    std::atomic<bool> stormDone{false};
    std::atomic<int> stormTexts{0}; // texts the running storm has sent
    // Set once the run has ended: a storm that rages on stops then.
    std::atomic<bool> calmDown{false};
    Clock::time_point stormEnd;
    Clock::time_point terminated; // when SIGTERM was sent
    bool stormRagedAtSigterm = false;
    bool driverDone = false;
};

StormRun *g_run = nullptr;

std::vector<Arrival> arrivalsSince(Clock::time_point from)
{
    std::lock_guard<std::mutex> lock(g_run->mutex);
    std::vector<Arrival> out;
    for (const Arrival &a : g_run->arrivals)
        if (a.time >= from)
            out.push_back(a);
    return out;
}

void sendValue(double value)
{
    fake::records::ValueRecord record;
    record.id = kStudioVolume;
    record.name = "StudioVolume";
    record.value = value;
    g_run->studio->send(fake::records::encodeValueRecord(record));
}

// 300 "restart audio" and 50 "restart video" spread over about 0.9 s, a
// value set every 20 texts; the last text carries the final value. One that
// rages on goes on at that pace until the run has ended. Runs on a thread of
// its own.
void runStorm(double finalValue, bool ragesOn = false)
{
    StormRun &run = *g_run;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < 350 || (ragesOn && !run.calmDown.load()); ++i) {
        const bool video = i % 7 == 3;
        run.studio->send(fake::media::textPacket(video ? "restart video" : "restart audio"));
        if (i % 20 == 0)
            sendValue(kStormValues[(i / 20) % 5]);
        run.stormTexts.store(i + 1);
        std::this_thread::sleep_until(start + std::chrono::microseconds(2600 * (i + 1)));
    }
    sendValue(finalValue);
    run.stormEnd = Clock::now();
    run.stormDone.store(true);
}

void driveStorms(RzMasterConnectView *panel)
{
    StormRun &run = *g_run;
    logInThroughThePanel(panel, kUserName, kKey);
    if (::testing::Test::HasFatalFailure())
        return;
    run.studio->setMode(fake::StudioStream::Audio);

    // The performer's audio flows before the storm.
    const Clock::time_point connected = Clock::now();
    auto audioSince = [](Clock::time_point from) {
        int n = 0;
        for (const Arrival &a : arrivalsSince(from))
            n += a.type == fake::media::Audio && a.headerIndex == 0 ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return audioSince(connected) > 20; }, kGenerous))
        << "no audio reached the studio before the storm";

    // The first storm; the window's thread goes on with its events.
    run.storm = std::thread([] { runStorm(kFinalValue); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return run.stormDone.load(); }, kGenerous));
    run.storm.join();
    const Clock::time_point end = run.stormEnd;

    // The value set at the storm's end comes back within 500 ms.
    auto echoed = [&] {
        for (const Arrival &a : arrivalsSince(end))
            if (a.type == fake::records::kValueRecordType && a.value.id == kStudioVolume &&
                a.value.value == kFinalValue)
                return true;
        return false;
    };
    EXPECT_TRUE(QTest::qWaitFor(echoed, rig::kEventGuardMs))
        << "the value set at the storm's end was never echoed";
    Clock::time_point echoAt{};
    for (const Arrival &a : arrivalsSince(end)) {
        if (a.type == fake::records::kValueRecordType && a.value.id == kStudioVolume && a.value.value == kFinalValue) {
            echoAt = a.time;
            break;
        }
    }
    if (echoAt != Clock::time_point{}) {
        const qint64 echoMs = std::chrono::duration_cast<std::chrono::milliseconds>(echoAt - end).count();
        std::printf("figure: value echo after the storm's end (limit %d) = %lld ms\n", rig::promisedMs(500),
                    static_cast<long long>(echoMs));
        EXPECT_LE(echoMs, rig::promisedMs(500)) << "the value echo came " << echoMs << " ms after the storm's end";
    }

    // Audio again within 3 s of the storm's end: coded audio after the last
    // fresh stream description the restarts sent, timed by its arrival. The
    // first time from the storm's end on at which ten such packets had come.
    auto audioResumed = [&](Clock::time_point *at) {
        bool info = false;
        int audio = 0;
        auto holds = [&] { return info && audio >= 10; };
        bool before = true; // still in the arrivals before the storm's end
        for (const Arrival &a : arrivalsSince(end - std::chrono::seconds(2))) {
            if (before && a.time >= end) {
                before = false;
                if (holds()) {
                    *at = end;
                    return true;
                }
            }
            if (a.type == fake::media::AudioInfo) {
                info = true;
                audio = 0;
            } else if (a.type == fake::media::Audio && a.headerIndex == 0) {
                ++audio;
            }
            if (!before && holds()) {
                *at = a.time;
                return true;
            }
        }
        return false;
    };
    Clock::time_point resumedAt{};
    const bool resumed = QTest::qWaitFor([&] { return audioResumed(&resumedAt); }, kGenerous);
    const qint64 resumedMs =
        resumed ? std::chrono::duration_cast<std::chrono::milliseconds>(resumedAt - end).count() : msSince(end);
    std::printf("figure: audio at the studio again after the storm's end (limit %d) = %lld ms\n",
                rig::promisedMs(3000), static_cast<long long>(resumedMs));
    EXPECT_TRUE(resumed && resumedMs <= rig::promisedMs(3000))
        << "the performer's audio did not reach the studio again within 3 s of the storm (" << resumedMs << " ms)";
    EXPECT_TRUE(panel->connectedShown()) << "the storm ended the connection";

    // A second storm, raging on until the run has ended; SIGTERM comes once
    // it is well under way (a third of its usual texts sent).
    run.stormDone.store(false);
    run.stormTexts.store(0);
    run.storm = std::thread([] { runStorm(kStormValues[0], true); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return run.stormTexts.load() >= 115; }, kGenerous))
        << "the second storm did not get under way";
    run.terminated = Clock::now();
    run.stormRagedAtSigterm = !run.stormDone.load();
    ::kill(::getpid(), SIGTERM);
}

void drive(QWidget *window)
{
    StormRun &run = *g_run;
    [&] {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window, kGenerous)) << "the window was not shown";
        RzMasterConnectView *panel = window->findChild<RzMasterConnectView *>();
        ASSERT_NE(panel, nullptr) << "the performer's window has no login panel";
        driveStorms(panel);
    }();
    run.driverDone = true;
    // Anything but a SIGTERM sent: close the window as the user does.
    if (run.terminated == Clock::time_point{})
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


} // namespace

TEST(StudioRequestStorm, WindowAnswersAudioResumesAndSigtermEndsTheRunWithItsSettings)
{
    // The fakes' ports, the window, the login, audio before the storm, the
    // storm's end, the echo, audio again and the second storm under way:
    // each wait bounded by the event guard.
    RZ_OWN_PROCESS_WITH(rig::childRunEnvironment(kShift), ownProcessLimitMs(8));
    QStandardPaths::setTestModeEnabled(false);
    const QString home = QDir::homePath();
    const QByteArray seeded = rig::loginSettings(kAt.toLatin1(), kPassword, kUserName);
    ASSERT_TRUE(rig::writeFile(rig::settingsPath(home), seeded));

    StormRun run;
    g_run = &run;
    ASSERT_TRUE(bindStudioFakes(kAt, run.broker, run.relay, run.studio)) << "a fake's port stayed taken";
    run.broker->setStudio(kAt, fake::kStudioPublicPort, fake::kStudioPublicPort, "Storm Studio");
    run.studio->setPacketTap([&run](const QByteArray &packet) {
        Arrival arrival;
        arrival.time = Clock::now();
        arrival.type = quint8(packet[1]);
        if (arrival.type == fake::media::Audio) {
            fake::media::AudioFields fields;
            QByteArray record;
            if (fake::media::readAudioPacket(packet, &fields, &record))
                arrival.headerIndex = fields.headerIndex;
        } else if (arrival.type == fake::records::kValueRecordType) {
            fake::records::decodeValueRecord(packet, &arrival.value);
        }
        std::lock_guard<std::mutex> lock(run.mutex);
        run.arrivals.push_back(arrival);
    });
    run.broker->start();
    run.studio->start();

    const int exitCode = runShippedStartUp(&createDrivenWindow, &answerBox);
    const Clock::time_point ended = Clock::now();
    run.calmDown.store(true);
    if (run.storm.joinable())
        run.storm.join();
    run.studio->stop();
    run.broker->stop();
    g_run = nullptr;

    EXPECT_TRUE(run.driverDone);
    ASSERT_NE(run.terminated, Clock::time_point{}) << "the run ended before SIGTERM was sent";
    const qint64 termMs = std::chrono::duration_cast<std::chrono::milliseconds>(ended - run.terminated).count();
    std::printf("figure: the run ended after SIGTERM during a storm (limit %d) = %lld ms\n", rig::promisedMs(2000),
                static_cast<long long>(termMs));
    EXPECT_LE(termMs, rig::promisedMs(2000)) << "SIGTERM during the storm took " << termMs << " ms to end the run";
    EXPECT_TRUE(run.stormRagedAtSigterm) << "the second storm was over before SIGTERM was sent";
    EXPECT_EQ(exitCode, 0);

    // Written at the end: the value the studio set, from the storms.
    QSettings settings(rig::settingsPath(home), QSettings::IniFormat);
    EXPECT_EQ(settings.value("audio/driver").toString(), QStringLiteral("Built-In Output"));
    bool ok = false;
    const double stored = settings.value("artist/StudioVolume").toString().toDouble(&ok);
    bool fromTheStudio = false;
    for (double v : kStormValues)
        fromTheStudio = fromTheStudio || stored == v;
    EXPECT_TRUE(ok && (fromTheStudio || stored == kFinalValue))
        << "artist/StudioVolume at exit: " << settings.value("artist/StudioVolume").toString().toStdString();
}
