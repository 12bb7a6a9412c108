// The built program on a real sound server (JACK on its dummy backend, with a
// server name of its own so that no other server is disturbed) that goes away
// while the program runs.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

bool waitForText(QProcess &process, QProcess::ProcessChannel channel, QByteArray &seen, const QByteArray &text,
                 int ms)
{
    QDeadlineTimer deadline(ms);
    process.setReadChannel(channel);
    while (!seen.contains(text)) {
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
            return false;
        process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        seen += channel == QProcess::StandardError ? process.readAllStandardError()
                                                   : process.readAllStandardOutput();
    }
    return true;
}

// A JACK server on the dummy backend at 48 kHz, ended with the object.
class DummyServer
{
public:
    explicit DummyServer(const QString &name) : m_name(name) {}
    ~DummyServer() { stop(); }
    bool start()
    {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start("jackd", {"-n", m_name, "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "256"});
        if (!m_process.waitForStarted(5000))
            return false;
        QProcess wait;
        wait.start("jack_wait", {"-s", m_name, "-w", "-t", "10"});
        return wait.waitForFinished(15000) && wait.exitCode() == 0 && m_process.state() == QProcess::Running;
    }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    QString m_name;
    QProcess m_process;
};

} // namespace

TEST(RozivozodSoundServer, ALostServerIsNoticedAndShutdownStaysPrompt)
{
    if (QStandardPaths::findExecutable("jackd").isEmpty() || QStandardPaths::findExecutable("jack_wait").isEmpty())
        GTEST_SKIP() << "jackd (Debian package jackd2) is not installed";
    const QString serverName = QStringLiteral("rztest%1").arg(QCoreApplication::applicationPid());
    DummyServer server(serverName);
    ASSERT_TRUE(server.start()) << "the JACK dummy server did not start";

    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // The JACK device is the saved choice.
    const QString settings = home.path() + "/.config/Orbelline/Duolane Rozivozod.conf";
    QDir().mkpath(QFileInfo(settings).absolutePath());
    QFile file(settings);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[audio]\ndriver=system\nbuffersize=256\n");
    file.close();

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_RUNTIME_DIR", home.path());
    env.remove("XDG_CONFIG_HOME");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("RZ_AUDIO_BACKEND", "portaudio");
    env.insert("JACK_DEFAULT_SERVER", serverName);
    program.setProcessEnvironment(env);
    program.start(QCoreApplication::applicationDirPath() + "/../app/rozivozod", QStringList());
    QByteArray errors;
    // Running on the restored buffer size, at the server's rate whatever the
    // program asked for.
    ASSERT_TRUE(waitForText(program, QProcess::StandardError, errors,
                            "audio: opened output \"system\" and input \"system\" at 48000 Hz, 256 frames", 15000))
        << errors.constData();

    server.stop();
    EXPECT_TRUE(waitForText(program, QProcess::StandardError, errors, "stopped (unplugged, or its sound server went away)",
                            5000))
        << errors.constData() << " state " << int(program.state()) << " exit " << program.exitCode() << " status "
        << int(program.exitStatus());

    program.terminate();
    ASSERT_TRUE(program.waitForFinished(5000)) << "shutdown hung after the server went away";
    errors += program.readAllStandardError();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << errors.constData();
    EXPECT_EQ(program.exitCode(), 0) << errors.constData();
    if (program.state() != QProcess::NotRunning)
        program.kill();
}
