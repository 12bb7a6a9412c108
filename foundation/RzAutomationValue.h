#pragma once

#include "foundation/QGuiValue.h"

#include <QPointer>

class RzAutomationHandler;

// Mirror of a named value for automation: follows its target, reports the
// user's edits on it to the handler and can drive the target when played.
// Its id is its index in the handler.
class RzAutomationValue : public QGuiValue
{
    Q_OBJECT
public:
    RzAutomationValue(RzAutomationHandler *handler, int index, QGuiValue *target);

    void setTarget(QGuiValue *target) { m_target = target; }
    QGuiValue *target() const { return m_target; }
    void setGroupIndex(int index) { m_groupIndex = index; }
    // -1 for no group, else the group's position in the handler counted from 1.
    int groupIndex() const { return m_groupIndex; }
    RzAutomationHandler *handler() const { return m_handler; }

    void startEdit() override;
    void endEdit() override;

    // Stores the value without notifying anyone; during an edit it is
    // recorded through the handler.
    void applyValue(double value);

public slots:
    void setValue(double value) override;

private:
    // Stores without a change signal.
    void store(double value);

    int m_groupIndex = -1;
    RzAutomationHandler *m_handler;
    QPointer<QGuiValue> m_target;
};
