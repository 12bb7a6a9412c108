#include "foundation/RzUtilities.h"

#include "foundation/RzSleepClock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

TEST(RzUtilities, ElideMiddleTable)
{
    const QString text = QStringLiteral("abcdefghij");
    // Both functions keep (max - 3) / 2 characters, rounded down, on each side of the dots. For
    // max 8 that is 2, giving "ab...ij", which is 7 characters long. They differ for small limits:
    // elideMiddle returns the whole text at 7 and below, while the compact form goes on down to 4,
    // where no character is left beside the dots, and returns the whole text from 3 down.
    const struct
    {
        qint64 max;
        const char *middle;
        const char *compact;
    } cases[] = {
        {11, "abcdefghij", "abcdefghij"}, {10, "abcdefghij", "abcdefghij"}, {9, "abc...hij", "abc...hij"},
        {8, "ab...ij", "ab...ij"},        {7, "abcdefghij", "ab...ij"},     {5, "abcdefghij", "a...j"},
        {4, "abcdefghij", "..."},         {3, "abcdefghij", "abcdefghij"},  {-1, "abcdefghij", "abcdefghij"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(elideMiddle(text, c.max), QString::fromLatin1(c.middle)) << "max " << c.max;
        EXPECT_EQ(elideMiddleCompact(text, c.max), QString::fromLatin1(c.compact)) << "max " << c.max;
    }
}

TEST(RzUtilities, ClocksAreMonotonicOnEveryThreadAndAgree)
{
    std::vector<std::thread> threads;
    std::atomic<int> decreases{0};
    for (int t = 0; t < 4; ++t) {
        // Each thread compares a reading only with its own previous one, so the order in which the
        // threads run does not matter.
        threads.emplace_back([&decreases] {
            double lastNs = nowNanoseconds();
            qint64 lastMs = nowMilliseconds();
            for (int i = 0; i < 100000; ++i) {
                const double ns = nowNanoseconds();
                const qint64 ms = nowMilliseconds();
                if (ns < lastNs || ms < lastMs)
                    ++decreases;
                lastNs = ns;
                lastMs = ms;
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(decreases.load(), 0);

    // Whole milliseconds of the nanosecond clock, truncated.
    const double before = nowNanoseconds();
    const qint64 ms = nowMilliseconds();
    const double after = nowNanoseconds();
    // The millisecond reading was taken between the two nanosecond ones, so it must lie between
    // their truncated values. With 12.9 ms before and 13.2 ms after, 12 and 13 are both right.
    EXPECT_GE(ms, qint64(before * 0.000001));
    EXPECT_LE(ms, qint64(after * 0.000001));
}

namespace {

// A sleep clock that waits for nothing: each wait moves its time to the
// deadline, or, for the waits a signal is to end, halfway there.
struct SteppedSleepClock
{
    // The state lives in function statics because now and waitUntil are installed as static
    // functions and have no object to keep it in. It therefore carries over from row to row, and
    // the test sets it anew before each sleep.
    static qint64 &time() // nanoseconds
    {
        static qint64 t = 0;
        return t;
    }
    static int &interruptions()
    {
        static int n = 0;
        return n;
    }
    static std::vector<qint64> &deadlines()
    {
        static std::vector<qint64> d;
        return d;
    }
    static qint64 nanoseconds(const timespec &t) { return qint64(t.tv_sec) * 1000000000 + t.tv_nsec; }
    static void now(timespec *t)
    {
        t->tv_sec = time_t(time() / 1000000000);
        t->tv_nsec = long(time() % 1000000000);
    }
    // Returns true when the deadline is reached and false when the wait was cut short, in which
    // case the sleep has to call again. For 20 ms from 5 s with one interruption, the first call
    // moves the time to 5.010 s and returns false, and the second moves it to 5.020 s and returns
    // true.
    static bool waitUntil(const timespec &deadline)
    {
        const qint64 until = nanoseconds(deadline);
        deadlines().push_back(until);
        // A well-formed deadline: its nanoseconds within a second.
        EXPECT_GE(deadline.tv_nsec, 0);
        EXPECT_LT(deadline.tv_nsec, 1000000000L);
        if (interruptions() > 0) {
            --interruptions();
            // The max keeps the time from running backwards if the deadline has already passed.
            time() += std::max<qint64>(0, until - time()) / 2;
            return false;
        }
        time() = std::max(time(), until);
        return true;
    }
};

} // namespace

// The deadline of a sleep, on a clock of the test's own: the time asked for
// passes exactly, across a second's boundary too (also landing right on
// one), and a sleep a signal interrupts goes on to the same deadline.
TEST(RzUtilities, SleepLastsTheRequestedTimeOnItsClock)
{
    const RzSleepClock stepped{&SteppedSleepClock::now, &SteppedSleepClock::waitUntil};
    // The previous clock is kept so that it can be put back after the loop.
    const RzSleepClock *before = setSleepClock(&stepped);
    // Several rows make the nanosecond part pass a second: 1 ms from 5999999999 ns ends at
    // 6000999999 ns, so the deadline must be 6 s and 999999 ns. Without the carry, tv_nsec would
    // come to 1000999999 and fail the range check in waitUntil.
    const struct
    {
        qint64 start; // ns
        int ms;
        int interruptions;
    } rows[] = {
        {5000000000, 1, 0},          {5000000000, 20, 0},         {5999999999, 1, 0},
        {5999500000, 999, 0},        {7123456789, 1000, 0},       {7999999999, 2500, 0},
        {5000000000, 20, 1},         {5999000000, 1500, 3},       {5000000000, 0, 0},
        {5000000000, -5, 0},
        // The nanoseconds come to exactly one second: carried into the seconds.
        {5999000000, 1, 0},          {5500000000, 500, 0},        {5001000000, 2999, 0},
        {5750000000, 250, 2},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.ms << " ms from " << row.start << " ns, " << row.interruptions
                                        << " interruptions");
        SteppedSleepClock::time() = row.start;
        SteppedSleepClock::interruptions() = row.interruptions;
        SteppedSleepClock::deadlines().clear();
        sleepMilliseconds(row.ms);
        // A sleep of zero or a negative number of milliseconds must leave the clock where it was
        // and make no wait.
        const qint64 asked = row.ms > 0 ? qint64(row.ms) * 1000000 : 0;
        EXPECT_EQ(SteppedSleepClock::time() - row.start, asked);
        if (row.ms <= 0) {
            EXPECT_TRUE(SteppedSleepClock::deadlines().empty()) << "a sleep of nothing waited";
        } else {
            // Each interruption costs one extra wait, and the last wait is the one that reaches
            // the deadline.
            ASSERT_EQ(SteppedSleepClock::deadlines().size(), size_t(row.interruptions + 1));
            for (qint64 deadline : SteppedSleepClock::deadlines())
                EXPECT_EQ(deadline, row.start + asked) << "an interrupted sleep took a new deadline";
        }
    }
    // The setter returns the clock it replaces, which shows that the stepped one was still
    // installed.
    EXPECT_EQ(setSleepClock(before), &stepped);
}

// On the program's own clock a sleep does wait: it ends no sooner than asked.
// How soon after that the thread runs again is the scheduler's.
TEST(RzUtilities, SleepLastsAtLeastTheRequestedTime)
{
    for (int ms : {1, 20}) {
        const double start = nowNanoseconds();
        sleepMilliseconds(ms);
        EXPECT_GE((nowNanoseconds() - start) / 1e6, ms);
    }
}

namespace {

int g_boxResult = 0;
RzMessageBoxRequest g_lastBox{};

// Keeps the request for the checks and answers at once, so no window opens to block the test.
int fakeBox(const RzMessageBoxRequest &request)
{
    g_lastBox = request;
    return g_boxResult;
}

} // namespace

TEST(RzUtilities, MessageBoxesGoThroughTheReplaceableFunction)
{
    const RzMessageBoxFunction previous = setMessageBoxFunction(fakeBox);
    // The two functions differ only for negative results: warningBox turns them into Cancel, while
    // warningMessage hands them on unchanged. Zero and real buttons pass through both.
    const struct
    {
        int shown;
        int warningBoxResult;
        int warningMessageResult;
    } cases[] = {
        {-1, QMessageBox::Cancel, -1},
        {-7, QMessageBox::Cancel, -7},
        {0, 0, 0},
        {QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok},
    };
    for (const auto &c : cases) {
        g_boxResult = c.shown;
        EXPECT_EQ(warningBox(nullptr, "Failed", "text"), c.warningBoxResult) << c.shown;
        EXPECT_EQ(warningMessage(nullptr, "Failed", "text"), c.warningMessageResult) << c.shown;
    }
    EXPECT_EQ(g_lastBox.icon, QMessageBox::Warning);
    EXPECT_EQ(g_lastBox.title, QStringLiteral("Failed"));
    EXPECT_EQ(g_lastBox.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(g_lastBox.defaultButton, QMessageBox::NoButton);

    g_boxResult = QMessageBox::No;
    // The Default flag is combined with the first button. It must be split off again, so that the
    // request holds plain Yes among its buttons and names Yes as the default button; the -1 in the
    // third place adds no button.
    EXPECT_EQ(
        questionBox(nullptr, "Q", "Sure?", QMessageBox::Yes | QMessageBox::Default, QMessageBox::No, -1),
        int(QMessageBox::No));
    EXPECT_EQ(g_lastBox.icon, QMessageBox::Question);
    EXPECT_EQ(g_lastBox.buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(g_lastBox.defaultButton, QMessageBox::Yes);

    // Getting fakeBox back proves it was in place for the calls above.
    EXPECT_EQ(setMessageBoxFunction(previous), &fakeBox);
}

TEST(RzUtilities, BoxesShowTheirTextsAsPlainTextNeverAsMarkup)
{
    // A studio's words reach boxes: markup in them must show as typed.
    const QString text = QStringLiteral("<img src=\"file:///etc/passwd\"><b>Studio</b>");
    const RzMessageBoxRequest request{QMessageBox::Warning, nullptr, QStringLiteral("Info"), text,
                                      QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel};
    // The box is built but not shown, so its settings can be read without anyone to close it.
    const std::unique_ptr<QMessageBox> box = makeMessageBox(request);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->text(), text);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Info"));
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok | QMessageBox::Cancel);
    ASSERT_NE(box->defaultButton(), nullptr);
    EXPECT_EQ(box->standardButton(box->defaultButton()), QMessageBox::Cancel);
}

TEST(RzUtilities, FolderFunctions)
{
    EXPECT_EQ(bundleContentsPath(), QCoreApplication::applicationDirPath());
    EXPECT_FALSE(bundleContentsPath().isEmpty());
    EXPECT_EQ(bundleResourcesPath(), bundleContentsPath() + "/Resources");
    EXPECT_EQ(resourcePath("a.png"), QStringLiteral(":/a.png"));
    EXPECT_GE(cpuCount(), 1);

    const QString data = dataLocation();
    ASSERT_FALSE(data.isEmpty());
    EXPECT_TRUE(QDir(data).exists());

    QTemporaryDir tmp;
    // An empty path is refused, an existing folder counts as success, and missing parents are
    // created along with the last folder.
    EXPECT_FALSE(ensureDirectory(QString()));
    EXPECT_TRUE(ensureDirectory(tmp.path()));
    EXPECT_TRUE(ensureDirectory(tmp.path() + "/x/y"));
    EXPECT_TRUE(QDir(tmp.path() + "/x/y").exists());
}

TEST(RzUtilities, NormaliseAndSanitiseTables)
{
    // Blanks are removed and double slashes become one. A slash at the end is kept, and one at the
    // start is kept only if the input itself begins with it.
    const struct
    {
        const char *in, *out;
    } normalise[] = {
        {" a/ b/", "a/b/"}, {"/x/  y", "/x/y"}, {"/", "/"}, {"a//b", "a/b"},
        {"", ""},           {"  /a/", "a/"}, // blanks first: the input does not begin with "/"
    };
    for (const auto &c : normalise)
        EXPECT_EQ(normalisePath(c.in), QString::fromLatin1(c.out)) << '"' << c.in << '"';

    // A dot that follows a dot becomes "-", so the result has no two dots in a row. In "a...b" the
    // second dot is replaced and the third then follows a "-", so it stays: "a.-.b". A name of
    // blanks only becomes "untitled", but an empty text, or an empty name after a folder, stays
    // empty.
    const struct
    {
        const char *in, *out;
    } sanitise[] = {
        {"", ""},         {"   ", "untitled"},         {"dir/a..b", "dir/a.-b"},           {"a...b", "a.-.b"},
        {"dir/", "dir/"}, {"  my   song ", "my song"}, {"/x/take.1.wav", "/x/take.1.wav"},
    };
    for (const auto &c : sanitise)
        EXPECT_EQ(sanitiseFileName(c.in), QString::fromLatin1(c.out)) << '"' << c.in << '"';
}

TEST(RzUtilities, RemoveDirectoryTreeNeverFollowsLinks)
{
    QTemporaryDir tmp;
    const QString base = tmp.path();
    // This folder lies beside the tree to be removed and is reached from it only by links, so its
    // content shows whether a link was followed.
    ASSERT_TRUE(QDir().mkpath(base + "/outside/inner"));
    QFile keep(base + "/outside/keep.txt");
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.close();

    const QString tree = base + "/tree";
    ASSERT_TRUE(QDir().mkpath(tree + "/sub/deeper"));
    for (const char *name : {"/sub/deeper/f", "/.hiddenfile", "/plain"}) {
        QFile f(tree + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // The links point to a folder, to a file and to nothing. Each must be removed as an entry of
    // its own, or the tree could not be deleted.
    ASSERT_TRUE(QFile::link(base + "/outside", tree + "/dirlink"));
    ASSERT_TRUE(QFile::link(base + "/outside/keep.txt", tree + "/filelink"));
    ASSERT_TRUE(QFile::link(base + "/missing", tree + "/brokenlink"));

    EXPECT_TRUE(removeDirectoryTree(tree));
    // The tree being gone also shows that the hidden file in it was removed, unlike the hidden
    // folder tried below.
    EXPECT_FALSE(QFileInfo::exists(tree));
    EXPECT_TRUE(QFileInfo::exists(base + "/outside/keep.txt"));
    EXPECT_TRUE(QFileInfo::exists(base + "/outside/inner"));

    // A hidden sub-folder is not listed, so the folder cannot be removed.
    ASSERT_TRUE(QDir().mkpath(base + "/tree2/.hidden"));
    EXPECT_FALSE(removeDirectoryTree(base + "/tree2"));
    EXPECT_TRUE(QFileInfo::exists(base + "/tree2"));

    // A link given as the folder itself is left alone, and so is its target.
    ASSERT_TRUE(QFile::link(base + "/outside", base + "/toplink"));
    EXPECT_FALSE(removeDirectoryTree(base + "/toplink"));
    EXPECT_TRUE(QFileInfo::exists(base + "/outside/keep.txt"));
}

TEST(RzUtilities, OpenWithSystemRefusesOtherSchemes)
{
    // Besides foreign schemes, the list holds an empty text and a relative path, which have no
    // scheme at all and are refused too.
    for (const char *text : {"", "javascript:alert(1)", "ftp://example.org/x", "relative/file.txt",
                             "smb://host/share", "x-scheme-handler:whatever"})
        EXPECT_FALSE(openWithSystem(QString::fromLatin1(text))) << text;
    EXPECT_FALSE(revealInFinder(QString()));
}

TEST(RzUtilities, OffsetToScrollAreaCountsScrollAreaParentsPositively)
{
    QWidget top;
    top.move(100, 200);
    QWidget mid(&top);
    mid.move(10, 20);
    QWidget leaf(&mid);
    leaf.move(1, 2);
    // The position of the widget and of each parent up to the window is subtracted: 1 + 10 + 100
    // across and 2 + 20 + 200 down, which leaves (889, 778).
    EXPECT_EQ(offsetToScrollArea(&leaf, QPoint(1000, 1000)),
              QPoint(1000 - 1 - 10 - 100, 1000 - 2 - 20 - 200));
    EXPECT_EQ(offsetToScrollArea(nullptr, QPoint(3, 4)), QPoint(3, 4));

    QScrollArea area;
    area.move(7, 8);
    QWidget inner(&area);
    inner.move(5, 6);
    QWidget item(&inner);
    item.move(1, 1);
    // The position of inner is added, not subtracted, because its parent is a scroll area. Across
    // that is -1 + 5 - 7 = -3, and down -1 + 6 - 8 = -3.
    EXPECT_EQ(offsetToScrollArea(&item, QPoint(0, 0)), QPoint(-1 + 5 - 7, -1 + 6 - 8));
}

TEST(RzUtilities, SmallHelpers)
{
    // A menu with no entries returns -1, the answer for nothing chosen, without waiting for the
    // user.
    EXPECT_EQ(popupStringMenu({}, nullptr), -1);

    quint16 s = 0x1234;
    swapShortBytes(&s);
    EXPECT_EQ(s, 0x3412);
    // Four bytes are swapped even where a long has eight; swapping all eight there would move the
    // number into the upper half.
    long l = 0x11223344;
    swapLongBytes(&l);
    EXPECT_EQ(l, 0x44332211L);
    long pair[2] = {0x11223344, 0x55667788};
    // The two numbers change places and each has its bytes reversed, so the first result comes
    // from 0x55667788.
    swapLongPair(pair);
    EXPECT_EQ(pair[0], 0x88776655L);
    EXPECT_EQ(pair[1], 0x44332211L);
}

TEST(RzUtilities, AppendToLogFileWritesLinesInTheSupportFolder)
{
    // The process id in the name keeps test runs going on at the same time from writing to one
    // file.
    const QString name = QStringLiteral("append test %1.txt").arg(QCoreApplication::applicationPid());
    const QString path = applicationSupportFolder() + "/" + name;
    // The function appends, so a file left behind under the same name would add lines in front of
    // the expected ones.
    QFile::remove(path);
    appendToLogFile("plain", false, name);
    appendToLogFile("stamped", true, name);
    appendToLogFile("escape", false, "../" + name);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromLocal8Bit(file.readAll());
    // The pattern is anchored at both ends, so it also shows that the call with "../" added no
    // line here. The file was opened without text mode, which keeps the "\r" of the line ends
    // visible.
    EXPECT_TRUE(
        QRegularExpression("^plain\r\n\\d\\d\\.[A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d stamped\r\n$")
            .match(text)
            .hasMatch())
        << text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(applicationSupportFolder() + "/../" + name));
    file.remove();
}
