/*
 * Places two small auto-repeating buttons on a scroll bar and turns their clicks into the zoom
 * signals; each resize positions them again.
 */
#include "gui/RzZoomScrollBar.h"

#include <QPushButton>
#include <QResizeEvent>

namespace {

QPushButton *makeButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setFixedSize(17, 17);
    button->setAutoRepeat(true);
    // Keeps Enter in a dialog from pressing the button.
    button->setAutoDefault(false);
    return button;
}

} // namespace

RzZoomScrollBar::RzZoomScrollBar(Qt::Orientation orientation, QWidget *parent)
    : QScrollBar(orientation, parent)
{
    m_zoomIn = makeButton(QStringLiteral("+"), this);
    connect(m_zoomIn, &QPushButton::clicked, this, &RzZoomScrollBar::zoomIn);
    m_zoomOut = makeButton(QStringLiteral("-"), this);
    connect(m_zoomOut, &QPushButton::clicked, this, &RzZoomScrollBar::zoomOut);
}

void RzZoomScrollBar::resizeEvent(QResizeEvent *event)
{
    QScrollBar::resizeEvent(event);
    if (orientation() == Qt::Horizontal) {
        // 17 pixels for the arrow plus 17 for the button: at width 200 the button covers 166 to
        // 182 and the arrow the rest.
        m_zoomIn->move(width() - 34, 0);
        m_zoomOut->move(17, 0);
    } else {
        m_zoomIn->move(0, height() - 34);
        m_zoomOut->move(0, 17);
    }
}

void RzZoomScrollBar::zoomIn()
{
    emit zoomInPressed();
}

void RzZoomScrollBar::zoomOut()
{
    emit zoomOutPressed();
}
