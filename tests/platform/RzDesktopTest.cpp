/*
 * Exercises the desktop helpers for paths, message boxes, links, thread logging and window
 * activation. The fixture swaps the box and URL functions for recorders that append to g_boxes and
 * g_opened, so a helper runs its normal path and the test then reads the request it produced.
 * SetUp empties both lists and the stored legal notice, and TearDown puts the former functions
 * back.
 */
#include "platform/RzDesktop.h"
#include "foundation/RzUtilities.h"
#include "platform/RzUrlOpener.h"

#include <QApplication>
#include <QSettings>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Kept outside the fixture because recordBox is a free function that cannot reach fixture members.
std::vector<RzMessageBoxRequest> g_boxes;

int recordBox(const RzMessageBoxRequest &request)
{
    g_boxes.push_back(request);
    // Answers at once as if the user had pressed OK, so no test waits for input.
    return QMessageBox::Ok;
}

std::vector<QUrl> g_opened;

bool recordOpen(const QUrl &url)
{
    g_opened.push_back(url);
    return true;
}

// Boxes and opened URLs are recorded; the settings store is the test's own.
class RzDesktopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The lists outlive a single test, and the size checks below count from zero.
        g_boxes.clear();
        g_opened.clear();
        m_box = setMessageBoxFunction(recordBox);
        m_open = setUrlOpenFunction(recordOpen);
        // A default-constructed QSettings picks its store by these two names, so they must be set
        // before the remove below.
        QCoreApplication::setOrganizationName(QStringLiteral("Orbelline"));
        QCoreApplication::setApplicationName(QStringLiteral("Duolane Rozivozod Desktop Test"));
        QSettings().remove(QString::fromLatin1(kRzLegalNoticeSetting));
    }
    void TearDown() override
    {
        // The store persists between runs, so a notice written by a test is taken out again.
        QSettings().remove(QString::fromLatin1(kRzLegalNoticeSetting));
        setMessageBoxFunction(m_box);
        setUrlOpenFunction(m_open);
    }

private:
    RzMessageBoxFunction m_box = nullptr;
    RzUrlOpenFunction m_open = nullptr;
};

} // namespace

TEST_F(RzDesktopTest, PathHelpersWorkOnTheTextAlone)
{
    // The extension starts after the last dot: "/a/b.tar.gz" gives "gz" and the base "b.tar". A
    // dot at the start or end of the name separates nothing, so ".hidden" and "trailing." stay
    // whole. A closing slash is dropped first, which makes "/a/b/" a "b" inside "/a".
    const struct
    {
        const char *path;
        const char *parent;
        const char *extension;
        const char *base;
    } cases[] = {
        {"/a/b.tar.gz", "/a", "gz", "b.tar"},
        {"/", "/", "", ""},
        {"", "", "", ""},
        {"name", "", "", "name"},
        {"/a/b/", "/a", "", "b"},
        {"/top.txt", "/", "txt", "top"},
        {"dir/.hidden", "dir", "", ".hidden"},
        {"trailing.", "", "", "trailing."},
    };
    for (const auto &c : cases) {
        const QString path = QString::fromLatin1(c.path);
        EXPECT_EQ(parentFolder(path), QString::fromLatin1(c.parent)) << c.path;
        EXPECT_EQ(fileExtension(path), QString::fromLatin1(c.extension)) << c.path;
        EXPECT_EQ(fileBaseName(path), QString::fromLatin1(c.base)) << c.path;
    }
    EXPECT_FALSE(homeFolder().isEmpty());
}

TEST_F(RzDesktopTest, ErrorAndAboutBoxesGoThroughTheBoxFunction)
{
    EXPECT_TRUE(showErrorAlert(QStringLiteral("Disk full")));
    // Fatal on a mismatch, because the next lines index into the list.
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(g_boxes[0].title, QStringLiteral("Error"));
    EXPECT_EQ(g_boxes[0].text, QStringLiteral("Disk full"));

    // No legal notice by default.
    showAboutBox();
    ASSERT_EQ(g_boxes.size(), 2u);
    EXPECT_EQ(g_boxes[1].icon, QMessageBox::Information);
    EXPECT_EQ(g_boxes[1].text, QStringLiteral("Duolane Rozivozod\nVersion 1.3.0 (64 Bit)"));

    // The notice is read anew for this second box in the same process, and it follows the version
    // after an empty line.
    QSettings().setValue(QString::fromLatin1(kRzLegalNoticeSetting), QStringLiteral("(c) Orbelline"));
    showAboutBox();
    ASSERT_EQ(g_boxes.size(), 3u);
    EXPECT_EQ(g_boxes[2].text, QStringLiteral("Duolane Rozivozod\nVersion 1.3.0 (64 Bit)\n\n(c) Orbelline"));

    // A notice that reads as markup is shown as the text it is: the box
    // gets it unchanged and shows it as plain text.
    const QString markup = QStringLiteral("<img src=\"/x.png\"><b>bold</b>");
    QSettings().setValue(QString::fromLatin1(kRzLegalNoticeSetting), markup);
    showAboutBox();
    ASSERT_EQ(g_boxes.size(), 4u);
    EXPECT_EQ(g_boxes[3].text, QStringLiteral("Duolane Rozivozod\nVersion 1.3.0 (64 Bit)\n\n") + markup);
    // The box is built from the recorded request but never run, so its real text format can be
    // checked without showing it.
    const std::unique_ptr<QMessageBox> box = makeMessageBox(g_boxes[3]);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->text(), g_boxes[3].text);
    QSettings().setValue(QString::fromLatin1(kRzLegalNoticeSetting), QStringLiteral("<b>bold</b>"));
    QSettings().sync();
    const QString text = aboutText();
    EXPECT_TRUE(text.endsWith(QLatin1String("<b>bold</b>")));
}

TEST_F(RzDesktopTest, OpenerPassesFileAndWebLinksOnlyAndLogsTheRest)
{
    const struct
    {
        QUrl url;
        bool opens;
    } cases[] = {
        {QUrl::fromLocalFile(QStringLiteral("/tmp/take 1.wav")), true},
        {QUrl(QStringLiteral("http://example.org/help")), true},
        {QUrl(QStringLiteral("https://example.org/help?x=1")), true},
        {QUrl(QStringLiteral("HTTPS://example.org/")), true},
        {QUrl(QStringLiteral("javascript:alert(1)")), false},
        {QUrl(QStringLiteral("ftp://example.org/file")), false},
        {QUrl(QStringLiteral("")), false},
        {QUrl(QStringLiteral("file:")), false},
        {QUrl(QStringLiteral("http://")), false},
        {QUrl(QStringLiteral("smb://server/share")), false},
        {QUrl(QStringLiteral("relative/path")), false},
    };
    for (const auto &c : cases) {
        // Emptied for each case, so the size is 1 or 0 for this URL alone and index 0 is its own
        // record.
        g_opened.clear();
        EXPECT_EQ(openUrl(c.url), c.opens) << qPrintable(c.url.toString());
        EXPECT_EQ(g_opened.size(), c.opens ? 1u : 0u) << qPrintable(c.url.toString());
        if (c.opens) {
            EXPECT_EQ(g_opened[0], c.url);
        }
    }
    // Showing a file's folder opens the folder as a file URL.
    g_opened.clear();
    EXPECT_TRUE(revealInFileManager(QStringLiteral("/tmp/sessions/take.wav")));
    ASSERT_EQ(g_opened.size(), 1u);
    EXPECT_EQ(g_opened[0], QUrl::fromLocalFile(QStringLiteral("/tmp/sessions")));
    // An empty path has no folder to show, so the answer is false.
    EXPECT_FALSE(revealInFileManager(QString()));
}

TEST_F(RzDesktopTest, ThreadLineNamesTheMainThread)
{
    EXPECT_TRUE(currentThreadDescription().contains(QLatin1String("(main)")));
    // The percent sequences must be treated as text. Used as a format string, they would fetch
    // arguments that were not passed.
    logMessage(QStringLiteral("100% %s %n done"));
    logCurrentThread();
}

TEST_F(RzDesktopTest, FrontBringsAVisibleWindowForwardWhenTheProgramIsNotActive)
{
    // An already active program is not the situation this test is about.
    if (QGuiApplication::applicationState() == Qt::ApplicationActive)
        GTEST_SKIP() << "the program is already active";
    EXPECT_FALSE(activateApplication()); // no window to bring forward
    QWidget window;
    window.show();
    // The same call succeeds now only because a visible window exists.
    EXPECT_TRUE(activateApplication());
}
