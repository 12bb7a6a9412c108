/*
 * Draws a vertical three-colour gradient, unless a paint hook is set, which then draws in its
 * place. Each frame copies the shared default colours when it is built, so changing the defaults
 * reaches later frames only. A second shared pair, the alternate colours, moves through a cycle of
 * tints with each stepAlternateColors call, and useAlternateColors copies its present state into a
 * frame. Stepping therefore comes before use, starting with a reset, as the pair has no valid
 * colours at first.
 */
#include "gui/RzGradientFrame.h"

#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>

namespace {

QColor g_defaultTop(255, 255, 255);
QColor g_defaultMiddle(240, 240, 240);
QColor g_defaultBottom(225, 225, 225);
double g_defaultMiddleStop = 0.5;
QColor g_alternateTop;
QColor g_alternateBottom;
qint64 g_alternateStep = 0;

// Adds delta to the channels of both alternate colours.
void stepBoth(int red, int green, int blue)
{
    for (QColor *c : {&g_alternateTop, &g_alternateBottom}) {
        if (red != 0)
            c->setRed(c->red() + red);
        if (green != 0)
            c->setGreen(c->green() + green);
        if (blue != 0)
            c->setBlue(c->blue() + blue);
    }
}

} // namespace

void RzGradientFramePaintHook::paint(RzGradientFrame *frame, QPainter *painter)
{
    Q_UNUSED(frame);
    Q_UNUSED(painter);
}

RzGradientFrame::RzGradientFrame(QWidget *parent) : QFrame(parent), m_middleStop(g_defaultMiddleStop)
{
    setAutoFillBackground(false);
    // Qt no longer erases behind the frame, so whatever paints it, hook or gradient, has to cover
    // the exposed area.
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
    // Clamped here, not in the setter. At 0 the middle colour replaces the top one; at 1 the
    // bottom colour replaces the middle, since a later stop at the same place wins.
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

void RzGradientFrame::useAlternateColors(RzGradientFrame *frame)
{
    if (frame == nullptr)
        return;
    // After a reset call, top (64, 48, 48) and bottom (32, 16, 16) give (48, 32, 32).
    const QColor middle((g_alternateTop.red() + g_alternateBottom.red()) / 2,
                        (g_alternateTop.green() + g_alternateBottom.green()) / 2,
                        (g_alternateTop.blue() + g_alternateBottom.blue()) / 2);
    frame->setTopColor(g_alternateTop);
    frame->setBottomColor(g_alternateBottom);
    frame->setMiddleColor(middle);
    frame->setGradientFactor(0.5);
}

void RzGradientFrame::stepAlternateColors(bool reset)
{
    if (reset) {
        g_alternateTop = QColor(48, 48, 48);
        g_alternateBottom = QColor(16, 16, 16);
        g_alternateStep = 0;
    } else if (g_alternateStep > 2) {
        g_alternateStep = 0;
        // Blue is already 16 up from case 2, so adding 16 to red and green gives an even grey,
        // (64, 64, 64) for the top, and the next cycle runs one shade lighter.
        stepBoth(16, 16, 0);
    }
    // A reset goes on into case 0, so the top reads (64, 48, 48), and the next two calls give (48,
    // 64, 48) and (48, 48, 64): the extra 16 moves from channel to channel.
    switch (g_alternateStep) {
    case 0:
        stepBoth(16, 0, 0);
        break;
    case 1:
        stepBoth(-16, 16, 0);
        break;
    case 2:
        stepBoth(0, -16, 16);
        break;
    default:
        break;
    }
    ++g_alternateStep;
}

void RzGradientFrame::alternateColors(QColor &top, QColor &bottom)
{
    top = g_alternateTop;
    bottom = g_alternateBottom;
}
