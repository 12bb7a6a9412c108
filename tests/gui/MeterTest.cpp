/*
 * Checks the widgets that display a QGuiValue as a picture: a film strip, a level meter, a colour
 * blend and a progress display. Most tests bind a value, change it and sample pixels on both sides
 * of the expected border. Values out of range and NaN appear throughout, because each widget has
 * to turn them into a valid frame, level or colour. The film strip also works the other way round
 * and sets its value from the pointer.
 */
#include "GuiTestSupport.h"

#include "foundation/QGuiValue.h"
#include "gui/QColorMeter.h"
#include "gui/QGuiMovie.h"
#include "gui/QGuiProgress.h"
#include "gui/QGuiVuMeter.h"

#include <QApplication>
#include <QMouseEvent>

#include <limits>

namespace {

using MeterTest = GuiTest;

const double kNan = std::numeric_limits<double>::quiet_NaN();

// Also used for moves through the type argument; the left button counts as held in both cases.
void press(QWidget *w, QPoint pos, QEvent::Type type = QEvent::MouseButtonPress)
{
    QMouseEvent event(type, pos, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

TEST_F(MeterTest, MovieShowsTheFrameOfTheValue)
{
    // The index is the value times the last index, rounded down: with 32 frames 0.5 gives 0.5 * 31
    // = 15.5, so frame 15 and not 16. Values outside 0 to 1 end at the first or last frame, and
    // NaN gives the first.
    struct Case
    {
        int frames;
        bool horizontal;
        double value;
        int frame;
    } cases[] = {{3, false, 0.0, 0}, {3, false, 0.5, 1}, {3, false, 1.0, 2},   {32, true, 1.0, 31},
                 {32, true, 0.5, 15}, {3, false, kNan, 0}, {3, false, -1.0, 0}, {3, false, 1e300, 2}};
    for (const Case &c : cases) {
        // Cases with the same frame count write the same file name again, and QPixmap may serve a
        // file it has loaded before from this cache.
        QPixmapCache::clear();
        const QString file = strip(QStringLiteral("f%1.png").arg(c.frames), 8, 6, c.frames, !c.horizontal);
        QGuiValue value(1);
        QGuiMovie movie(nullptr, file, c.frames, c.horizontal, false);
        movie.setValue(&value);
        value.setValue(c.value);
        ASSERT_EQ(movie.size(), QSize(8, 6));
        EXPECT_EQ(render(&movie).pixelColor(4, 3), frameColour(c.frame, c.frames))
            << c.frames << " frames at " << c.value;
    }
}

TEST_F(MeterTest, MovieWithoutFramesShowsTheWholeImage)
{
    const QString file = strip("one.png", 5, 7, 1, false);
    // A count of 0 or below is taken as 1, so the whole 5 by 7 image is the only frame and no size
    // is divided by zero.
    for (qint64 frames : {qint64(0), qint64(-3)}) {
        QGuiMovie movie(nullptr, file, frames, false, false);
        EXPECT_EQ(movie.frameCount(), 1);
        EXPECT_EQ(movie.size(), QSize(5, 7));
        render(&movie);
    }
}

TEST_F(MeterTest, MovieSetsItsValueFromThePointer)
{
    const QString file = strip("led.png", 10, 32, 4, true);
    QGuiValue value(1);
    QGuiMovie movie(nullptr, file, 4, false, false);
    movie.setValue(&value);
    press(&movie, QPoint(3, 8));
    // A frame is 32 high and the value grows upwards: y = 8 gives 1 - 8 / 32 = 0.75. Positions
    // above or below the widget are held at 1.0 and 0.0.
    EXPECT_DOUBLE_EQ(value.value(), 0.75);
    press(&movie, QPoint(3, -20), QEvent::MouseMove);
    EXPECT_DOUBLE_EQ(value.value(), 1.0);
    press(&movie, QPoint(3, 90), QEvent::MouseMove);
    EXPECT_DOUBLE_EQ(value.value(), 0.0);

    QGuiMovie opposite(nullptr, file, 4, false, true);
    opposite.setValue(&value);
    press(&opposite, QPoint(3, 8));
    // With the direction reversed the same point gives 8 / 32 = 0.25.
    EXPECT_DOUBLE_EQ(value.value(), 0.25);

    opposite.setMouseDisabled(true);
    // Without the lock-out this point would give 30 / 32, so an unchanged 0.25 proves that the
    // press was ignored.
    press(&opposite, QPoint(3, 30));
    EXPECT_DOUBLE_EQ(value.value(), 0.25);
}

TEST_F(MeterTest, VuMeterCurveAndSplit)
{
    QGuiVuMeter curve(nullptr, QString(), QString());
    curve.setCurve(true);
    // Up to an input of 2 the levels follow x - x * x / 4: 0.5 gives 0.5 - 0.0625 = 0.4375 and 1.0
    // gives 0.75. From 2 on the level stays at 1.0; NaN and negative input give 0.
    struct Case
    {
        double in, level;
    } cases[] = {{0.5, 0.4375}, {1.0, 0.75}, {2.0, 1.0}, {7.0, 1.0}, {kNan, 0.0}, {-1.0, 0.0}};
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(curve.levelFor(c.in), c.level) << c.in;

    const QColor lit(20, 200, 40);
    const QColor unlit(60, 10, 90);
    // The unlit picture comes first, then the lit one. At 6 by 100 the meter is vertical and fills
    // from the bottom, so 0.5 lights the rows below 50.
    QGuiVuMeter meter(nullptr, solid("back.png", 6, 100, unlit), solid("lit.png", 6, 100, lit));
    QGuiValue value(1);
    meter.setValue(&value);
    value.setValue(0.5);
    ASSERT_FALSE(meter.isHorizontal());
    const QImage image = render(&meter);
    EXPECT_EQ(image.pixelColor(3, 0), unlit);
    EXPECT_EQ(image.pixelColor(3, 50), unlit); // the background wins on the split row
    EXPECT_EQ(image.pixelColor(3, 51), lit);
    EXPECT_EQ(image.pixelColor(3, 99), lit);

    QGuiVuMeter flat(nullptr, solid("hback.png", 100, 4, unlit), solid("hlit.png", 100, 4, lit));
    flat.setValue(&value);
    value.setValue(kNan);
    const QImage none = render(&flat);
    EXPECT_EQ(none.pixelColor(1, 2), unlit);
    // Even the very first column must stay dark for NaN.
    EXPECT_EQ(none.pixelColor(0, 2), unlit);
    value.setValue(0.3);
    const QImage part = render(&flat);
    // 0.3 of 100 columns lights 0 to 29, so column 30 is the first unlit one.
    EXPECT_EQ(part.pixelColor(29, 2), lit);
    EXPECT_EQ(part.pixelColor(30, 2), unlit);
}

TEST_F(MeterTest, ColourMeterBlendsUpToTheValue)
{
    QColorMeter meter(nullptr, QColor(0, 0, 0), QColor(200, 100, 40), QColor(9, 9, 9), true);
    meter.resize(100, 4);
    QGuiValue value(1);
    meter.setValue(&value);
    value.setValue(0.25);
    QImage image = render(&meter);
    // A quarter of the way from black to (200, 100, 40) is (50, 25, 10). The whole lit part has
    // this one colour instead of a gradient, so columns 0 and 24 match, and the background begins
    // at column 25.
    EXPECT_EQ(image.pixelColor(0, 1), QColor(50, 25, 10));
    EXPECT_EQ(image.pixelColor(24, 1), QColor(50, 25, 10));
    EXPECT_EQ(image.pixelColor(25, 1), QColor(9, 9, 9));
    EXPECT_EQ(image.pixelColor(99, 1), QColor(9, 9, 9));

    // A number outside 0..1 blends as its clamped value.
    value.setValue(1e300);
    image = render(&meter);
    EXPECT_EQ(image.pixelColor(50, 1), QColor(200, 100, 40));
    value.setValue(kNan);
    image = render(&meter);
    // NaN lights nothing, so the middle shows the background.
    EXPECT_EQ(image.pixelColor(50, 1), QColor(9, 9, 9));
}

TEST_F(MeterTest, ProgressMapsItsRangeOntoTheValue)
{
    QGuiProgress progress(nullptr, QString(), QString());
    QGuiValue value(1);
    progress.setValue(&value);
    // 15 lies above the range and is held at 10, the upper end, which maps to 1.0.
    progress.setRangeAndValue(0, 10, 15);
    EXPECT_DOUBLE_EQ(progress.progressValue(), 10);
    EXPECT_DOUBLE_EQ(value.value(), 1.0);
    // Given a number, setValue moves the progress within the current range, here 2.5 / 10 = 0.25;
    // given a pointer, as above, it binds a value.
    progress.setValue(2.5, QStringLiteral("a quarter"));
    EXPECT_DOUBLE_EQ(value.value(), 0.25);
    EXPECT_EQ(progress.text(), QStringLiteral("a quarter"));
    // The range has no width to divide by, so the result is defined as 0.
    progress.setRangeAndValue(4, 4, 4); // an empty range
    EXPECT_DOUBLE_EQ(value.value(), 0.0);
    progress.setRangeAndValue(0, 10, kNan);
    EXPECT_DOUBLE_EQ(value.value(), 0.0);
    EXPECT_EQ(progress.font().family(), QStringLiteral("Helvetica"));
}

} // namespace
