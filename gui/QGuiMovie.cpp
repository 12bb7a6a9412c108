/*
 * Shows one frame of a film-strip image, chosen by the control's value. Presses and drags turn the
 * pointer's place along the strip's axis into a value from 0 to 1. A value change only requests a
 * repaint, and paintEvent looks the frame up again.
 */
#include "gui/QGuiMovie.h"

#include "gui/RzSkinLook.h"

#include <QMouseEvent>
#include <QPainter>

QGuiMovie::QGuiMovie(QWidget *parent, const QString &fileName, qint64 frameCount, bool horizontal,
                     bool mouseOpposite)
    : QWidget(parent),
      // A skin's empty or bad frame count parses to 0 or less: show the whole image as one frame.
      m_frameCount(frameCount < 1 ? 1 : frameCount), m_horizontal(horizontal),
      m_mouseOpposite(mouseOpposite)
{
    setAutoFillBackground(false);
    setAttribute(Qt::WA_NoSystemBackground);
    loadPixmapCached(fileName, m_film);
    if (m_horizontal) {
        // Integer division drops the remainder: 100 pixels in 3 frames give 33 each, and the last
        // column is not shown.
        m_frameWidth = m_film.width() / m_frameCount;
        setFixedSize(static_cast<int>(m_frameWidth), m_film.height());
    } else {
        m_frameHeight = m_film.height() / m_frameCount;
        setFixedSize(m_film.width(), static_cast<int>(m_frameHeight));
    }
}

qint64 QGuiMovie::frameIndex(double v) const
{
    // The factor keeps a full value on the last frame: with 10 frames, 1.0 gives 9.999 and so
    // index 9, where 10 would lie past the strip.
    return static_cast<qint64>(static_cast<double>(m_frameCount) * rzClampUnit(v) * 0.9999);
}

void QGuiMovie::valueChanged(double value)
{
    Q_UNUSED(value);
    update();
}

void QGuiMovie::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    if (m_film.isNull())
        return;
    const int i = static_cast<int>(frameIndex(value()));
    QRect source;
    if (m_horizontal)
        source = QRect(i * static_cast<int>(m_frameWidth), 0, static_cast<int>(m_frameWidth), m_film.height());
    else
        source = QRect(0, i * static_cast<int>(m_frameHeight), m_film.width(), static_cast<int>(m_frameHeight));
    QPainter painter(this);
    painter.drawPixmap(QRect(QPoint(0, 0), source.size()), m_film, source);
}

void QGuiMovie::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    if (m_mouseDisabled)
        return;
    const QPoint pos = event->pos();
    // Widget y grows downwards, so the vertical axis is turned over: y = 25 of 100 gives 0.75, or
    // 0.25 with m_mouseOpposite.
    double v = m_horizontal ? static_cast<double>(pos.x()) / width()
                            : 1.0 - static_cast<double>(pos.y()) / height();
    if (m_mouseOpposite)
        v = 1.0 - v;
    QGuiControl::setValue(rzClampUnit(v));
}

void QGuiMovie::mouseMoveEvent(QMouseEvent *event)
{
    mousePressEvent(event);
}
