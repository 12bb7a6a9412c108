#pragma once

#include <QObject>

class RzApplicationBase;

// Follows whether the program is the active application and drives the
// application object's active flag and listeners from it: becoming active
// sets the flag and calls the listeners when it was clear; any other state
// clears it and calls them when it was set. Qt reports the state through
// QGuiApplication::applicationStateChanged. Main thread only.
class RzActivationListener : public QObject
{
    Q_OBJECT
public:
    // Starts following the state at once; the application is not owned.
    explicit RzActivationListener(RzApplicationBase *application);
    ~RzActivationListener() override;

    void applicationDidBecomeActive();
    void applicationWillResignActive();

public slots:
    void applicationStateChanged(Qt::ApplicationState state);

private:
    RzApplicationBase *m_application;
};
