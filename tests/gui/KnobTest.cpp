/*
 * Drives QGuiKnob with synthetic mouse, key and wheel events and checks the QGuiValue it is bound
 * to, the frame it paints and the texts it shows. Most tests follow one path: set a value, build a
 * knob on it, send events, then read the value back. The knob mode and the list of knobs belong to
 * the class and Qt's key and button state to the application, so the KnobTest fixture clears what
 * could carry over between tests.
 */
#include "GuiTestSupport.h"

#include "foundation/QGuiValue.h"
#include "gui/QGuiKnob.h"
#include "gui/QGuiLabel.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <limits>
#include <vector>

namespace {

// Ordered comparisons with NaN are false, so a clamp built only from less-than and greater-than
// tests would let it through; the frame table below includes it for that reason.
const double kNan = std::numeric_limits<double>::quiet_NaN();

class KnobTest : public GuiTest
{
protected:
    void TearDown() override
    {
        // No Ctrl state may leak into the next test.
        QTest::keyRelease(&m_sink, Qt::Key_Control);
        // The release goes to m_sink because the knobs are locals of the test bodies and are
        // already gone when TearDown runs.
        QTest::mouseRelease(&m_sink, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
        // The mode outlives the knobs: without this reset the 2 set in KnobListAndMode would still
        // be in force afterwards.
        QGuiKnob::setKnobMode(0);
        GuiTest::TearDown();
    }

    void moveHeld(QWidget *w, QPoint pos)
    {
        // A move is not caused by a button, so the button argument is NoButton, while the set of
        // held buttons contains the left one; that is what marks it as a drag. sendEvent delivers
        // at once, so callers can read the value on the next line.
        QMouseEvent move(QEvent::MouseMove, pos, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &move);
    }

    // A plain grey image for knobs whose look does not matter.
    static QPixmap greyStrip(int width, int height)
    {
        QPixmap strip(width, height);
        strip.fill(Qt::gray);
        return strip;
    }

    QWidget m_sink;
};

TEST_F(KnobTest, ShowsTheFrameOfTheValue)
{
    const QString file = strip(QStringLiteral("knob.png"), 8, 8, 27, true);
    // With 27 frames the indices run from 0 to 26. The value 0.5 lands on 13, 1.2 and 1e300 are
    // held at 26, and -3.0 and NaN fall back to 0.
    struct Case
    {
        double value;
        int frame;
    } cases[] = {{0.0, 0}, {0.5, 13}, {1.2, 26}, {kNan, 0}, {-3.0, 0}, {1e300, 26}};
    for (const Case &c : cases) {
        QGuiValue value(1);
        value.setValue(c.value);
        QGuiKnob knob(nullptr, &value, file, 27, true, true);
        // The indicator line is switched off because it is drawn over the frame and could cover
        // the pixel sampled below.
        knob.indicatorLine = false;
        ASSERT_EQ(knob.size(), QSize(8, 8));
        EXPECT_EQ(knob.frameIndex(value.value()), c.frame) << c.value;
        // frameIndex alone would only prove the arithmetic; the pixel proves that this frame is
        // the one painted.
        EXPECT_EQ(render(&knob).pixelColor(4, 4), frameColour(c.frame, 27)) << c.value;
    }
}

TEST_F(KnobTest, FrameCountsBelowOneCountAsOne)
{
    const QString file = strip(QStringLiteral("one.png"), 6, 9, 1, true);
    for (qint64 frames : {qint64(0), qint64(-2)}) {
        QGuiValue value(1);
        QGuiKnob knob(nullptr, &value, file, frames, true, false);
        EXPECT_EQ(knob.frameCount(), 1);
        EXPECT_EQ(knob.size(), QSize(6, 9));
        // The picture is not compared. Painting just has to work with a count that was given as 0
        // or -2.
        render(&knob);
    }
}

TEST_F(KnobTest, Value2PointFollowsTheArc)
{
    QPixmap strip = greyStrip(40, 40);
    // The points lie on a circle of radius 17 around the centre (20, 20), with y growing
    // downwards. The arc runs from lower left over the top to lower right, 270 degrees in all. At
    // either end the offset is 17 * cos(45°), about 12, which gives x = 8 or 32 and y = 32; at 0.5
    // the point is straight up, at y = 20 - 17 = 3.
    struct Case
    {
        double value;
        QPoint point;
    } cases[] = {{0.0, QPoint(8, 32)}, {0.5, QPoint(20, 3)}, {1.0, QPoint(32, 32)}};
    for (const Case &c : cases) {
        QGuiValue value(1);
        value.setValue(c.value);
        QGuiKnob knob(nullptr, &value, &strip, 1, true, true);
        QPoint p;
        knob.value2point(p);
        EXPECT_EQ(p, c.point) << c.value;
    }
}

// A press, held moves (each with the value it must give) and a release on a
// grey one-frame knob; -1 leaves a count unchecked.
TEST_F(KnobTest, PressDragReleaseGestures)
{
    struct Move
    {
        QPoint to;
        double value;
    };
    // In the linear case 20 pixels upwards add 0.5, so 0.2 becomes 0.7; 100 pixels would add 2.5
    // and the value stops at 1.0. The strip is 200 high there so that the whole drag stays on the
    // knob. The last case presses right of the centre, where a circular drag would point to a
    // higher value, yet 0.3 has to survive.
    struct Case
    {
        const char *name;
        int stripHeight;
        bool linear;
        double start;
        bool control;
        QPoint press;
        std::vector<Move> moves;
        QPoint release;
        double after;
        int edits;
        int ends;
        int released;
    } cases[] = {
        // A linear drag follows the distance from the press.
        {"linear drag", 200, true, 0.2, false, QPoint(20, 100), {{QPoint(20, 80), 0.7}, {QPoint(20, 0), 1.0}},
         QPoint(20, 0), 1.0, 1, 1, -1},
        // Ctrl+click resets without an edit.
        {"control click", 40, false, 0.9, true, QPoint(5, 5), {}, QPoint(5, 5), 0.5, 0, 0, -1},
        // A click alone keeps the value.
        {"click alone", 40, false, 0.3, false, QPoint(38, 20), {}, QPoint(38, 20), 0.3, -1, -1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QPixmap strip = greyStrip(40, c.stripHeight);
        QGuiValue value(1);
        value.setValue(c.start);
        // The knob is handed pointers to the value and the strip. It is declared after both, so it
        // is destroyed before them.
        QGuiKnob knob(nullptr, &value, &strip, 1, true, true);
        knob.linear = c.linear;
        QSignalSpy edits(&value, &QGuiValue::startEditSignal);
        QSignalSpy ends(&value, &QGuiValue::endEditSignal);
        QSignalSpy released(&knob, &QAbstractSlider::sliderReleased);
        if (c.control)
            QTest::keyPress(&knob, Qt::Key_Control);
        // Ctrl is reported twice, by the key press before and by the modifier here, as it would be
        // with a real keyboard.
        QTest::mousePress(&knob, Qt::LeftButton, c.control ? Qt::ControlModifier : Qt::NoModifier, c.press);
        for (const Move &m : c.moves) {
            moveHeld(&knob, m.to);
            // The moved values come from a sum such as 0.2 + 0.5, so they are compared with a
            // rounding allowance. The final check can be exact because the end values are clamped,
            // reset or untouched.
            EXPECT_DOUBLE_EQ(value.value(), m.value);
        }
        if (c.control)
            QTest::keyRelease(&knob, Qt::Key_Control);
        QTest::mouseRelease(&knob, Qt::LeftButton, Qt::NoModifier, c.release);
        EXPECT_EQ(value.value(), c.after);
        if (c.edits >= 0) {
            EXPECT_EQ(edits.count(), c.edits);
        }
        if (c.ends >= 0) {
            EXPECT_EQ(ends.count(), c.ends);
        }
        if (c.released >= 0) {
            EXPECT_EQ(released.count(), c.released);
        }
    }
}

TEST_F(KnobTest, CircularDragFollowsThePointer)
{
    QPixmap strip = greyStrip(40, 40);
    QGuiValue value(1);
    value.setValue(0.5);
    QGuiKnob knob(nullptr, &value, &strip, 1, true, true);
    QSignalSpy ends(&value, &QGuiValue::endEditSignal);
    QTest::mousePress(&knob, Qt::LeftButton, Qt::NoModifier, QPoint(20, 2));
    // The press at the top matches the value 0.5, and this point lies 90 degrees further
    // clockwise. On a 270-degree arc that adds a third, so about 0.83 is expected, and the bounds
    // 0.6 and 0.9 leave room around it.
    moveHeld(&knob, QPoint(38, 20)); // right of the centre: above the middle
    // Kept before the release so that a release which altered the value once more would show.
    const double moved = value.value();
    QTest::mouseRelease(&knob, Qt::LeftButton, Qt::NoModifier, QPoint(38, 20));
    EXPECT_GT(moved, 0.6);
    EXPECT_LT(moved, 0.9);
    EXPECT_EQ(value.value(), moved);
    EXPECT_EQ(ends.count(), 1);
}

TEST_F(KnobTest, WheelStepStartsFromAnOutsideChange)
{
    QPixmap strip = greyStrip(40, 40);
    QGuiValue value(1);
    value.setValue(0.1);
    QGuiKnob knob(nullptr, &value, &strip, 1, true, true);
    // Changed after the knob was built: a knob stepping from a position it remembered would end
    // near 0.1 instead of 0.6.
    value.setValue(0.6); // the studio moved it
    // An angle delta of 120 is one notch of an ordinary mouse wheel.
    QWheelEvent wheel(QPointF(20, 20), QPointF(20, 20), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&knob, &wheel);
    EXPECT_NEAR(value.value(), 0.6 + knob.singleStep() * 3 * 0.0001, 0.0011);
    // The tolerance above could accept an unchanged 0.6 if the step is small, so the direction is
    // checked separately.
    EXPECT_GT(value.value(), 0.6);
}

TEST_F(KnobTest, LockedKnobIgnoresTheMouse)
{
    QPixmap strip = greyStrip(40, 200);
    QGuiValue value(1);
    value.setValue(0.2);
    QGuiKnob knob(nullptr, &value, &strip, 1, true, true);
    knob.linear = true;
    value.setLocked(true);
    QTest::mousePress(&knob, Qt::LeftButton, Qt::NoModifier, QPoint(20, 100));
    moveHeld(&knob, QPoint(20, 50));
    QTest::mouseRelease(&knob, Qt::LeftButton, Qt::NoModifier, QPoint(20, 50));
    // The second gesture is the Ctrl+click that would reset the value to 0.5, while the drag
    // before it would have reached 1.0. One check of 0.2 afterwards therefore covers both.
    QTest::keyPress(&knob, Qt::Key_Control);
    QTest::mousePress(&knob, Qt::LeftButton, Qt::ControlModifier, QPoint(20, 100));
    QTest::keyRelease(&knob, Qt::Key_Control);
    QTest::mouseRelease(&knob, Qt::LeftButton, Qt::NoModifier, QPoint(20, 100));
    EXPECT_EQ(value.value(), 0.2);
    value.setLocked(false);
    // The same kind of drag must work again after unlocking, which shows that the lock was the
    // reason and that no half-finished press was left behind.
    QTest::mousePress(&knob, Qt::LeftButton, Qt::NoModifier, QPoint(20, 100));
    moveHeld(&knob, QPoint(20, 80));
    QTest::mouseRelease(&knob, Qt::LeftButton, Qt::NoModifier, QPoint(20, 80));
    EXPECT_DOUBLE_EQ(value.value(), 0.7);
}

TEST_F(KnobTest, ValueTextAndLinkedLabel)
{
    QPixmap strip = greyStrip(40, 40);
    QGuiValue value(1);
    value.setValue(0.123);
    QGuiKnob knob(nullptr, &value, &strip, 1, true, true);
    EXPECT_EQ(knob.valueText(0.123), QStringLiteral("0.12"));
    knob.setTitle(QStringLiteral("Gain"));
    // The number comes from the argument, not from the bound value, which is still 0.123.
    EXPECT_EQ(knob.valueText(0.5), QStringLiteral("Gain: 0.50"));
    knob.enableValueToolTip(true);
    EXPECT_EQ(knob.toolTip(), QStringLiteral("Gain: 0.12"));

    // The label has no parent, so the test owns it and can delete it while the knob still refers
    // to it.
    auto *label = new QGuiLabel(nullptr, false);
    knob.setLabel(label);
    EXPECT_EQ(label->text(), QStringLiteral("Gain: 0.12"));
    value.setValue(0.75);
    EXPECT_EQ(label->text(), QStringLiteral("Gain: 0.75"));
    delete label;
    value.setValue(0.25); // the vanished label is not touched
    EXPECT_EQ(knob.frameCount(), 1);
}

TEST_F(KnobTest, KnobListAndMode)
{
    QPixmap strip(10, 10);
    {
        // A knob may have neither parent nor value; being constructed is enough to enter the list,
        // and the inner scope ends both lives before the list is checked for emptiness.
        QGuiKnob a(nullptr, nullptr, &strip, 1, true, true);
        QGuiKnob b(nullptr, nullptr, &strip, 1, true, true);
        EXPECT_EQ(QGuiKnob::knobs().count(&a), 1);
        // Setting the mode reaches knobs that already exist, not only those built later.
        QGuiKnob::setKnobMode(2);
        EXPECT_TRUE(a.linear && a.horizontal && b.linear && b.horizontal);
        EXPECT_EQ(QGuiKnob::knobMode(), 2);
    }
    EXPECT_TRUE(QGuiKnob::knobs().isEmpty());
}

} // namespace
