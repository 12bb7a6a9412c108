/*
 * Checks a frame that paints a three-colour vertical gradient, a hook that can paint in its place,
 * and the static colours new frames start from. The fixture swaps in known defaults for each test,
 * so expected pixels can be worked out from them. Frames are rendered into images and compared by
 * pixel, with a small tolerance where a gradient is involved. The default and alternate colours
 * are shared by all frames, so the order of the calls that change them matters.
 */
#include "gui/RzGradientFrame.h"
#include "tests/gui/GuiTestSupport.h"

#include <QPaintEvent>
#include <QPainter>

namespace {

// The look set-up's defaults for the test's length; the previous ones after.
class GradientFrameTest : public GuiTest
{
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        // The old colours must be read before the new ones are set, or TearDown would put the
        // test's own colours back.
        RzGradientFrame::defaultColors(m_top, m_middle, m_bottom, m_stop);
        RzGradientFrame::setDefaultColors(QColor(90, 90, 90), QColor(50, 50, 50), QColor(5, 6, 10), 0.8);
    }
    void TearDown() override
    {
        RzGradientFrame::setDefaultColors(m_top, m_middle, m_bottom, m_stop);
        GuiTest::TearDown();
    }

private:
    QColor m_top, m_middle, m_bottom;
    double m_stop = 0;
};

// Compares channel by channel, because gradient interpolation may round a step or two away from
// the exact colour. Alpha is not compared.
bool near(const QColor &a, const QColor &b, int tolerance = 2)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance;
}

struct RecordingHook : RzGradientFramePaintHook
{
    void paint(RzGradientFrame *frame, QPainter *painter) override
    {
        frames.append(frame);
        clips.append(painter->clipRegion());
        // The fill covers the whole frame on purpose: just the painter's clip can then keep
        // magenta out of the rest.
        painter->fillRect(frame->rect(), Qt::magenta);
    }
    QList<RzGradientFrame *> frames;
    QList<QRegion> clips;
};

} // namespace

TEST_F(GradientFrameTest, FrameAfterTheLookSetUpRunsItsGradientOverTheUpperHalf)
{
    RzGradientFrame frame;
    EXPECT_EQ(frame.topColor(), QColor(90, 90, 90));
    EXPECT_EQ(frame.middleColor(), QColor(50, 50, 50));
    EXPECT_EQ(frame.bottomColor(), QColor(5, 6, 10));
    EXPECT_DOUBLE_EQ(frame.gradientFactor(), 0.8);
    EXPECT_EQ(frame.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(frame.sizePolicy().verticalPolicy(), QSizePolicy::Expanding);

    // 101 pixels high: the gradient spans 0..50 and pads below.
    frame.resize(30, 101);
    const QImage image = render(&frame);
    // The middle colour sits at 0.8 of the span, so with a span of 50 rows it falls on row 40.
    // Rows 50 and below hold the bottom colour.
    const struct
    {
        int y;
        QColor colour;
    } rows[] = {
        {0, QColor(90, 90, 90)}, {40, QColor(50, 50, 50)}, {50, QColor(5, 6, 10)},
        {51, QColor(5, 6, 10)},  {100, QColor(5, 6, 10)},
    };
    for (const auto &r : rows) {
        for (int x : {0, 15, 29}) {
            const QColor got = image.pixelColor(x, r.y);
            EXPECT_TRUE(near(got, r.colour))
                << "row " << r.y << " col " << x << ": " << qPrintable(got.name());
        }
    }
    // Above the middle stop the rows darken steadily from grey 90 to grey 50.
    EXPECT_LT(image.pixelColor(5, 30).red(), image.pixelColor(5, 10).red());
    // Row 30 is three quarters of the way to row 40, so its red should be near 90 - 40 * 0.75 =
    // 60, still above 50.
    EXPECT_GT(image.pixelColor(5, 30).red(), 50);
}

TEST_F(GradientFrameTest, HookPaintsInsteadOfTheGradientClippedToTheEventsRegion)
{
    RzGradientFrame frame;
    frame.resize(40, 40);
    RecordingHook hook;
    frame.setPaintHook(&hook);
    const QRegion region(QRect(5, 6, 10, 12));
    QImage image(frame.size(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    // render() puts the top left corner of the region's bounds at the target offset. Passing (5,
    // 6) keeps each pixel at its own place, so the loop below can use the same coordinates for
    // image and region.
    frame.render(&image, QPoint(5, 6), region);
    ASSERT_EQ(hook.frames.size(), 1);
    EXPECT_EQ(hook.frames.first(), &frame);
    EXPECT_EQ(hook.clips.first().boundingRect(), QRect(5, 6, 10, 12));
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(image.pixelColor(x, y),
                      region.contains(QPoint(x, y)) ? QColor(Qt::magenta) : QColor(Qt::black))
                << x << "," << y;

    // A null hook gives the painting back to the frame's own gradient.
    frame.setPaintHook(nullptr);
    frame.render(&image);
    EXPECT_TRUE(near(image.pixelColor(0, 0), QColor(90, 90, 90)));
}

TEST_F(GradientFrameTest, NewDefaultsLeaveExistingFramesAlone)
{
    RzGradientFrame before;
    RzGradientFrame::setDefaultColors(Qt::red, Qt::green, Qt::blue, 0.3);
    // A frame takes its colours when it is constructed, so this one sees the new defaults and the
    // earlier one keeps the old.
    RzGradientFrame after;
    EXPECT_EQ(before.topColor(), QColor(90, 90, 90));
    EXPECT_DOUBLE_EQ(before.gradientFactor(), 0.8);
    EXPECT_EQ(after.topColor(), QColor(Qt::red));
    EXPECT_EQ(after.middleColor(), QColor(Qt::green));
    EXPECT_EQ(after.bottomColor(), QColor(Qt::blue));
    EXPECT_DOUBLE_EQ(after.gradientFactor(), 0.3);
}

TEST_F(GradientFrameTest, AlternateColoursStepFromTheResetAndReachFrames)
{
    // Each step raises one channel by 16 over a grey base, going red, green, blue; the fourth step
    // returns to red with the base raised from 48 to 64. The bottom colour is the top less 32 in
    // each channel. The last row checks that a reset works in the middle of the sequence.
    const struct
    {
        bool reset;
        QColor top;
        QColor bottom;
    } steps[] = {
        {true, QColor(64, 48, 48), QColor(32, 16, 16)},  {false, QColor(48, 64, 48), QColor(16, 32, 16)},
        {false, QColor(48, 48, 64), QColor(16, 16, 32)}, {false, QColor(80, 64, 64), QColor(48, 32, 32)},
        {false, QColor(64, 80, 64), QColor(32, 48, 32)}, {true, QColor(64, 48, 48), QColor(32, 16, 16)},
    };
    for (const auto &s : steps) {
        RzGradientFrame::stepAlternateColors(s.reset);
        QColor top, bottom;
        RzGradientFrame::alternateColors(top, bottom);
        EXPECT_EQ(top, s.top) << qPrintable(top.name());
        EXPECT_EQ(bottom, s.bottom) << qPrintable(bottom.name());
    }

    RzGradientFrame::useAlternateColors(nullptr); // nothing to do
    RzGradientFrame frame;
    // The loop ended on a reset, so a single step from there gives the second colour pair of the
    // table.
    RzGradientFrame::stepAlternateColors(false); // (48, 64, 48) over (16, 32, 16)
    RzGradientFrame::useAlternateColors(&frame);
    EXPECT_EQ(frame.topColor(), QColor(48, 64, 48));
    EXPECT_EQ(frame.bottomColor(), QColor(16, 32, 16));
    // The middle is the mean of top and bottom: (48 + 16) / 2 = 32 and (64 + 32) / 2 = 48.
    EXPECT_EQ(frame.middleColor(), QColor(32, 48, 32));
    EXPECT_EQ(frame.middleColor().alpha(), 255);
    EXPECT_DOUBLE_EQ(frame.gradientFactor(), 0.5);
}
