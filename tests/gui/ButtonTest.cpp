/*
 * Checks that button widgets write the right state into a QGuiValue and draw the right picture for
 * it. A typical test makes an image, binds a value to a button, sends synthetic presses and
 * releases, then reads back the value and one pixel of the rendered widget. Strip images give each
 * frame its own colour through frameColour(i, n), so a wrong frame shows up as a wrong pixel.
 * Table-driven tests build a new value and button for each case, so no state carries over.
 */
#include "GuiTestSupport.h"

#include "foundation/QGuiValue.h"
#include "gui/QButtonOptionMenu.h"
#include "gui/QFlipButton.h"
#include "gui/QGuiButton.h"
#include "gui/QGuiDisabledOffOnButton.h"
#include "gui/QGuiOnOffButton.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

using ButtonTest = GuiTest;

const double kNan = std::numeric_limits<double>::quiet_NaN();

// Both events go to (2, 2), which lies inside the 10x8 and 40x20 buttons it is used on, so the
// release also lands on the button.
void click(QWidget *w, Qt::MouseButton button = Qt::LeftButton)
{
    QTest::mousePress(w, button, Qt::NoModifier, QPoint(2, 2));
    QTest::mouseRelease(w, button, Qt::NoModifier, QPoint(2, 2));
}

// The cases fix 0.5 as already on: 0.3 goes to 1, while 0.5 and NaN go to 0. A right press is
// signalled but leaves the value alone, a lock stops both, and in push style the value is back at
// 0 after the release.
TEST_F(ButtonTest, OnOffClicks)
{
    const QString file = strip(QStringLiteral("onoff.png"), 10, 8, 2, true);
    struct Case
    {
        double value;
        Qt::MouseButton button;
        bool locked;
        bool push;
        double after;
        int pressedSignals;
    } cases[] = {
        {0.3, Qt::LeftButton, false, false, 1.0, 1},  {0.5, Qt::LeftButton, false, false, 0.0, 1},
        {kNan, Qt::LeftButton, false, false, 0.0, 1}, {0.3, Qt::RightButton, false, false, 0.3, 1},
        {0.3, Qt::RightButton, true, false, 0.3, 0},  {0.0, Qt::LeftButton, false, true, 0.0, 1},
        {1.0, Qt::LeftButton, true, true, 1.0, 0},    {0.0, Qt::LeftButton, true, false, 0.0, 0},
    };
    for (const Case &c : cases) {
        QGuiValue value(1);
        value.setValue(c.value);
        QGuiOnOffButton button(nullptr, &value, file, c.push, true);
        ASSERT_EQ(button.size(), QSize(10, 8));
        value.setLocked(c.locked);
        QSignalSpy pressed(&button, &QGuiOnOffButton::buttonPressed);
        QSignalSpy clicked(&button, &QAbstractButton::clicked);
        click(&button, c.button);
        if (std::isnan(c.after))
            EXPECT_TRUE(std::isnan(value.value()));
        else
            EXPECT_EQ(value.value(), c.after) << c.value << " " << c.button;
        EXPECT_EQ(pressed.count(), c.pressedSignals) << c.value << " " << c.button;
        // The button reports through its own buttonPressed signal; a listener on
        // QAbstractButton::clicked hears nothing.
        EXPECT_EQ(clicked.count(), 0);
    }
}

// Press and release are sent apart here, because click() would hide the 1 that exists between
// them.
TEST_F(ButtonTest, PushStyleHoldsOneWhilePressed)
{
    QGuiValue value(1);
    QGuiOnOffButton button(nullptr, &value, strip(QStringLiteral("p.png"), 10, 8, 2, true), true, true);
    QTest::mousePress(&button, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    EXPECT_EQ(value.value(), 1.0);
    QTest::mouseRelease(&button, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    EXPECT_EQ(value.value(), 0.0);
}

TEST_F(ButtonTest, OnOffFramesForcedStateAndOpacity)
{
    for (bool vertical : {false, true}) {
        // The second turn writes f.png again with the other layout, and a pixmap still cached from
        // the first turn could be drawn in its place.
        QPixmapCache::clear();
        const QString file = strip(QStringLiteral("f.png"), 10, 8, 2, vertical);
        QGuiValue value(1);
        QGuiOnOffButton button(nullptr, &value, file, false, vertical);
        EXPECT_EQ(render(&button).pixelColor(5, 4), frameColour(0, 2));
        value.setValue(1);
        EXPECT_EQ(render(&button).pixelColor(5, 4), frameColour(1, 2));
        button.setState(true);
        value.setValue(0);
        EXPECT_EQ(render(&button).pixelColor(5, 4), frameColour(1, 2)) << "forced state wins";
        button.setEnabled(false);
        // A disabled button paints at half opacity, so over black each channel drops to about
        // half; the tolerance of 2 absorbs rounding.
        const QColor half = render(&button, Qt::black).pixelColor(5, 4);
        EXPECT_NEAR(half.red(), frameColour(1, 2).red() / 2, 2);
        EXPECT_NEAR(half.green(), frameColour(1, 2).green() / 2, 2);
        // A disabled button ignores clicks.
        click(&button);
        EXPECT_EQ(value.value(), 0.0);
    }
}

TEST_F(ButtonTest, ThreeStateButton)
{
    const QString file = strip(QStringLiteral("three.png"), 40, 20, 3, true);
    // At 0 a click changes nothing, while 1 and 2 swap. The in-between 1.5 goes to 2, as 1 does.
    struct Case
    {
        double value;
        double after;
    } cases[] = {{0.0, 0.0}, {1.0, 2.0}, {2.0, 1.0}, {1.5, 2.0}};
    for (const Case &c : cases) {
        QGuiValue value(1);
        value.setValue(c.value);
        QGuiDisabledOffOnButton button(nullptr, file);
        button.setValue(&value);
        EXPECT_EQ(button.size(), QSize(40, 20));
        click(&button);
        EXPECT_EQ(value.value(), c.after) << c.value;
    }
    QGuiDisabledOffOnButton button(nullptr, file);
    // A frame is 20 pixels high and the offset is the value times 20, held to 0..40. So 0.5 gives
    // 10, not rounded to a whole frame, 7 gives 40 instead of 140, and NaN gives 0.
    EXPECT_EQ(button.frameOffset(2.0), 40);
    EXPECT_EQ(button.frameOffset(0.5), 10);
    EXPECT_EQ(button.frameOffset(kNan), 0);
    EXPECT_EQ(button.frameOffset(7.0), 40);
    QGuiValue two(1);
    two.setValue(2);
    button.setValue(&two);
    EXPECT_EQ(render(&button).pixelColor(20, 10), frameColour(2, 3));
}

TEST_F(ButtonTest, FlipButtonSetsTwoOnRelease)
{
    const QString file = strip(QStringLiteral("flip.png"), 20, 10, 3, true);
    // From 1, the press shows frame 2, the release stores 2, and the button then draws frame 1, so
    // frame number and value must not be taken for each other. From 0 nothing changes.
    for (double start : {0.0, 1.0}) {
        QGuiValue value(1);
        value.setValue(start);
        QFlipButton button(nullptr, file, false);
        button.setValue(&value);
        QTest::mousePress(&button, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
        EXPECT_EQ(button.shownFrame(), start > 0 ? 2 : 0);
        QTest::mouseRelease(&button, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
        EXPECT_EQ(value.value(), start > 0 ? 2.0 : 0.0);
        EXPECT_EQ(render(&button).pixelColor(10, 5), frameColour(start > 0 ? 1 : 0, 3));
    }
}

TEST_F(ButtonTest, ImageButtonTogglesAndShowsItsImages)
{
    QPixmap normal(6, 6), pressed(6, 6);
    normal.fill(QColor(10, 10, 200));
    pressed.fill(QColor(200, 10, 10));
    QGuiValue value(1);
    QGuiButton button(nullptr, normal, pressed, true);
    button.setValue(&value);
    QTest::mousePress(&button, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    EXPECT_EQ(value.value(), 1.0);
    EXPECT_EQ(render(&button).pixelColor(3, 3), QColor(200, 10, 10));
    QTest::mouseRelease(&button, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    EXPECT_EQ(value.value(), 0.0);
    EXPECT_EQ(render(&button).pixelColor(3, 3), QColor(10, 10, 200));
}

TEST_F(ButtonTest, OptionMenuButtonTakesTheItemIndex)
{
    QGuiValue value(1);
    QButtonOptionMenu button(nullptr, strip(QStringLiteral("menu.png"), 12, 6, 2, true), false);
    button.setValue(&value);
    for (const char *item : {"a", "b", "c"})
        button.addItem(QString::fromLatin1(item));
    // Emitting the signal by hand runs the button's reaction to an opening menu without putting a
    // popup on screen.
    emit button.menu()->aboutToShow();
    // -1 stands for an open menu with nothing chosen yet. Item indexes count from 0, so the third
    // item stores 2.
    EXPECT_EQ(value.value(), -1.0);
    EXPECT_TRUE(button.isMenuOpen());
    EXPECT_EQ(render(&button).pixelColor(6, 3), frameColour(1, 2));
    button.menuActions().at(2)->trigger();
    EXPECT_EQ(value.value(), 2.0);
    EXPECT_FALSE(button.isMenuOpen());
    EXPECT_EQ(render(&button).pixelColor(6, 3), frameColour(0, 2));
}

TEST_F(ButtonTest, MissingImagesGiveEmptyButtons)
{
    const QString missing = m_dir.filePath(QStringLiteral("none.png"));
    QGuiOnOffButton onOff(nullptr, missing, false, false);
    QGuiDisabledOffOnButton three(nullptr, missing);
    QFlipButton flip(nullptr, missing, false);
    // The list type is spelled out because the three pointers have different types, and a plain
    // braced list could not deduce a common one.
    for (QWidget *w : std::initializer_list<QWidget *>{&onOff, &three, &flip}) {
        EXPECT_EQ(w->size(), QSize(0, 0));
        w->update();
    }
}

} // namespace
