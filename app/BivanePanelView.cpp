/*
 * Paints a panel in one of three ways, tried in this order: nothing when transparent, the stored
 * image, or bevel lines over the optional gradient. Each setter stores its field and calls
 * update(), so the change appears at the next paint event.
 */
#include "app/BivanePanelView.h"

#include <QLinearGradient>
#include <QPainter>

BivanePanelView::BivanePanelView(QWidget *parent)
    : QWidget(parent)
    , m_color(QStringLiteral("#181820"))
{
}

void BivanePanelView::setImage(const QImage &image)
{
    m_image = image;
    setFixedSize(image.width(), image.height());
    update();
}

void BivanePanelView::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void BivanePanelView::setGradient(bool on)
{
    m_gradient = on;
    update();
}

void BivanePanelView::setTransparent(bool on)
{
    m_transparent = on;
    update();
}

void BivanePanelView::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    if (m_transparent)
        return;
    const int w = width();
    const int h = height();
    QPainter painter(this);
    if (!m_image.isNull()) {
        painter.drawImage(QRect(0, 0, w, h), m_image);
        return;
    }
    // The panel colour tints only the bevel; with the gradient off, this method leaves the area
    // inside it unpainted.
    if (m_gradient) {
        QLinearGradient gradient(w / 2.0, 0.0, w / 2.0, h);
        gradient.setSpread(QGradient::ReflectSpread);
        gradient.setColorAt(0.0, QColor(QStringLiteral("#040c10")));
        gradient.setColorAt(0.25, QColor(QStringLiteral("#081020")));
        gradient.setColorAt(0.5, QColor(QStringLiteral("#040c10")));
        gradient.setColorAt(0.75, QColor(QStringLiteral("#081020")));
        gradient.setColorAt(1.0, QColor(QStringLiteral("#040c10")));
        painter.fillRect(QRect(0, 0, w, h), gradient);
    }
    // At a bevel width of 8 the lines start from lighter(180). The loop then draws right and
    // bottom lines from w - 8 to w - 1, each darker by a factor of 1.1, so the outermost is the
    // darkest.
    const int b = int(m_bevelWidth);
    QColor c = m_color.lighter(int(100 + 10 * m_bevelWidth));
    painter.setPen(c);
    painter.drawLine(0, 0, 0, h - b);
    painter.drawLine(0, 0, w - b, 0);
    for (int i = 0; i < b; ++i) {
        painter.setPen(c);
        painter.drawLine(w - b + i, i, w - b + i, h);
        painter.drawLine(i, h - b + i, w, h - b + i);
        c = c.darker(110);
    }
}
