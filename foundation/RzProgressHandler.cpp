#include "foundation/RzProgressHandler.h"

#include "foundation/RzProgressEvent.h"

#include <cmath>

RzProgressEvent *RzProgressHandler::makeProgressEvent(const QString &text, double fraction)
{
    auto *event = new RzProgressEvent(this);
    event->total = 1000;
    // Truncate toward zero; a fraction that is not a number reports nothing done.
    const double scaled = fraction * 1000.0;
    if (std::isfinite(scaled))
        event->value = static_cast<qint64>(std::trunc(qBound(-1.0e15, scaled, 1.0e15)));
    if (!text.isEmpty())
        event->text = text;
    return event;
}

bool RzProgressHandler::progress(const QString &text, double fraction)
{
    return handleProgressEvent(makeProgressEvent(text, fraction));
}
