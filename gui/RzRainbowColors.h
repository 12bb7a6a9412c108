#pragma once

#include <QColor>

// A colour ramp from the base colour through blue and green to red, walked
// in count steps by nextColor.
class RzRainbowColors
{
public:
    explicit RzRainbowColors(qint64 count);
    RzRainbowColors(const QColor &base, qint64 count);

    // Sets the current colour for the ramp position t and returns it.
    QColor colorAt(double t);
    // The colour at index / count; the index then moves on, back to 0 at the
    // count.
    QColor nextColor();

    QColor currentColor() const { return m_current; }
    qint64 colorCount() const { return m_count; }
    void setColorCount(qint64 count) { m_count = count; }
    qint64 colorIndex() const { return m_index; }
    // Starts the ramp again at index 0 from opaque black.
    void restartColors();

private:
    QColor m_base;
    QColor m_current;
    qint64 m_count;
    qint64 m_index = 0;
};
