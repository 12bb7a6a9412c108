/*
 * Starts and ends the application and checks what that leaves behind: the modules made and
 * destroyed and their order, the message boxes asked for, the exit code and the settings file.
 * Factory lambdas, the box function and the window makers write into shared globals, which the
 * checks read afterwards. A test that expects those globals to be empty relies on the own-process
 * macro at its top, and installs its factory and box function before the application starts. Runs
 * that get a window are ended from inside the event loop, by queued timers that close it or raise
 * a signal.
 */
#include "app/RzStartup.h"
#include "app/BivaneArtView.h"
#include "app/RzMasterConnectView.h"
#include "app/RzBaseModules.h"
#include "app/RzRaiseServer.h"
#include "app/RzSingleApplication.h"
#include "audio/RzAudioMixer.h"
#include "audio/RzAudioSoloServer.h"
#include "audio/RzAudioSys.h"
#include "audio/RzMediaDevices.h"
#include "audio/RzTransport.h"
#include "foundation/RzEventRecorder.h"
#include "foundation/RzPerformanceDisplayer.h"
#include "foundation/RzUtilities.h"
#include "gui/RzGradientFrame.h"
#include "platform/RzActivationListener.h"
#include "platform/pal/VirtualHost.h"
#include "tests/app/OwnProcess.h"
#include "tests/common/FakeClock.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Creations are entered with "+" and destructions with "-", so one joined string shows both orders
// at once.
QStringList g_log;
std::vector<RzMessageBoxRequest> g_boxes;
int g_windowsMade = 0;

// Takes the place of a modal box: it keeps the request for the checks and returns Ok at once, so a
// run that raises a box goes on without anybody pressing a button.
int recordBox(const RzMessageBoxRequest &request)
{
    g_boxes.push_back(request);
    return QMessageBox::Ok;
}

struct Displayer : RzPerformanceDisplayer
{
    using RzPerformanceDisplayer::RzPerformanceDisplayer;
    // A derived destructor's body runs before its base's, so the entry is made when the
    // destruction starts, ahead of whatever the base class does while it is torn down. The same
    // holds for the other logging modules below.
    ~Displayer() override { g_log << "-displayer"; }
};
struct Recorder : RzEventRecorder
{
    using RzEventRecorder::RzEventRecorder;
    ~Recorder() override { g_log << "-recorder"; }
};
struct Devices : RzMediaDevices
{
    using RzMediaDevices::RzMediaDevices;
    ~Devices() override { g_log << "-devices"; }
};
struct Transport : RzTransport
{
    using RzTransport::RzTransport;
    ~Transport() override { g_log << "-transport"; }
    void stop() override
    {
        // Entered before the base class does the work. A call from the base's destructor would no
        // longer reach this override, so the entry stands for a stop made while the object was
        // still whole.
        g_log << "stop transport";
        RzTransport::stop();
    }
};
struct AudioSys : RzAudioSys
{
    using RzAudioSys::RzAudioSys;
    ~AudioSys() override { g_log << "-audio"; }
};

struct SoloServer : RzAudioSoloServer
{
    using RzAudioSoloServer::RzAudioSoloServer;
    ~SoloServer() override { g_log << "-solo"; }
};
struct Mixer : RzAudioMixer
{
    using RzAudioMixer::RzAudioMixer;
    ~Mixer() override { g_log << "-mixer"; }
};

// The standard makers with every creation and destruction logged.
RzModuleFactory recordingFactory()
{
    // Each maker logs before it constructs, so the log gives the order of the requests even if a
    // constructor were to cause further entries.
    RzModuleFactory f;
    f.performanceDisplayer = [](RzObject *parent) -> RzObject * {
        g_log << "+displayer";
        return new Displayer(parent);
    };
    f.eventRecorder = [](RzObject *parent, qint64 capacity) -> RzObject * {
        // The capacity goes into the entry, so the expected log also pins the argument: "+recorder
        // 1024".
        g_log << QStringLiteral("+recorder %1").arg(capacity);
        return new Recorder(parent, capacity);
    };
    f.mediaDevices = [](RzObject *parent) -> RzObject * {
        g_log << "+devices";
        return new Devices(parent);
    };
    f.transport = [](RzObject *parent) -> RzObject * {
        g_log << "+transport";
        return new Transport(parent);
    };
    f.audioSys = [](RzObject *parent, bool loadSettings) -> RzObject * {
        // The flag is promoted to int by arg, so true is logged as "+audio 1".
        g_log << QStringLiteral("+audio %1").arg(loadSettings);
        return new AudioSys(parent, loadSettings);
    };
    f.soloServer = [](RzObject *parent) -> RzObject * {
        g_log << "+solo";
        return new SoloServer(parent);
    };
    f.mixer = [](RzObject *parent) -> RzObject * {
        g_log << "+mixer";
        return new Mixer(parent);
    };
    return f;
}

struct Notice
{
    // Compared as a pointer value, not followed: the checks run after the application and its
    // modules are gone.
    RzObject *sender;
    QString text;
};

struct ProgressRecorder : RzListener
{
    std::vector<Notice> notices;
    void notify(RzObject *sender, const char *text) override
    {
        // The text is copied into a QString here, so the notice does not depend on how long the
        // sender keeps its buffer.
        notices.push_back({sender, QString::fromLatin1(text)});
    }
};

// Called once an application has ended or refused to start, to show that no singleton pointer was
// left behind for the next run in the same process.
void expectNoModule()
{
    EXPECT_EQ(RzPerformanceDisplayer::instance(), nullptr);
    EXPECT_EQ(RzEventRecorder::instance(), nullptr);
    EXPECT_EQ(RzMediaDevices::instance(), nullptr);
    EXPECT_EQ(RzTransport::instance(), nullptr);
    EXPECT_EQ(RzAudioSys::instance(), nullptr);
    EXPECT_EQ(RzAudioSoloServer::instance(), nullptr);
    EXPECT_EQ(RzAudioMixer::instance(), nullptr);
    EXPECT_EQ(RzBaseModules::instance(), nullptr);
    EXPECT_EQ(RzSingleApplication::instance(), nullptr);
}

QString settingsFile()
{
    // The config folder that Qt's standard paths use in test mode on Unix, followed by
    // organisation and application name. The home folder is asked for at every call, so the path
    // follows the one in force at that moment.
    return QDir::homePath() + QStringLiteral("/.qttest/config/Orbelline/Duolane Rozivozod.conf");
}

// A writable array, because argv is an array of char pointers and a string literal may not be
// modified. g_argv ends in a null pointer, as the argv of main does.
char g_arg0[] = "rozivozod";
char *g_argv[] = {g_arg0, nullptr};

} // namespace

TEST(RzStartup, ModulesStartAndStopInOrderWithEightNotices)
{
    RZ_OWN_PROCESS();
    RzBaseModules::setFactory(recordingFactory());
    setMessageBoxFunction(recordBox);
    int argc = 1;
    // Declared outside the block, as argc is, so both outlive the application that is handed them.
    ProgressRecorder progress;
    {
        RzSingleApplication app(argc, g_argv, "Orbelline", "orbelline.example", "Duolane Rozivozod",
                                QString());
        EXPECT_EQ(app.className(), QByteArray("RzSingleApplication"));
        // The application is its own RzObject parent, so code that walks up the parents and stops
        // only at null would not end here.
        EXPECT_EQ(app.RzObject::parent(), static_cast<RzObject *>(&app));
        EXPECT_EQ(app.RzApplicationBase::applicationName(), std::string("Duolane Rozivozod"));
        EXPECT_EQ(QCoreApplication::organizationName(), QStringLiteral("Orbelline"));
        EXPECT_EQ(RzSingleApplication::instance(), &app);
        EXPECT_TRUE(g_log.isEmpty()) << "no module before initialise";

        app.initialise(&progress);
        app.initialise(&progress); // modules once; only the application's notice again
        // Going directly to the module owner adds neither a module nor a notice: the log below has
        // each creation once, and the ninth notice is already accounted for by the second call
        // above.
        app.modules()->initialise(&progress);
        EXPECT_TRUE(RzSingleApplication::isAudioDriverOpen());
        EXPECT_TRUE(g_boxes.empty());
        EXPECT_EQ(RzAudioSys::instance()->suspendCount(), 0) << "processing runs after initialise";

        app.modules()->shutdown();
        // The repeated shutdown must do nothing: a second pass would show as further entries in
        // the log. Destroying the application afterwards must add none either.
        app.modules()->shutdown();
        EXPECT_FALSE(app.modules()->isInitialised());
        EXPECT_EQ(RzAudioSys::instance(), nullptr);
    }
    expectNoModule();
    // The end is not the mirror of the start. The transport is stopped first, then goes before the
    // audio system although it was made before it, and the recorder goes before the devices
    // although it too was made before them. A change in the shutdown order shows here.
    EXPECT_EQ(g_log.join(", ").toStdString(),
              "+displayer, +recorder 1024, +devices, +transport, +audio 1, +solo, +mixer, stop transport, "
              "-mixer, -solo, -transport, -audio, -recorder, -devices, -displayer");

    const char *const texts[] = {"Initialising core modules...",      "Initialising performance displayer...",
                                 "Initialising event recorder...",    "Initialising media devices...",
                                 "Initialising transport...",         "Initialising audio system...",
                                 "Initialising audio solo server...", "Initialising audio mixer..."};
    // Stops the test if the count is wrong, because the lines below index up to notices[8].
    ASSERT_EQ(progress.notices.size(), 9u); // eight, then the second initialise's first one
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(progress.notices[i].text, QString::fromLatin1(texts[i])) << i;
    EXPECT_EQ(progress.notices[8].text, QString::fromLatin1(texts[0]));
    // Senders: the application, the module owner six times, none for the audio system.
    for (size_t i = 1; i < 8; ++i) {
        // Index 5 is the audio system's text, the one notice that arrives with a null sender, so a
        // listener must not follow the sender unchecked.
        if (i == 5)
            EXPECT_EQ(progress.notices[i].sender, nullptr);
        else
            EXPECT_NE(progress.notices[i].sender, nullptr);
    }
    EXPECT_NE(progress.notices[0].sender, progress.notices[1].sender);
    // Asked after the block, when shutdown and the application's destructor have both run.
    EXPECT_EQ(QFileInfo(settingsFile()).exists(), true) << "audio settings written at shutdown";
}

TEST(RzStartup, NoAudioDeviceShowsOneFailedBoxAndEndsWithOne)
{
    RZ_OWN_PROCESS();
    // A host with an empty device list leaves the start with no device to open. It has to be
    // installed before runApplication, which does the opening.
    pal::installHost(std::make_shared<pal::VirtualHost>(std::vector<pal::VirtualDeviceSpec>{}));
    setMessageBoxFunction(recordBox);
    RzStartupOptions options;
    options.lockPath.clear();
    options.createWindow = [](RzObject *parent) {
        // Counts a call that must not come: the start fails at the audio driver, so g_windowsMade
        // stays 0.
        ++g_windowsMade;
        return BivaneArtView::create(parent);
    };
    int argc = 1;
    // The exit code 1 belongs to the missing audio driver; a window maker that fails gives -1, and
    // a second copy ends with 0.
    EXPECT_EQ(runApplication(argc, g_argv, options), 1);
    EXPECT_EQ(g_windowsMade, 0);
    // Guards the g_boxes[0] below, and also fails if the user would be shown more than one box.
    ASSERT_EQ(g_boxes.size(), 1u);
    const RzMessageBoxRequest &box = g_boxes[0];
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    // No window exists yet at this point, so the box has no parent.
    EXPECT_EQ(box.parent, nullptr);
    EXPECT_EQ(box.title, QStringLiteral("Failed"));
    EXPECT_EQ(box.text,
              QStringLiteral("Duolane Rozivozod could not load an VELK audio driver. Please make sure "
                             "that an audio device is connected. The software will be closed "
                             "now.\rIf you still can not run the software, please get in contact "
                             "with the support group."));
    EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(box.defaultButton, QMessageBox::NoButton);
    expectNoModule();
}

namespace {

// A login attempt started once the window is up, against a broker address
// where nothing answers; 100 ms into its wait the window is closed (or
// SIGTERM raised).
bool g_closeBySignal = false;
// What the panel said just before the close. It shows that the login was really waiting, as a
// close that came too late would prove nothing.
bool g_busyAtClose = false;
// Only its validity is read: it becomes valid when the closing step runs, so an invalid timer
// means the step was not reached.
QElapsedTimer g_sinceClose;
// Points at the clock on the test's stack while the runs last, so that the guard timer can move
// it.
FakeClock *g_clock = nullptr;
bool g_waitRanOut = false;

// Makes the window and queues the rest, since the login needs a running event loop. The first
// timer fills in the form, queues the close and starts the login. All timers take the window as
// their context, so they are dropped if it is destroyed first and the lambdas do not touch a dead
// pointer.
RzGenericPlugView *windowThatLogsIn(RzObject *parent)
{
    RzGenericPlugView *window = BivaneArtView::create(parent);
    QTimer::singleShot(0, window, [window] {
        RzMasterConnectView *panel = static_cast<BivaneArtView *>(window)->loginPanel();
        panel->findChild<QLineEdit *>(QStringLiteral("nameField"))->setText(QStringLiteral("Ann"));
        panel->findChild<QLineEdit *>(QStringLiteral("keyField"))->setText(QStringLiteral("123 456"));
        // Queued before loginClicked is called, so the close comes during the wait even if that
        // call does not return until the wait is over.
        QTimer::singleShot(100, window, [window, panel] {
            // Read before closing, because the close itself is expected to end the wait.
            g_busyAtClose = panel->isBusy();
            g_sinceClose.start();
            // A guard only: should the close not end the wait, the clock
            // runs out after all, and the test says so.
            QTimer::singleShot(60000, window, [] {
                // The flag is set before the clock moves, so the test can tell this ending from
                // the one it wants. 3001 ms is just past the 3000 ms wait.
                g_waitRanOut = true;
                g_clock->advance(3001);
            });
            if (g_closeBySignal)
                ::raise(SIGTERM);
            else
                window->close();
        });
        panel->loginClicked();
    });
    return window;
}

} // namespace

// Closing the window or SIGTERM while a login waits for the broker ends the
// wait at once: no box, a prompt end, the settings written.
TEST(RzStartup, ClosingDuringTheLoginWaitEndsItWithoutABox)
{
    // Each row's close is waited for once, bounded by the event guard.
    RZ_OWN_PROCESS_WITH(QProcessEnvironment(), ownProcessLimitMs(2));
    setMessageBoxFunction(recordBox);
    // The clock stands, so the 3000 ms broker wait cannot end by itself: the
    // run's end shows that the close ended it.
    FakeClock clock;
    g_clock = &clock;
    for (const bool bySignal : {false, true}) {
        SCOPED_TRACE(bySignal ? "SIGTERM" : "closed by the user");
        g_boxes.clear();
        g_busyAtClose = false;
        g_waitRanOut = false;
        // Without this the second row would still see the valid timer of the first and could pass
        // although its close never ran.
        g_sinceClose.invalidate();
        g_closeBySignal = bySignal;
        // The file from the row before already holds the driver and "Ann", so it has to go for the
        // checks at the end to prove that this run wrote them.
        QFile::remove(settingsFile());
        {
            // The block matters: the QSettings destructor writes the pending values out, so the
            // file is complete before runApplication starts.
            QSettings settings(settingsFile(), QSettings::IniFormat);
            settings.setValue("view/showInformationPrivacy", "No");
            settings.setValue("net/brokerHost", "127.0.0.1"); // nothing answers there
        }
        RzStartupOptions options;
        options.lockPath = QDir::homePath() + "/rozivozod.lock";
        options.createWindow = &windowThatLogsIn;
        int argc = 1;
        EXPECT_EQ(runApplication(argc, g_argv, options), 0);
        // The checks after it mean nothing if the closing step never ran, so the test stops here
        // in that case.
        ASSERT_TRUE(g_sinceClose.isValid()) << "the window was never closed";
        EXPECT_TRUE(g_busyAtClose) << "the close came after the wait";
        EXPECT_FALSE(g_waitRanOut) << "the close did not end the broker wait";
        for (const RzMessageBoxRequest &box : g_boxes)
            ADD_FAILURE() << "box \"" << box.title.toStdString() << "\": " << box.text.toStdString();
        // A fresh object made after the run, so the values come from what the application stored.
        QSettings settings(settingsFile(), QSettings::IniFormat);
        EXPECT_EQ(settings.value("audio/driver").toString(), QStringLiteral("Built-In Output"));
        EXPECT_EQ(settings.value("net/userName").toString(), QStringLiteral("Ann"));
    }
    g_clock = nullptr;
}

// The hint to start on the virtual devices is given only off them.
TEST(RzStartup, DriverFailureLineHintsAtTheVirtualDevicesOnlyOffThem)
{
    // A backend of "none" gets the hint as well as a real one; only "virtual" goes without, as it
    // would be advised to do what it already does.
    const struct
    {
        const char *backend;
        bool hint;
    } rows[] = {{"virtual", false}, {"portaudio", true}, {"none", true}};
    for (const auto &r : rows) {
        const QString line = RzSingleApplication::driverFailureLine(QString::fromLatin1(r.backend), 2);
        // Compares the beginning only, since the hint may follow it. The 2 passed above must come
        // out as "2 device(s)".
        EXPECT_TRUE(line.startsWith(QStringLiteral("audio: no audio device could be opened (backend %1, 2 device(s) "
                                                   "found)")
                                        .arg(QString::fromLatin1(r.backend))))
            << line.toStdString();
        EXPECT_EQ(line.contains(QStringLiteral("RZ_AUDIO_BACKEND=virtual")), r.hint) << line.toStdString();
        EXPECT_FALSE(line.contains('\n'));
    }
}

namespace {

// The running copy's side of the raise request, written from its protocol:
// at a socket it takes one connection, reads the line "raise" and answers
// "ok". On a thread of its own, as the running copy is another process.
class AnsweringCopy
{
public:
    // Binds and listens before it returns, so a client can connect at once even if the thread has
    // not reached accept yet: the connection waits in the backlog. Any failure leaves m_fd at -1
    // and no thread, which the caller sees through isListening.
    explicit AnsweringCopy(const QString &socketPath)
    {
        const QByteArray path = QFile::encodeName(socketPath);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // With >= one byte stays free for the closing zero, which the zeroed address already
        // holds. On Linux sun_path has 108 bytes, so 107 is the longest path taken.
        if (path.size() >= int(sizeof address.sun_path))
            return;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            return;
        if (::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(m_fd, 1) != 0) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        // Started last, when m_fd has its final value, because the thread reads it without a lock.
        m_thread = std::thread([this] { answerOne(); });
    }
    // The order is wake, join, close. Closing before the join could let the descriptor number be
    // used again while the thread still works with it, and a thread left joinable would end the
    // process when its object is destroyed.
    ~AnsweringCopy()
    {
        if (m_thread.joinable()) {
            ::shutdown(m_fd, SHUT_RDWR); // ends a wait for a connection that never came
            m_thread.join();
        }
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor a second time.
    AnsweringCopy(const AnsweringCopy &) = delete;
    AnsweringCopy &operator=(const AnsweringCopy &) = delete;

    bool isListening() const { return m_fd >= 0; }
    // Requests answered; each is counted before its answer goes out.
    int answered() const { return m_answered.load(); }

private:
    // Runs on m_thread and serves one connection. A failed accept, as after the shutdown in the
    // destructor, ends it without an answer.
    void answerOne()
    {
        const int peer = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0)
            return;
        QByteArray line;
        char c = 0;
        // "raise\n" is six bytes, so reading stops there without waiting for the peer to close. An
        // end of stream or an error stops it sooner, and the shorter line then fails the
        // comparison.
        while (line.size() < 6 && ::read(peer, &c, 1) == 1)
            line += c;
        if (line == "raise\n") {
            // Counting first means that an asker which has its answer cannot find the count still
            // at 0.
            ++m_answered;
            const ssize_t written = ::write(peer, "ok\n", 3);
            (void)written;
        }
        ::close(peer);
    }

    int m_fd = -1;
    std::thread m_thread;
    // Raised on the answering thread and read on the test's thread, hence atomic.
    std::atomic<int> m_answered{0};
};

} // namespace

// A copy started while another runs ends before it starts anything, with one
// line that says whether the running copy brought its window to the front:
// it did when it answered at the socket beside the lock, and could not when
// nobody listens there. The asker's clock stands still here, so the answer
// counts however late this machine lets the running side send it.
TEST(RzStartup, SecondCopyEndsBeforeAnyModuleStarts)
{
    RZ_OWN_PROCESS();
    // Installed so that a module made by mistake leaves an entry; the log has to stay empty.
    RzBaseModules::setFactory(recordingFactory());
    setMessageBoxFunction(recordBox);
    const struct
    {
        const char *name;
        bool answers;
        const char *line;
    } rows[] = {
        {"nobody listens", false,
         "Duolane Rozivozod is already running; its window could not be brought to the front.\n"},
        {"the running copy answers", true,
         "Duolane Rozivozod is already running; its window was brought to the front.\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        const QString lockPath = dir.filePath("copy.lock");
        RzInstanceLock firstCopy;
        // Asking also takes the lock when it is free, so from here firstCopy plays the running
        // copy. It must live until runApplication has returned.
        ASSERT_FALSE(firstCopy.isAnotherInstanceRunning(lockPath));
        std::unique_ptr<AnsweringCopy> running;
        if (row.answers) {
            // The path is derived from the lock's, so the asker finds the socket knowing nothing
            // but lockPath. In the other row no socket is made there.
            running = std::make_unique<AnsweringCopy>(RzRaiseServer::socketPathForLock(lockPath));
            ASSERT_TRUE(running->isListening());
        }
        FakeClock clock;

        RzStartupOptions options;
        options.lockPath = lockPath;
        options.createWindow = [](RzObject *parent) {
            ++g_windowsMade;
            return BivaneArtView::create(parent);
        };
        int argc = 1;
        testing::internal::CaptureStderr();
        EXPECT_EQ(runApplication(argc, g_argv, options), 0);
        const QString said = QString::fromStdString(testing::internal::GetCapturedStderr());
        // The two counts work together: this one catches a second line in either wording, the next
        // one checks that the wording is the right one.
        EXPECT_EQ(said.count(QStringLiteral("already running")), 1) << said.toStdString();
        EXPECT_EQ(said.count(QString::fromLatin1(row.line)), 1) << said.toStdString();
        EXPECT_EQ(running ? running->answered() : 0, row.answers ? 1 : 0);
        EXPECT_TRUE(g_log.isEmpty()) << g_log.join(", ").toStdString();
        EXPECT_TRUE(g_boxes.empty());
        EXPECT_EQ(g_windowsMade, 0);
        EXPECT_FALSE(QFileInfo::exists(settingsFile()));
        expectNoModule();
    }
}

// A lone copy runs its event loop until the window closes, by the user or by a
// termination signal; a window maker that fails gives -1.
TEST(RzStartup, LoneCopyRunsUntilTheWindowCloses)
{
    RZ_OWN_PROCESS();
    // Started as a shell starts the program: a run of the tests under nohup
    // ignores SIGHUP, and the program rightly keeps an ignored signal so.
    for (int number : {SIGTERM, SIGHUP, SIGINT})
        std::signal(number, SIG_DFL);
    setMessageBoxFunction(recordBox);
    struct Case
    {
        const char *name;
        // A plain function pointer, so the lambdas below cannot capture and count through the
        // global instead.
        RzGenericPlugView *(*createWindow)(RzObject *);
        int exitCode;
        int windows;
    };
    const Case cases[] = {
        {"closed by the user",
         [](RzObject *parent) {
             ++g_windowsMade;
             RzGenericPlugView *w = BivaneArtView::create(parent);
             // Queued rather than called, so the close happens inside the event loop and not
             // before it has begun.
             QTimer::singleShot(0, w, [w] { w->close(); });
             return w;
         },
         0, 1},
        {"SIGTERM",
         [](RzObject *parent) {
             ++g_windowsMade;
             RzGenericPlugView *w = BivaneArtView::create(parent);
             // By the time this fires the program must have its own handling in place: the default
             // action, set at the top of the test, would kill the process.
             QTimer::singleShot(0, w, [] { ::raise(SIGTERM); });
             return w;
         },
         0, 1},
        {"SIGHUP",
         [](RzObject *parent) {
             ++g_windowsMade;
             RzGenericPlugView *w = BivaneArtView::create(parent);
             QTimer::singleShot(0, w, [] { ::raise(SIGHUP); });
             return w;
         },
         0, 1},
        {"no window",
         [](RzObject *) -> RzGenericPlugView * {
             // Counted although it fails, so the row expects one window call together with the
             // exit code -1.
             ++g_windowsMade;
             return nullptr;
         },
         -1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_windowsMade = 0;
        // Removed for each row, so the driver entry found at its end was written by that run, also
        // in the row that gets no window.
        QFile::remove(settingsFile());
        RzStartupOptions options;
        options.lockPath = QDir::homePath() + "/rozivozod.lock";
        options.createWindow = c.createWindow;
        int argc = 1;
        EXPECT_EQ(runApplication(argc, g_argv, options), c.exitCode);
        EXPECT_EQ(g_windowsMade, c.windows);
        // The window has to be gone when runApplication returns, or the next row would start with
        // the old one.
        EXPECT_TRUE(RzGenericPlugView::mainWindow().isNull());
        expectNoModule();
        QSettings settings(settingsFile(), QSettings::IniFormat);
        EXPECT_EQ(settings.value("audio/driver").toString(), QStringLiteral("Built-In Output"));
    }
    EXPECT_TRUE(g_boxes.empty());
}

TEST(RzStartup, WindowFollowsTheApplicationsActivation)
{
    RZ_OWN_PROCESS();
    struct View : RzGenericPlugView
    {
        using RzGenericPlugView::RzGenericPlugView;
        QList<bool> states;
        // Records the changes instead of acting on them, so the whole sequence can be compared at
        // the end.
        void setActive(bool active) override { states << active; }
    };
    int argc = 1;
    RzSingleApplication app(argc, g_argv, "Orbelline", "orbelline.example", "Duolane Rozivozod", QString());
    EXPECT_EQ(app.refCount(), 1);
    auto *view = new View(&app);
    // Making the view takes a reference on the application and registers it as a listener, with no
    // further call. Deleting it must undo both, which the last two checks show.
    EXPECT_EQ(app.refCount(), 2);
    EXPECT_EQ(app.listeners(), QList<IRzApplicationListener *>({view}));
    view->open();
    app.activationListener()->applicationWillResignActive();
    app.activationListener()->applicationWillResignActive();
    app.activationListener()->applicationDidBecomeActive();
    // The first true comes from open, the false from the first resign and the last true from
    // becoming active. The second resign adds nothing, as the state did not change.
    EXPECT_EQ(view->states, QList<bool>({true, false, true}));
    delete view;
    EXPECT_TRUE(app.listeners().isEmpty());
    EXPECT_EQ(app.refCount(), 1);
}

TEST(RzStartup, LookSetsGradientDefaultsStyleSheetAndCurrentFolder)
{
    RZ_OWN_PROCESS();
    int argc = 1;
    RzSingleApplication app(argc, g_argv, "Orbelline", "orbelline.example", "Duolane Rozivozod", QString());
    // Moves away first, so the last check can only hold if initApplicationLook changed the folder
    // itself.
    QDir::setCurrent(QDir::rootPath());
    EXPECT_TRUE(initApplicationLook(&app));

    QColor top, middle, bottom;
    double stop = 0;
    RzGradientFrame::defaultColors(top, middle, bottom, stop);
    EXPECT_EQ(top, QColor(90, 90, 90));
    EXPECT_EQ(middle, QColor(50, 50, 50));
    EXPECT_EQ(bottom, QColor(5, 6, 10));
    EXPECT_DOUBLE_EQ(stop, 0.8);

    QFile sheet(":/images/orbelline/stylesheet.txt");
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    // Needed beside the comparison below, which two empty strings would pass as well.
    EXPECT_FALSE(app.styleSheet().isEmpty());
    EXPECT_EQ(app.styleSheet(), QString::fromLatin1(sheet.readAll()));
    EXPECT_EQ(QDir::currentPath(), QCoreApplication::applicationDirPath());
}
