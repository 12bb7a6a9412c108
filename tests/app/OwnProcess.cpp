#include "tests/app/OwnProcess.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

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

} // namespace

QString ownProcessSkipReason()
{
    return skipReason();
}

bool runInOwnProcess(const QProcessEnvironment &environment, int timeoutMs, const QStringList &launcher)
{
    skipReason().clear();
    if (std::getenv("RZ_TEST_OWN_APPLICATION") != nullptr)
        return true;

    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString name = QString::fromLatin1(info->test_suite_name()) + QLatin1Char('.') + info->name();
    QTemporaryDir home;
    EXPECT_TRUE(home.isValid());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(environment);
    env.insert(QStringLiteral("RZ_TEST_OWN_APPLICATION"), QStringLiteral("1"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    QStringList arguments = launcher;
    arguments << QCoreApplication::applicationFilePath() << QStringLiteral("--gtest_filter=") + name;
    child.start(arguments.takeFirst(), arguments);
    const bool finished = child.waitForFinished(timeoutMs);
    const QByteArray output = child.readAll();
    EXPECT_TRUE(finished) << "child test did not finish within " << timeoutMs << " ms\n" << output.constData();
    if (!finished)
        child.kill();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << output.constData();
    const QString skipped = skipMessage(output);
    if (finished && child.exitCode() == 0 && !skipped.isEmpty()) {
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
