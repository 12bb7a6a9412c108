/*
 * Draws the off or on half of an image and writes 0 or 1 to its control value on mouse input. The
 * frame follows the value, with 0.5 and above as on, until setState forces one; from then on the
 * forced state decides the drawing, while clicks still change the value. A lock stops both press
 * and release from writing.
 */
#include "gui/QGuiOnOffButton.h"

#include "foundation/QGuiValue.h"
#include "gui/RzSkinLook.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

QGuiOnOffButton::QGuiOnOffButton(QWidget *parent, const QString &fileName, bool momentary, bool verticalStrip)
    : QAbstractButton(parent), QGuiControl(nullptr), m_momentary(momentary), m_verticalStrip(verticalStrip)
{
    loadPixmapCached(fileName, m_image);
    // The off frame comes first and the on frame second, so a 40 by 20 image side by side makes a
    // 20 by 20 button.
    if (m_verticalStrip)
        setFixedSize(m_image.width(), m_image.height() / 2);
    else
        setFixedSize(m_image.width() / 2, m_image.height());
}

QGuiOnOffButton::QGuiOnOffButton(QWidget *parent, QGuiValue *value, const QString &fileName, bool momentary,
                                 bool verticalStrip)
    : QGuiOnOffButton(parent, fileName, momentary, verticalStrip)
{
    if (!value)
        return;
    QGuiControl::setValue(value);
    connect(value, &QGuiValue::valueChangedEnabled, this, &QWidget::setEnabled);
    connect(value, &QGuiValue::lockedStateChanged, this, &QGuiOnOffButton::setLocked);
}

void QGuiOnOffButton::setState(bool on)
{
    // The first call must get through even for off, since m_forcedState starts false without being
    // in force.
    if (m_stateForced && m_forcedState == on)
        return;
    m_stateForced = true;
    m_forcedState = on;
    update();
}

void QGuiOnOffButton::setLocked(bool locked)
{
    m_locked = locked;
}

bool QGuiOnOffButton::showsOn() const
{
    return m_stateForced ? m_forcedState : value() >= 0.5;
}

void QGuiOnOffButton::valueChanged(double v)
{
    Q_UNUSED(v);
    update();
}

void QGuiOnOffButton::mousePressEvent(QMouseEvent *event)
{
    if (m_locked) {
        event->accept();
        return;
    }
    if (event->buttons() == Qt::LeftButton) {
        const double v = value();
        // NaN fails every comparison, so it is tested by name; a press then sets 0 and gives the
        // value a number again.
        QGuiControl::setValue((v >= 0.5 || std::isnan(v)) ? 0.0 : 1.0);
    }
    // Calling QWidget's handler passes over QAbstractButton's own press handling. It ignores the
    // event, hence the accept at the end.
    QWidget::mousePressEvent(event);
    emit buttonPressed();
    event->accept();
}

void QGuiOnOffButton::mouseReleaseEvent(QMouseEvent *event)
{
    Q_UNUSED(event);
    if (m_momentary && !m_locked) {
        QGuiControl::setValue(0.0);
        update();
    }
}

void QGuiOnOffButton::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    if (m_image.isNull())
        return;
    QPainter painter(this);
    if (!isEnabled())
        painter.setOpacity(0.5);
    QPoint source(0, 0);
    if (showsOn())
        source = m_verticalStrip ? QPoint(0, height()) : QPoint(width(), 0);
    painter.drawPixmap(rect(), m_image, QRect(source, size()));
}
