/*
 * Draws a handle over a background at the place its value gives, and turns pointer positions back
 * into values between 0 and 1. A left press opens an edit and is then handled as a move; later
 * moves write the value, and the release closes the edit. m_dragging ties the steps together, so
 * startEdit and endEdit come in pairs.
 */
#include "gui/QGuiFader.h"

#include "gui/RzFaderHandle.h"
#include "gui/RzSkinLook.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>

QGuiFader::QGuiFader(QWidget *parent, const QString &backgroundFile, const QString &handleFile,
                     bool transparentHandle, QPoint handleOffset, QRect track)
    : QWidget(parent), m_track(track), m_handleOffset(handleOffset)
{
    loadPixmapCached(backgroundFile, m_background);
    loadFaderHandle(handleFile, transparentHandle, m_handle);
    // An empty track, such as QRect(0, 0, 0, 0) whose right edge is -1, takes the background's
    // size and keeps its own top left.
    if ((m_track.right() < m_track.left() || m_track.bottom() < m_track.top()) && !m_background.isNull())
        m_track = QRect(m_track.topLeft(), m_background.size());
    setFixedSize(qMax(0, m_track.width()), qMax(0, m_track.height()));
    // A square track counts as vertical.
    m_horizontal = m_track.height() < m_track.width();
}

QPoint QGuiFader::handlePosition(double v) const
{
    if (m_handle.isNull())
        return QPoint(0, 0);
    return faderHandlePoint(m_horizontal, m_track.size(), m_handle.size(), v) + m_handleOffset;
}

void QGuiFader::paintAt(double v)
{
    QPainter painter(this);
    painter.setClipping(false);
    if (!m_background.isNull())
        painter.drawPixmap(0, 0, m_background);
    if (!m_handle.isNull())
        painter.drawPixmap(handlePosition(v), m_handle);
}

void QGuiFader::valueChanged(double value)
{
    Q_UNUSED(value);
    update();
}

void QGuiFader::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    paintAt(value());
}

void QGuiFader::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // A reset opens no edit and leaves m_dragging false, so the moves that follow are ignored.
    if (QGuiApplication::keyboardModifiers() & Qt::ControlModifier) {
        QGuiControl::setValue(m_resetValue);
        update();
        event->ignore();
        return;
    }
    if (!m_dragging) {
        m_dragging = true;
        startEdit();
    }
    // m_dragging must be set by now, or the move handler would ignore the press.
    mouseMoveEvent(event);
}

void QGuiFader::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging) {
        event->ignore();
        return;
    }
    if (m_handle.isNull())
        return;
    const double v = faderPointerFraction(m_horizontal, m_track.size(), m_handle.size(), event->pos());
    event->accept();
    QGuiControl::setValue(rzClampUnit(v));
    update();
}

void QGuiFader::mouseReleaseEvent(QMouseEvent *event)
{
    Q_UNUSED(event);
    if (m_dragging) {
        m_dragging = false;
        endEdit();
    }
}
