#pragma once

#include <QColor>
#include <QString>

class QPixmap;

// What every skinned control shares: the image loader with its process-wide
// cache, the two pixel functions that give an image transparency, the
// toolkit's greys and the frame gradient, the safe number clamp and the
// mapping of the skin's font families onto the fonts the system has.
// GUI thread only.

// Fills pixmap with the named image through QPixmapCache (key: the file name
// as given). An empty name leaves pixmap as it was; a failed load leaves it
// null and caches nothing, so the next request tries the file again.
void loadPixmapCached(const QString &fileName, QPixmap &pixmap);

// A copy in which pure white (255, 255, 255) is fully transparent; every
// other pixel keeps its alpha and colour.
QPixmap makeWhiteTransparent(const QPixmap &source);

// A copy whose opacity is scaled by (alpha & 0xff) / 255 at every pixel.
QPixmap setPixmapAlpha(const QPixmap &source, int alpha);

// The number clamped to 0..upper, with NaN giving 0. Every value that
// becomes a pixel position or a frame index passes through here: values are
// not clamped where they are stored and may hold any double.
double rzClampUnit(double value, double upper = 1.0);

// value clamped to lower..upper (NaN gives lower); when upper < lower the
// result is lower.
double rzClampRange(double value, double lower, double upper);

// Truncates a double towards zero into an int, saturating outside the int
// range and giving 0 for NaN.
int rzTruncToInt(double value);

// The toolkit's shared colours, one definition for every class.
struct RzGuiColors
{
    static const QColor grey240;
    static const QColor grey200;
    static const QColor grey180;
    static const QColor grey128;
    static const QColor grey90;
    static const QColor grey50;

    // The vertical gradient of a framed QGuiFrame, at 0.0, 0.66 and 1.0.
    static const QColor frameGradientTop;
    static const QColor frameGradientMiddle;
    static const QColor frameGradientBottom;
    static constexpr double frameGradientMiddleStop = 0.66;
};

// The free sans family that stands in for the skin's named families.
extern const char *const kRzSkinFontFamily;

// Maps "Verdana", "Sansa Std Normal" and "Helvetica" to kRzSkinFontFamily.
// Call before the first widget is built; calling it again changes nothing.
void installSkinFontSubstitutions();
