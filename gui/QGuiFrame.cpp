/*
 * Paints an optional bevel with a gradient inside it. setFramed switches the bevel and asks for a
 * repaint, and paintEvent leaves an unframed widget to QWidget.
 */
#include "gui/QGuiFrame.h"

#include "gui/RzSkinLook.h"

#include <QLinearGradient>
#include <QPainter>

QGuiFrame::QGuiFrame(QWidget *parent) : QWidget(parent) {}

void QGuiFrame::setFramed(bool framed)
{
    m_framed = framed;
    update();
}

void QGuiFrame::paintEvent(QPaintEvent *event)
{
    if (!m_framed) {
        QWidget::paintEvent(event);
        return;
    }
    const int w = width();
    const int h = height();
    QPainter painter(this);
    painter.setPen(QPen(RzGuiColors::grey240, 1));
    painter.drawLine(0, 0, w - 1, 0);
    painter.drawLine(0, 0, 0, h - 1);
    // The dark lines come second and so own the two corners they share with the light ones.
    painter.setPen(QPen(RzGuiColors::grey50, 1));
    painter.drawLine(w - 1, 0, w - 1, h - 1);
    painter.drawLine(0, h - 1, w - 1, h - 1);
    // Below 3 pixels either way, the bevel leaves no inner area to fill.
    if (w < 3 || h < 3)
        return;
    // Both ends share one x, so the gradient runs straight down.
    QLinearGradient gradient((w - 2) / 2, 0, (w - 2) / 2, h - 2);
    gradient.setColorAt(0.0, RzGuiColors::frameGradientTop);
    gradient.setColorAt(RzGuiColors::frameGradientMiddleStop, RzGuiColors::frameGradientMiddle);
    gradient.setColorAt(1.0, RzGuiColors::frameGradientBottom);
    painter.fillRect(QRect(QPoint(1, 1), QPoint(w - 2, h - 2)), gradient);
}
