/*
 * Turns a value in the caller's range into the 0 to 1 fraction the meter draws, then paints the
 * text over it. Value and range setters all end in setRangeAndValue, so clamping happens in one
 * place.
 */
#include "gui/QGuiProgress.h"

#include "gui/RzSkinLook.h"

#include <QPainter>

QGuiProgress::QGuiProgress(QWidget *parent, const QString &backgroundFile, const QString &meterFile)
    : QGuiVuMeter(parent, backgroundFile, meterFile)
{
    setFont(QFont(QStringLiteral("Helvetica"), 9));
}

void QGuiProgress::setRangeAndValue(double minimum, double maximum, double value)
{
    m_minimum = minimum;
    m_maximum = maximum;
    // The bounds may be reversed: in a range from 100 to 0, the value 25 gives (25 - 100) / -100 =
    // 0.75.
    m_value = rzClampRange(value, qMin(minimum, maximum), qMax(minimum, maximum));
    const double span = m_maximum - m_minimum;
    // An empty range has no position inside it.
    const double fraction = span == 0.0 ? 0.0 : (m_value - m_minimum) / span;
    QGuiControl::setValue(rzClampUnit(fraction));
}

void QGuiProgress::setValue(double value, const QString &text)
{
    setRangeAndValue(m_minimum, m_maximum, value);
    if (!text.isEmpty())
        m_text = text;
}

void QGuiProgress::setText(const QString &text)
{
    m_text = text;
    update();
}

void QGuiProgress::setRange(double minimum, double maximum)
{
    m_minimum = minimum;
    m_maximum = maximum;
    // The empty text keeps the shown one. The old value is clamped for good: 80 becomes 50 under 0
    // to 50 and stays 50 if the range widens again.
    setValue(m_value, QString());
}

void QGuiProgress::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    paintMeter(value());
    QPainter painter(this);
    painter.setFont(font());
    if (m_shadow) {
        painter.setPen(m_shadowColor);
        painter.drawText(rect().translated(1, 1), Qt::AlignCenter, m_text);
    }
    painter.setPen(m_textColor);
    painter.drawText(rect(), Qt::AlignCenter, m_text);
}
