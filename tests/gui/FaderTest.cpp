/*
 * Checks that several fader widgets turn pointer positions into values and values back into handle
 * positions, and that meters light the right pixels. Handle travel is the track length less the
 * handle length, and the pointer holds the handle by its centre. QGuiFaderMeter puts a curved
 * taper between value and position, while QGuiFader and RzFaderMeter are linear. Press and release
 * bracket an edit on the bound QGuiValue, which the tests follow through isEditing() and the edit
 * signals. The images are plain colours of chosen sizes, so expected positions can be worked out
 * by hand.
 */
#include "GuiTestSupport.h"

#include "foundation/QGuiValue.h"
#include "gui/QGuiFader.h"
#include "gui/QGuiFaderMeter.h"
#include "gui/QGuiMeterFader.h"
#include "gui/QGuiVuMeter.h"
#include "gui/RzFaderMeter.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include <limits>

namespace {

class FaderTest : public GuiTest
{
protected:
    void TearDown() override
    {
        // Modifiers set by a synthetic event stay in the application's state.
        QTest::keyRelease(&m_sink, Qt::Key_Control);
        GuiTest::TearDown();
    }

    // Presses and releases go through QTest; any other type is sent as a move with the left button
    // held, since the faders follow the pointer during a drag.
    static void mouse(QWidget *w, QEvent::Type type, QPoint pos, Qt::KeyboardModifiers mods = Qt::NoModifier,
                      Qt::MouseButton button = Qt::LeftButton)
    {
        if (type == QEvent::MouseButtonPress)
            QTest::mousePress(w, button, mods, pos);
        else if (type == QEvent::MouseButtonRelease)
            QTest::mouseRelease(w, button, mods, pos);
        else {
            QMouseEvent event(QEvent::MouseMove, pos, Qt::NoButton, Qt::LeftButton, mods);
            QApplication::sendEvent(w, &event);
        }
    }

    // TearDown runs after a test's own widgets are destroyed, so the key release needs a target
    // that lives as long as the fixture.
    QWidget m_sink;
};

// Counts the presses that reach it from its children.
class PressSink : public QWidget
{
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent *) override { ++presses; }
};

TEST_F(FaderTest, FaderMeterPlacesTheHandleOnTheTaper)
{
    QGuiValue fader(1);
    fader.setValue(0.5);
    QGuiFaderMeter meter(nullptr, solid("back.png", 23, 100, Qt::darkGray), solid("handle.png", 21, 10, Qt::blue),
                         QString(), 1, &fader, {}, 0, false, 0, 0, 0, true);
    EXPECT_EQ(meter.size(), QSize(23, 100));
    EXPECT_EQ(meter.handleLabel()->pos(), QPoint(1, 23));
    fader.setValue(0);
    EXPECT_EQ(meter.handleLabel()->pos(), QPoint(1, 90));
    fader.setValue(1);
    EXPECT_EQ(meter.handleLabel()->pos(), QPoint(1, 0));
    // Whatever number the value holds, the handle has to stay on the track, which means a top
    // between 0 and 90.
    for (double wild : {std::numeric_limits<double>::quiet_NaN(), -1e300, 1e300}) {
        fader.setValue(wild);
        const QPoint pos = meter.handleLabel()->pos();
        EXPECT_TRUE(pos.y() >= 0 && pos.y() <= 90) << wild;
    }

    fader.setValue(0.5);
    mouse(&meter, QEvent::MouseButtonPress, QPoint(10, 50));
    EXPECT_DOUBLE_EQ(fader.value(), 0.5); // a press alone does not jump
    mouse(&meter, QEvent::MouseMove, QPoint(10, 50));
    // Pointer row 50 puts the handle's top at 45, half the travel, and the inverse taper gives 1 -
    // sqrt(0.5) = 0.2929. The tooltip follows as 20 * log10(2 * 0.2929) = -4.65 dB.
    EXPECT_NEAR(fader.value(), 0.2929, 1e-4);
    EXPECT_EQ(meter.toolTip(), QStringLiteral("Volume: -4.65 dB"));
    // A pointer far above the widget is held to the top of the track instead of running past 1.
    mouse(&meter, QEvent::MouseMove, QPoint(10, -300));
    EXPECT_DOUBLE_EQ(fader.value(), 1.0);
    mouse(&meter, QEvent::MouseButtonRelease, QPoint(10, -300));

    const char *expected[] = {"Volume: -inf dB", "Volume: 0.00 dB", "Volume: 6.02 dB"};
    const double values[] = {0.0, 0.5, 1.0};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(QGuiFaderMeter::volumeText(values[i]), QLatin1String(expected[i]));
}

// A control press on this widget sets 0.5, which is 0 dB, and opens an edit that stays open until
// the release.
TEST_F(FaderTest, FaderMeterControlPressResetsAndBracketsTheEdit)
{
    QGuiValue fader(1);
    fader.setValue(0.9);
    QSignalSpy starts(&fader, &QGuiValue::startEditSignal);
    QSignalSpy ends(&fader, &QGuiValue::endEditSignal);
    QGuiFaderMeter meter(nullptr, solid("back.png", 23, 100, Qt::darkGray), solid("handle.png", 21, 10, Qt::blue),
                         QString(), 1, &fader, {}, 0, false, 0, 0, 0, true);
    QSignalSpy released(&meter, &QGuiFaderMeter::mouseReleased);
    mouse(&meter, QEvent::MouseButtonPress, QPoint(5, 5), Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(fader.value(), 0.5);
    EXPECT_EQ(meter.toolTip(), QStringLiteral("Volume: 0.00 dB"));
    EXPECT_TRUE(fader.isEditing());
    EXPECT_EQ(starts.count(), 1);
    mouse(&meter, QEvent::MouseButtonRelease, QPoint(5, 5), Qt::ControlModifier);
    EXPECT_FALSE(fader.isEditing());
    EXPECT_EQ(ends.count(), 1);
    EXPECT_EQ(released.count(), 1);

    // The right button neither edits nor leaves an edit to close.
    mouse(&meter, QEvent::MouseButtonPress, QPoint(5, 5), Qt::NoModifier, Qt::RightButton);
    mouse(&meter, QEvent::MouseButtonRelease, QPoint(5, 5), Qt::NoModifier, Qt::RightButton);
    EXPECT_EQ(starts.count(), 1);
    EXPECT_EQ(ends.count(), 1);
}

TEST_F(FaderTest, FaderMeterIgnoresAValueThatIsGone)
{
    auto *fader = new QGuiValue(1);
    QGuiFaderMeter meter(nullptr, solid("back.png", 23, 100, Qt::darkGray), solid("handle.png", 21, 10, Qt::blue),
                         QString(), 1, fader, {}, 0, false, 0, 0, 0, true);
    // The value goes first while the widget lives on, so faderValue() has to turn null by itself
    // and the mouse handlers must cope with that.
    delete fader;
    EXPECT_EQ(meter.faderValue(), nullptr);
    mouse(&meter, QEvent::MouseButtonPress, QPoint(5, 5), Qt::ControlModifier);
    mouse(&meter, QEvent::MouseMove, QPoint(5, 50));
    mouse(&meter, QEvent::MouseButtonRelease, QPoint(5, 50));

    // Zero segments and a handle longer than the track: no division by zero, value 0.
    QGuiValue value(2);
    QGuiValue level(3);
    value.setValue(0.7);
    // The travel here would be 8 - 20 = -12 pixels, and the segment count is 0; either one could
    // end up as a divisor.
    QGuiFaderMeter tight(nullptr, solid("short.png", 10, 8, Qt::darkGray), solid("tall.png", 8, 20, Qt::blue),
                         strip("seg.png", 4, 4, 2, true), 0, &value, {&level}, 1, false, 0, 0, 0, false);
    mouse(&tight, QEvent::MouseButtonPress, QPoint(2, 2));
    mouse(&tight, QEvent::MouseMove, QPoint(2, 2));
    EXPECT_DOUBLE_EQ(value.value(), 0.0);
    mouse(&tight, QEvent::MouseButtonRelease, QPoint(2, 2));
    ASSERT_EQ(tight.meters().size(), 1);
    // The meter takes its width from the 4 pixel segments and its height from the 8 pixel track.
    EXPECT_EQ(tight.meters().first()->size(), QSize(4, 8));
}

TEST_F(FaderTest, FaderControlPressResetsAndReachesTheParent)
{
    PressSink parent;
    // The parent owns the fader and deletes it at the end of the test.
    auto *fader = new QGuiFader(&parent, solid("fback.png", 20, 100, Qt::darkGray),
                                solid("fhandle.png", 20, 10, Qt::blue), false, QPoint(0, 0), QRect());
    QGuiValue value(1);
    value.setValue(0.1);
    fader->QGuiControl::setValue(&value);
    EXPECT_EQ(fader->size(), QSize(20, 100));
    EXPECT_EQ(fader->handlePosition(0.5), QPoint(0, 45));

    mouse(fader, QEvent::MouseButtonPress, QPoint(5, 5), Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(value.value(), 0.5);
    // In contrast to QGuiFaderMeter, a control press here opens no edit and travels on to the
    // parent.
    EXPECT_EQ(parent.presses, 1);
    EXPECT_FALSE(value.isEditing());
    mouse(fader, QEvent::MouseButtonRelease, QPoint(5, 5), Qt::ControlModifier);

    // A plain press jumps the handle's centre under the pointer and edits.
    mouse(fader, QEvent::MouseButtonPress, QPoint(5, 50));
    // The count stays at 1 because a plain press is handled by the fader and does not travel on.
    EXPECT_EQ(parent.presses, 1);
    EXPECT_TRUE(value.isEditing());
    EXPECT_DOUBLE_EQ(value.value(), 45.0 / 90.0);
    mouse(fader, QEvent::MouseButtonRelease, QPoint(5, 50));
    EXPECT_FALSE(value.isEditing());
}

TEST_F(FaderTest, FaderHalfTransparentHandleIsCachedUnderItsOwnKey)
{
    const QString handle = solid("th.png", 4, 4, Qt::blue);
    // With no background image, the 40x4 rectangle gives the size, and being wider than high makes
    // the fader horizontal.
    QGuiFader fader(nullptr, QString(), handle, true, QPoint(0, 0), QRect(0, 0, 40, 4));
    EXPECT_TRUE(fader.isHorizontal());
    QPixmap cached;
    // The half-transparent copy needs a key of its own, or other users of the same handle file
    // could be given the faded pixmap.
    ASSERT_TRUE(QPixmapCache::find(QStringLiteral("transparent_") + handle, &cached));
    EXPECT_EQ(qAlpha(cached.toImage().pixel(1, 1)), 128);
    EXPECT_NEAR(render(&fader, Qt::black).pixelColor(1, 1).blue(), 128, 1);
}

TEST_F(FaderTest, RzFaderMeterDrawsHandleAndLitMeter)
{
    const QColor lit(250, 200, 0);
    const QColor handleColour(0, 0, 250);
    QGuiValue fader(1);
    QGuiValue level(2);
    // The widget is as wide as the 10 pixel handle and as high as the 100 pixel meter, which
    // leaves 100 - 20 = 80 pixels of travel.
    RzFaderMeter meter(nullptr, &fader, &level, solid("rh.png", 10, 20, handleColour), solid("rm.png", 6, 100, lit),
                       0, 0, QRect());
    ASSERT_TRUE(meter.isVertical());
    EXPECT_EQ(meter.size(), QSize(10, 100));
    EXPECT_EQ(meter.handlePosition(0), QPoint(0, 80));
    EXPECT_EQ(meter.handlePosition(1), QPoint(0, 0));
    EXPECT_EQ(meter.handlePosition(std::numeric_limits<double>::quiet_NaN()), QPoint(0, 80));

    fader.setValue(1);
    level.setValue(0);
    QImage image = render(&meter);
    EXPECT_EQ(image.pixelColor(3, 99), lit); // the bottom row shows even at 0
    EXPECT_NE(image.pixelColor(3, 98), lit);
    // Column 8 lies to the right of the 6 pixel meter, so it shows the handle alone, which at
    // value 1 covers the rows from 0 to 19.
    EXPECT_EQ(image.pixelColor(8, 5), handleColour);

    mouse(&meter, QEvent::MouseButtonPress, QPoint(5, 60));
    mouse(&meter, QEvent::MouseMove, QPoint(5, 60));
    // Row 60 less half the handle puts its top at 50, which is 30 pixels above the lowest place,
    // 80. No taper is applied.
    EXPECT_DOUBLE_EQ(fader.value(), 30.0 / 80.0);
    mouse(&meter, QEvent::MouseButtonRelease, QPoint(5, 60));
    EXPECT_FALSE(fader.isEditing());

    // Without a fader value the mouse does nothing.
    RzFaderMeter bare(nullptr, nullptr, nullptr, solid("rh.png", 10, 20, handleColour), QString(), 0, 0, QRect());
    mouse(&bare, QEvent::MouseButtonPress, QPoint(5, 5), Qt::ControlModifier);
    mouse(&bare, QEvent::MouseMove, QPoint(5, 5));
    mouse(&bare, QEvent::MouseButtonRelease, QPoint(5, 5));
    render(&bare);
}

TEST_F(FaderTest, MeterFaderDrawsColumnsAndMovesOnTheTaper)
{
    QGuiValue fader(1);
    QGuiValue a(2);
    QGuiValue b(3);
    const QColor lit(0, 220, 0);
    const QColor unlit(40, 40, 40);
    QGuiMeterFader meter(nullptr, solid("mb.png", 10, 100, unlit), solid("ml.png", 10, 100, lit), QString(), &a,
                         &fader, false);
    meter.addMeterValue(&b);
    // Two 10 pixel columns and a 2 pixel gap make 22. Column 5 is therefore in the first meter, 16
    // in the second, and 10 in the dark green gap.
    EXPECT_EQ(meter.size(), QSize(22, 100));
    a.setValue(1);
    b.setValue(0);
    const QImage image = render(&meter);
    EXPECT_EQ(image.pixelColor(5, 50), lit);
    EXPECT_EQ(image.pixelColor(16, 50), unlit);
    EXPECT_EQ(image.pixelColor(10, 50), QColor(Qt::darkGreen));
}

// A drag sets the value through the taper's inverse; the handle is drawn
// through the taper, so it stays under the pointer.
TEST_F(FaderTest, MeterFaderDrawsTheHandleUnderTheDraggingPointer)
{
    QGuiValue fader(1);
    QGuiValue level(2);
    const QColor handleColour(0, 0, 250);
    QGuiMeterFader meter(nullptr, solid("mfb.png", 10, 100, Qt::darkGray), solid("mfl.png", 10, 100, Qt::green),
                         solid("mfh.png", 10, 10, handleColour), &level, &fader, false);
    // The rows keep the centre of the 10 pixel handle within 5..95, where it can follow the
    // pointer without hitting an end.
    for (int y : {10, 20, 35, 50, 65, 80, 90}) {
        mouse(&meter, QEvent::MouseButtonPress, QPoint(5, y));
        mouse(&meter, QEvent::MouseMove, QPoint(5, y));
        mouse(&meter, QEvent::MouseButtonRelease, QPoint(5, y));
        const QImage image = render(&meter);
        // The search walks down one column to the handle's first row; -1 means it was not drawn.
        // Adding half the handle, 5, gives the centre: for a pointer at 50 the top should be near
        // 45.
        int top = -1;
        for (int row = 0; row < image.height() && top < 0; ++row)
            if (image.pixelColor(5, row) == handleColour)
                top = row;
        ASSERT_GE(top, 0) << y;
        EXPECT_NEAR(top + 5, y, 1) << "pointer at " << y << ", value " << fader.value();
    }
}

TEST_F(FaderTest, ShippedMixerFaderLinesUpWithItsImages)
{
    QGuiValue fader(1);
    QGuiValue level(2);
    fader.setValue(0.5);
    level.setValue(1);
    const QString folder = QStringLiteral(":/images/orbelline/");
    QGuiFaderMeter meter(nullptr, folder + "meterBack.png", folder + "faderhandle.png", folder + "meter.png", 0,
                         &fader, {&level}, 1, false, 0, 0, -3, true);
    ASSERT_EQ(meter.size(), QSize(23, 142));
    EXPECT_EQ(meter.handleLabel()->pos(), QPoint(1, 26));
    ASSERT_EQ(meter.meters().size(), 1);
    QWidget *vu = meter.meters().first();
    EXPECT_EQ(vu->pos(), QPoint(0, -3));

    // The lit image shows from fader row 33 (meter row 36: 142 - trunc(142 * 0.75)) to 138.
    QImage alone(vu->size(), QImage::Format_ARGB32);
    // The ground colour marks pixels the meter leaves unpainted, and DrawChildren alone keeps the
    // widget's own background from covering it.
    const QColor ground(1, 2, 3);
    alone.fill(ground);
    vu->render(&alone, QPoint(), QRegion(), QWidget::DrawChildren);
    QImage litImage(folder + "meter.png");
    for (int row = 0; row < 142; ++row) {
        const bool shown = alone.pixelColor(4, row) != ground;
        EXPECT_EQ(shown, row >= 36) << "meter row " << row;
        if (shown) {
            // Equal pixels in equal rows show that the lit image is uncovered in place, not scaled
            // or shifted. Both sides are read as ARGB32 so that the raw values compare.
            EXPECT_EQ(alone.pixel(4, row), litImage.convertToFormat(QImage::Format_ARGB32).pixel(4, row));
        }
    }
    // The meter sits at -3 in the fader, so its rows 36 and 141 become fader rows 33 and 138.
    EXPECT_EQ(vu->mapToParent(QPoint(0, 36)).y(), 33);
    EXPECT_EQ(vu->mapToParent(QPoint(0, 141)).y(), 138);
}

} // namespace
