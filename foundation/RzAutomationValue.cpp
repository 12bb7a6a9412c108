/*
 * Carries numbers in both directions between a target and the automation handler. The target's
 * changes and edit brackets arrive because the mirror follows it, and go to the handler only
 * during an edit. Playback enters through applyValue and moves the target outside an edit.
 */
#include "foundation/RzAutomationValue.h"

#include "foundation/RzAutomationHandler.h"

#include <QSignalBlocker>

#include <cmath>

namespace {
bool differs(double a, double b)
{
    // NaN counts as different even from itself, so it is stored again each time.
    return a != b || std::isnan(a) || std::isnan(b);
}
} // namespace

RzAutomationValue::RzAutomationValue(RzAutomationHandler *handler, int index, QGuiValue *target)
    : QGuiValue(static_cast<quint64>(index), nullptr), m_handler(handler), m_target(target)
{
    setClassName("RzAutomationValue");
}

void RzAutomationValue::store(double value)
{
    // Mirrors have no followers, so this only stores the number.
    const QSignalBlocker silent(this);
    QGuiValue::setValue(value);
}

void RzAutomationValue::startEdit()
{
    // The editing flag is set before the handler hears of the edit, so numbers arriving from then
    // on are recorded.
    QGuiValue::startEdit();
    if (m_handler)
        m_handler->beginEdit(static_cast<int>(id()));
}

void RzAutomationValue::endEdit()
{
    QGuiValue::endEdit();
    if (m_handler)
        m_handler->endEdit(static_cast<int>(id()));
}

void RzAutomationValue::setValue(double value)
{
    if (!differs(value, this->value()))
        return;
    store(value);
    if (isEditing() && m_handler)
        m_handler->recordValue(static_cast<int>(id()), static_cast<float>(value));
}

void RzAutomationValue::applyValue(double value)
{
    if (!differs(value, this->value()))
        return;
    // Stored before the target is set: the target passes the number back to setValue, which finds
    // it equal and stops.
    store(value);
    if (!isEditing() && m_target)
        m_target->setValue(value);
}
