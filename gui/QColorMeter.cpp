/*
 * Paints a two-part bar whose filled part changes colour with its length. A value change only
 * requests a repaint; paintEvent reads the value afresh.
 */
#include "gui/QColorMeter.h"

#include "gui/RzSkinLook.h"

#include <QPainter>

QColorMeter::QColorMeter(QWidget *parent, QColor from, QColor to, QColor background, bool horizontal)
    : QWidget(parent), m_from(from), m_to(to), m_background(background), m_horizontal(horizontal)
{
}

QColor QColorMeter::colorFor(double v) const
{
    const double c = rzClampUnit(v);
    return QColor::fromRgbF(m_to.redF() * c + m_from.redF() * (1.0 - c),
                            m_to.greenF() * c + m_from.greenF() * (1.0 - c),
                            m_to.blueF() * c + m_from.blueF() * (1.0 - c));
}

void QColorMeter::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    const double v = rzClampUnit(value());
    const int w = width();
    const int h = height();
    QPainter painter(this);
    if (!m_horizontal) {
        // Rows count from the top: height 100 and value 0.25 give s = 75. The background is
        // painted second and includes row s, so rows 76 to 99 stay filled.
        const int s = rzTruncToInt(h - v * h);
        painter.fillRect(QRect(QPoint(0, s), QPoint(w - 1, h - 1)), colorFor(v));
        painter.fillRect(QRect(QPoint(0, 0), QPoint(w - 1, s)), m_background);
    } else {
        // Width 200 and value 0.25 give x = 50, leaving columns 0 to 49 filled.
        const int x = rzTruncToInt(w * v);
        painter.fillRect(QRect(QPoint(0, 0), QPoint(x, h - 1)), colorFor(v));
        painter.fillRect(QRect(QPoint(x, 0), QPoint(w - 1, h - 1)), m_background);
    }
}

void QColorMeter::valueChanged(double value)
{
    Q_UNUSED(value);
    update();
}
