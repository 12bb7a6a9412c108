/*
 * Tests a scroll bar that carries two zoom buttons, first where the buttons sit as the bar changes
 * size and then which signals they send. Clicks and a held button go through real Qt mouse events,
 * and signal spies on the bar count the results. The held button depends on a running event loop,
 * so that part waits with a time limit.
 */
#include "gui/RzZoomScrollBar.h"
#include "tests/common/EventGuard.h"
#include "tests/gui/GuiTestSupport.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using ZoomScrollBarTest = GuiTest;

TEST_F(ZoomScrollBarTest, ButtonsSitInsideTheArrowsAndFollowResizes)
{
    // Each arrow and each button takes 17 pixels. Zoom out follows the first arrow, at 17; zoom in
    // stands before the last one, at length - 34: 200 gives 166, 120 gives 86.
    const struct
    {
        Qt::Orientation orientation;
        QSize size;
        QPoint zoomIn;
        QPoint zoomOut;
    } cases[] = {
        {Qt::Horizontal, QSize(200, 17), QPoint(166, 0), QPoint(17, 0)},
        {Qt::Horizontal, QSize(300, 17), QPoint(266, 0), QPoint(17, 0)},
        {Qt::Vertical, QSize(17, 200), QPoint(0, 166), QPoint(0, 17)},
        {Qt::Vertical, QSize(17, 120), QPoint(0, 86), QPoint(0, 17)},
    };
    // Both bars serve two rows each, so the second size reaches a bar that is already visible.
    RzZoomScrollBar horizontal(Qt::Horizontal, nullptr);
    RzZoomScrollBar vertical(Qt::Vertical, nullptr);
    for (RzZoomScrollBar *bar : {&horizontal, &vertical}) {
        EXPECT_EQ(bar->zoomInButton()->text(), QStringLiteral("+"));
        EXPECT_EQ(bar->zoomOutButton()->text(), QStringLiteral("-"));
        for (QPushButton *b : {bar->zoomInButton(), bar->zoomOutButton()}) {
            EXPECT_EQ(b->parentWidget(), bar);
            EXPECT_EQ(b->minimumSize(), QSize(17, 17));
            // Equal minimum and maximum sizes fix the button at 17 x 17.
            EXPECT_EQ(b->maximumSize(), QSize(17, 17));
            EXPECT_TRUE(b->autoRepeat());
            EXPECT_FALSE(b->autoDefault());
        }
    }
    for (const auto &c : cases) {
        RzZoomScrollBar *bar = c.orientation == Qt::Horizontal ? &horizontal : &vertical;
        bar->resize(c.size);
        bar->show();
        // Lets pending show and resize events arrive before the positions are read.
        QCoreApplication::processEvents();
        EXPECT_EQ(bar->zoomInButton()->pos(), c.zoomIn) << c.size.width() << "x" << c.size.height();
        EXPECT_EQ(bar->zoomOutButton()->pos(), c.zoomOut);
    }
}

TEST_F(ZoomScrollBarTest, ClicksAndHeldButtonsEmitZoomSignals)
{
    RzZoomScrollBar bar(Qt::Horizontal, nullptr);
    bar.resize(200, 17);
    bar.show();
    QSignalSpy in(&bar, &RzZoomScrollBar::zoomInPressed);
    QSignalSpy out(&bar, &RzZoomScrollBar::zoomOutPressed);
    QTest::mouseClick(bar.zoomInButton(), Qt::LeftButton);
    QTest::mouseClick(bar.zoomOutButton(), Qt::LeftButton);
    QTest::mouseClick(bar.zoomOutButton(), Qt::LeftButton);
    EXPECT_EQ(in.count(), 1);
    EXPECT_EQ(out.count(), 2);

    // Held down, the button repeats until it is let go.
    QTest::mousePress(bar.zoomInButton(), Qt::LeftButton);
    const int delay = bar.zoomInButton()->autoRepeatDelay();
    const int interval = bar.zoomInButton()->autoRepeatInterval();
    QElapsedTimer waited;
    waited.start();
    // The count starts at 1 from the click above, so 4 needs three more signals. The limit covers
    // the first delay, ten repeats and a reserve; qWait keeps the event loop running, which the
    // repeat timer needs.
    while (in.count() < 4 && waited.elapsed() < delay + 10 * interval + rig::kEventGuardMs)
        QTest::qWait(5);
    EXPECT_GE(in.count(), 4);
    QTest::mouseRelease(bar.zoomInButton(), Qt::LeftButton);
    EXPECT_FALSE(bar.zoomInButton()->isDown());
    const int afterRelease = in.count();
    QCoreApplication::processEvents();
    // One further signal is tolerated after the release; more would mean the button still repeats.
    EXPECT_LE(in.count(), afterRelease + 1);
}
