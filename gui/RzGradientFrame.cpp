#include "gui/RzGradientFrame.h"

#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>

namespace {

QColor g_defaultTop(255, 255, 255);
QColor g_defaultMiddle(240, 240, 240);
QColor g_defaultBottom(225, 225, 225);
double g_defaultMiddleStop = 0.5;

} // namespace

void RzGradientFramePaintHook::paint(RzGradientFrame *frame, QPainter *painter)
{
    Q_UNUSED(frame);
    Q_UNUSED(painter);
}

RzGradientFrame::RzGradientFrame(QWidget *parent) : QFrame(parent), m_middleStop(g_defaultMiddleStop)
{
    setAutoFillBackground(false);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setTopColor(g_defaultTop);
    setMiddleColor(g_defaultMiddle);
    setBottomColor(g_defaultBottom);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

void RzGradientFrame::setTopColor(const QColor &color)
{
    m_topColor = color;
    update();
}

void RzGradientFrame::setMiddleColor(const QColor &color)
{
    m_middleColor = color;
    update();
}

void RzGradientFrame::setBottomColor(const QColor &color)
{
    m_bottomColor = color;
    update();
}

void RzGradientFrame::setGradientFactor(double middleStop)
{
    m_middleStop = middleStop;
    update();
}

void RzGradientFrame::paintGradient(QPainter *painter)
{
    // The gradient spans the upper half; padding fills the rest with the
    // bottom colour.
    QLinearGradient gradient(0, 0, 0, height() / 2);
    gradient.setColorAt(0.0, m_topColor);
    gradient.setColorAt(qBound(0.0, m_middleStop, 1.0), m_middleColor);
    gradient.setColorAt(1.0, m_bottomColor);
    painter->setBrush(gradient);
    painter->setPen(Qt::NoPen);
    painter->drawRect(0, 0, width(), height());
}

void RzGradientFrame::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.setClipRegion(event->region());
    if (m_paintHook != nullptr)
        m_paintHook->paint(this, &painter);
    else
        paintGradient(&painter);
}

void RzGradientFrame::setDefaultColors(const QColor &top, const QColor &middle, const QColor &bottom,
                                       double middleStop)
{
    g_defaultTop = top;
    g_defaultMiddle = middle;
    g_defaultBottom = bottom;
    g_defaultMiddleStop = middleStop;
}

void RzGradientFrame::defaultColors(QColor &top, QColor &middle, QColor &bottom, double &middleStop)
{
    top = g_defaultTop;
    middle = g_defaultMiddle;
    bottom = g_defaultBottom;
    middleStop = g_defaultMiddleStop;
}
