#include "gui/RzGuiPanKnob.h"

#include <cmath>

RzGuiPanKnob::RzGuiPanKnob(QWidget *parent, QGuiValue *value, const QString &fileName, qint64 frameCount,
                           bool useAlpha, bool verticalStrip)
    : QGuiKnob(parent, value, fileName, frameCount, useAlpha, verticalStrip)
{
}

RzGuiPanKnob::RzGuiPanKnob(QWidget *parent, QGuiValue *value, QPixmap *pixmap, qint64 frameCount,
                           bool useAlpha, bool verticalStrip)
    : QGuiKnob(parent, value, pixmap, frameCount, useAlpha, verticalStrip)
{
}

RzGuiPanKnob::~RzGuiPanKnob() = default;

QString RzGuiPanKnob::positionText(double v, qint64 steps)
{
    // The exact centre, and a value that is no number at all.
    if (!(v < 0.5) && !(v > 0.5))
        return QStringLiteral("C");
    const qint64 half = steps / 2;
    // Values are not clamped where they are stored: keep the step index
    // inside what a 64-bit count can hold.
    double q = v / (1.0 / double(steps));
    if (!std::isfinite(q) || std::fabs(q) > 1e15)
        q = q > 0 ? 1e15 : -1e15;
    const qint64 i = qint64(q);
    if (v < 0.5) {
        const qint64 n = half - i;
        return n == half ? QStringLiteral("L") : QStringLiteral("L%1").arg(n);
    }
    const qint64 n = i - half;
    return n == half ? QStringLiteral("R") : QStringLiteral("R%1").arg(n);
}

QString RzGuiPanKnob::valueText(double v)
{
    const QString position = positionText(v, pixelsPerRange);
    return title().isEmpty() ? position : title() + QStringLiteral(": ") + position;
}
