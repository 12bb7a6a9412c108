/*
 * Computes colours along a ramp of three equal parts. colorAt leaves its result in m_current, and
 * nextColor feeds it successive positions.
 */
#include "gui/RzRainbowColors.h"

RzRainbowColors::RzRainbowColors(qint64 count) : m_base(Qt::black), m_current(Qt::black), m_count(count) {}

RzRainbowColors::RzRainbowColors(const QColor &base, qint64 count)
    : m_base(base), m_current(base), m_count(count)
{
}

QColor RzRainbowColors::colorAt(double t)
{
    const double third = 1.0 / 3;
    const double twoThirds = 2.0 / 3;
    double r = m_base.redF();
    double g = m_base.greenF();
    double b = m_base.blueF();
    // A component not assigned in a branch keeps its base value: from black, t = 0.5 gives red 0,
    // green 0.5, blue 0.5.
    if (t < 0) {
        b = 0;
    } else if (t < third) {
        b = 3 * t;
    } else if (t < twoThirds) {
        g = 3 * (t - third);
        b = 1 - 3 * (t - third);
    } else if (t <= 1) {
        r = 3 * (t - twoThirds);
        g = 1 - 3 * (t - twoThirds);
    } else if (t > 1) {
        r = 1;
        g = 0;
    } else {
        // Not a number: the base colour.
    }
    m_current.setRedF(qBound(0.0, r, 1.0));
    m_current.setGreenF(qBound(0.0, g, 1.0));
    m_current.setBlueF(qBound(0.0, b, 1.0));
    return m_current;
}

QColor RzRainbowColors::nextColor()
{
    colorAt(m_count > 0 ? double(m_index) / double(m_count) : 0.0);
    ++m_index;
    // With a count of 4 the positions are 0, 0.25, 0.5 and 0.75, then 0 again.
    if (m_index >= m_count)
        m_index = 0;
    return m_current;
}

void RzRainbowColors::restartColors()
{
    m_index = 0;
    // colorAt leaves alpha alone, so this reset also makes the following colours opaque.
    m_current = QColor(Qt::black);
}
