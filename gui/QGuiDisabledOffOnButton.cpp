/*
 * Maps a value from 0 to 2 onto an image of three stacked frames and swaps 1 and 2 on a left
 * press. The value is the only state: the press writes it, valueChanged asks for a repaint, and
 * paintEvent turns it into a frame offset.
 */
#include "gui/QGuiDisabledOffOnButton.h"

#include "gui/RzButtonPanel.h"
#include "gui/RzSkinLook.h"

#include <QMouseEvent>

QGuiDisabledOffOnButton::QGuiDisabledOffOnButton(QWidget *parent, const QString &fileName)
    : QGuiOnOffButton(parent, fileName, false, true)
{
    setObjectName(QStringLiteral("QGuiDisabledOffOnButton"));
    setFixedSize(m_image.width(), m_image.height() / 3);
}

int QGuiDisabledOffOnButton::frameOffset(double v) const
{
    // Values between the frames pick an offset in between; none leaves the image.
    return rzTruncToInt(rzClampUnit(v, 2.0) * height());
}

void QGuiDisabledOffOnButton::valueChanged(double v)
{
    Q_UNUSED(v);
    update();
}

void QGuiDisabledOffOnButton::mousePressEvent(QMouseEvent *event)
{
    const double v = value();
    // buttons() must hold the left button alone, so a press made while another button is down
    // changes nothing.
    if (v > 0 && event->buttons() == Qt::LeftButton)
        QGuiControl::setValue(v == 2.0 ? 1.0 : 2.0);
    QWidget::mousePressEvent(event);
}

void QGuiDisabledOffOnButton::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    paintButtonPanelFrame(this, m_image, frameOffset(value()));
}
