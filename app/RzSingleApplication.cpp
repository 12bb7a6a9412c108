#include "app/RzSingleApplication.h"

#include "app/RzBaseModules.h"
#include "audio/RzAudioSys.h"
#include "foundation/RzUtilities.h"
#include "platform/RzActivationListener.h"

namespace {

RzSingleApplication *g_application = nullptr;

} // namespace

RzSingleApplication::RzSingleApplication(int &argc, char **argv, const QString &organisation,
                                         const QString &domain, const QString &application,
                                         const QString &lockPath)
    : QApplication(argc, argv), RzObject(nullptr)
{
    RzObject::setParent(this);
    setClassName("RzSingleApplication");
    RzApplicationBase::setApplicationName(application.toUtf8().toStdString());
    QCoreApplication::setOrganizationName(organisation);
    QCoreApplication::setOrganizationDomain(domain);
    QCoreApplication::setApplicationName(application);
    m_modules = new RzBaseModules(this);
    m_alreadyRunning = m_instanceLock.isAnotherInstanceRunning(lockPath);
    g_application = this;
    m_activationListener = new RzActivationListener(this);
}

RzSingleApplication::~RzSingleApplication()
{
    delete m_activationListener;
    m_activationListener = nullptr;
    g_application = nullptr;
    delete m_modules; // shuts the core modules down
    m_modules = nullptr;
}

QString RzSingleApplication::driverFailureText()
{
    return QStringLiteral("Duolane Rozivozod") +
           QStringLiteral(" could not load an VELK audio driver. Please make sure that an audio device") +
           QStringLiteral(" is connected. The software will be closed now.\r") +
           QStringLiteral(
               "If you still can not run the software, please get in contact with the support group.");
}

void RzSingleApplication::initialise(RzListener *progress)
{
    if (progress != nullptr)
        progress->notify(this, "Initialising core modules...");
    m_modules->initialise(progress);
    if (!isAudioDriverOpen())
        warningMessage(nullptr, QStringLiteral("Failed"), driverFailureText(), QMessageBox::Ok,
                       QMessageBox::NoButton);
    // Building the audio system left processing suspended once; this starts it.
    if (RzAudioSys *audio = RzAudioSys::instance())
        audio->resume();
}

bool RzSingleApplication::isAudioDriverOpen()
{
    RzAudioSys *audio = RzAudioSys::instance();
    return audio != nullptr && audio->isDriverOpen();
}

RzSingleApplication *RzSingleApplication::instance()
{
    return g_application;
}
