/*
 * Draws one of three stacked frames chosen from the bound value and the press state, and turns a
 * release into the value 2.0. The base button's pressed and released signals drive the two slots,
 * while entering and leaving keep m_armed, which decides whether a release counts. With a value of
 * 0 or less no handler changes the flags or the value.
 */
#include "gui/QFlipButton.h"

#include "gui/RzButtonPanel.h"
#include "gui/RzSkinLook.h"

QFlipButton::QFlipButton(QWidget *parent, const QString &fileName, bool informStyle)
    : QAbstractButton(parent), QGuiControl(nullptr), m_informStyle(informStyle)
{
    setObjectName(QStringLiteral("QFlipButton"));
    loadPixmapCached(fileName, m_image);
    // The frames are stacked, so an image 90 pixels high gives a button of 30, and frame 2 starts
    // at 60.
    setFixedSize(m_image.width(), m_image.height() / 3);
    connect(this, &QAbstractButton::pressed, this, &QFlipButton::toggleIt);
    connect(this, &QAbstractButton::released, this, &QFlipButton::buttonReleased);
}

void QFlipButton::toggleIt()
{
    if (value() > 0) {
        m_pressedLook = true;
        update();
    }
}

void QFlipButton::buttonReleased()
{
    if (value() > 0) {
        m_pressedLook = false;
        if (m_armed)
            QGuiControl::setValue(2.0);
    }
    update();
}

void QFlipButton::enterEvent(QEvent *event)
{
    if (value() > 0)
        m_armed = true;
    QAbstractButton::enterEvent(event);
}

void QFlipButton::leaveEvent(QEvent *event)
{
    if (value() > 0) {
        if (isDown())
            m_armed = false;
        m_pressedLook = false;
        update();
    }
    QAbstractButton::leaveEvent(event);
}

int QFlipButton::shownFrame() const
{
    // The negated test sends NaN to the disabled frame too.
    if (!(value() > 0))
        return 0;
    return m_pressedLook ? 2 : 1;
}

void QFlipButton::valueChanged(double v)
{
    Q_UNUSED(v);
    update();
}

void QFlipButton::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    paintButtonPanelFrame(this, m_image, shownFrame() * height());
}
