/*
 * Makes Escape give up the keyboard focus and accepts the key, press or release, so it does not
 * travel on to the parent widget.
 */
#include "gui/RzQLineEdit.h"

#include <QKeyEvent>

void RzQLineEdit::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        clearFocus();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void RzQLineEdit::keyReleaseEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QWidget::keyReleaseEvent(event);
}
