#include "app/RzStartup.h"

#include "app/BivaneArtView.h"
#include "app/RzGenericPlugView.h"
#include "app/RzRaiseServer.h"
#include "app/RzSingleApplication.h"
#include "foundation/RzUtilities.h"
#include "foundation/RzValueContainer.h"
#include "gui/RzGradientFrame.h"
#include "gui/RzGuiPanelFactory.h"
#include "gui/RzSkinLook.h"
#include "gui/RzStyleSheet.h"
#include "platform/RzPoolScope.h"
#include "platform/RzTerminationSignals.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <cstdio>

namespace {

// The program's own folder; before the application object exists it comes
// from the running executable.
QString programFolder()
{
    if (QCoreApplication::instance() != nullptr)
        return bundleContentsPath();
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    return exe.isEmpty() ? QString() : QFileInfo(exe).absolutePath();
}

} // namespace

QString secondCopyText(bool raised)
{
    return raised ? QStringLiteral("Duolane Rozivozod is already running; its window was brought to the front.")
                  : QStringLiteral("Duolane Rozivozod is already running; its window could not be brought to the "
                                   "front.");
}

bool addPluginFolder(const QString &contentsPath)
{
    if (contentsPath.isEmpty())
        return false;
    const QFileInfo folder(contentsPath + QStringLiteral("/plugins"));
    if (!folder.isDir())
        return false;
    QCoreApplication::addLibraryPath(folder.canonicalFilePath());
    return true;
}

bool initApplicationLook(RzSingleApplication *application)
{
    // The skin names fonts this system may lack; they map onto the bundled sans.
    installSkinFontSubstitutions();
    RzGradientFrame::setDefaultColors(QColor(90, 90, 90), QColor(50, 50, 50), QColor(5, 6, 10), 0.8);
    // Value containers open their editors as skin panels.
    RzValueContainer::setSkinPanelFactory(&RzGuiPanelFactory::instance());

    // The application is the one QApplication, on which the sheet is set.
    if (application != nullptr)
        applyStyleSheetFile(QString::fromLatin1(kRzStyleSheetPath));

    {
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Orbelline"),
                           QStringLiteral("Duolane Rozivozod"));
    }

    QDir::setCurrent(QCoreApplication::applicationDirPath());
    return true;
}

int runApplication(int &argc, char **argv, const RzStartupOptions &options)
{
    // Termination signals are caught from the first moment; one that arrives
    // during start-up ends the program as soon as the event loop runs.
    RzTerminationSignals::installHandlers();
    struct HandlersScope
    {
        ~HandlersScope() { RzTerminationSignals::removeHandlers(); }
    } handlersScope;
    RzPoolScope pool;
    addPluginFolder(programFolder());
    QGuiApplication::setDesktopSettingsAware(false);

    int exitCode = 0;
    {
        RzSingleApplication app(argc, argv, QStringLiteral("Orbelline"), options.organisationDomain,
                                QStringLiteral("Duolane Rozivozod"), options.lockPath);
        // A second copy ends before it starts anything: no audio device is
        // opened and the first copy's settings stay as they are.
        if (app.isAlreadyRunning()) {
            // Brings the running copy's window to the front instead, and
            // says so to whoever started this copy from a terminal.
            const bool raised = RzRaiseServer::askToRaise(RzRaiseServer::socketPathForLock(options.lockPath));
            std::fprintf(stderr, "%s\n", secondCopyText(raised).toLocal8Bit().constData());
            std::fflush(stderr);
            return 0;
        }
        RzRaiseServer raiseServer;

        // A desktop session ends programs with SIGTERM or SIGHUP, a terminal
        // with SIGINT: close the main window as the user would, so that the
        // normal shutdown runs and the settings are written.
        RzTerminationSignals terminations;
        QObject::connect(&terminations, &RzTerminationSignals::terminationRequested, &app, [] {
            if (RzGenericPlugView *window = RzGenericPlugView::mainWindow().data())
                window->close();
            else
                QCoreApplication::exit(0);
        });

        app.initialise(nullptr);
        if (!initApplicationLook(&app))
            return 0;
        if (!RzSingleApplication::isAudioDriverOpen())
            return 1; // the user has seen the "Failed" box

        auto create = options.createWindow != nullptr ? options.createWindow : &BivaneArtView::create;
        RzGenericPlugView::mainWindow() = create(&app);
        exitCode = -1;
        if (RzGenericPlugView *window = RzGenericPlugView::mainWindow().data()) {
            window->open();
            // Another copy is answered only once there is a window to bring
            // to the front; one started earlier says it could not raise it.
            if (raiseServer.listen(RzRaiseServer::socketPathForLock(options.lockPath)))
                QObject::connect(&raiseServer, &RzRaiseServer::raiseRequested, &app, [] {
                    if (RzGenericPlugView *shown = RzGenericPlugView::mainWindow().data()) {
                        if (shown->isMinimized())
                            shown->showNormal();
                        shown->show();
                        shown->raise();
                        shown->activateWindow();
                    }
                });
            window->show();
            exitCode = app.exec();
        }
        if (RzGenericPlugView *window = RzGenericPlugView::mainWindow().data())
            delete window;
    }
    return exitCode;
}
