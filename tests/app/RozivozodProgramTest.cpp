// The built program, started as a user would: in a fresh home folder, on the
// virtual sound devices and the offscreen platform.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

QString programPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../app/rozivozod");
}

QProcessEnvironment programEnvironment(const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_RUNTIME_DIR", home);
    env.remove("XDG_CONFIG_HOME");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("RZ_AUDIO_BACKEND", "virtual");
    env.insert("RZ_VIRTUAL_OUTPUT", "wav:" + home + "/out.wav");
    return env;
}

// Reads the process's error output until it holds text or the deadline passes.
bool waitForError(QProcess &process, QByteArray &seen, const QByteArray &text, int ms)
{
    QDeadlineTimer deadline(ms);
    process.setReadChannel(QProcess::StandardError);
    while (!seen.contains(text)) {
        if (deadline.hasExpired() || process.state() != QProcess::Running)
            return false;
        process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        seen += process.readAllStandardError();
    }
    return true;
}

} // namespace

TEST(RozivozodProgram, RunsAudioIgnoresSecondCopyAndEndsCleanlyOnSigterm)
{
    ASSERT_TRUE(QFileInfo(programPath()).isExecutable()) << programPath().toStdString();
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());

    QProcess first;
    first.setProcessEnvironment(programEnvironment(home.path()));
    first.start(programPath(), QStringList());
    ASSERT_TRUE(first.waitForStarted(5000));
    QByteArray firstErrors;
    ASSERT_TRUE(waitForError(first, firstErrors, "Built-In Output out rate 44100 frames 1024", 10000))
        << firstErrors.constData();

    QProcess second;
    second.setProcessEnvironment(programEnvironment(home.path()));
    second.start(programPath(), QStringList());
    ASSERT_TRUE(second.waitForFinished(5000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_FALSE(second.readAllStandardError().contains("virtual open")) << "the second copy opened audio";
    EXPECT_EQ(first.state(), QProcess::Running);

    // Nothing shows the rendering from outside before the device stops; give
    // it a few periods of 1024 frames.
    QTest::qWait(200);
    first.terminate(); // SIGTERM
    ASSERT_TRUE(first.waitForFinished(5000)) << "no clean end within 5 s";
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);

    QSettings settings(home.path() + "/.config/Orbelline/Duolane Rozivozod.conf", QSettings::IniFormat);
    EXPECT_EQ(settings.value("audio/driver").toString(), QStringLiteral("Built-In Output"));
    EXPECT_EQ(settings.value("audio/buffersize").toString(), QStringLiteral("1024"));
    // A 32-bit float stereo file with more than its 44-byte header: cycles ran.
    EXPECT_GT(QFileInfo(home.path() + "/out.wav").size(), 44 + 8 * 1024);
}
