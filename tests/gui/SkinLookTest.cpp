/*
 * Checks the drawing helpers that skinned widgets share: pixel alpha functions, the pixmap cache,
 * number clamping, the framed background and the font mapping. Pixel functions are tried on
 * pixmaps of a single pixel, so each table row is one input colour and one expected alpha. The
 * frame is painted over a known ground colour, which shows what it draws itself and what it leaves
 * alone.
 */
#include "GuiTestSupport.h"

#include "gui/QGuiFrame.h"

#include <QPixmap>
#include <QPixmapCache>

#include <cmath>
#include <limits>

namespace {

using SkinLookTest = GuiTest;

QRgb onePixel(const QPixmap &pixmap)
{
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32).pixel(0, 0);
}

QPixmap pixelOf(QRgb argb)
{
    QImage image(1, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, argb);
    return QPixmap::fromImage(image);
}

TEST_F(SkinLookTest, PixelFunctionsScaleAlphaAndKeepColour)
{
    // White must match exactly: 254, 255, 255 is left opaque. The other function scales the
    // existing alpha instead of replacing it: 200 * 128 / 255 is about 100.4 and gives 100, and 0
    // stays 0.
    struct Case
    {
        const char *what;
        QRgb in;
        bool white; // makeWhiteTransparent, else setPixmapAlpha(128)
        int alpha;
    } cases[] = {
        {"pure white vanishes", qRgba(255, 255, 255, 255), true, 0},
        {"half-transparent white vanishes", qRgba(255, 255, 255, 90), true, 0},
        {"near white stays opaque", qRgba(254, 255, 255, 255), true, 255},
        {"red keeps its alpha", qRgba(255, 0, 0, 100), true, 100},
        {"opaque becomes half", qRgba(10, 20, 30, 255), false, 128},
        {"200 becomes 100", qRgba(10, 20, 30, 200), false, 100},
        {"transparent stays", qRgba(0, 0, 0, 0), false, 0},
    };
    for (const Case &c : cases) {
        const QPixmap out = c.white ? makeWhiteTransparent(pixelOf(c.in)) : setPixmapAlpha(pixelOf(c.in), 128);
        const QRgb p = onePixel(out);
        EXPECT_EQ(qAlpha(p), c.alpha) << c.what;
        // Colour is compared exactly only for opaque pixels. Translucent ones may be stored with
        // the colour multiplied by alpha, and rounding on the way back can change it slightly,
        // hence the looser bound of 250 for red.
        if (c.alpha == 255) {
            EXPECT_EQ(qRgb(qRed(p), qGreen(p), qBlue(p)), qRgb(qRed(c.in), qGreen(c.in), qBlue(c.in))) << c.what;
        }
        if (c.alpha == 100 && c.white) {
            EXPECT_GE(qRed(p), 250) << c.what;
        }
    }
    // Only the low 8 bits of the alpha argument count.
    EXPECT_EQ(qAlpha(onePixel(setPixmapAlpha(pixelOf(qRgba(1, 2, 3, 255)), 256 + 128))), 128);
}

TEST_F(SkinLookTest, CacheLoadsOnceAndRemembersNoFailure)
{
    QPixmap keep(3, 3);
    const qint64 before = keep.cacheKey();
    loadPixmapCached(QString(), keep);
    // An empty name leaves the caller's pixmap as it was, which the unchanged key proves.
    EXPECT_EQ(keep.cacheKey(), before);

    const QString missing = m_dir.filePath("missing.png");
    QPixmap miss(2, 2);
    loadPixmapCached(missing, miss);
    // A failed load, by contrast, overwrites the caller's pixmap with a null one. Nothing is
    // stored under the name, so the failure does not stick.
    EXPECT_TRUE(miss.isNull());
    QPixmap found;
    EXPECT_FALSE(QPixmapCache::find(missing, &found));

    const QString file = solid("a.png", 4, 5, Qt::red);
    QPixmap first;
    QPixmap second;
    loadPixmapCached(file, first);
    loadPixmapCached(file, second);
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first.size(), QSize(4, 5));
    // Equal keys mean that both pixmaps share the same data, so the second call did not decode the
    // file again.
    EXPECT_EQ(first.cacheKey(), second.cacheKey());
    EXPECT_TRUE(QPixmapCache::find(file, &found));
}

TEST_F(SkinLookTest, ClampMapsNanAndHugeNumbersIntoRange)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Comparisons with NaN are false, so it can slip through an ordinary minimum and maximum; here
    // it must become 0. Infinities go to the nearer bound.
    struct Case
    {
        double in, upper, out;
    } cases[] = {{nan, 1, 0}, {-1, 1, 0}, {0.25, 1, 0.25}, {1e300, 1, 1}, {inf, 1, 1}, {-inf, 1, 0},
                 {1.5, 2, 1.5}, {3, 2, 2}, {nan, 2, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(rzClampUnit(c.in, c.upper), c.out) << c.in;
    EXPECT_EQ(rzClampRange(5, 3, 1), 3); // an upper bound below the lower never wins
    EXPECT_EQ(rzTruncToInt(nan), 0);
    // Converting a double outside the range of int is undefined in C++, so the helper has to limit
    // it first. In-range numbers are cut towards zero, so -2.7 gives -2 and not -3.
    EXPECT_EQ(rzTruncToInt(1e300), std::numeric_limits<int>::max());
    EXPECT_EQ(rzTruncToInt(-2.7), -2);
}

TEST_F(SkinLookTest, FramedFramePaintsBevelAndGradient)
{
    QGuiFrame frame;
    frame.resize(10, 6);
    const QColor ground(1, 2, 3);
    EXPECT_EQ(render(&frame, ground).pixelColor(5, 3), ground); // not framed: nothing of its own

    frame.setFramed(true);
    const QImage image = render(&frame, ground);
    // In a frame of 10 x 6 the light edge is row 0 and column 0, the dark edge column 9 and row 5.
    // That leaves columns 1 to 8 and rows 1 to 4 for the gradient, which runs downwards only, so
    // each row has one colour.
    EXPECT_EQ(image.pixelColor(0, 0), RzGuiColors::grey240);
    EXPECT_EQ(image.pixelColor(8, 0), RzGuiColors::grey240);
    EXPECT_EQ(image.pixelColor(0, 4), RzGuiColors::grey240);
    EXPECT_EQ(image.pixelColor(9, 2), RzGuiColors::grey50);
    EXPECT_EQ(image.pixelColor(4, 5), RzGuiColors::grey50);
    // Inside: the gradient, light at the top and darker below.
    const QColor top = image.pixelColor(4, 1);
    const QColor low = image.pixelColor(4, 4);
    EXPECT_GT(top.blue(), low.blue());
    EXPECT_NE(top, ground);
    for (int y = 1; y <= 4; ++y)
        for (int x = 1; x <= 8; ++x)
            EXPECT_EQ(image.pixelColor(x, y), image.pixelColor(1, y)) << x << "," << y;
}

TEST_F(SkinLookTest, SkinFontFamiliesMapToTheInstalledSans)
{
    // QFontInfo reports the font really chosen, while QFont would just repeat the requested name.
    for (const char *family : {"Verdana", "Sansa Std Normal", "Helvetica"})
        EXPECT_EQ(QFontInfo(QFont(QString::fromLatin1(family))).family(), QLatin1String(kRzSkinFontFamily))
            << family;
}

} // namespace
