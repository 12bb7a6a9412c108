// The built program on a real sound server (JACK on its dummy backend, with a
// server name of its own so that no other server is disturbed) that goes away
// while the program runs, and comes back.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "tests/common/JackDummyServer.h"
#include "tests/common/ProgramRig.h"

namespace {

// The text is looked for in everything gathered in seen so far, so a chunk boundary inside it does
// no harm, and text that came in with an earlier wait is found at once. The result is false when
// the time is up or the process has ended without the text.
bool waitForText(QProcess &process, QProcess::ProcessChannel channel, QByteArray &seen,
                 const QByteArray &text, int ms)
{
    QDeadlineTimer deadline(ms);
    process.setReadChannel(channel);
    while (!seen.contains(text)) {
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
            return false;
        // Waits for the rest of the time in one go, but for at least 1 ms: the time may run out
        // after the check above, and waitForReadyRead() takes -1 as no limit at all.
        process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        seen += channel == QProcess::StandardError ? process.readAllStandardError()
                                                   : process.readAllStandardOutput();
    }
    return true;
}

// The program on the server's "system" device, saved as its choice.
struct ProgramOnServer
{
    // Declared before the process and so destroyed after it: the QProcess destructor ends a
    // program that is still running before its home is removed.
    QTemporaryDir home;
    QProcess program;
    // Gathers standard error from the start to the end of the run, so later checks can count
    // messages over the whole run.
    QByteArray errors;

    ::testing::AssertionResult start(const QString &serverName)
    {
        if (!home.isValid())
            return ::testing::AssertionFailure() << "no temporary home";
        const QString settings = home.path() + "/.config/Orbelline/Duolane Rozivozod.conf";
        QDir().mkpath(QFileInfo(settings).absolutePath());
        QFile file(settings);
        if (!file.open(QIODevice::WriteOnly))
            return ::testing::AssertionFailure() << "cannot write " << settings.toStdString();
        file.write("[audio]\ndriver=system\nbuffersize=256\n");
        file.close();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_RUNTIME_DIR", home.path());
        // A value inherited from the caller's environment would take precedence over HOME/.config,
        // and the settings written above would not be read.
        env.remove("XDG_CONFIG_HOME");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("RZ_AUDIO_BACKEND", "portaudio");
        // libjack clients that name no server take the one named here, which leads the program to
        // the test's own server.
        env.insert("JACK_DEFAULT_SERVER", serverName);
        program.setProcessEnvironment(env);
        // The start is not checked by itself: a program that cannot run ends up as NotRunning,
        // which ends the wait below with false before the guard time is used up.
        program.start(QCoreApplication::applicationDirPath() + "/../app/rozivozod", QStringList());
        // Running on the restored buffer size, at the server's rate whatever
        // the program asked for.
        if (!waitForText(program, QProcess::StandardError, errors,
                         "audio: opened output \"system\" and input \"system\" at 48000 Hz, 256 frames",
                         rig::kEventGuardMs))
            return ::testing::AssertionFailure() << errors.constData();
        return ::testing::AssertionSuccess();
    }

    // SIGTERM ends the program with 0 within 5 s, once it serves its window.
    void expectPromptExit()
    {
        EXPECT_TRUE(rig::waitUntilServing(program)) << "the program never served its window";
        program.terminate();
        EXPECT_TRUE(program.waitForFinished(rig::promisedMs(5000))) << "shutdown hung";
        // Takes in what was written during the shutdown, so that the messages of the checks below
        // show it.
        errors += program.readAllStandardError();
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << errors.constData();
        EXPECT_EQ(program.exitCode(), 0) << errors.constData();
        // Reached after a hung shutdown. The kill comes after the checks, so they do not judge an
        // ending that the test itself forced.
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(5000);
        }
    }
};

} // namespace

TEST(RozivozodSoundServer, ALostServerIsNoticedAndShutdownStaysPrompt)
{
    const QString missing = JackDummyServer::missingReason();
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    // Declared before the program and so destroyed after it, also when an assertion leaves the
    // test early.
    JackDummyServer server(JackDummyServer::uniqueName("test"));
    ASSERT_TRUE(server.start()) << "the JACK dummy server did not start: " << server.output().constData();
    ProgramOnServer run;
    ASSERT_TRUE(run.start(server.name()));

    server.stop();
    // An expectation, not an assertion: the shutdown is still checked when the loss went
    // unnoticed.
    EXPECT_TRUE(waitForText(run.program, QProcess::StandardError, run.errors,
                            "stopped (unplugged, or its sound server went away)", rig::kEventGuardMs))
        << run.errors.constData() << " state " << int(run.program.state());
    run.expectPromptExit();
}

// Stopped and started again: the program reaches the new server, and ends
// promptly on it.
TEST(RozivozodSoundServer, ARestartedServerIsReachedAgain)
{
    const QString missing = JackDummyServer::missingReason();
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    JackDummyServer server(JackDummyServer::uniqueName("back"));
    ASSERT_TRUE(server.start()) << "the JACK dummy server did not start: " << server.output().constData();
    ProgramOnServer run;
    ASSERT_TRUE(run.start(server.name()));

    server.stop();
    // An assertion here, because the message awaited after the restart means something just when
    // the loss was noticed first.
    ASSERT_TRUE(waitForText(run.program, QProcess::StandardError, run.errors,
                            "stopped (unplugged, or its sound server went away)", rig::kEventGuardMs))
        << run.errors.constData();
    // The same object starts again under the same name, so the JACK_DEFAULT_SERVER that the
    // running program was given still fits.
    ASSERT_TRUE(server.start()) << "the JACK dummy server did not start again: "
                                << server.output().constData();
    // Reopened within a few 2-second attempts.
    EXPECT_TRUE(waitForText(run.program, QProcess::StandardError, run.errors,
                            "audio: the device \"system\" is back; the graph runs again", rig::kEventGuardMs))
        << run.errors.constData();
    // The errors cover the whole run, so this also shows that the attempts made while the server
    // was away did not report the loss again.
    EXPECT_EQ(run.errors.count("stopped (unplugged"), 1) << run.errors.constData();
    run.expectPromptExit();
}
