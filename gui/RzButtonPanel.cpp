/*
 * Layers one band of an image strip over the style's own button drawing, so transparent image
 * pixels let the panel show.
 */
#include "gui/RzButtonPanel.h"

#include <QAbstractButton>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionButton>

void paintButtonPanelFrame(QAbstractButton *button, const QPixmap &image, int frameTop)
{
    QPainter painter(button);
    QStyleOptionButton option;
    option.initFrom(button);
    option.state = button->isDown() ? QStyle::State_Sunken : QStyle::State_Raised;
    button->style()->drawControl(QStyle::CE_PushButton, &option, &painter, button);
    if (image.isNull())
        return;
    // For a button 20 high, frameTop 40 picks rows 40 to 59, the third frame.
    painter.drawPixmap(QPoint(0, 0), image, QRect(0, frameTop, button->width(), button->height()));
}
