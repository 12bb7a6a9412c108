/*
 * Draws level columns and a fader handle from values it listens to, and turns mouse drags into
 * fader values. A value change only requests a repaint; paintEvent then reads the current values
 * afresh. A press opens an edit on the fader value, moves set it, and the release closes it, with
 * m_editOpen carrying the edit state between them.
 */
#include "gui/QGuiMeterFader.h"

#include "foundation/QGuiValue.h"
#include "gui/RzFaderHandle.h"
#include "gui/RzSkinLook.h"

#include <QMouseEvent>
#include <QPainter>

QGuiMeterFader::QGuiMeterFader(QWidget *parent, const QString &backgroundFile,
                               const QString &meterFile, const QString &handleFile,
                               QGuiValue *meterValue, QGuiValue *faderValue, bool transparentHandle)
    : QWidget(parent), m_faderValue(faderValue), m_transparentHandle(transparentHandle)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    loadPixmapCached(backgroundFile, m_background);
    loadPixmapCached(meterFile, m_meter);
    loadFaderHandle(handleFile, m_transparentHandle, m_handle);
    if (!m_background.isNull())
        setFixedSize(m_background.size());
    // Set after the background's size, so the meter image decides when both are loaded. A square
    // or missing meter image counts as vertical.
    if (!m_meter.isNull())
        setFixedSize(m_meter.size());
    m_horizontal = m_meter.width() > m_meter.height();
    if (m_faderValue)
        m_faderValue->addListener(this);
    if (meterValue)
        addMeterValue(meterValue);
}

void QGuiMeterFader::addMeterValue(QGuiValue *value)
{
    if (value == nullptr)
        return;
    m_meterValues.append(value);
    value->addListener(this);
    m_horizontal = m_meter.width() > m_meter.height();
    // Each column takes its image plus one pixel for the separator: three vertical meters 10
    // pixels wide make the widget (10 + 1) * 3 = 33 wide.
    const int count = m_meterValues.size();
    if (m_horizontal)
        setFixedSize(m_meter.width(), (m_meter.height() + 1) * count);
    else
        setFixedSize((m_meter.width() + 1) * count, m_meter.height());
}

QPoint QGuiMeterFader::handlePosition(double v) const
{
    if (m_handle.isNull())
        return QPoint(0, 0);
    return faderHandlePoint(m_horizontal, size(), m_handle.size(), m_taper ? faderTaper(v) : v);
}

void QGuiMeterFader::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    // Cleared before the values are read, so a change reported from here on can schedule another
    // repaint.
    m_repaintPending = false;
    QPainter painter(this);
    const int w = width();
    const int h = height();
    for (int i = 0; i < m_meterValues.size(); ++i) {
        // A destroyed value leaves a null pointer in the list; its column stays, at level 0, and
        // the others keep their places.
        const QGuiValue *meterValue = m_meterValues.at(i).data();
        const double v = meterValue ? meterValue->value() : 0.0;
        const double level = rzClampUnit(m_taper ? faderTaper(v) : v);
        if (m_horizontal) {
            const int top = (m_meter.height() + 1) * i;
            if (i > 0) {
                painter.setPen(Qt::darkGreen);
                painter.drawLine(0, top - 1, w - 1, top - 1);
            }
            // At width 200 and level 0.25 the split is 50: the meter fills columns 0 to 50 and the
            // background starts again at 50, so no gap opens between them. At level 1 no
            // background is left to draw.
            const int split = rzTruncToInt(w * level);
            painter.drawPixmap(QPoint(0, top), m_meter, QRect(0, 0, split + 1, m_meter.height()));
            if (!m_background.isNull() && m_background.width() - split > 0)
                painter.drawPixmap(QPoint(split, top), m_background,
                                   QRect(split, 0, m_background.width() - split, m_background.height()));
        } else {
            const int left = (m_meter.width() + 1) * i;
            if (i > 0) {
                painter.setPen(Qt::darkGreen);
                painter.drawLine(left - 1, 0, left - 1, h - 1);
            }
            // Here the split counts from the top: at height 100 and level 0.25 it is 75, with the
            // meter below it and the background above, overlapping in row 75. At level 0 no meter
            // row remains.
            const int split = h - rzTruncToInt(h * level);
            if (m_meter.height() - split > 0)
                painter.drawPixmap(QPoint(left, split), m_meter,
                                   QRect(0, split, m_meter.width(), m_meter.height() - split));
            if (!m_background.isNull())
                painter.drawPixmap(QPoint(left, 0), m_background, QRect(0, 0, m_background.width(), split + 1));
        }
    }
    if (!m_handle.isNull() && m_faderValue)
        painter.drawPixmap(handlePosition(m_faderValue->value()), m_handle);
}

void QGuiMeterFader::valueChanged(QGuiValue *value)
{
    Q_UNUSED(value);
    // Several changes before the next paint share one update request; paintEvent rearms the flag.
    if (m_repaintPending)
        return;
    m_repaintPending = true;
    update();
}

void QGuiMeterFader::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_faderValue) {
        event->ignore();
        return;
    }
    // The edit is opened before the press is handled as a move, because that move may already set
    // the value.
    openFaderEdit(m_faderValue, m_editOpen);
    mouseMoveEvent(event);
}

void QGuiMeterFader::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    if (!m_faderValue)
        return;
    // When this reports a reset, the pointer position must not overwrite the value just set.
    if (resetFaderOnControl(m_faderValue, m_resetValue)) {
        update();
        return;
    }
    if (m_handle.isNull())
        return;
    const double p = faderPointerFraction(m_horizontal, size(), m_handle.size(), event->pos());
    // The value is stored untapered and the taper applied in drawing, so the pointer's fraction
    // goes back through the inverse. The clamp below holds drags past the ends to 0 and 1.
    const double v = m_taper ? faderUntaper(p) : p;
    m_faderValue->setValue(rzClampUnit(v));
    update();
}

void QGuiMeterFader::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    closeFaderEdit(m_faderValue, m_editOpen);
}
