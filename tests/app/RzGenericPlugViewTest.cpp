/*
 * Exercises the main plug-in window both as its own class and through its base interfaces:
 * resource look-ups, the application-wide look, the building of its interface, and its entries in
 * the key view and listener lists. Constructing a view changes the style sheet, the palette and
 * the node tags of the whole application, so the fixture puts these back after each test. Where a
 * registration is at stake the view lives on the heap, so that a test can delete it and look at
 * the lists and the parent's reference count afterwards. The listener test builds an application
 * object of its own, of which Qt allows one at a time in a process, and therefore stands outside
 * the fixture.
 */
#include "app/RzGenericPlugView.h"
#include "app/RzSingleApplication.h"
#include "foundation/RzNode.h"
#include "gui/QGuiMenu.h"
#include "gui/RzStyleSheet.h"
#include "tests/app/OwnProcess.h"

#include <QApplication>
#include <QFile>
#include <gtest/gtest.h>

namespace {

// A subclass that counts its hooks.
class CountingView : public RzGenericPlugView
{
public:
    using RzGenericPlugView::RzGenericPlugView;
    int created = 0;
    int shows = 0;
    void createUserInterface() override { ++created; }
    void onShow(QShowEvent *) override { ++shows; }
};

// The application's look and node tags are back as they were after each test.
class RzGenericPlugViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_sheet = qApp->styleSheet();
        m_palette = QApplication::palette();
    }
    void TearDown() override
    {
        qApp->setStyleSheet(m_sheet);
        QApplication::setPalette(m_palette);
        // Set to off rather than to a saved value: off is the state that tests are expected to
        // start from, and constructing a view turns the tags on.
        RzNode::setClassNameTags(false);
    }
    // A new object for each test, so its reference count starts at 1 and a change can be put down
    // to the view.
    RzObject parent;

private:
    QString m_sheet;
    QPalette m_palette;
};

} // namespace

TEST_F(RzGenericPlugViewTest, AnswersResourceLookUpsByKind)
{
    RzGenericPlugView view(nullptr);
    const struct
    {
        const char *kind;
        const char *name;
        QString folder;
    } cases[] = {
        {"Skin", "", QStringLiteral(":/images/orbelline/skin1.xml")},
        {"Skin", "anything at all", QStringLiteral(":/images/orbelline/skin1.xml")},
        {"Style", "", QStringLiteral(":/images/orbelline/stylesheet.txt")},
        {"Image", "x", QStringLiteral(":/images")},
        {"skin", "", QString()},
        {"", "", QString()},
        {"Fonts", "", QString()},
        {"Program Files", "", view.RzApplication::specialFolder(QStringLiteral("Program Files"), QString())},
    };
    // Index 7 is the "Program Files" row, whose expected value comes from the base class itself.
    // Without this check two empty strings would pass as a match. A row put in before it shifts
    // the index.
    EXPECT_FALSE(cases[7].folder.isEmpty());
    for (const auto &c : cases) {
        EXPECT_EQ(view.specialFolder(QString::fromLatin1(c.kind), QString::fromLatin1(c.name)), c.folder)
            << c.kind;
        // Through the base, as the rest of the program asks.
        RzApplication &app = view;
        EXPECT_EQ(app.specialFolder(QString::fromLatin1(c.kind), QString::fromLatin1(c.name)), c.folder)
            << c.kind;
    }
}

TEST_F(RzGenericPlugViewTest, BareBaseSetsUpTheWholeLook)
{
    // Cleared first, so that the sheet found below must have come from the constructor.
    qApp->setStyleSheet(QString());
    auto *view = new RzGenericPlugView(&parent);
    EXPECT_EQ(view->windowTitle(), QStringLiteral("App"));
    EXPECT_EQ(view->minimumSize(), QSize(992, 586));
    EXPECT_EQ(view->maximumSize(), QSize(992, 586));
    // One reference is the object's own and one is held by the view; the count is back at 1 after
    // the deletion at the end.
    EXPECT_EQ(parent.refCount(), 2);
    EXPECT_EQ(view->RzApplication::parent(), &parent);
    EXPECT_EQ(QString::fromLatin1(view->metaObject()->className()), QStringLiteral("RzGenericPlugView"));
    EXPECT_EQ(RzGenericPlugView::mainWindow().data(), view);
    EXPECT_EQ(RzKeyView::keyViews(), QList<RzKeyView *>({view}));
    EXPECT_TRUE(view->isKeyViewRegistered());

    const struct
    {
        QPalette::ColorRole role;
        int grey;
    } roles[] = {
        {QPalette::Window, 90}, {QPalette::WindowText, 240}, {QPalette::ButtonText, 240},
        {QPalette::Button, 50}, {QPalette::Base, 200},       {QPalette::Text, 180},
    };
    const QPalette palette = QApplication::palette();
    for (const auto &r : roles) {
        // QPalette keeps its brushes per group, so a role set for the active group alone would
        // leave inactive and disabled widgets in the old colour.
        for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            EXPECT_EQ(palette.brush(g, r.role).color(), QColor(r.grey, r.grey, r.grey)) << r.role << " " << g;
            EXPECT_EQ(palette.brush(g, r.role).style(), Qt::SolidPattern);
        }
    }

    QFile sheet(QString::fromLatin1(kRzStyleSheetPath));
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    EXPECT_EQ(qApp->styleSheet(), QString::fromLatin1(sheet.readAll()));
    EXPECT_EQ(QGuiMenu::defaultTextColor(), QColor(0xf0, 0xf0, 0xf0));
    EXPECT_EQ(QGuiMenu::defaultFrameColor(), QColor(0x20, 0x40, 0x80));
    EXPECT_EQ(QGuiMenu::defaultImage(), QStringLiteral(":/images/orbelline/menuarrow.png"));
    EXPECT_TRUE(QFile::exists(QGuiMenu::defaultImage()));
    EXPECT_EQ(RzNode::defaultTagName(), QStringLiteral("RzGenericPlugNode"));
    EXPECT_TRUE(RzNode::classNameTags());

    // The embedding interface reaches the window itself.
    RzPluginUserInterface *ui = view;
    EXPECT_EQ(ui->widget(), view);
    ui->setViewSize(300, 200);
    EXPECT_EQ(view->maximumSize(), QSize(300, 200));
    ui->moveView(12, 34);
    EXPECT_EQ(view->pos(), QPoint(12, 34));
    EXPECT_FALSE(ui->isViewActive());
    // A second window is made active first: with false the view must leave it active, with true it
    // must take its place.
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    view->setActiveWindow(false);
    EXPECT_EQ(QApplication::activeWindow(), &other);
    view->show();
    view->setActiveWindow(true);
    EXPECT_EQ(QApplication::activeWindow(), view);
    EXPECT_TRUE(ui->isViewActive());

    delete view;
    // The main window reference empties itself on deletion, so callers must be ready for null.
    EXPECT_EQ(RzGenericPlugView::mainWindow().data(), nullptr);
    EXPECT_TRUE(RzKeyView::keyViews().isEmpty());
    EXPECT_EQ(parent.refCount(), 1);
}

TEST_F(RzGenericPlugViewTest, InterfaceIsBuiltOnceAndEveryShowReachesTheHook)
{
    // A virtual call made in the base constructor would not reach this subclass, so the interface
    // is built by a separate call after construction. The second call must find it built and do
    // nothing.
    CountingView view(nullptr);
    EXPECT_FALSE(view.isUserInterfaceBuilt());
    view.initUserInterface();
    view.initUserInterface();
    EXPECT_EQ(view.created, 1);
    EXPECT_TRUE(view.isUserInterfaceBuilt());
    view.show();
    // A visible widget gets no further show event from show(), so it is hidden in between to make
    // the second one count.
    view.hide();
    view.show();
    EXPECT_EQ(view.shows, 2);
}

TEST_F(RzGenericPlugViewTest, KeyViewEntriesComeAndGoTogether)
{
    auto *view = new RzGenericPlugView(nullptr);
    // The constructor has added the first entry. The list takes duplicates, but one
    // disableKeyView() removes both, and another one on the empty list does no harm.
    view->enableKeyView(); // now twice
    EXPECT_EQ(RzKeyView::keyViews(), QList<RzKeyView *>({view, view}));
    view->disableKeyView();
    EXPECT_TRUE(RzKeyView::keyViews().isEmpty());
    EXPECT_FALSE(view->isKeyViewRegistered());
    view->disableKeyView();
    EXPECT_TRUE(RzKeyView::keyViews().isEmpty());
    view->enableKeyView();
    view->enableKeyView();
    delete view;
    EXPECT_TRUE(RzKeyView::keyViews().isEmpty());
}

namespace {
// A writable array, since argv is not const. It has static storage because QApplication keeps
// using argc and argv for as long as it lives.
char g_viewArg0[] = "rozivozod";
char *g_viewArgv[] = {g_viewArg0, nullptr};
} // namespace

TEST(RzGenericPlugViewOwn, LeavesTheListenerListEvenWhenAddedTwice)
{
    RZ_OWN_PROCESS();
    int argc = 1;
    RzSingleApplication app(argc, g_viewArgv, "Orbelline", "orbelline.example", "Duolane Rozivozod",
                            QString());
    auto *view = new RzGenericPlugView(&app);
    // The constructor has already added the view through its parent, so this makes a second entry.
    // Deletion must clear both, or the application would go on calling a dead listener.
    app.listeners().append(view);
    EXPECT_EQ(app.listeners(), QList<IRzApplicationListener *>({view, view}));
    delete view;
    EXPECT_TRUE(app.listeners().isEmpty());
    EXPECT_EQ(RzGenericPlugView::mainWindow().data(), nullptr);
    EXPECT_EQ(app.refCount(), 1);
}
