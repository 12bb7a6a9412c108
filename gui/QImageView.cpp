/*
 * Loads the pixmap once, at construction, fixes the widget to its size and paints it unscaled at
 * the origin.
 */
#include "gui/QImageView.h"

#include "gui/RzSkinLook.h"

#include <QPainter>

QImageView::QImageView(const QString &fileName, QWidget *parent) : QWidget(parent)
{
    loadPixmapCached(fileName, m_pixmap);
    setFixedSize(m_pixmap.size());
}

void QImageView::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_pixmap);
}
