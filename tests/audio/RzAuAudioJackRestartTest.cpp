// The platform driver on a real JACK server (dummy backend, a server name of
// its own) that is stopped while the graph runs and started again.
#include "audio/IAudioClient.h"
#include "audio/RzAuAudio.h"
#include "audio/RzAuCoreAudio.h"
#include "platform/pal/PortAudioHost.h"
#include "tests/common/FakeClock.h"
#include "tests/common/EventGuard.h"
#include "tests/common/JackDummyServer.h"
#include "tests/common/ScopedState.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<int> g_restartCycles{0};

// Counts the cycles the output callback runs.
class CountingAuAudio : public RzAuAudio
{
public:
    using RzAuAudio::RzAuAudio;

protected:
    void runDevice(RzAudioDevice *) override // audio thread
    {
        ++g_restartCycles;
    }
};

struct CountingClient : IAudioClient
{
    int changed = 0;
    QStringList notices;
    void audioDeviceChanged() override { ++changed; }
    void audioDeviceNotice(const QString &line) override { notices << line; }
};

// Once the server it listed goes away, PortAudio stays initialised for the
// rest of the process with that server's device list (the platform layer
// leaves it up rather than trip over the gone server). A test that stops its
// server therefore runs in a process of its own: this binary started again
// for just that test. True in that child; in the parent, false once the
// child's result is checked (a child that skipped makes the test skip).
bool runsInOwnProcess(QString *skipped)
{
    if (std::getenv("RZ_JACK_TEST_CHILD") != nullptr)
        return true;
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("RZ_JACK_TEST_CHILD"), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=%1.%2").arg(QLatin1String(info->test_suite_name()),
                                                            QLatin1String(info->name()))});
    // Bounds only a wait for a child that does end.
    const bool finished = child.waitForFinished(3 * rig::kEventGuardMs);
    const QByteArray output = child.readAll();
    if (!finished)
        child.kill();
    EXPECT_TRUE(finished) << output.constData();
    EXPECT_EQ(child.exitCode(), 0) << output.constData();
    const int skip = output.indexOf(": Skipped\n");
    if (output.contains("[  SKIPPED ] 1 test") && skip >= 0) {
        const int end = output.indexOf("[  SKIPPED ]", skip);
        *skipped = QString::fromLocal8Bit(output.mid(skip + 10, end - skip - 10)).trimmed();
    } else {
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
    }
    return false;
}

// The server at 48 kHz is stopped while the graph runs and started again at
// `rateAgain`: the pair is reopened at the rate the server runs at now.
void reconnectsToAServerStartedAgainAt(int rateAgain)
{
    QString skipped;
    if (!runsInOwnProcess(&skipped)) {
        if (!skipped.isEmpty())
            GTEST_SKIP() << skipped.toStdString();
        return;
    }
#if !RZ_HAVE_JACK
    GTEST_SKIP()
        << "built without libjack (Debian package libjack-jackd2-dev): JACK devices go through PortAudio, "
           "which cannot reach a restarted server";
#else
    const QString missing = JackDummyServer::missingReason();
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    JackDummyServer server(JackDummyServer::uniqueName("restart"));
    // Every client of this process, PortAudio's and ours, talks to this server.
    const rig::ScopedEnv jackServer("JACK_DEFAULT_SERVER", server.name().toUtf8());
    ASSERT_TRUE(server.start()) << "the JACK dummy server did not start: " << server.output().constData();

    FakeClock clock;
    CountingClient client;
    auto host = std::make_shared<pal::PortAudioHost>();
    ASSERT_EQ(host->initStatus(), pal::kOk);
    auto driver = std::make_unique<CountingAuAudio>(nullptr, &client, host);
    int64_t index = -1;
    for (int i = 0; i < driver->driverNames().size(); ++i) {
        const QString n = driver->driverNames().at(i);
        if (n == "system" || n == "system (JACK)")
            index = i;
    }
    ASSERT_GE(index, 0) << "no JACK device among " << driver->driverNames().join(", ").toStdString();
    ASSERT_TRUE(driver->selectDriver(index)) << driver->core()->status();
    EXPECT_EQ(driver->sampleRate(), 48000.0);
    ASSERT_TRUE(rig::eventually([] { return g_restartCycles.load() >= 20; })) << "the graph never ran";

    // Stopped: noticed, the graph suspended.
    server.stop();
    ASSERT_TRUE(rig::eventually([&] { return driver->isDeviceLost(); }, [&] { driver->checkDevice(); }))
        << "the lost server went unnoticed";
    EXPECT_TRUE(driver->core()->hasStoppedByItself());

    // Reopened every 2 s while the server is away: each attempt fails, and
    // tells no one of a new device.
    const int changes = client.changed;
    clock.advance(RzAuAudio::kReopenIntervalMs);
    driver->checkDevice();
    EXPECT_EQ(driver->reopenAttempts(), 1);
    EXPECT_TRUE(driver->isDeviceLost());
    EXPECT_EQ(client.changed, changes);
    const int before = g_restartCycles.load();

    // Started again: a later attempt reaches it and the graph runs again.
    server.setRate(rateAgain);
    ASSERT_TRUE(server.start()) << "the JACK dummy server did not start again: "
                                << server.output().constData();
    ASSERT_TRUE(rig::eventually([&] { return !driver->isDeviceLost(); },
                                [&] {
                                    clock.advance(RzAuAudio::kReopenIntervalMs);
                                    driver->checkDevice();
                                }))
        << "the restarted server was never reached (" << driver->reopenAttempts() << " attempts)";
    EXPECT_TRUE(driver->isOpen());
    EXPECT_EQ(driver->sampleRate(), double(rateAgain));
    EXPECT_EQ(client.changed, changes + 1) << "the users heard of the reopened pair other than once";
    // It offers the server's rate now.
    driver->updateSampleRates();
    EXPECT_EQ(driver->sampleRateNames(), QStringList{QString::number(rateAgain)});
    EXPECT_TRUE(rig::eventually([&] { return g_restartCycles.load() >= before + 20; }))
        << "no cycle ran after the restart";
    // The loss and the return, each said once.
    EXPECT_EQ(client.notices.filter("stopped (unplugged").size(), 1) << client.notices.join('\n').toStdString();
    EXPECT_EQ(client.notices.filter(QStringLiteral("is back; the graph runs again at %1 Hz").arg(rateAgain)).size(),
              1)
        << client.notices.join('\n').toStdString();

    // Closing on the live server, and ending PortAudio, whose own JACK client
    // was lost with the first server, both return.
    driver.reset();
    host.reset();
#endif
}

} // namespace

TEST(RzAuAudioJack, ReconnectsToAServerThatWasStoppedAndStartedAgain)
{
    reconnectsToAServerStartedAgainAt(48000);
}

TEST(RzAuAudioJack, ReconnectsToAServerStartedAgainAtAnotherRateAtThatRate)
{
    reconnectsToAServerStartedAgainAt(44100);
}
