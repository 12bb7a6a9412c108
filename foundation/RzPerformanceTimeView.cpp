/*
 * Paints one fixed line of text; the meter becomes the RzObject parent and is stored, but painting
 * does not read it.
 */
#include "foundation/RzPerformanceTimeView.h"

#include <QPainter>

RzPerformanceTimeView::RzPerformanceTimeView(RzObject *meter, QWidget *parent)
    : QWidget(parent), RzObject(meter), m_meter(meter)
{
}

void RzPerformanceTimeView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(Qt::black);
    painter.drawText(rect(), 0, QStringLiteral("performance view disabled"));
}
