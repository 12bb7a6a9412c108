/*
 * Supplies the drawing helpers that skinned controls share: cached image loading, transparency,
 * number clamping and font substitution. Both transparency functions go through one pixel loop
 * that differs in how it picks the mask. The clamps and the integer conversion accept NaN and
 * infinities, so a caller can pass stored values straight in. The pixmap cache and the font
 * substitutions are process-wide state.
 */
#include "gui/RzSkinLook.h"

#include <QFont>
#include <QImage>
#include <QPixmap>
#include <QPixmapCache>

#include <cmath>
#include <limits>

const QColor RzGuiColors::grey240(240, 240, 240);
const QColor RzGuiColors::grey200(200, 200, 200);
const QColor RzGuiColors::grey180(180, 180, 180);
const QColor RzGuiColors::grey128(128, 128, 128);
const QColor RzGuiColors::grey90(90, 90, 90);
const QColor RzGuiColors::grey50(50, 50, 50);
const QColor RzGuiColors::frameGradientTop(200, 220, 240);
const QColor RzGuiColors::frameGradientMiddle(80, 110, 125);
const QColor RzGuiColors::frameGradientBottom(100, 115, 130);

const char *const kRzSkinFontFamily = "DejaVu Sans";

void loadPixmapCached(const QString &fileName, QPixmap &pixmap)
{
    if (fileName.isEmpty())
        return;
    if (QPixmapCache::find(fileName, &pixmap))
        return;
    // The cache may drop entries at its size limit; the file is then simply read again.
    if (pixmap.load(fileName))
        QPixmapCache::insert(fileName, pixmap);
}

namespace {

// new alpha = mask * old alpha / 255, to the nearest integer
QPixmap applyAlphaMask(const QPixmap &source, bool whiteOnly, int alpha)
{
    // This format holds one 32-bit word per pixel with colour not multiplied by alpha, so lines
    // can be read as QRgb and alpha changed without touching colour.
    QImage image = source.toImage().convertToFormat(QImage::Format_ARGB32);
    const int mask = alpha & 0xff;
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            int m = mask;
            if (whiteOnly)
                m = (qRed(p) == 255 && qGreen(p) == 255 && qBlue(p) == 255) ? 0 : 255;
            // Adding 127 rounds to nearest: mask 128 with alpha 1 gives 255 / 255 = 1, where plain
            // division gives 0. Mask 255 leaves alpha unchanged.
            const int a = (m * qAlpha(p) + 127) / 255;
            line[x] = qRgba(qRed(p), qGreen(p), qBlue(p), a);
        }
    }
    return QPixmap::fromImage(image);
}

} // namespace

QPixmap makeWhiteTransparent(const QPixmap &source)
{
    return applyAlphaMask(source, true, 255);
}

QPixmap setPixmapAlpha(const QPixmap &source, int alpha)
{
    return applyAlphaMask(source, false, alpha);
}

double rzClampUnit(double value, double upper)
{
    return rzClampRange(value, 0.0, upper);
}

double rzClampRange(double value, double lower, double upper)
{
    // Testing the reversed range here, before the upper limit, makes lower win: value 5 with
    // limits 2 and 1 gives 2.
    if (std::isnan(value) || !(value > lower) || upper < lower)
        return lower;
    if (value > upper)
        return upper;
    return value;
}

int rzTruncToInt(double value)
{
    if (std::isnan(value))
        return 0;
    // Converting a double outside the int range is undefined in C++, so both limits are tested
    // before the cast.
    if (value >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (value <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

void installSkinFontSubstitutions()
{
    for (const char *family : {"Verdana", "Sansa Std Normal", "Helvetica"}) {
        if (!QFont::substitutes(QString::fromLatin1(family)).contains(QLatin1String(kRzSkinFontFamily)))
            QFont::insertSubstitution(QString::fromLatin1(family), QString::fromLatin1(kRzSkinFontFamily));
    }
}
