/*
 * Checks the menu label, the list selector dialog, the container that owns a menu, and two small
 * image widgets. Geometry is compared with exact pixel positions worked out from the sizes given
 * in each test. Where a class keeps shared defaults or owns an object, the test changes or ends
 * that state first and then looks at what remains.
 */
#include "GuiTestSupport.h"

#include "gui/MenuContainer.h"
#include "gui/QGuiMenu.h"
#include "gui/QImageView.h"
#include "gui/QStringListSelector.h"
#include "gui/RzFolderListView.h"

#include "foundation/RzNode.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>

namespace {

using MenuTest = GuiTest;

TEST_F(MenuTest, ArrowImageMeetsTheRightEdge)
{
    const QString arrow = solid(QStringLiteral("arrow.png"), 12, 10, QColor(0, 200, 0));
    QGuiMenu menu(nullptr, arrow);
    menu.setFixedSize(120, 20);
    const QImage image = render(&menu, Qt::black);
    // The arrow is 12 wide in a menu of 120, so its first column is 120 - 12 = 108 and column 107
    // must still be free of it.
    EXPECT_EQ(image.pixelColor(108, 5), QColor(0, 200, 0));
    EXPECT_NE(image.pixelColor(107, 5), QColor(0, 200, 0));
}

TEST_F(MenuTest, DefaultsAreTakenAtConstruction)
{
    QGuiMenu plain(nullptr, QString());
    EXPECT_TRUE(plain.arrowImage().isNull());
    EXPECT_EQ(plain.textColor(), QColor(QStringLiteral("#000000")));

    const QString arrow = solid(QStringLiteral("arrow.png"), 12, 10, Qt::red);
    // These defaults belong to the class and would carry over to later tests, so they are put back
    // right after styled is built. Checking styled only after that also proves that it took
    // copies.
    QGuiMenu::setDefaultTextColor(QColor(QStringLiteral("#f0f0f0")));
    QGuiMenu::setDefaultFrameColor(QColor(QStringLiteral("#204080")));
    QGuiMenu::setDefaultImage(arrow);
    QGuiMenu styled(nullptr, QString());
    QGuiMenu::setDefaultTextColor(QColor(QStringLiteral("#000000")));
    QGuiMenu::setDefaultFrameColor(QColor(QStringLiteral("#000000")));
    QGuiMenu::setDefaultImage(QString());
    EXPECT_EQ(styled.textColor(), QColor(QStringLiteral("#f0f0f0")));
    EXPECT_EQ(styled.frameColor(), QColor(QStringLiteral("#204080")));
    // styled was given an empty path, so the 12-pixel arrow can only come from the default image.
    EXPECT_EQ(styled.arrowImage().width(), 12);
    EXPECT_EQ(plain.frameColor(), QColor(QStringLiteral("#000000")));
}

TEST_F(MenuTest, SelectorReportsTheChosenRow)
{
    const QStringList items{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    // The result is the current row, or -1 when no row is current or the dialog is cancelled. A
    // close-only dialog has no cancel button, so cancel is never combined with closeOnly.
    struct Case
    {
        bool closeOnly;
        int currentRow;
        bool cancel;
        int selection;
    } cases[] = {{false, 1, false, 1}, {false, -1, false, -1}, {false, 2, true, -1}, {true, 0, false, 0}};
    for (const Case &c : cases) {
        QStringListSelector selector(items, QString(), c.closeOnly, c.currentRow);
        EXPECT_EQ(selector.windowTitle(), QStringLiteral("Please select:"));
        EXPECT_EQ(selector.cancelButton() == nullptr, c.closeOnly);
        EXPECT_EQ(selector.selectButton()->text(), c.closeOnly ? QStringLiteral("Close") : QStringLiteral("Select"));
        if (c.cancel)
            selector.cancelButton()->click();
        else
            selector.selectButton()->click();
        EXPECT_EQ(selector.getSelection(), c.selection) << c.currentRow;
    }
}

TEST_F(MenuTest, ContainerKeepsEqualItemsApart)
{
    MenuContainer container;
    container.addItem(QStringLiteral("same"));
    container.addItem(QStringLiteral("same"));
    EXPECT_EQ(container.items().size(), 2);
    ASSERT_EQ(container.menuActions().size(), 2);
    // Equal texts must still give separate actions, because the index of a choice is found through
    // its action.
    EXPECT_NE(container.menuActions().at(0), container.menuActions().at(1));
    EXPECT_EQ(container.indexOfAction(container.menuActions().at(1)), 1);
    // An unknown action gives 0 as well, so a result of 0 does not prove that the first item was
    // chosen.
    EXPECT_EQ(container.indexOfAction(nullptr), 0);
}

TEST_F(MenuTest, ContainerDeletesItsMenu)
{
    // QPointer becomes null by itself when its object is destroyed, which makes the deletion
    // visible after the container has left its scope.
    QPointer<QMenu> menu;
    {
        MenuContainer container;
        menu = container.menu();
        ASSERT_FALSE(menu.isNull());
    }
    EXPECT_TRUE(menu.isNull());
}

TEST_F(MenuTest, FolderViewLaysOutIconAndName)
{
    QWidget parent;
    RzFolderListView view(nullptr, &parent);
    view.resize(100, 20);
    parent.show();
    // Lets pending resize and layout events run before the geometry is read.
    QApplication::processEvents();
    // The icon is a square as high as the view, 20 by 20. After a gap of 3 the text starts at 23
    // and takes the remaining 100 - 23 = 77 pixels.
    EXPECT_EQ(view.iconLabel()->geometry(), QRect(0, 0, 20, 20));
    EXPECT_EQ(view.textLabel()->geometry(), QRect(23, 0, 77, 20));
}

TEST_F(MenuTest, ImageViewTakesTheImageSize)
{
    QImageView missing(m_dir.filePath(QStringLiteral("none.png")));
    EXPECT_EQ(missing.size(), QSize(0, 0));
    QImageView shown(solid(QStringLiteral("pic.png"), 9, 7, Qt::blue));
    EXPECT_EQ(shown.size(), QSize(9, 7));
    EXPECT_EQ(render(&shown).pixelColor(4, 3), QColor(Qt::blue));
}

} // namespace
