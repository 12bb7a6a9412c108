/*
 * Paints a text label in one of two ways, chosen by m_box: over a picture or framed fill drawn
 * here, or over what the widget style draws. The text is pulled from the value while painting, so
 * a changed value shows at the next repaint. A mouse press may write the value, then signals and
 * requests that repaint.
 */
#include "gui/QBackgroundLabel.h"

#include "foundation/QGuiValue.h"
#include "gui/RzSkinLook.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

QBackgroundLabel::QBackgroundLabel(QWidget *parent, const QString &imageFile) : QGuiLabel(parent, true)
{
    setTextEditEnabled(false);
    if (!imageFile.isEmpty()) {
        loadPixmapCached(imageFile, m_background);
        if (!m_background.isNull())
            resize(m_background.size());
    }
    m_indent = 8;
    m_font = QFont(QStringLiteral("Verdana"), 11);
    m_font.setStyleStrategy(QFont::PreferAntialias);
    // Replaces the 11 point size given above, since a QFont holds either a point size or a pixel
    // size.
    m_font.setPixelSize(11);
    m_ownFont = true;
}

void QBackgroundLabel::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_value)
        m_value->setValue(1.0);
    // Reached for any mouse button, though only the left one writes the value.
    emit labelClicked(this);
    update();
}

void QBackgroundLabel::followValueText()
{
    // Runs inside paintEvent, so setText is called only when the text differs, not on each
    // repaint.
    if (m_value && m_value->text() != m_text)
        setText(m_value->text());
}

void QBackgroundLabel::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    const int w = width();
    const int h = height();
    if (m_box) {
        m_indent = 0;
        QPainter painter(this);
        if (m_ownFont)
            painter.setFont(m_font);
        if (!isEnabled())
            painter.setOpacity(0.5);
        if (!m_background.isNull()) {
            painter.drawPixmap(0, 0, m_background);
        } else {
            painter.fillRect(QRect(0, 0, w, h), m_backgroundColor);
            painter.setPen(QPen(m_frameColor, 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(QRect(QPoint(1, 1), QPoint(w - 2, h - 2)));
            // This line and the next double the frame's top and left edges, just inside the
            // outline.
            painter.drawLine(2, 2, w - 4, 2);
            painter.drawLine(2, 2, 2, h - 4);
        }
        followValueText();
        const QString t = fittedText(&painter);
        if (m_shadow) {
            // The shadow goes first, one pixel right and down, so the text covers it.
            painter.setPen(m_shadowColor);
            painter.drawText(QRect(1, 1, w, h), static_cast<int>(m_alignment), t);
        }
        painter.setPen(m_textColor);
        painter.drawText(QRect(0, 0, w, h), static_cast<int>(m_alignment), t);
        return;
    }
    {
        // This scope ends the first painter before the next one opens, as a widget takes one
        // active painter at a time.
        QStyleOptionFrame option;
        option.initFrom(this);
        QPainter painter(this);
        style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    }
    followValueText();
    QPainter painter(this);
    if (m_ownFont)
        painter.setFont(m_font);
    if (!isEnabled())
        painter.setOpacity(0.5);
    const QString t = fittedText(&painter);
    painter.setPen(m_textColor);
    painter.drawText(QRect(m_indent, 0, w, h), static_cast<int>(m_alignment), t);
}
