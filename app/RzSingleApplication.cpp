/*
 * Ties the application object to the program's core modules and audio start-up. Construction sets
 * the names, creates the modules, tests the instance lock and publishes the global pointer;
 * initialise() is a separate, later step that brings the modules up, reports a missing audio
 * driver and resumes audio processing. Destruction takes things down in roughly the reverse order.
 */
#include "app/RzSingleApplication.h"

#include "app/RzBaseModules.h"
#include "audio/RzAudioSys.h"
#include "foundation/RzUtilities.h"
#include "platform/RzActivationListener.h"
#include "platform/pal/Host.h"

#include <cstdio>

namespace {

// Set near the end of the constructor and cleared in the destructor; instance() returns null
// outside that span.
RzSingleApplication *g_application = nullptr;

} // namespace

RzSingleApplication::RzSingleApplication(int &argc, char **argv, const QString &organisation,
                                         const QString &domain, const QString &application,
                                         const QString &lockPath)
    : QApplication(argc, argv), RzObject(nullptr)
{
    // Qualified because the QApplication base has a setParent() of its own.
    RzObject::setParent(this);
    setClassName("RzSingleApplication");
    RzApplicationBase::setApplicationName(application.toUtf8().toStdString());
    QCoreApplication::setOrganizationName(organisation);
    QCoreApplication::setOrganizationDomain(domain);
    QCoreApplication::setApplicationName(application);
    m_modules = new RzBaseModules(this);
    // The result is only recorded; construction goes on even when another copy holds the lock.
    m_alreadyRunning = m_instanceLock.isAnotherInstanceRunning(lockPath);
    g_application = this;
    m_activationListener = new RzActivationListener(this);
}

RzSingleApplication::~RzSingleApplication()
{
    delete m_activationListener;
    m_activationListener = nullptr;
    // Cleared before the modules are deleted, so code running during their shutdown gets null from
    // instance() and not a half-destroyed object.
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
    // A missing driver does not end initialisation: it is reported on stderr and in a box, and the
    // code carries on below.
    if (!isAudioDriverOpen()) {
        reportDriverFailure();
        warningMessage(nullptr, QStringLiteral("Failed"), driverFailureText(), QMessageBox::Ok,
                       QMessageBox::NoButton);
    }
    // Building the audio system left processing suspended once; this starts it.
    if (RzAudioSys *audio = RzAudioSys::instance())
        audio->resume();
}

// Without a host the line names the backend "none" with 0 devices.
void RzSingleApplication::reportDriverFailure()
{
    const std::shared_ptr<pal::Host> host = pal::sharedHost();
    std::vector<pal::DeviceId> devices;
    if (host != nullptr)
        host->deviceIds(devices);
    const QString line =
        driverFailureLine(QString::fromLatin1(host != nullptr ? host->backendName() : "none"), devices.size());
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

// Backend "virtual" with 0 devices ends after "(backend virtual, 0 device(s) found)"; any other
// name, "none" included, gets the hint appended.
QString RzSingleApplication::driverFailureLine(const QString &backend, size_t devices)
{
    QString line = QStringLiteral("audio: no audio device could be opened (backend %1, %2 device(s) found)")
                       .arg(backend)
                       .arg(qulonglong(devices));
    // Already on the virtual devices, the hint would point where the
    // performer stands.
    if (backend != QLatin1String("virtual"))
        line += QStringLiteral("; on a machine without sound hardware start with RZ_AUDIO_BACKEND=virtual");
    return line;
}

// An audio system that does not exist counts as a driver that is not open.
bool RzSingleApplication::isAudioDriverOpen()
{
    RzAudioSys *audio = RzAudioSys::instance();
    return audio != nullptr && audio->isDriverOpen();
}

RzSingleApplication *RzSingleApplication::instance()
{
    return g_application;
}
