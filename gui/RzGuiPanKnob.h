#pragma once

#include "gui/QGuiKnob.h"

// The knob of a stereo position: its value text reads "L<n>", "C" or "R<n>"
// (steps of 1 / pixelsPerRange away from the centre) instead of a number.
// Everything else is the knob's.
class RzGuiPanKnob : public QGuiKnob
{
public:
    RzGuiPanKnob(QWidget *parent, QGuiValue *value, const QString &fileName, qint64 frameCount, bool useAlpha,
                 bool verticalStrip);
    RzGuiPanKnob(QWidget *parent, QGuiValue *value, QPixmap *pixmap, qint64 frameCount, bool useAlpha,
                 bool verticalStrip);
    ~RzGuiPanKnob() override;

    QString valueText(double v) override;

    // The position text alone for v with s steps over the full range.
    static QString positionText(double v, qint64 steps);
};
