/*
 * Shows a square icon at the left and a node's name beside it, placed by resizeEvent rather than
 * by a layout. The name is read once, in the constructor; a null node leaves the text empty.
 */
#include "gui/RzFolderListView.h"

#include "foundation/RzNode.h"

#include <QLabel>
#include <QResizeEvent>

RzFolderListView::RzFolderListView(RzNode *node, QWidget *parent) : RzGradientFrame(parent)
{
    m_iconLabel = new QLabel(this);
    m_iconLabel->setPixmap(QPixmap(QStringLiteral(":/images/orbelline/") + QStringLiteral("invite.png")));
    m_iconLabel->setScaledContents(true);
    m_textLabel = new QLabel(this);
    if (node)
        m_textLabel->setText(node->name());
    QFont font(QStringLiteral("Verdana"), 11);
    font.setStyleStrategy(QFont::PreferAntialias);
    m_textLabel->setFont(font);
    m_textLabel->setAlignment(Qt::AlignCenter);
    m_textLabel->setAttribute(Qt::WA_NoSystemBackground);
    m_textLabel->show();
}

void RzFolderListView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int w = event->size().width();
    const int h = event->size().height();
    if (m_textLabel) {
        if (m_iconLabel) {
            // At 200 x 30 the icon takes 30 x 30 and the text 167 pixels from x = 33; qMax keeps
            // the width from going negative in a narrow strip.
            m_textLabel->setFixedSize(qMax(0, w - h - 3), h);
            m_textLabel->move(h + 3, 0);
        } else {
            m_textLabel->setFixedSize(w, h);
        }
    }
    if (m_iconLabel) {
        m_iconLabel->setFixedSize(h, h);
        m_iconLabel->move(0, 0);
    }
}
