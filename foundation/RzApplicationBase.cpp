/*
 * Stores the application's name and active flag and tells the listeners about changes. The new
 * state is stored before the first call, so a listener that asks already reads it.
 */
#include "foundation/RzApplicationBase.h"

#include "foundation/IRzApplicationListener.h"

void RzApplicationBase::setApplicationName(const std::string &name)
{
    if (name == m_applicationName)
        return;
    m_applicationName = name;
    for (int i = 0; i < m_listeners.size(); ++i)
        m_listeners.at(i)->applicationNameChanged();
}

bool RzApplicationBase::changeActivation(bool active)
{
    if (m_active == active)
        return false;
    m_active = active;
    for (int i = 0; i < m_listeners.size(); ++i)
        m_listeners.at(i)->applicationActivationChanged();
    return true;
}
