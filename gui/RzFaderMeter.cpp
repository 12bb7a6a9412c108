/*
 * Two values meet in one widget: the mouse edits the fader value, while the meter value decides
 * how much of the meter image is drawn. A left press opens an edit, moves set the value from the
 * pointer and the release closes the edit. Painting reads both values afresh, so a change needs no
 * more than update(). Drawing and dragging both measure travel with m_handleRect, which may differ
 * from the handle image's size.
 */
#include "gui/RzFaderMeter.h"

#include "foundation/QGuiValue.h"
#include "gui/RzFaderHandle.h"
#include "gui/RzSkinLook.h"

#include <QMouseEvent>
#include <QPainter>

RzFaderMeter::RzFaderMeter(QWidget *parent, QGuiValue *faderValue, QGuiValue *meterValue,
                           const QString &handleFile, const QString &meterFile, qint64 handleXOffset,
                           qint64 handleYOffset, QRect handleRect)
    : QWidget(parent), m_faderValue(faderValue), m_meterValue(meterValue),
      m_handleXOffset(handleXOffset), m_handleYOffset(handleYOffset)
{
    loadPixmapCached(handleFile, m_handle);
    loadPixmapCached(meterFile, m_meter);
    // An inverted rectangle, such as a default QRect, means the whole handle image.
    m_handleRect = (handleRect.right() < handleRect.left() || handleRect.bottom() < handleRect.top())
                       ? m_handle.rect()
                       : handleRect;
    m_meterRect = m_meter.rect();
    setFixedSize(qMax(qMax(m_handleRect.width(), m_meter.width()), m_handle.width()),
                 qMax(m_handleRect.height(), m_meter.height()));
    if (m_faderValue)
        m_faderValue->addListener(this);
    if (m_meterValue)
        m_meterValue->addListener(this);
}

QPoint RzFaderMeter::handlePosition(double f) const
{
    f = rzClampUnit(f);
    if (isVertical()) {
        const int half = m_handleRect.height() / 2;
        const int h = m_meter.height();
        // With meter height 200 and handle height 20, f = 0 gives y 180, f = 0.25 gives 135 and f
        // = 1 gives 0.
        return QPoint(0, rzTruncToInt((h - half) - (h - 2 * half) * f) - half);
    }
    const int half = m_handleRect.width() / 2;
    return QPoint(rzTruncToInt(half + (m_meter.width() - 2 * half) * f) - half, 0);
}

void RzFaderMeter::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    // A negative offset moves the meter right or down, rather than the handle left or up.
    const int xs = m_handleXOffset < 0 ? static_cast<int>(-m_handleXOffset) : 0;
    const int ys = m_handleYOffset < 0 ? static_cast<int>(-m_handleYOffset) : 0;
    if (m_meterValue && !m_meter.isNull()) {
        const double m = rzClampUnit(m_meterValue->value());
        const int w = m_meter.width();
        const int h = m_meter.height();
        if (isVertical()) {
            // Height 200 and m = 0.25 give t = 149, so 51 rows are lit. One row stays lit at 0,
            // and qMax catches the -1 at full level.
            const int t = qMax(0, rzTruncToInt(h - 1 - h * m));
            painter.drawPixmap(QPoint(xs, t + ys), m_meter, QRect(0, t, w, h - t));
        } else {
            // One column stays lit at 0, and qMin stops full level from reaching past the image.
            const int n = qMin(w, rzTruncToInt(w * m) + 1);
            painter.drawPixmap(QPoint(xs, ys), m_meter, QRect(0, 0, n, h));
        }
    }
    if (m_faderValue && !m_handle.isNull())
        painter.drawPixmap(handlePosition(m_faderValue->value()), m_handle);
}

void RzFaderMeter::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_faderValue) {
        event->ignore();
        return;
    }
    // Without Ctrl, a press leaves the value alone until the first move.
    if (resetFaderOnControl(m_faderValue, m_resetValue))
        update();
    openFaderEdit(m_faderValue, m_editOpen);
    event->accept();
}

void RzFaderMeter::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    if (m_handle.isNull() || !m_faderValue)
        return;
    int half;
    int travel;
    int pos;
    if (isVertical()) {
        half = m_handleRect.height() / 2;
        travel = m_meter.height() - 2 * half;
        // Undoes handlePosition: with meter height 200 and handle height 20, y = 145 gives 45 of
        // 180, or 0.25.
        pos = m_meter.height() - half - event->pos().y();
    } else {
        half = m_handleRect.width() / 2;
        travel = m_meter.width() - 2 * half;
        pos = event->pos().x() - half;
    }
    m_faderValue->setValue(rzClampUnit(faderTravelFraction(pos, travel)));
}

void RzFaderMeter::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    closeFaderEdit(m_faderValue, m_editOpen);
}

void RzFaderMeter::valueChanged(QGuiValue *value)
{
    Q_UNUSED(value);
    update();
}
