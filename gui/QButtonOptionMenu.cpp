/*
 * Pops up a menu on a left press and turns the choice into the control's value. Showing the menu
 * sets the value to -1; a triggered action clears the open state, then sets the action's index.
 */
#include "gui/QButtonOptionMenu.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

QButtonOptionMenu::QButtonOptionMenu(QWidget *parent, const QString &fileName, bool momentary)
    : QGuiOnOffButton(parent, fileName, momentary, true)
{
    connect(menu(), &QMenu::triggered, this, &QButtonOptionMenu::menuTriggered);
    connect(menu(), &QMenu::aboutToShow, this, &QButtonOptionMenu::clicked);
}

void QButtonOptionMenu::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        menu()->popup(mapToGlobal(event->localPos().toPoint()));
}

void QButtonOptionMenu::clicked()
{
    QGuiControl::setValue(-1.0);
    m_menuOpen = true;
    update();
}

void QButtonOptionMenu::menuTriggered(QAction *action)
{
    m_menuOpen = false;
    update();
    QGuiControl::setValue(static_cast<double>(indexOfAction(action)));
}

void QButtonOptionMenu::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    if (m_image.isNull())
        return;
    QPainter painter(this);
    // The image stacks two frames: at a height of 20, an open menu shows rows 20 to 39.
    painter.drawPixmap(QPoint(0, 0), m_image, QRect(0, m_menuOpen ? height() : 0, width(), height()));
}
