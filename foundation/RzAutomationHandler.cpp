/*
 * Keeps a list of mirrors, each a follower of the named value it was made for. A mirror's index
 * serves as its id, under which it reports edits back to the handler, so entries are only
 * appended, or all dropped together.
 */
#include "foundation/RzAutomationHandler.h"

#include "foundation/RzAutomationValue.h"

RzAutomationHandler::~RzAutomationHandler()
{
    clear();
}

RzAutomationValue *RzAutomationHandler::value(int index) const
{
    return (index >= 0 && index < m_values.size()) ? m_values.at(index) : nullptr;
}

int RzAutomationHandler::addValue(QGuiValue *value)
{
    if (!value)
        return -1;
    const int index = m_values.size();
    auto *mirror = new RzAutomationValue(this, index, value);
    mirror->setName(value->name());
    mirror->setTitle(value->title());
    // Set before linking and outside an edit, so the starting number is stored without being
    // recorded.
    mirror->setValue(value->value());
    mirror->setDefaultValue(value->defaultValue());

    const QString group = value->group();
    if (!group.isEmpty()) {
        int position = m_groups.indexOf(group);
        if (position < 0) {
            m_groups.append(group);
            position = m_groups.size() - 1;
        }
        // Positions count from 1: the first group gives 1, and a value without a group keeps -1.
        mirror->setGroupIndex(position + 1);
    }
    mirror->addLeader(value);
    m_values.append(mirror);
    return index;
}

void RzAutomationHandler::retarget(int index, QGuiValue *value)
{
    RzAutomationValue *mirror = this->value(index);
    if (!mirror)
        return;
    // A destroyed target reads null here and has already unlinked itself.
    if (QGuiValue *old = mirror->target())
        mirror->removeLeader(old);
    mirror->setTarget(value);
    // Linking copies the new target's number into the mirror; without a value the mirror keeps its
    // last one.
    if (value)
        mirror->addLeader(value);
}

void RzAutomationHandler::clear()
{
    const QList<RzAutomationValue *> values = m_values;
    // Emptied first, so value() no longer finds a mirror while it is being released.
    m_values.clear();
    for (RzAutomationValue *mirror : values)
        mirror->release();
}
