/*
 * Tags the event with its type and the handler that sent it.
 */
#include "foundation/RzProgressEvent.h"

RzProgressEvent::RzProgressEvent(RzProgressHandler *sender) : QEvent(EventType), sender(sender) {}
