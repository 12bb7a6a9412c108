#include "tests/app/OwnProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace {

// What a child's main loop writes to its parent's file: alive, and gone with
// its application.
const char kAlive = '.';
const char kGone = '-';
const int kBeatMs = 1000;
// How often the parent looks at the file while the child says nothing.
const int kLookMs = 100;
// The last words printed, at most.
const int kLastWordsBytes = 64 * 1024;

// The child's side: from the start of each application to its end, its main
// loop tells the parent it is alive every second.
class Heartbeat : public QObject
{
public:
    Heartbeat(int fd, QObject *application)
        : QObject(application)
        , m_fd(fd)
    {
        beat(kAlive);
        startTimer(kBeatMs);
    }
    ~Heartbeat() override
    {
        beat(kGone);
        ::close(m_fd);
    }

protected:
    void timerEvent(QTimerEvent *) override { beat(kAlive); }

private:
    void beat(char c)
    {
        const ssize_t written = ::write(m_fd, &c, 1);
        (void)written;
    }

    const int m_fd;
};

void startHeartbeat()
{
    if (std::getenv("RZ_TEST_OWN_APPLICATION") == nullptr)
        return;
    const QByteArray path = qgetenv("RZ_TEST_HEARTBEAT");
    if (path.isEmpty())
        return;
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd >= 0)
        new Heartbeat(fd, QCoreApplication::instance());
}
Q_COREAPP_STARTUP_FUNCTION(startHeartbeat)

QString &skipReason()
{
    static QString reason;
    return reason;
}

// The message of a test the child skipped: the lines between gtest's
// "Skipped" line and its "[  SKIPPED ]" line.
QString skipMessage(const QByteArray &output)
{
    if (!output.contains("[  SKIPPED ] 1 test"))
        return QString();
    const int mark = output.indexOf(": Skipped\n");
    if (mark < 0)
        return QStringLiteral("skipped in its own process");
    const int start = mark + int(sizeof(": Skipped\n")) - 1;
    const int end = output.indexOf("[  SKIPPED ]", start);
    const QString text = QString::fromLocal8Bit(output.mid(start, end < 0 ? -1 : end - start)).trimmed();
    return text.isEmpty() ? QStringLiteral("skipped in its own process") : text;
}

// Reads the child's output until it ends by itself (answers an empty
// reason) or has to be ended (answers why).
QString watch(QProcess &child, QIODevice &heartbeat, int timeoutMs, int silenceMs, QByteArray &output)
{
    QElapsedTimer running;
    running.start();
    QElapsedTimer silent;
    silent.start();
    bool answering = false; // an application of the child runs its main loop
    for (;;) {
        for (const char c : heartbeat.readAll()) {
            if (c == kAlive) {
                answering = true;
                silent.restart();
            } else if (c == kGone) {
                answering = false;
            }
        }
        if (child.state() == QProcess::NotRunning)
            return QString();
        if (running.elapsed() >= timeoutMs)
            return QStringLiteral("did not finish within its limit of %1 ms").arg(timeoutMs);
        if (answering && silent.elapsed() >= silenceMs)
            return QStringLiteral("stopped answering: its main loop said nothing for %1 ms (limit %2 ms)")
                .arg(silent.elapsed())
                .arg(silenceMs);
        child.waitForReadyRead(kLookMs);
        output += child.readAll();
    }
}

QByteArray lastWords(const QByteArray &output)
{
    if (output.size() <= kLastWordsBytes)
        return output;
    return "[... " + QByteArray::number(output.size() - kLastWordsBytes) + " bytes before]\n" +
           output.right(kLastWordsBytes);
}

} // namespace

QString ownProcessSkipReason()
{
    return skipReason();
}

bool runInOwnProcess(const QProcessEnvironment &environment, int timeoutMs, const QStringList &launcher,
                     int silenceMs)
{
    skipReason().clear();
    if (std::getenv("RZ_TEST_OWN_APPLICATION") != nullptr)
        return true;

    bool limited = false;
    const int testLimitS = qEnvironmentVariableIntValue("RZ_TEST_TIMEOUT_S", &limited);
    if (limited && qint64(timeoutMs) + kOwnProcessParentMs > qint64(testLimitS) * 1000) {
        ADD_FAILURE() << "the child's limit of " << timeoutMs << " ms and " << kOwnProcessParentMs
                      << " ms for this process do not fit in the test's limit of " << testLimitS
                      << " s: give the test its limit in tests/CMakeLists.txt";
        return false;
    }

    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString name = QString::fromLatin1(info->test_suite_name()) + QLatin1Char('.') + info->name();
    QTemporaryDir home;
    EXPECT_TRUE(home.isValid());
    QTemporaryFile heartbeatFile;
    QFile heartbeat;
    if (heartbeatFile.open())
        heartbeat.setFileName(heartbeatFile.fileName());
    if (!heartbeat.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        ADD_FAILURE() << "no file for the child's heartbeat: " << heartbeat.errorString().toStdString();
        return false;
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(environment);
    env.insert(QStringLiteral("RZ_TEST_OWN_APPLICATION"), QStringLiteral("1"));
    env.insert(QStringLiteral("RZ_TEST_HEARTBEAT"), heartbeat.fileName());
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    QStringList arguments = launcher;
    arguments << QCoreApplication::applicationFilePath() << QStringLiteral("--gtest_filter=") + name;
    child.start(arguments.takeFirst(), arguments);
    if (!child.waitForStarted(rig::kEventGuardMs)) {
        ADD_FAILURE() << "the child did not start: " << child.errorString().toStdString();
        return false;
    }
    QByteArray output;
    const QString ended = watch(child, heartbeat, timeoutMs, silenceMs, output);
    if (!ended.isEmpty()) {
        child.kill();
        child.waitForFinished(rig::kEventGuardMs);
        output += child.readAll();
        ADD_FAILURE() << "the child " << ended.toStdString() << ", and was ended; its last words:\n"
                      << lastWords(output).constData();
        return false;
    }
    child.waitForFinished(rig::kEventGuardMs); // gone already: only collects it
    output += child.readAll();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.constData();
    EXPECT_EQ(child.exitCode(), 0) << output.constData();
    const QString skipped = skipMessage(output);
    if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 && !skipped.isEmpty()) {
        // The child's own account, for whoever reads the log.
        std::fprintf(stderr, "%s", output.constData());
        skipReason() = skipped;
        return false;
    }
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
    // The figures the child's checks held against, for the log of a passing run.
    for (const QByteArray &line : output.split('\n'))
        if (line.startsWith("figure: "))
            std::fprintf(stdout, "%s\n", line.constData());
    std::fflush(stdout);
    return false;
}
