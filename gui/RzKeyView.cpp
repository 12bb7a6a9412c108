/*
 * Keeps a process-wide list of views and passes key events to the widget that has the keyboard.
 * Enabling and disabling edit the list and a flag together, while delivery does not consult the
 * list.
 */
#include "gui/RzKeyView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace {

QList<RzKeyView *> &keyViewList()
{
    static QList<RzKeyView *> list;
    return list;
}

} // namespace

RzKeyView::~RzKeyView() = default;

void RzKeyView::disableKeyView()
{
    // The flag is set by enableKeyView alone, so an entry made by calling registerKeyView directly
    // stays until unregisterKeyView removes it.
    if (!m_registered)
        return;
    unregisterKeyView();
    m_registered = false;
}

void RzKeyView::enableKeyView()
{
    registerKeyView();
    m_registered = true;
}

void RzKeyView::registerKeyView()
{
    keyViewList().append(this);
}

void RzKeyView::unregisterKeyView()
{
    keyViewList().removeAll(this);
}

const QList<RzKeyView *> &RzKeyView::keyViews()
{
    return keyViewList();
}

bool RzKeyView::deliverKeyEvent(QKeyEvent *event)
{
    if (event == nullptr)
        return false;
    QWidget *receiver = nullptr;
    // An open pop-up comes first, ahead of a keyboard grabber.
    if (QWidget *popup = QApplication::activePopupWidget())
        receiver = popup->focusWidget() != nullptr ? popup->focusWidget() : popup;
    else if (QWidget *grabber = QWidget::keyboardGrabber())
        receiver = grabber;
    else
        receiver = QApplication::focusWidget();
    if (receiver == nullptr)
        return false;
    QCoreApplication::sendEvent(receiver, event);
    return event->isAccepted();
}
