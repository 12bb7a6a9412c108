#pragma once

#include <QList>
#include <QStringList>

class QGuiValue;
class RzAutomationValue;

// Registry of automation mirrors of named values, with the distinct group
// names of the values added. A derived class decides what to do with the
// reported edits.
class RzAutomationHandler
{
public:
    RzAutomationHandler() = default;
    virtual ~RzAutomationHandler();

    RzAutomationHandler(const RzAutomationHandler &) = delete;
    RzAutomationHandler &operator=(const RzAutomationHandler &) = delete;

    virtual void beginEdit(int id) = 0;
    virtual void recordValue(int id, float value) = 0;
    virtual void endEdit(int id) = 0;
    // The mirror at the index, or null outside 0 .. count - 1.
    virtual RzAutomationValue *value(int index) const;
    // Creates a mirror of the value and answers its index; -1 for no value.
    virtual int addValue(QGuiValue *value);

    int count() const { return m_values.size(); }
    QStringList groups() const { return m_groups; }
    // The mirror at the index follows the given value from now on.
    void retarget(int index, QGuiValue *value);
    // Releases every mirror; the groups stay.
    void clear();

private:
    QStringList m_groups;
    QList<RzAutomationValue *> m_values;
};
