#pragma once

#include "foundation/RzApplicationBase.h"
#include "foundation/RzObject.h"
#include "platform/RzInstanceLock.h"

#include <QApplication>
#include <QString>

class RzActivationListener;
class RzBaseModules;
class RzListener;

// The application object: Qt's application, its own parent in the object
// model, the owner of the core modules and of the single-instance lock.
// It lives in the entry function's scope. Main thread only.
class RzSingleApplication : public QApplication, public RzObject, public RzApplicationBase
{
    Q_OBJECT
public:
    // lockPath: the single-instance lock file (the user's runtime folder by
    // default; empty: no test, this copy counts as the only one).
    RzSingleApplication(int &argc, char **argv, const QString &organisation, const QString &domain,
                        const QString &application, const QString &lockPath = RzInstanceLock::defaultPath());
    ~RzSingleApplication() override;

    using RzObject::parent;
    using RzObject::setParent;

    // Creates the core modules, tells the user when no audio driver opened,
    // and starts audio processing. progress may be null.
    void initialise(RzListener *progress);

    bool isAlreadyRunning() const { return m_alreadyRunning; }
    static bool isAudioDriverOpen();
    static RzSingleApplication *instance();

    RzBaseModules *modules() const { return m_modules; }
    RzActivationListener *activationListener() const { return m_activationListener; }

    // The "Failed" box text shown when no audio driver could be opened.
    static QString driverFailureText();
    // One line on stderr: which backend, how many devices it saw, and the
    // hint for machines without sound hardware.
    static void reportDriverFailure();
    // That line, without its end: the hint to start on the virtual devices
    // only when the backend is another one.
    static QString driverFailureLine(const QString &backend, size_t devices);

private:
    RzBaseModules *m_modules = nullptr;
    bool m_alreadyRunning = true;
    RzActivationListener *m_activationListener = nullptr;
    RzInstanceLock m_instanceLock;
};
