/*
 * Each state change Qt reports is reduced to active or not active and passed to the application
 * object as one changeActivation() call.
 */
#include "platform/RzActivationListener.h"

#include "foundation/RzApplicationBase.h"

#include <QGuiApplication>

RzActivationListener::RzActivationListener(RzApplicationBase *application) : m_application(application)
{
    // The cast gives null without a GUI application object; then nothing is connected, and only
    // direct calls drive the flag.
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::applicationStateChanged, this,
                &RzActivationListener::applicationStateChanged);
}

RzActivationListener::~RzActivationListener()
{
    m_application = nullptr; // the connection ends with this object
}

void RzActivationListener::applicationDidBecomeActive()
{
    if (m_application != nullptr)
        m_application->changeActivation(true);
}

void RzActivationListener::applicationWillResignActive()
{
    if (m_application != nullptr)
        m_application->changeActivation(false);
}

void RzActivationListener::applicationStateChanged(Qt::ApplicationState state)
{
    // Inactive, hidden and suspended all count as resigning.
    if (state == Qt::ApplicationActive)
        applicationDidBecomeActive();
    else
        applicationWillResignActive();
}
