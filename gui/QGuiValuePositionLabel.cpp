/*
 * Formats the bound time through the shared transport and repaints; focus or a missing transport
 * leaves the old text standing.
 */
#include "gui/QGuiValuePositionLabel.h"

#include "audio/RzTransport.h"

QGuiValuePositionLabel::QGuiValuePositionLabel(QWidget *parent, bool barsMode, RzObject *owner)
    : QGuiLabel(parent, true), QGuiControl(nullptr), RzObject(owner), m_barsMode(barsMode)
{
    // Placeholder, shown until the first value change that gets through to the transport.
    QGuiLabel::setText(barsMode ? QStringLiteral("ABCDEFGHIJKLMN") : QStringLiteral("00:00:00:00"));
}

void QGuiValuePositionLabel::valueChanged(double seconds)
{
    if (hasFocus())
        return;
    RzTransport *transport = RzTransport::instance();
    if (!transport)
        return;
    QGuiLabel::setText(transport->formatTime(seconds, m_barsMode, false, false));
    update();
}
