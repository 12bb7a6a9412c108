/*
 * Paints the skin's pictures with QPainter and writes them out as PNG files. writeSkinArtwork
 * checks the font, then walks the asset table; for each entry drawSkinAsset makes a canvas of the
 * table's size, lets drawAsset choose a painter by file name, and converts the result to its final
 * pixel format. Pictures with several states are film strips: equal frames stacked downwards, with
 * frame 0 at the top. The painters share one palette and a few helpers, and most of their
 * coordinates are literal pixels, so a size changed in the table usually needs a change here too.
 */
#include "resources/artwork/RzSkinArtwork.h"

#include "resources/artwork/RzSkinAssetTable.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontInfo>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

#include <cstring>

const char *const kRzSkinArtFont = "DejaVu Sans";

namespace {

// One dark palette for the whole skin. Highlights stay below pure white:
// the knob strip's white would be punched out.
const QColor kPanelTop(0x2c, 0x31, 0x38);
// Also the canvas colour of opaque pictures in blank() and of the flat strip at the foot of the
// effects panel, so a new value shows there as well.
const QColor kPanelBottom(0x1b, 0x1e, 0x23);
const QColor kWell(0x12, 0x14, 0x17);
// This pair gives the relief. panel() puts light on the top edge and dark on the bottom; well()
// swaps them, which makes the same light from above read as a hollow.
const QColor kEdgeLight(0x3e, 0x44, 0x4c);
const QColor kEdgeDark(0x0c, 0x0d, 0x0f);
const QColor kCaption(0xc9, 0xcb, 0xd0);
const QColor kCaptionDim(0x7c, 0x82, 0x8a);
const QColor kAccent(0x3d, 0x8f, 0xd6);
const QColor kHighlight(0xe8, 0xec, 0xf0);
const QColor kGreen(0x3c, 0xd0, 0x5a);
const QColor kAmber(0xf0, 0xb0, 0x30);
const QColor kRed(0xe8, 0x40, 0x38);

// Sizes are in pixels, not points, so that text fills the same space whatever resolution the paint
// device reports.
QFont captionFont(int pixelSize, bool bold = true)
{
    QFont font(QString::fromLatin1(kRzSkinArtFont));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferFullHinting);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// The fill is required: a new QImage holds undefined pixels, and several painters leave part of
// the canvas untouched. Premultiplied ARGB serves for painting only; drawSkinAsset converts it
// afterwards.
QImage blank(const RzSkinAsset &asset)
{
    QImage image(asset.width, asset.height, QImage::Format_ARGB32_Premultiplied);
    image.fill(asset.alpha ? Qt::transparent : kPanelBottom);
    return image;
}

// QRect's bottom edge is top + height - 1, so the closing line is placed on the last row of r and
// not on the one below it.
void panel(QPainter &p, const QRect &r)
{
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0.0, kPanelTop);
    g.setColorAt(1.0, kPanelBottom);
    p.fillRect(r, g);
    p.setPen(kEdgeLight);
    p.drawLine(r.topLeft(), r.topRight());
    p.setPen(kEdgeDark);
    p.drawLine(r.bottomLeft(), r.bottomRight());
}

// A recessed area where a control sits.
void well(QPainter &p, const QRect &r)
{
    p.fillRect(r, kWell);
    p.setPen(kEdgeDark);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(kEdgeLight);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
}

// Draws the text twice: first a translucent black copy one pixel right and down as a shadow, then
// the coloured text on top. The painter is left with this font and with colour as its pen, so
// callers set their own pen before drawing further lines.
void caption(QPainter &p, const QRect &r, const QString &text, int pixelSize = 9,
             const QColor &colour = kCaption, int flags = Qt::AlignCenter, bool bold = true)
{
    p.setFont(captionFont(pixelSize, bold));
    p.setPen(QColor(0, 0, 0, 160));
    p.drawText(r.translated(1, 1), flags, text);
    p.setPen(colour);
    p.drawText(r, flags, text);
}

// Linear blend of each channel, alpha included: t = 0 gives a and t = 1 gives b. Nothing clamps t,
// so callers keep it within 0 to 1. For example, the green channel of mix(kWell, kGreen, 0.22) is
// 20 + (208 - 20) * 0.22, about 61.
QColor mix(const QColor &a, const QColor &b, double t)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

// Angles run counter-clockwise from three o'clock, as in QPainter::drawArc. The sine is negated
// because y grows downwards in an image, so 90 degrees lies above the centre.
QPointF polar(const QPointF &centre, double radius, double degrees)
{
    const double a = qDegreesToRadians(degrees);
    return centre + QPointF(radius * std::cos(a), -radius * std::sin(a));
}

// Frames are squares of a.width, so the picture must be a.frames times as high as it is wide. At
// least two frames are needed, since the angle divides by a.frames - 1. The frame halfway through
// gets 240 - 150 = 90 degrees, the pointer straight up.
void drawKnobFilm(QPainter &p, const RzSkinAsset &a)
{
    const int size = a.width;
    for (int k = 0; k < a.frames; ++k) {
        const QPointF c(size / 2.0, k * size + size / 2.0);
        // The pointer follows the dial's 300 degree sweep: 240 at the minimum, -60 at the maximum.
        const double angle = 240.0 - 300.0 * k / (a.frames - 1);
        // A radius of 16 under a 3 pixel pen covers 14.5 to 17.5 from the centre. That leaves a
        // gap around the body, which ends at 13 with its outline, and needs frames at least 35
        // pixels wide.
        const QRectF ring(c.x() - 16, c.y() - 16, 32, 32);
        p.setPen(QPen(kWell, 3.0, Qt::SolidLine, Qt::FlatCap));
        // drawArc takes sixteenths of a degree and a positive span runs counter-clockwise, so the
        // dark track goes from -60 round to 240 degrees.
        p.drawArc(ring, -60 * 16, 300 * 16);
        if (k > 0) {
            p.setPen(QPen(kAccent, 3.0, Qt::SolidLine, Qt::FlatCap));
            // The value arc starts at the minimum end and runs clockwise, hence the negative span.
            // At the middle frame it is -(240 - 90) * 16 = -2400. It stops at the same angle as
            // the pointer drawn below.
            p.drawArc(ring, 240 * 16, -qRound((240.0 - angle) * 16));
        }
        // The gradient's centre is moved up and left of the knob's, so the light appears to fall
        // from that side.
        QRadialGradient body(c - QPointF(4, 4), 16);
        body.setColorAt(0.0, QColor(0x5a, 0x61, 0x6a));
        body.setColorAt(1.0, QColor(0x1e, 0x22, 0x27));
        p.setPen(QPen(kEdgeDark, 1.0));
        p.setBrush(body);
        p.drawEllipse(c, 12.5, 12.5);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(kHighlight, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(polar(c, 4.0, angle), polar(c, 11.0, angle));
    }
}

// The ring fills clockwise from twelve o'clock while its colour goes from amber to red. Frame k
// shows k / (a.frames - 1) of a turn, so the strip needs at least two frames; t = 0.5 gives a span
// of -2880 sixteenths, the right half of the ring. Frame 0 shows the empty ring alone.
void drawRoundMeter(QPainter &p, const RzSkinAsset &a)
{
    const int size = a.width;
    for (int k = 0; k < a.frames; ++k) {
        const QPointF c(size / 2.0, k * size + size / 2.0);
        const QRectF ring(c.x() - 12, c.y() - 12, 24, 24);
        p.setBrush(QColor(0x16, 0x18, 0x1b));
        p.setPen(QPen(kEdgeDark, 1.0));
        p.drawEllipse(c, 15.0, 15.0);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(0x33, 0x2a, 0x1c), 4.0, Qt::SolidLine, Qt::FlatCap));
        p.drawArc(ring, 90 * 16, -360 * 16);
        if (k > 0) {
            const double t = static_cast<double>(k) / (a.frames - 1);
            p.setPen(QPen(mix(kAmber, kRed, t), 4.0, Qt::SolidLine, Qt::FlatCap));
            p.drawArc(ring, 90 * 16, -qRound(360.0 * 16 * t));
        }
        p.setFont(captionFont(7));
        p.setPen(kCaptionDim);
        p.drawText(QRectF(c.x() - 10, c.y() - 6, 20, 12), Qt::AlignCenter, QStringLiteral("GR"));
    }
}

// The colour is read only when lit is true, so an unlit lamp may be given an invalid QColor. On
// return the brush is cleared, but the dark outline pen is still set.
void lamp(QPainter &p, const QPointF &c, double radius, const QColor &colour, bool lit)
{
    QRadialGradient g(c - QPointF(radius * 0.3, radius * 0.3), radius * 1.2);
    if (lit) {
        g.setColorAt(0.0, mix(colour, kHighlight, 0.6));
        g.setColorAt(0.5, colour);
        g.setColorAt(1.0, colour.darker(180));
    } else {
        g.setColorAt(0.0, QColor(0x4a, 0x4f, 0x56));
        g.setColorAt(1.0, QColor(0x1c, 0x1f, 0x23));
    }
    p.setPen(QPen(kEdgeDark, 1.0));
    p.setBrush(g);
    p.drawEllipse(c, radius, radius);
    p.setBrush(Qt::NoBrush);
}

// Frame 0 is off, 1 green and 2 red. Frames are 21 rows high whatever the table says, and colours
// has three entries, so a.frames must not exceed 3.
void drawLed(QPainter &p, const RzSkinAsset &a)
{
    const QColor colours[] = {QColor(), kGreen, kRed};
    for (int k = 0; k < a.frames; ++k) {
        const QPointF c(10.5, k * 21 + 10.5);
        if (k > 0) {
            // The halo keeps its full strength out to half the radius, 5.25, then fades to nothing
            // at 10.5. The lamp drawn over it has radius 6.5, so just the fading rim is seen.
            QRadialGradient glow(c, 10.5);
            QColor outer = colours[k];
            outer.setAlpha(0);
            QColor inner = colours[k];
            inner.setAlpha(110);
            glow.setColorAt(0.5, inner);
            glow.setColorAt(1.0, outer);
            p.setPen(Qt::NoPen);
            p.setBrush(glow);
            p.drawEllipse(c, 10.5, 10.5);
        }
        lamp(p, c, 6.5, colours[k], k > 0);
    }
}

// Frame 1 is ON; any other index is drawn as OFF. The frame height is a whole-number division, so
// a.height should be a multiple of a.frames, or the rows left over at the bottom stay unpainted.
void drawButtonLed(QPainter &p, const RzSkinAsset &a)
{
    const int fh = a.height / a.frames;
    for (int k = 0; k < a.frames; ++k) {
        // The half-pixel offsets put the centre of the one-pixel outline in the middle of a pixel,
        // which keeps its straight edges sharp under antialiasing.
        const QRectF body(1.5, k * fh + 2.5, a.width - 3, fh - 5);
        QLinearGradient g(body.topLeft(), body.bottomLeft());
        g.setColorAt(0.0, QColor(0x4a, 0x50, 0x58));
        g.setColorAt(1.0, QColor(0x26, 0x2a, 0x30));
        p.setPen(QPen(kEdgeDark, 1.0));
        p.setBrush(g);
        p.drawRoundedRect(body, 4, 4);
        p.setBrush(Qt::NoBrush);
        lamp(p, QPointF(11.5, k * fh + fh / 2.0), 4.5, kGreen, k == 1);
        caption(p, QRect(20, k * fh, a.width - 24, fh), k == 1 ? QStringLiteral("ON") : QStringLiteral("OFF"), 9,
                k == 1 ? kHighlight : kCaptionDim);
    }
}

// Draws both the REC and the PLAY strip: record swaps the colour, the symbol and the word, while
// the layout is shared. Frame 1 is the lit state.
void drawInfoLamp(QPainter &p, const RzSkinAsset &a, bool record)
{
    const int fh = a.height / a.frames;
    for (int k = 0; k < a.frames; ++k) {
        const QRect r(0, k * fh, a.width, fh);
        const QColor lit = record ? kRed : kGreen;
        // darker(220) divides the brightness by 2.2: red's 232 falls to about 105, so the symbol
        // and border in the full colour stand out from the background.
        p.fillRect(r, k == 1 ? lit.darker(220) : kWell);
        p.setPen(k == 1 ? lit : kEdgeLight);
        // drawRect's outline reaches one pixel beyond the width and height it is given. Without
        // the reduction, the bottom line would land in the next frame.
        p.drawRect(r.adjusted(0, 0, -1, -1));
        const QColor ink = k == 1 ? kHighlight : kCaptionDim;
        p.setPen(Qt::NoPen);
        p.setBrush(k == 1 ? lit : kCaptionDim);
        const double cy = r.top() + fh / 2.0;
        if (record) {
            p.drawEllipse(QPointF(10, cy), 4, 4);
        } else {
            QPolygonF play;
            play << QPointF(6, cy - 5) << QPointF(15, cy) << QPointF(6, cy + 5);
            p.drawPolygon(play);
        }
        p.setBrush(Qt::NoBrush);
        caption(p, QRect(17, r.top(), a.width - 19, fh), record ? QStringLiteral("REC") : QStringLiteral("PLAY"), 10,
                ink);
    }
}

// The two middle gradient stops lie close together, at 0.48 and 0.52, so the shade changes
// abruptly there and suggests a crease across the handle under the accent line.
void drawFaderHandle(QPainter &p, const RzSkinAsset &a)
{
    const QRectF body(0.5, 0.5, a.width - 1, a.height - 1);
    QLinearGradient g(body.topLeft(), body.bottomLeft());
    g.setColorAt(0.0, QColor(0x8a, 0x90, 0x98));
    g.setColorAt(0.48, QColor(0x4c, 0x52, 0x5a));
    g.setColorAt(0.52, QColor(0x3a, 0x3f, 0x46));
    g.setColorAt(1.0, QColor(0x6a, 0x70, 0x78));
    p.setPen(QPen(kEdgeDark, 1.0));
    p.setBrush(g);
    p.drawRoundedRect(body, 3, 3);
    p.setBrush(Qt::NoBrush);
    // With antialiasing on, a one-pixel line at whole coordinates is smeared over two rows. The
    // grip lines need one crisp dark row directly above one light row.
    p.setRenderHint(QPainter::Antialiasing, false);
    // These rows are fixed, not derived from a.height. The pairs cover 8-9, 12-13, 27-28 and
    // 31-32, which mirror about row 20, the middle of a picture 41 rows high; another height needs
    // other rows.
    for (int y : {8, 12, 27, 31}) {
        p.setPen(QColor(0x22, 0x25, 0x29));
        p.drawLine(4, y, a.width - 5, y);
        p.setPen(QColor(0xa0, 0xa6, 0xae));
        p.drawLine(4, y + 1, a.width - 5, y + 1);
    }
    p.fillRect(QRect(2, a.height / 2 - 1, a.width - 4, 2), kAccent);
    p.setRenderHint(QPainter::Antialiasing, true);
}

// The fader's column: a segment ladder either side of the handle's groove,
// unlit in the background image and lit in the meter image, which is drawn
// kRzMeterLitShift rows lower so that both line up where the meter sits.
void drawMeterColumn(QPainter &p, const RzSkinAsset &a, bool lit)
{
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(QRect(0, 0, a.width, a.height), kWell);
    p.setPen(kEdgeDark);
    p.drawLine(0, 0, a.width - 1, 0);
    p.drawLine(0, 0, 0, a.height - 1);
    p.setPen(kEdgeLight);
    p.drawLine(a.width - 1, 0, a.width - 1, a.height - 1);
    p.drawLine(0, a.height - 1, a.width - 1, a.height - 1);
    const int shift = lit ? kRzMeterLitShift : 0;
    const int first = 6;
    const int last = a.height - 8;
    // Rungs are two rows high and four apart. Their colour comes from the unshifted y, so the lit
    // and unlit pictures agree rung by rung. With a.height 114, last is 106: y = 18 gives 0.88 and
    // is red, y = 22 gives 0.84 and is amber, y = 46 gives 0.60 and is green. A height under 16
    // yields no rungs, so the division does not meet a zero span.
    for (int y = first; y + 2 <= last; y += 4) {
        const double fromBottom = static_cast<double>(last - y) / (last - first);
        QColor colour = fromBottom > 0.85 ? kRed : fromBottom > 0.62 ? kAmber : kGreen;
        if (!lit)
            colour = mix(kWell, colour, 0.22);
        p.fillRect(QRect(3, y + shift, 6, 2), colour);
        p.fillRect(QRect(a.width - 9, y + shift, 6, 2), colour);
    }
    // The groove the handle rides in.
    p.fillRect(QRect(10, 3 + shift, 3, a.height - 6 - shift), kEdgeDark);
    // The lit picture's ladder starts lower, so the rows above it are returned to plain well
    // colour. This has to come last because it also covers the part of the border drawn there
    // earlier.
    if (lit)
        p.fillRect(QRect(0, 0, a.width, kRzMeterLitShift), kWell);
    p.setRenderHint(QPainter::Antialiasing, true);
}

// xs holds the left edge of each fader column. The well starts two pixels further left, and the
// caption is centred on xs + 11, the middle of a column 23 pixels wide. For xs = 81 the well
// covers 79 to 105 and the caption box 68 to 115, both centred near 92.
void drawMixerBack(QPainter &p, const RzSkinAsset &a)
{
    panel(p, QRect(0, 0, a.width, a.height));
    caption(p, QRect(8, 6, 200, 14), QStringLiteral("MIXER"), 10, kCaptionDim, Qt::AlignLeft | Qt::AlignVCenter);
    const int xs[] = {32, 81, 131, 181, 231};
    const char *names[] = {"MIC", "STUDIO", "MASTER", "CLICK", "INSTR"};
    for (int i = 0; i < 5; ++i) {
        well(p, QRect(xs[i] - 2, 26, 27, 147));
        caption(p, QRect(xs[i] + 11 - 24, 176, 48, 14), QString::fromLatin1(names[i]), 9);
    }
    well(p, QRect(260, 30, 65, 29));
    caption(p, QRect(252, 62, 81, 12), QStringLiteral("INSTRUMENT"), 8);
    well(p, QRect(260, 110, 65, 29));
    caption(p, QRect(252, 142, 81, 12), QStringLiteral("REMOTE MON"), 8);
}

// Three sections are laid out 80 rows apart, at y = 19, 99 and 179. Caption boxes are 60 wide, the
// same as the column pitch, so neighbours meet without overlapping. The panel ends four rows
// early, and a flat strip fills the rest.
void drawFxBack(QPainter &p, const RzSkinAsset &a)
{
    panel(p, QRect(0, 0, a.width, a.height - 4));
    p.fillRect(QRect(0, a.height - 4, a.width, 4), kPanelBottom);
    const char *sections[] = {"EQ", "COMP", "REVERB"};
    const char *labels[3][5] = {{"BASS", "MID", "MID FREQ", "HIGH", nullptr},
                                {"THRESH", "ATTACK", "RELEASE", "RATIO", "OUT"},
                                {"AMOUNT", "SIZE", "DAMP", "WIDTH", nullptr}};
    const int xs[] = {33, 93, 153, 213, 273};
    for (int row = 0; row < 3; ++row) {
        const int y = 19 + 80 * row;
        // A dark row over a light one reads as an engraved groove between sections. For the second
        // section the rows are 86 and 87; the first has the panel's top edge instead.
        if (row > 0) {
            p.setPen(kEdgeDark);
            p.drawLine(8, y - 13, a.width - 9, y - 13);
            p.setPen(kEdgeLight);
            p.drawLine(8, y - 12, a.width - 9, y - 12);
        }
        // The section name is turned to read from bottom to top. The origin is moved to the text's
        // centre first, so the box is given relative to that point. Without the restore, the
        // captions and wells that follow would be drawn rotated as well.
        p.save();
        p.translate(16, y + 28);
        p.rotate(-90);
        caption(p, QRect(-40, -8, 80, 16), QString::fromLatin1(sections[row]), 9, kCaptionDim);
        p.restore();
        for (int i = 0; i < 5; ++i) {
            // A null entry marks a column with no caption in this section.
            if (labels[row][i] == nullptr)
                continue;
            caption(p, QRect(xs[i] + 19 - 30, y + 42, 60, 13), QString::fromLatin1(labels[row][i]), 8);
        }
    }
    // The meter takes the fifth place of the first section, which that section's labels leave
    // empty.
    well(p, QRect(276, 19, 36, 36));
    caption(p, QRect(254, 19 + 42, 80, 13), QStringLiteral("GAIN RED."), 8);
}

// The horizontal layout follows a.width, but the rows are fixed: the ring ends at 130 + 46 + 3 =
// 179 and the titles begin at 300, which leaves the rows between them free. The last title ends at
// row 359, so the picture must be at least 360 rows high.
void drawVideoLogo(QPainter &p, const RzSkinAsset &a)
{
    QRadialGradient g(QPointF(a.width / 2.0, a.height / 3.0), a.width * 0.7);
    g.setColorAt(0.0, QColor(0x2a, 0x30, 0x38));
    g.setColorAt(1.0, QColor(0x0e, 0x10, 0x12));
    p.fillRect(QRect(0, 0, a.width, a.height), g);
    // The middle stays free: the views write their caption ("No Signal") there.
    const QPointF c(a.width / 2.0, 130);
    p.setPen(QPen(kAccent, 6.0));
    p.drawEllipse(c, 46, 46);
    p.setPen(QPen(kCaptionDim, 6.0));
    p.drawArc(QRectF(c.x() - 30, c.y() - 30, 60, 60), 30 * 16, 120 * 16);
    p.drawArc(QRectF(c.x() - 30, c.y() - 30, 60, 60), 210 * 16, 120 * 16);
    caption(p, QRect(0, 300, a.width, 40), QStringLiteral("DUOLANE ROZIVOZOD"), 28, kCaption);
    caption(p, QRect(0, 340, a.width, 20), QStringLiteral("remote recording"), 13, kCaptionDim, Qt::AlignCenter,
            false);
}

// A triangle pointing down, drawn without a pen because an outline would reach past the picture's
// edges and be cut off.
void drawMenuArrow(QPainter &p, const RzSkinAsset &a)
{
    QPolygonF arrow;
    arrow << QPointF(0, 0.5) << QPointF(a.width, 0.5) << QPointF(a.width / 2.0, a.height);
    p.setPen(Qt::NoPen);
    p.setBrush(kCaption);
    p.drawPolygon(arrow);
}

// Draws the fixed backdrop only: wells with captions beneath them. TRANSPORT spans 340 to 454, the
// combined width of the two wells above it, so it is centred under the pair.
void drawArtistConnect(QPainter &p, const RzSkinAsset &a)
{
    panel(p, QRect(0, 0, a.width, a.height));
    caption(p, QRect(8, 6, 300, 14), QStringLiteral("STUDIO CONNECTION"), 10, kCaptionDim,
            Qt::AlignLeft | Qt::AlignVCenter);
    well(p, QRect(17, 29, 27, 27));
    caption(p, QRect(8, 60, 46, 12), QStringLiteral("LINK"), 8);
    well(p, QRect(340, 24, 55, 26));
    well(p, QRect(400, 24, 55, 26));
    caption(p, QRect(340, 54, 115, 12), QStringLiteral("TRANSPORT"), 8);
    well(p, QRect(462, 22, 84, 28));
    well(p, QRect(552, 22, 84, 28));
    caption(p, QRect(462, 54, 84, 12), QStringLiteral("POSITION"), 8);
    caption(p, QRect(552, 54, 84, 12), QStringLiteral("TEMPO"), 8);
}

// Shared by the two login pictures, which differ only in the state word. The field labels are
// right-aligned in boxes ending at 184, just short of the wells that start at 187.
void drawLoginBack(QPainter &p, const RzSkinAsset &a, const QString &state)
{
    panel(p, QRect(0, 0, a.width, a.height));
    well(p, QRect(56, 14, 41, 27));
    caption(p, QRect(40, 46, 73, 12), state, 8, kCaptionDim);
    caption(p, QRect(120, 19, 64, 16), QStringLiteral("Name"), 10, kCaption, Qt::AlignRight | Qt::AlignVCenter);
    caption(p, QRect(120, 50, 64, 16), QStringLiteral("Key"), 10, kCaption, Qt::AlignRight | Qt::AlignVCenter);
    well(p, QRect(187, 17, 133, 20));
    well(p, QRect(187, 48, 133, 20));
}

// Only the background follows the picture's size. The ring reaches x = 37.5 with its pen, so both
// lines of text start clear of it at 44.
void drawLogo(QPainter &p, const RzSkinAsset &a)
{
    QLinearGradient g(0, 0, 0, a.height);
    g.setColorAt(0.0, QColor(0x22, 0x26, 0x2c));
    g.setColorAt(1.0, QColor(0x14, 0x16, 0x19));
    p.fillRect(QRect(0, 0, a.width, a.height), g);
    p.setPen(QPen(kAccent, 3.0));
    p.drawEllipse(QPointF(24, 25.5), 12, 12);
    caption(p, QRect(44, 8, 200, 22), QStringLiteral("DUOLANE"), 16, kCaption, Qt::AlignLeft | Qt::AlignVCenter);
    caption(p, QRect(44, 28, 200, 16), QStringLiteral("ROZIVOZOD"), 11, kAccent, Qt::AlignLeft | Qt::AlignVCenter);
}

// Frame 1 is the blue version and other frames are grey. gear selects the cog; otherwise a
// question mark is drawn.
void drawRoundButton(QPainter &p, const RzSkinAsset &a, bool gear)
{
    const int fh = a.height / a.frames;
    for (int k = 0; k < a.frames; ++k) {
        const QPointF c(a.width / 2.0, k * fh + fh / 2.0);
        QLinearGradient g(c - QPointF(0, 11), c + QPointF(0, 11));
        g.setColorAt(0.0, k == 1 ? QColor(0x5a, 0x80, 0xa8) : QColor(0x50, 0x56, 0x5e));
        g.setColorAt(1.0, k == 1 ? QColor(0x24, 0x3c, 0x58) : QColor(0x24, 0x28, 0x2d));
        p.setPen(QPen(kEdgeDark, 1.0));
        p.setBrush(g);
        p.drawEllipse(c, 11, 11);
        // The brush must be cleared here, or the cog's hub below would be filled with the button's
        // gradient and not stay an open ring.
        p.setBrush(Qt::NoBrush);
        if (gear) {
            // The hub's two-pixel pen covers radii 3 to 5, and the eight teeth run from 4.5 to
            // 7.5, so they overlap and look like one piece.
            p.setPen(QPen(kHighlight, 2.0, Qt::SolidLine, Qt::RoundCap));
            for (int t = 0; t < 8; ++t)
                p.drawLine(polar(c, 4.5, t * 45.0), polar(c, 7.5, t * 45.0));
            p.drawEllipse(c, 4.0, 4.0);
        } else {
            p.setFont(captionFont(14));
            p.setPen(kHighlight);
            p.drawText(QRectF(c.x() - 10, c.y() - 10, 20, 20), Qt::AlignCenter, QStringLiteral("?"));
        }
    }
}

// Frame 1 is on, with a green track and the knob at the right; otherwise the knob mirrors to the
// left. A corner radius of half the track's height gives the track fully round ends.
void drawSwitch(QPainter &p, const RzSkinAsset &a)
{
    const int fh = a.height / a.frames;
    for (int k = 0; k < a.frames; ++k) {
        const QRectF track(2.5, k * fh + 5.5, a.width - 5, fh - 11);
        p.setPen(QPen(kEdgeDark, 1.0));
        p.setBrush(k == 1 ? kGreen.darker(160) : kWell);
        p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
        const QPointF knob(k == 1 ? a.width - 10.5 : 10.5, k * fh + fh / 2.0);
        QRadialGradient g(knob - QPointF(2, 2), 9);
        g.setColorAt(0.0, QColor(0xd0, 0xd4, 0xda));
        g.setColorAt(1.0, QColor(0x60, 0x66, 0x6e));
        p.setBrush(g);
        p.drawEllipse(knob, 8.5, 8.5);
        p.setBrush(Qt::NoBrush);
    }
}

// Only the file name decides, compared with case and without its folder, so equal names in two
// folders get the same painter. A name that matches nothing is not an error: it gets a plain
// panel. A new or renamed asset therefore needs a branch here to get its own artwork.
void drawAsset(QPainter &p, const RzSkinAsset &a)
{
    const QString name = QFileInfo(QString::fromLatin1(a.path)).fileName();
    const QRect all(0, 0, a.width, a.height);
    if (name == QLatin1String("knobfilm.png")) drawKnobFilm(p, a);
    else if (name == QLatin1String("roundMeter.png")) drawRoundMeter(p, a);
    else if (name == QLatin1String("led.png")) drawLed(p, a);
    else if (name == QLatin1String("buttonLED.png")) drawButtonLed(p, a);
    else if (name == QLatin1String("playInfo.png")) drawInfoLamp(p, a, false);
    else if (name == QLatin1String("recInfo.png")) drawInfoLamp(p, a, true);
    else if (name == QLatin1String("faderhandle.png")) drawFaderHandle(p, a);
    else if (name == QLatin1String("meterBack.png")) drawMeterColumn(p, a, false);
    else if (name == QLatin1String("meter.png")) drawMeterColumn(p, a, true);
    else if (name == QLatin1String("mixerBack.png")) drawMixerBack(p, a);
    else if (name == QLatin1String("fxBack.png")) drawFxBack(p, a);
    else if (name == QLatin1String("videoLogo.png")) drawVideoLogo(p, a);
    else if (name == QLatin1String("menuarrow.png")) drawMenuArrow(p, a);
    else if (name == QLatin1String("artistConnect.png")) drawArtistConnect(p, a);
    else if (name == QLatin1String("loginBack.png")) drawLoginBack(p, a, QStringLiteral("OFFLINE"));
    else if (name == QLatin1String("connectBack.png")) drawLoginBack(p, a, QStringLiteral("ONLINE"));
    else if (name == QLatin1String("logo.png")) drawLogo(p, a);
    else if (name == QLatin1String("prefs.png")) drawRoundButton(p, a, true);
    else if (name == QLatin1String("manual.png")) drawRoundButton(p, a, false);
    else if (name == QLatin1String("switch.png")) drawSwitch(p, a);
    else if (name == QLatin1String("infoline.png")) {
        panel(p, all);
        well(p, all.adjusted(2, 2, -3, -3));
    } else if (name == QLatin1String("artistConfInstr.png")) {
        panel(p, all);
        caption(p, all.adjusted(8, 0, -8, 0), QStringLiteral("INSTRUMENT INPUT"), 9, kCaptionDim,
                Qt::AlignLeft | Qt::AlignVCenter);
    } else {
        panel(p, all); // infoBack, artistConfBack: plain panels
    }
}

} // namespace

// Qt silently substitutes another font when a family is missing, so the test compares the family
// QFontInfo says is really in use with the one requested. reason may be null and is written only
// on failure.
bool skinArtFontAvailable(QString *reason)
{
    const QFontInfo info(captionFont(10));
    if (info.family() == QLatin1String(kRzSkinArtFont))
        return true;
    if (reason)
        *reason = QStringLiteral("font \"%1\" is missing (got \"%2\"); install fonts-dejavu-core")
                      .arg(QLatin1String(kRzSkinArtFont), info.family());
    return false;
}

// The inner block ends the painter before the image is converted, so that all drawing is finished
// by then. The palette branch returns first, which means asset.alpha has no say in the final
// format of a palette picture.
QImage drawSkinAsset(const RzSkinAsset &asset)
{
    QImage image = blank(asset);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setRenderHint(QPainter::TextAntialiasing, true);
        drawAsset(p, asset);
    }
    if (asset.palette) {
        // A fixed palette: two ramps from the darkest background to each ink.
        QVector<QRgb> table;
        // Gives 2 x 128 = 256 entries, the most an 8-bit image can index. Entries 0 and 128 are
        // both the dark colour, 127 is the full caption ink and 255 the full accent. The flags ask
        // for no dithering, which would speckle the flat areas.
        const QColor dark(0x10, 0x12, 0x14);
        for (const QColor &ink : {kCaption, kAccent}) {
            for (int i = 0; i < 128; ++i)
                table.append(mix(dark, ink, i / 127.0).rgb());
        }
        return image.convertToFormat(QImage::Format_Indexed8, table, Qt::ThresholdDither | Qt::AvoidDither);
    }
    // Leaves the premultiplied form used for painting; RGB32 drops the alpha channel for pictures
    // that are opaque anyway.
    return image.convertToFormat(asset.alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
}

// The font is checked before anything is written, so a substitute font cannot end up in the
// pictures. Work stops at the first failure, and files written up to then remain. reason may be
// null.
bool writeSkinArtwork(const QString &root, QString *reason)
{
    if (!skinArtFontAvailable(reason))
        return false;
    for (const RzSkinAsset &asset : kRzSkinAssets) {
        // With root "out", a path ":/a/b.png" becomes "out/a/b.png". Two characters are skipped
        // without a test, so each table path has to begin with that prefix.
        const QString file = root + QLatin1Char('/') + QString::fromLatin1(asset.path + 2); // drop ":/"
        // mkpath also succeeds when the folder already exists. If it fails, the picture is not
        // drawn at all, and either failure gives the same message.
        if (!QDir().mkpath(QFileInfo(file).path()) || !drawSkinAsset(asset).save(file, "PNG")) {
            if (reason)
                *reason = QStringLiteral("cannot write %1").arg(file);
            return false;
        }
    }
    return true;
}
