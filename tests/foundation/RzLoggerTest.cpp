/*
 * Checks a log window that also writes its lines to a file. Calls to log queue stamped lines, and
 * a timer pass or the destructor moves them on, so the tests either run the event loop, call
 * timerEvent directly or destroy the logger before they look. The file is then split at CR LF and
 * matched against patterns for the start line and the stamped lines. Further tests cover the stamp
 * arithmetic and the limit on lines kept in the window.
 */
#include "foundation/RzLogger.h"
#include "foundation/RzUtilities.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

namespace {

// A file that can't be opened reads as empty, which then fails the line ending check in crlfLines.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Lines of the file; every line must end in CR LF.
QStringList crlfLines(const QByteArray &bytes)
{
    QString text = QString::fromUtf8(bytes);
    EXPECT_TRUE(text.endsWith("\r\n")) << bytes.toStdString();
    QStringList lines = text.split("\r\n");
    // The final CR LF leaves an empty string at the end of the split, which is not a line.
    lines.removeLast();
    return lines;
}

// The process id keeps runs at the same time apart. Within one process the same argument gives the
// same name, so a test can prepare the file before the logger opens it.
QString uniqueName(const char *what)
{
    return QStringLiteral("%1 %2 log.txt").arg(what).arg(QCoreApplication::applicationPid());
}

// The start line has a day of one or two digits and no milliseconds, unlike the stamps of the
// later lines.
const char *const kStartPattern =
    "^(Mon|Tue|Wed|Thu|Fri|Sat|Sun) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \\d{1,2} "
    "\\d\\d:\\d\\d:\\d\\d \\d{4}$";
// Group 1 is the whole stamp, group 2 the month and group 3 the logged text.
const char *const kLinePattern =
    "^(\\d\\d-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\\d{4} \\d\\d:\\d\\d:\\d\\d\\.\\d{3}): (.*)$";

} // namespace

TEST(RzLogger, LinesFromThreeThreadsReachTheFileInCallOrder)
{
    // Month names stay English whatever locale the program runs under.
    const QLocale previousLocale;
    // With German names a month such as "Dez" would not match the patterns.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));

    const QString path = dataLocation() + "/" + uniqueName("threads");
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("a line from the previous run\r\n");
    }

    RzLogger logger(nullptr, uniqueName("threads"));
    ASSERT_EQ(logger.filePath(), path);
    for (const char *text : {"first", "second", "third"}) {
        std::thread writer([&logger, text] { logger.log(QString::fromLatin1(text)); });
        // Joining each thread before starting the next fixes the call order, so the expected order
        // in the file is definite.
        writer.join();
    }

    // The 333 ms timer writes them: none before it has run on this thread,
    // and the logger's only timer is one of 333 ms.
    EXPECT_EQ(crlfLines(readAll(path)).size(), 1) << "a line reached the file before the timer ran";
    const QList<QAbstractEventDispatcher::TimerInfo> timers =
        QAbstractEventDispatcher::instance()->registeredTimers(&logger);
    ASSERT_EQ(timers.size(), 1);
    EXPECT_EQ(timers.first().interval, 333);
    QStringList lines;
    // The loop ends as soon as the start line and three logged lines are there; the five seconds
    // are only the upper limit. processEvents is what lets the timer fire on this thread.
    const qint64 deadline = nowMilliseconds() + 5000;
    while (nowMilliseconds() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        lines = crlfLines(readAll(path));
        if (lines.size() >= 4)
            break;
    }
    QLocale::setDefault(previousLocale);

    ASSERT_EQ(lines.size(), 4) << lines.join('|').toStdString();
    EXPECT_TRUE(QRegularExpression(kStartPattern).match(lines[0]).hasMatch()) << lines[0].toStdString();
    const QDateTime start = QLocale::c().toDateTime(lines[0], "ddd MMM d hh:mm:ss yyyy");
    ASSERT_TRUE(start.isValid());

    // The start line is cut to whole seconds, so it can't lie after the first stamp. Equal stamps
    // are allowed, since two calls may fall in the same millisecond.
    QDateTime previous = start;
    const char *expected[] = {"first", "second", "third"};
    for (int i = 1; i < 4; ++i) {
        const auto match = QRegularExpression(kLinePattern).match(lines[i]);
        ASSERT_TRUE(match.hasMatch()) << lines[i].toStdString();
        EXPECT_EQ(match.captured(3), QString::fromLatin1(expected[i - 1]));
        const QDateTime stamp = QLocale::c().toDateTime(match.captured(1), "dd-MMM-yyyy hh:mm:ss.zzz");
        ASSERT_TRUE(stamp.isValid());
        EXPECT_GE(stamp, previous);
        previous = stamp;
    }
    EXPECT_LT(start.secsTo(previous), 10);

    // The window shows the same lines.
    EXPECT_EQ(logger.toPlainText().split('\n'), lines);

    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // Only the owner may read and write the file, even though it existed before the logger opened
    // it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    QFile::remove(path);
}

TEST(RzLogger, NewFileHoldsOnlyTheStartLine)
{
    const struct
    {
        // A null name selects the default file name.
        QString given;
        QString used;
    } cases[] = {{QString(), "log.txt"}, {uniqueName("named"), uniqueName("named")}};
    for (const auto &c : cases) {
        const QString path = dataLocation() + "/" + c.used;
        {
            QFile old(path);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            // Longer than the start line, so a file that was overwritten but not truncated would
            // keep a visible tail.
            old.write("old content that is much longer than a start line\r\nand a second line\r\n");
        }
        RzLogger logger(nullptr, c.given);
        EXPECT_EQ(logger.filePath(), path);
        const QStringList lines = crlfLines(readAll(path));
        ASSERT_EQ(lines.size(), 1) << c.used.toStdString();
        EXPECT_TRUE(QRegularExpression(kStartPattern).match(lines[0]).hasMatch());
        EXPECT_FALSE(logger.hasFocus() || logger.focusPolicy() != Qt::NoFocus);
        EXPECT_EQ(logger.size(), QSize(600, 800));
        QFile::remove(path);
    }
}

TEST(RzLogger, QueuedLinesAreWrittenAtDestructionUnchanged)
{
    const QString name = uniqueName("teardown");
    QString path;
    {
        RzLogger logger(nullptr, name);
        path = logger.filePath();
        logger.log("<b>peer</b> & name");
        // Called directly, this handles the queue at once without an event loop, and it has to
        // accept a null event.
        logger.timerEvent(nullptr);
        EXPECT_TRUE(logger.toPlainText().endsWith(": <b>peer</b> & name")) << "shown as plain text";
        // These two lines are still queued when the scope ends, so only the destructor can write
        // them.
        logger.log("two\nlines");
        logger.log("RzUdpConnect: disconnected");
    }
    const QStringList lines = crlfLines(readAll(path));
    ASSERT_EQ(lines.size(), 4);
    // The line feed inside "two\nlines" is not a CR LF, so the message stays one entry, but the
    // dot has to match it for group 3 to hold the whole text.
    const QRegularExpression line(kLinePattern, QRegularExpression::DotMatchesEverythingOption);
    EXPECT_EQ(line.match(lines[1]).captured(3), QStringLiteral("<b>peer</b> & name"));
    EXPECT_EQ(line.match(lines[2]).captured(3), QStringLiteral("two\nlines"));
    EXPECT_EQ(line.match(lines[3]).captured(3), QStringLiteral("RzUdpConnect: disconnected"));
    QFile::remove(path);
}

TEST(RzLogger, StampsAreStartTimePlusElapsed)
{
    const QDateTime start(QDate(2013, 3, 5), QTime(14, 7, 9, 100));
    EXPECT_EQ(RzLogger::startText(start), QStringLiteral("Tue Mar 5 14:07:09 2013"));
    // 61250 ms is 1 minute and 1.25 seconds, so 14:07:09.100 becomes 14:08:10.350. The last case
    // carries 200 ms over into the next year.
    const struct
    {
        QDateTime start;
        qint64 elapsed;
        const char *stamp;
    } cases[] = {
        {start, 0, "05-Mar-2013 14:07:09.100"},
        {start, 61250, "05-Mar-2013 14:08:10.350"},
        {start, 3600000, "05-Mar-2013 15:07:09.100"},
        {QDateTime(QDate(2013, 12, 31), QTime(23, 59, 59, 900)), 200, "01-Jan-2014 00:00:00.100"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RzLogger::stampText(c.start, c.elapsed), QString::fromLatin1(c.stamp)) << c.stamp;
}

// A long session: the window keeps only the newest lines, hidden or shown,
// and keeps no history of its edits; the file keeps every line.
TEST(RzLogger, WindowKeepsABoundedNumberOfTheNewestLinesWhileTheFileKeepsAll)
{
    const QString name = uniqueName("bounded");
    RzLogger logger(nullptr, name);
    ASSERT_FALSE(logger.isVisible());
    const int total = 3 * RzLogger::MaxWindowLines + 17;
    ASSERT_GE(RzLogger::MaxWindowLines, 1000);
    ASSERT_LE(RzLogger::MaxWindowLines, 10000);
    // In passes of various sizes, as the timer would find them.
    int logged = 0;
    // The batches add up to 3 * MaxWindowLines + 1006, more than the total, so the inner condition
    // cuts the last one short. Two of them exceed the window limit in a single pass.
    for (int batch : {1, 999, RzLogger::MaxWindowLines + 1, 5, 2 * RzLogger::MaxWindowLines}) {
        for (int i = 0; i < batch && logged < total; ++i)
            logger.log(QStringLiteral("line %1").arg(logged++));
        logger.timerEvent(nullptr);
        EXPECT_LE(logger.document()->blockCount(), RzLogger::MaxWindowLines);
        // An undo history would hold on to the removed lines, and memory would grow although the
        // block count stays bounded.
        EXPECT_EQ(logger.document()->availableUndoSteps(), 0) << "the window keeps a history of its edits";
    }
    while (logged < total)
        logger.log(QStringLiteral("line %1").arg(logged++));
    logger.timerEvent(nullptr);

    QTextDocument *window = logger.document();
    EXPECT_EQ(window->blockCount(), RzLogger::MaxWindowLines);
    EXPECT_TRUE(window->lastBlock().text().endsWith(QStringLiteral(": line %1").arg(total - 1)))
        << window->lastBlock().text().toStdString();
    EXPECT_TRUE(window->firstBlock().text().endsWith(QStringLiteral(": line %1").arg(total - RzLogger::MaxWindowLines)))
        << window->firstBlock().text().toStdString();

    const QStringList lines = crlfLines(readAll(logger.filePath()));
    // The start line comes first, so logged line i is found at index i + 1.
    ASSERT_EQ(lines.size(), total + 1);
    EXPECT_TRUE(QRegularExpression(kStartPattern).match(lines.first()).hasMatch());
    for (int i = 0; i < total; ++i)
        ASSERT_TRUE(lines[i + 1].endsWith(QStringLiteral(": line %1").arg(i))) << lines[i + 1].toStdString();
}
