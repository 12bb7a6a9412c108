// The built program, started as a user would: in a fresh home folder, on the
// virtual sound devices and the offscreen platform.
#include "tests/common/ProgramRig.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/types.h>

using rig::programEnvironment;
using rig::programPath;
using rig::waitForError;

TEST(RozivozodProgram, RunsAudioIgnoresSecondCopyAndEndsCleanlyOnSigterm)
{
    ASSERT_TRUE(QFileInfo(programPath()).isExecutable()) << programPath().toStdString();
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());

    QProcess first;
    first.setProcessEnvironment(programEnvironment(home.path()));
    first.start(programPath(), QStringList());
    ASSERT_TRUE(first.waitForStarted(rig::kEventGuardMs));
    QByteArray firstErrors;
    ASSERT_TRUE(waitForError(first, firstErrors, "Built-In Output out rate 44100 frames 1024", rig::kEventGuardMs))
        << firstErrors.constData();
    ASSERT_TRUE(rig::waitUntilServing(first)) << firstErrors.constData();

    // The raise socket beside the lock is the user's own and takes only the
    // one request: anything else is dropped without effect.
    const QString socketPath = home.path() + "/rozivozod.socket";
    const QFileInfo socketInfo(socketPath);
    ASSERT_TRUE(socketInfo.exists());
    EXPECT_FALSE(socketInfo.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther |
                                              QFile::WriteOther));
    {
        QLocalSocket stranger;
        stranger.connectToServer(socketPath);
        ASSERT_TRUE(stranger.waitForConnected(rig::kEventGuardMs));
        stranger.write("reboot\n");
        stranger.waitForBytesWritten(rig::kEventGuardMs);
        EXPECT_TRUE(stranger.state() == QLocalSocket::UnconnectedState || stranger.waitForDisconnected(rig::kEventGuardMs));
        EXPECT_TRUE(stranger.readAll().isEmpty());
    }

    QProcess second;
    second.setProcessEnvironment(programEnvironment(home.path()));
    second.start(programPath(), QStringList());
    ASSERT_TRUE(second.waitForFinished(rig::kEventGuardMs));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    const QByteArray secondErrors = second.readAllStandardError();
    EXPECT_FALSE(secondErrors.contains("virtual open")) << "the second copy opened audio";
    // One line tells whoever started it why nothing else happens.
    QList<QByteArray> told;
    for (const QByteArray &line : secondErrors.split('\n')) {
        if (line.contains("already running"))
            told << line;
    }
    ASSERT_EQ(told.size(), 1) << secondErrors.constData();
    // Whether the first copy confirmed within the second's own wait of a
    // second depends on how soon this machine lets the first run; each
    // outcome's line is tested as such in RzStartup's tests, and giving up
    // below and in RzRaiseServer's.
    EXPECT_TRUE(
        told.first() == "Duolane Rozivozod is already running; its window was brought to the front." ||
        told.first() == "Duolane Rozivozod is already running; its window could not be brought to the front.")
        << secondErrors.constData();
    EXPECT_EQ(first.state(), QProcess::Running);
    // The second copy asked the first to bring its window to the front.
    EXPECT_TRUE(waitForError(first, firstErrors, "raise: another copy was started", rig::kEventGuardMs))
        << firstErrors.constData();
    EXPECT_EQ(firstErrors.count("raise:"), 1) << firstErrors.constData();

    // Nothing shows the rendering from outside before the device stops; give
    // it a few periods of 1024 frames.
    QTest::qWait(200);
    first.terminate(); // SIGTERM
    ASSERT_TRUE(first.waitForFinished(rig::promisedMs(5000))) << "no clean end within 5 s";
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);

    QSettings settings(home.path() + "/.config/Orbelline/Duolane Rozivozod.conf", QSettings::IniFormat);
    EXPECT_EQ(settings.value("audio/driver").toString(), QStringLiteral("Built-In Output"));
    EXPECT_EQ(settings.value("audio/buffersize").toString(), QStringLiteral("1024"));
    // A 32-bit float stereo file with more than its 44-byte header: cycles ran.
    EXPECT_GT(QFileInfo(home.path() + "/out.wav").size(), 44 + 8 * 1024);
}

// The second copy waits a second for the first to confirm, and no longer: a
// first copy that cannot answer (stopped, as a stalled one would be) leaves
// it saying so after that wait, and the first runs on.
TEST(RozivozodProgram, SecondCopyGivesUpOnAFirstThatCannotAnswerAfterASecond)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcess first;
    first.setProcessEnvironment(programEnvironment(home.path()));
    first.start(programPath(), QStringList());
    QByteArray firstErrors;
    ASSERT_TRUE(waitForError(first, firstErrors, "Built-In Output out rate", rig::kEventGuardMs))
        << firstErrors.constData();
    ASSERT_TRUE(rig::waitUntilServing(first)) << firstErrors.constData();

    const pid_t firstPid = pid_t(first.processId());
    struct Resume
    {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{firstPid};
    ASSERT_EQ(::kill(firstPid, SIGSTOP), 0);

    QProcess second;
    second.setProcessEnvironment(programEnvironment(home.path()));
    QElapsedTimer took;
    took.start();
    second.start(programPath(), QStringList());
    // It ends by its own wait running out: the first cannot answer.
    ASSERT_TRUE(second.waitForFinished(rig::kEventGuardMs)) << "the second copy waited on";
    EXPECT_GE(took.elapsed(), 1000) << "it gave up before its second";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    const QByteArray secondErrors = second.readAllStandardError();
    EXPECT_EQ(
        secondErrors.count("Duolane Rozivozod is already running; its window could not be brought to the "
                           "front.\n"),
        1)
        << secondErrors.constData();
    EXPECT_FALSE(secondErrors.contains("virtual open")) << "the second copy opened audio";

    ASSERT_EQ(::kill(firstPid, SIGCONT), 0);
    rig::terminateCleanly(first, firstErrors);
}

using rig::readFile;
using rig::settingsPath;
using rig::terminateCleanly;
using rig::writeFile;

TEST(RozivozodProgram, FailedStartLeavesSettingsAsTheyWereAndSaysWhyOnStderr)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray saved = "[audio]\ndriver=USB Box\nbuffersize=256\n";
    ASSERT_TRUE(writeFile(settingsPath(home.path()), saved));

    QProcess program;
    QProcessEnvironment env = programEnvironment(home.path());
    env.insert("RZ_VIRTUAL_DEVICES", "none");
    program.setProcessEnvironment(env);
    program.start(programPath(), QStringList());
    // Offscreen, nobody can click the "Failed" box away: it is not waited for.
    ASSERT_TRUE(program.waitForFinished(rig::kEventGuardMs)) << "the failed start did not end";
    const QByteArray errors = program.readAllStandardError();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_TRUE(errors.contains("audio: no audio device could be opened (backend virtual, 0 device(s) found)"))
        << errors.constData();
    // Already on the virtual devices: no hint to start on them.
    EXPECT_FALSE(errors.contains("RZ_AUDIO_BACKEND=virtual")) << errors.constData();
    EXPECT_EQ(readFile(settingsPath(home.path())), saved) << "a failed start wrote the settings";
}

TEST(RozivozodProgram, AnAbsentSavedDeviceStaysTheSavedChoice)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(writeFile(settingsPath(home.path()), "[audio]\ndriver=USB Box\nbuffersize=256\n"));
    QProcess program;
    program.setProcessEnvironment(programEnvironment(home.path()));
    program.start(programPath(), QStringList());
    QByteArray errors;
    ASSERT_TRUE(waitForError(program, errors, "Built-In Output out rate 44100 frames 256", rig::kEventGuardMs))
        << errors.constData();
    terminateCleanly(program, errors);
    QSettings settings(settingsPath(home.path()), QSettings::IniFormat);
    EXPECT_EQ(settings.value("audio/driver").toString(), QStringLiteral("USB Box"));
    EXPECT_EQ(settings.value("audio/buffersize").toString(), QStringLiteral("256"));
}

TEST(RozivozodProgram, AnIgnoredHangupStaysIgnored)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcess program;
    program.setProcessEnvironment(programEnvironment(home.path()));
    program.start("nohup", QStringList{programPath()});
    QByteArray errors;
    ASSERT_TRUE(waitForError(program, errors, "virtual open", rig::kEventGuardMs)) << errors.constData();
    ::kill(pid_t(program.processId()), SIGHUP);
    // The hangup is ignored: the program still runs a while later.
    EXPECT_FALSE(program.waitForFinished(500)) << "SIGHUP ended the program under nohup";
    terminateCleanly(program, errors);
}

TEST(RozivozodProgram, AFifoAsInputIsRefusedAndTheProgramRunsOn)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray fifo = QFile::encodeName(home.path() + "/input.wav");
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    QProcess program;
    QProcessEnvironment env = programEnvironment(home.path());
    env.insert("RZ_VIRTUAL_INPUT", "wav:" + QString::fromLocal8Bit(fifo));
    program.setProcessEnvironment(env);
    program.start(programPath(), QStringList());
    QByteArray errors;
    ASSERT_TRUE(waitForError(program, errors, "Built-In Output out rate", rig::kEventGuardMs)) << errors.constData();
    EXPECT_TRUE(errors.contains("cannot read input file " + fifo + ": not a regular file")) << errors.constData();
    terminateCleanly(program, errors);
}

TEST(RozivozodProgram, InputFileProblemsAndMalformedEntriesAreExplained)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcess program;
    QProcessEnvironment env = programEnvironment(home.path());
    env.insert("RZ_VIRTUAL_INPUT", "wav:" + home.path() + "/missing.wav");
    env.insert("RZ_VIRTUAL_DEVICES", "Odd:2:x;Loud:2:2:44100:32-1024:loud");
    program.setProcessEnvironment(env);
    program.start(programPath(), QStringList());
    QByteArray errors;
    ASSERT_TRUE(waitForError(program, errors, "Built-In Output out rate", rig::kEventGuardMs)) << errors.constData();
    EXPECT_TRUE(errors.contains("missing.wav: no such file")) << errors.constData();
    EXPECT_TRUE(errors.contains("malformed entry in RZ_VIRTUAL_DEVICES skipped: \"Odd:2:x\": bad output channels"))
        << errors.constData();
    EXPECT_TRUE(errors.contains("\"Loud:2:2:44100:32-1024:loud\": unknown flag \"loud\"")) << errors.constData();
    terminateCleanly(program, errors);
}

TEST(RozivozodProgram, AWavInputAtAnotherRateIsToldOnce)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // 48000 Hz mono, 16-bit, 4 frames of silence.
    QByteArray wav;
    auto le32 = [&wav](quint32 v) { for (int i = 0; i < 4; ++i) wav.append(char((v >> (8 * i)) & 0xff)); };
    auto le16 = [&wav](quint16 v) { wav.append(char(v & 0xff)); wav.append(char(v >> 8)); };
    wav.append("RIFF"); le32(36 + 8); wav.append("WAVEfmt "); le32(16); le16(1); le16(1); le32(48000);
    le32(96000); le16(2); le16(16); wav.append("data"); le32(8); wav.append(QByteArray(8, '\0'));
    ASSERT_TRUE(writeFile(home.path() + "/in.wav", wav));
    QProcess program;
    QProcessEnvironment env = programEnvironment(home.path());
    env.insert("RZ_VIRTUAL_INPUT", "wav:" + home.path() + "/in.wav");
    program.setProcessEnvironment(env);
    program.start(programPath(), QStringList());
    QByteArray errors;
    ASSERT_TRUE(waitForError(program, errors, "Built-In Output out rate 44100 frames 1024", rig::kEventGuardMs))
        << errors.constData();
    terminateCleanly(program, errors);
    const QByteArray told = "in.wav is at 48000 Hz but Built-In Input runs at 44100 Hz";
    EXPECT_EQ(errors.count(told), 1) << errors.constData();
}

TEST(RozivozodProgram, SettingsThatCannotBeWrittenAreReportedOnce)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // The settings folder is a file: no settings file can be made in it.
    ASSERT_TRUE(writeFile(home.path() + "/.config/Orbelline", "not a folder"));
    QProcess program;
    program.setProcessEnvironment(programEnvironment(home.path()));
    program.start(programPath(), QStringList());
    QByteArray errors;
    ASSERT_TRUE(waitForError(program, errors, "Built-In Output out rate", rig::kEventGuardMs)) << errors.constData();
    terminateCleanly(program, errors);
    EXPECT_EQ(errors.count("settings: cannot save"), 1) << errors.constData();
    EXPECT_TRUE(errors.contains("Orbelline is not a folder")) << errors.constData();
}

TEST(RozivozodProgram, RunScriptFallsBackToOffscreenWhenTheDisplayDoesNotAnswer)
{
    const QString common =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../../scripts/common.sh");
    if (!QFileInfo::exists(common))
        GTEST_SKIP() << "scripts/common.sh not found beside the build folder";
    QProcess shell;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    env.remove("WAYLAND_DISPLAY");
    env.insert("DISPLAY", ":97"); // no server there
    shell.setProcessEnvironment(env);
    shell.start("bash", {"-c", "source \"$0\"; rz_choose_display; echo \"platform=${QT_QPA_PLATFORM:-}\"", common});
    ASSERT_TRUE(shell.waitForFinished(rig::kEventGuardMs));
    const QByteArray out = shell.readAllStandardOutput();
    EXPECT_TRUE(out.contains("The display :97 does not answer: using the offscreen platform")) << out.constData();
    EXPECT_TRUE(out.contains("platform=offscreen")) << out.constData();
}
