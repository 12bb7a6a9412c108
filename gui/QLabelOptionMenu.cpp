/*
 * A left press clears the value and opens the menu; the triggered action then sets the label text,
 * the value's text and its index, in that order. Dismissing the menu leaves the value at -1.
 */
#include "gui/QLabelOptionMenu.h"

#include "foundation/QGuiValue.h"
#include "gui/RzSkinLook.h"

#include <QAction>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

QLabelOptionMenu::QLabelOptionMenu(QWidget *parent, const QString &imageFile) : QGuiLabel(parent, true)
{
    loadPixmapCached(imageFile, m_arrowPixmap);
    setTextEditEnabled(false);
    connect(menu(), &QMenu::triggered, this, &QLabelOptionMenu::menuTriggered);
    m_indent = 15;
    m_font = QFont(QStringLiteral("Sansa Std Normal"), 11);
    m_ownFont = true;
}

void QLabelOptionMenu::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Going through -1 makes picking the same item again a change of value.
    if (m_value)
        m_value->setValue(-1.0);
    menu()->popup(mapToGlobal(event->localPos().toPoint()));
}

void QLabelOptionMenu::menuTriggered(QAction *action)
{
    if (!action)
        return;
    setText(action->text());
    if (m_value) {
        const int index = indexOfAction(action);
        m_value->setText(m_text);
        if (m_value)
            m_value->setValue(static_cast<double>(index));
    }
}

void QLabelOptionMenu::paintEvent(QPaintEvent *event)
{
    {
        // The inner scope ends this painter before the base class paints, since a widget takes one
        // active painter at a time.
        QPainter painter(this);
        painter.drawPixmap(QPoint(0, 0), m_arrowPixmap, QRect(0, 0, width(), height()));
    }
    QGuiLabel::paintEvent(event);
}
