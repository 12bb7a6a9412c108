/*
 * Shows one of two images, picked by the bound value or by a state forced through setState. A
 * press flips the value between 0 and 1, and a momentary button goes back to 0 on release.
 */
#include "gui/QGuiButton.h"

#include "gui/RzSkinLook.h"

#include <QPainter>

QGuiButton::QGuiButton(QWidget *parent, const QPixmap &image, const QPixmap &pressedImage, bool momentary)
    : QAbstractButton(parent), QGuiControl(nullptr), m_image(makeWhiteTransparent(image)),
      m_pressedImage(makeWhiteTransparent(pressedImage)), m_momentary(momentary)
{
    setFixedSize(m_image.size());
    connect(this, &QAbstractButton::pressed, this, &QGuiButton::toggleIt);
    connect(this, &QAbstractButton::released, this, &QGuiButton::buttonReleased);
}

void QGuiButton::setState(bool on)
{
    if (m_stateForced && m_forcedState == on)
        return;
    m_stateForced = true;
    m_forcedState = on;
    update();
}

bool QGuiButton::showsOn() const
{
    // Once setState has run, the forced state decides the image for good, as nothing clears
    // m_stateForced. Presses still change the value underneath.
    return m_stateForced ? m_forcedState : value() >= 0.5;
}

void QGuiButton::toggleIt()
{
    QGuiControl::setValue(value() < 0.5 ? 1.0 : 0.0);
}

void QGuiButton::buttonReleased()
{
    if (m_momentary)
        QGuiControl::setValue(0.0);
}

void QGuiButton::valueChanged(double v)
{
    Q_UNUSED(v);
    update();
}

void QGuiButton::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    painter.drawPixmap(0, 0, showsOn() ? m_pressedImage : m_image);
}
