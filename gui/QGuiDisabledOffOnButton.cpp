#include "gui/QGuiDisabledOffOnButton.h"

#include "gui/RzSkinLook.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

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
    if (v > 0 && event->buttons() == Qt::LeftButton)
        QGuiControl::setValue(v == 2.0 ? 1.0 : 2.0);
    QWidget::mousePressEvent(event);
}

void QGuiDisabledOffOnButton::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    QStyleOptionButton option;
    option.initFrom(this);
    option.state = isDown() ? QStyle::State_Sunken : QStyle::State_Raised;
    style()->drawControl(QStyle::CE_PushButton, &option, &painter, this);
    if (m_image.isNull())
        return;
    painter.drawPixmap(QPoint(0, 0), m_image, QRect(0, frameOffset(value()), width(), height()));
}
