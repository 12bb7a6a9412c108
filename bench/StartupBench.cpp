// Start-up to the shown main window, as a user starts the program: each run is
// a fresh process (this binary with --child) on the virtual sound device and
// camera, offscreen, with a fresh settings store that has the privacy notice
// off. The child runs the program's entry function with the window maker
// wrapped so that the first show reports itself on stdout and closes the
// window; the time is taken from the spawn to that report. Target: median
// at most 1 s.
#include "app/BivaneArtView.h"
#include "app/RzStartup.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

namespace {

// Reports the window's first show and closes it, which ends the program.
class FirstShowEnds : public QObject
{
public:
    explicit FirstShowEnds(QWidget *window) : QObject(window), m_window(window) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && event->type() == QEvent::Show && !m_seen) {
            m_seen = true;
            std::fputs("shown\n", stdout);
            std::fflush(stdout);
            QTimer::singleShot(0, m_window, &QWidget::close);
        }
        return false;
    }

private:
    QWidget *m_window;
    bool m_seen = false;
};

RzGenericPlugView *createWindowEndingAtFirstShow(RzObject *parent)
{
    RzGenericPlugView *window = BivaneArtView::create(parent);
    window->installEventFilter(new FirstShowEnds(window));
    return window;
}

int runChild(int argc, char **argv, const QString &lockPath)
{
    RzStartupOptions options;
    options.lockPath = lockPath;
    options.createWindow = createWindowEndingAtFirstShow;
    return runApplication(argc, argv, options);
}

QString g_self;

void BM_StartupToShownWindow(benchmark::State &state)
{
    for (auto _ : state) {
        QTemporaryDir home;
        const QString config = home.path() + QStringLiteral("/config");
        QDir().mkpath(config + QStringLiteral("/Orbelline"));
        QDir().mkpath(home.path() + QStringLiteral("/runtime"));
        {
            QFile store(config + QStringLiteral("/Orbelline/Duolane Rozivozod.conf"));
            if (!store.open(QIODevice::WriteOnly)) {
                state.SkipWithError("cannot write the settings store");
                return;
            }
            store.write("[view]\nshowInformationPrivacy=No\n");
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + QStringLiteral("/runtime"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("RZ_AUDIO_BACKEND"), QStringLiteral("virtual"));
        env.insert(QStringLiteral("RZ_VIDEO_BACKEND"), QStringLiteral("virtual"));
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.setStandardErrorFile(QProcess::nullDevice());

        QElapsedTimer timer;
        timer.start();
        child.start(g_self, {QStringLiteral("--child"), home.path() + QStringLiteral("/rozivozod.lock")});
        bool shown = false;
        while (!shown && child.waitForReadyRead(10000)) {
            while (child.canReadLine())
                shown = shown || child.readLine().startsWith("shown");
        }
        const double seconds = double(timer.nsecsElapsed()) * 1e-9;
        if (!child.waitForFinished(20000)) {
            child.kill();
            child.waitForFinished();
        }
        if (!shown) {
            state.SkipWithError("the window was never shown");
            return;
        }
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
            state.SkipWithError("the program did not end cleanly");
            return;
        }
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_StartupToShownWindow)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char **argv)
{
    Q_INIT_RESOURCE(rozivozod);
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) {
        const QString lockPath = QString::fromLocal8Bit(argv[2]);
        int childArgc = 1;
        return runChild(childArgc, argv, lockPath);
    }
    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);
    // The path of this binary, for the children.
    g_self = QCoreApplication::applicationFilePath();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
