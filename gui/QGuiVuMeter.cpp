/*
 * A value change only asks for a repaint; the paint event reads the control's current value, turns
 * it into a level and splits the widget between the lit and unlit images. Size and direction are
 * settled once, in the constructor, from the images.
 */
#include "gui/QGuiVuMeter.h"

#include "gui/RzSkinLook.h"

#include <QPainter>

QGuiVuMeter::QGuiVuMeter(QWidget *parent, const QString &backgroundFile, const QString &meterFile)
    : QWidget(parent)
{
    loadPixmapCached(backgroundFile, m_background);
    loadPixmapCached(meterFile, m_meter);
    if (!m_background.isNull())
        setFixedSize(m_background.size());
    // When both images load, the lit one's size wins; a square widget then counts as vertical.
    if (!m_meter.isNull())
        setFixedSize(m_meter.size());
    m_horizontal = height() < width();
}

double QGuiVuMeter::levelFor(double v) const
{
    if (m_curve) {
        // With v = 1, c is 1, t is 0.5 and the level is 0.75.
        const double c = rzClampUnit(v, 2.0);
        const double t = 1.0 - c / 2.0;
        return rzClampUnit(1.0 - t * t);
    }
    return rzClampUnit(v);
}

void QGuiVuMeter::paintMeter(double v)
{
    const double level = levelFor(v);
    QPainter painter(this);
    painter.setClipping(false);
    if (m_meter.isNull()) {
        if (!m_background.isNull())
            painter.drawPixmap(0, 0, m_background);
        return;
    }
    const int w = width();
    const int h = height();
    if (!m_horizontal) {
        // s is the first lit row: height 100 and level 0.25 give 75. The background, drawn last,
        // covers row s as well.
        const int s = h - rzTruncToInt(h * level);
        if (m_meter.height() - s > 0) {
            const QRect lit(0, s, m_meter.width(), m_meter.height() - s);
            painter.drawPixmap(lit, m_meter, lit);
        }
        if (!m_background.isNull()) {
            const QRect unlit(0, 0, m_background.width(), s + 1);
            painter.drawPixmap(unlit, m_background, unlit);
        }
    } else {
        // At level 0 column 0 is drawn lit, then covered by the background, which starts at s.
        const int s = rzTruncToInt(w * level);
        const QRect lit(0, 0, s + 1, m_meter.height());
        painter.drawPixmap(lit, m_meter, lit);
        if (!m_background.isNull() && m_background.width() - s > 0) {
            const QRect unlit(s, 0, m_background.width() - s, m_background.height());
            painter.drawPixmap(unlit, m_background, unlit);
        }
    }
}

void QGuiVuMeter::valueChanged(double value)
{
    Q_UNUSED(value);
    update();
}

void QGuiVuMeter::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    paintMeter(value());
}
