#include "app/BivaneArtView.h"
#include "app/BivaneArtAudioProcess.h"
#include "app/BivaneArtSetupView.h"
#include "app/BivaneConnectionLed.h"
#include "app/BivanePanelView.h"
#include "app/BivanePrivacyDialog.h"
#include "app/RzMasterConnectView.h"
#include "gui/QGuiFaderMeter.h"
#include "gui/QGuiKnob.h"
#include "gui/QGuiLabel.h"
#include "gui/QGuiMovie.h"
#include "gui/QGuiOnOffButton.h"
#include "gui/RzDynamicImage.h"
#include "gui/RzGuiPanel.h"
#include "media/RzCamera.h"
#include "media/RzFrameProvider.h"
#include "platform/RzUrlOpener.h"
#include "tests/app/StudioFixture.h"
#include "tests/common/EventGuard.h"
#include "tests/common/ReferenceImage.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QEventLoop>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QTimerEvent>

#include <atomic>
#include <chrono>
#include <memory>
#include <cmath>
#include <limits>
#include <thread>

namespace {

// The studio's side with problem counters the LED takes.
class LedStudioFake : public StudioFake
{
public:
    quint64 takeAudioErrorCount(bool reset) override
    {
        ++audioErrorTakes;
        return reset ? audioErrors.exchange(0) : audioErrors.load();
    }
    // The studio's video before its first picture.
    RzFrameProvider *frameProvider() override { return &studioVideo; }

    struct NoPicture : RzFrameProvider
    {
        QImage *currentFrame() override { return nullptr; }
    } studioVideo;
    std::atomic<quint64> audioErrors{0};
    int audioErrorTakes = 0;
};

// The window over the process on the virtual devices, the studio faked; the
// privacy notice is off unless a test stores another answer first.
class WindowTest : public StudioFixture
{
protected:
    void SetUp() override
    {
        StudioFixture::SetUp();
        // The window quits by itself; Qt's own quit on the last window would
        // arrive after the test's event loop and end the next test's loops.
        m_quitOnLastWindow = QGuiApplication::quitOnLastWindowClosed();
        QGuiApplication::setQuitOnLastWindowClosed(false);
        setReceiveSideFactory([this](IRzMediaPacketReceiver *) -> std::unique_ptr<IRzReceiveSide> {
            if (noReceiveSide)
                return nullptr;
            auto side = std::make_unique<LedStudioFake>();
            fake = side.get();
            ledFake = side.get();
            return side;
        });
        start();
        // No camera: pictures would make the window's look change by itself.
        store().setValue(QStringLiteral("video/videoDeviceName"), QStringLiteral("<no video>"));
    }
    void TearDown() override
    {
        delete window;
        window = nullptr;
        process = nullptr;
        fake = nullptr;
        StudioFixture::TearDown();
        QGuiApplication::setQuitOnLastWindowClosed(m_quitOnLastWindow);
    }

    void makeWindow(bool notice = false)
    {
        if (!notice)
            store().setValue(BivaneArtView::privacyKey(), QStringLiteral("No"));
        window = new BivaneArtView(&parent);
        process = window->audioProcess();
    }
    double led() const { return window->led()->value(); }
    int ledFrame() const { return int(window->led()->frameIndex(led())); }
    QPoint inWindow(const QWidget *w) const { return w->mapTo(window, QPoint(0, 0)); }
    int faderMeters() const { return window->mixerPanel()->findChildren<QGuiFaderMeter *>().size(); }

    RzObject parent;
    BivaneArtView *window = nullptr;
    LedStudioFake *ledFake = nullptr;
    bool noReceiveSide = false;

private:
    bool m_quitOnLastWindow = true;
};

// Records the URLs handed to the opener.
std::vector<QUrl> &openedUrls()
{
    static std::vector<QUrl> urls;
    return urls;
}

bool recordUrl(const QUrl &url)
{
    openedUrls().push_back(url);
    return true;
}

// An opener as on a machine without a browser or desktop opener.
bool refuseUrl(const QUrl &url)
{
    openedUrls().push_back(url);
    return false;
}

// Ends the event loop with 7 unless the guard has gone before.
std::unique_ptr<QTimer> exitAfter(int ms)
{
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &QTimer::timeout, []() { QCoreApplication::exit(7); });
    timer->start(ms);
    return timer;
}

} // namespace

TEST_F(WindowTest, BuildsEveryChildAtItsPlaceAndUndoesItAll)
{
    makeWindow();
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Duolane Rozivozod"));
    EXPECT_EQ(window->minimumSize(), QSize(992, 586));
    EXPECT_EQ(window->maximumSize(), QSize(992, 586));
    EXPECT_EQ(RzGenericPlugView::mainWindow().data(), window);
    EXPECT_EQ(process->view.data(), window);
    EXPECT_TRUE(window->isUserInterfaceBuilt());
    EXPECT_NE(window->timerId(), 0);
    EXPECT_EQ(rig->system->listeners().size(), 1);

    // Window coordinates, each child's size as the layout wants it.
    struct Place
    {
        const char *name;
        QWidget *widget;
        QRect expected;
    } places[] = {
        {"info line", window->infoLine(), {0, 564, 644, 21}},
        {"LED", window->led(), {20, 32, 21, 21}},
        {"video area", window->videoArea(), {0, 84, 640, 480}},
        {"studio view", window->studioView(), {0, 84, 640, 480}},
        {"camera view", window->cameraView(), {480, 444, 160, 120}},
        {"mixer area", window->mixerArea(), {644, 84, 345, 496}},
        {"mixer panel", window->mixerPanel(), {644, 84, 345, 199}},
        {"effects panel", window->effectsPanel(), {644, 283, 345, 250}},
        {"manual button", window->manualButton(), {895, 544, 25, 25}},
        {"settings button", window->settingsButton(), {932, 544, 25, 25}},
        {"setup view", window->setupView(), {0, 84, 640, 480}},
        {"login panel", window->loginPanel(), {644, 0, window->loginPanel()->width(), window->loginPanel()->height()}},
    };
    for (const Place &p : places) {
        SCOPED_TRACE(p.name);
        ASSERT_NE(p.widget, nullptr);
        EXPECT_EQ(QRect(inWindow(p.widget), p.widget->size()), p.expected);
    }
    // The camera lies above the studio's picture; the setup view waits hidden.
    EXPECT_EQ(window->cameraView()->provider(), process->camera());
    EXPECT_EQ(window->studioView()->provider(), &ledFake->studioVideo);
    EXPECT_GT(window->videoArea()->children().indexOf(window->cameraView()),
              window->videoArea()->children().indexOf(window->studioView()));
    EXPECT_EQ(window->studioView()->barColor, QColor(QStringLiteral("#101820")));
    EXPECT_TRUE(window->setupView()->isHidden());
    EXPECT_FALSE(window->videoArea()->gradient());
    EXPECT_TRUE(window->mixerArea()->transparent());
    // Four fader-meters: the instrument's waits for its input.
    EXPECT_EQ(faderMeters(), 4);
    EXPECT_EQ(window->effectsPanel()->findChildren<QGuiKnob *>().size(), 13);
    EXPECT_EQ(ledFrame(), 0);

    QLabel *version = nullptr;
    for (QLabel *label : window->infoLine()->findChildren<QLabel *>())
        if (label->text() == QStringLiteral("Version: 1.3.0"))
            version = label;
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(QRect(version->pos(), version->size()), QRect(544, -2, 96, 21));

    // Value labels of the transport: position and tempo, disabled.
    int transportLabels = 0;
    for (QGuiLabel *label : window->findChildren<QGuiLabel *>()) {
        const QPoint at = inWindow(label);
        if (at == QPoint(464, 24) || at == QPoint(554, 24)) {
            ++transportLabels;
            EXPECT_FALSE(label->isEnabled());
            EXPECT_EQ(label->size(), QSize(80, 20));
            EXPECT_EQ(label->textColor(), QColor(QStringLiteral("#59AED7")));
        }
    }
    EXPECT_EQ(transportLabels, 2);

    delete window;
    window = nullptr;
    EXPECT_TRUE(RzGenericPlugView::mainWindow().isNull());
    EXPECT_TRUE(rig->system->listeners().isEmpty());
    EXPECT_EQ(parent.refCount(), 1);
}

// Broker and relay come from the settings, read when the panel is built.
TEST_F(WindowTest, BrokerAndRelayAreSettingsWithSafeDefaults)
{
    EXPECT_EQ(BivaneArtView::brokerHost(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(BivaneArtView::relayAddress(), QString());
    store().setValue(BivaneArtView::brokerHostKey(), QStringLiteral("  broker.example.org "));
    store().setValue(BivaneArtView::relayAddressKey(), QStringLiteral(" 203.0.113.7"));
    EXPECT_EQ(BivaneArtView::brokerHost(), QStringLiteral("broker.example.org"));
    EXPECT_EQ(BivaneArtView::relayAddress(), QStringLiteral("203.0.113.7"));
    store().setValue(BivaneArtView::brokerHostKey(), QStringLiteral("   "));
    EXPECT_EQ(BivaneArtView::brokerHost(), QStringLiteral("127.0.0.1"));

    makeWindow();
    delete window;
    window = nullptr;
    // Read, never written.
    EXPECT_EQ(store().value(BivaneArtView::brokerHostKey()).toString(), QStringLiteral("   "));
    EXPECT_FALSE(store().contains(RzMasterConnectView::accountPasswordKey()));
}

namespace {

// Scripted counters for the LED's state.
struct FakeCounters : IRzConnectionCounters
{
    bool connected = false;
    qint64 audioRestarts = 0;
    qint64 videoRestarts = 0;
    qint64 audioErrors = 0;
    int takes = 0;

    bool isConnected() override { return connected; }
    qint64 takeAudioRestartCount() override { return take(audioRestarts); }
    qint64 takeVideoRestartCount() override { return take(videoRestarts); }
    qint64 takeAudioErrorCount() override { return take(audioErrors); }
    qint64 take(qint64 &count)
    {
        ++takes;
        const qint64 n = count;
        count = 0;
        return n;
    }
};

} // namespace

TEST(ConnectionLed, ProblemShowsForFiveHundredMillisecondsAndCountersWaitTheirTurn)
{
    BivaneConnectionLed led;
    FakeCounters c;
    const qint64 t = 1000000;

    // Not connected: frame 0 whatever the counters hold, none taken.
    c.audioRestarts = 3;
    c.audioErrors = 1;
    EXPECT_EQ(led.tick(c, t), BivaneConnectionLed::kNotConnected);
    EXPECT_EQ(c.takes, 0);

    // Two counters at one tick: the first now, the second at the next tick,
    // which starts the 500 ms again.
    c.connected = true;
    EXPECT_EQ(led.tick(c, t), BivaneConnectionLed::kProblem);
    EXPECT_EQ(c.audioRestarts, 0);
    EXPECT_EQ(c.audioErrors, 1);
    EXPECT_EQ(led.tick(c, t + 56), BivaneConnectionLed::kProblem);
    EXPECT_EQ(c.audioErrors, 0);
    EXPECT_EQ(led.lastProblemTime(), t + 56);
    EXPECT_EQ(led.tick(c, t + 556), BivaneConnectionLed::kProblem);
    EXPECT_EQ(led.tick(c, t + 557), BivaneConnectionLed::kConnected);
    EXPECT_EQ(led.lastProblemTime(), 0);

    // The order: audio restarts, video restarts, audio errors.
    c.videoRestarts = 1;
    c.audioErrors = 1;
    c.takes = 0;
    EXPECT_EQ(led.tick(c, t + 1000), BivaneConnectionLed::kProblem);
    EXPECT_EQ(c.takes, 2);
    EXPECT_EQ(c.audioErrors, 1);

    // A problem just before a disconnection still shows after a quick
    // reconnection.
    c.audioErrors = 0;
    c.connected = false;
    EXPECT_EQ(led.tick(c, t + 1100), BivaneConnectionLed::kNotConnected);
    c.connected = true;
    EXPECT_EQ(led.tick(c, t + 1400), BivaneConnectionLed::kProblem);
    EXPECT_EQ(led.tick(c, t + 1501), BivaneConnectionLed::kConnected);
}

// The window's LED on a stepped clock with the receive side's counter.
TEST_F(WindowTest, LedFollowsTheConnectionAtEachTick)
{
    makeWindow();
    ASSERT_NE(ledFake, nullptr);
    clock.set(5000000); // a problem time of 0 would read as none
    ledFake->audioErrors = 2;
    window->tick();
    EXPECT_EQ(ledFrame(), 0);
    EXPECT_EQ(ledFake->audioErrorTakes, 0);

    ledFake->connected = true;
    const qint64 t = clock.now();
    window->tick();
    EXPECT_EQ(ledFrame(), 2);
    EXPECT_EQ(ledFake->audioErrors.load(), 0u);
    for (qint64 at : {t + 56, t + 448, t + 500}) {
        clock.set(at);
        window->tick();
        EXPECT_EQ(ledFrame(), 2) << at - t;
    }
    clock.set(t + 501);
    window->tick();
    EXPECT_EQ(ledFrame(), 1);
    EXPECT_EQ(led(), 0.5);

    ledFake->connected = false;
    clock.advance(56);
    window->tick();
    EXPECT_EQ(ledFrame(), 0);
}

// Absent key, stored answers and the tick box: whether the notice shows,
// what is written at exit, and that only the notice centres the window.
TEST_F(WindowTest, PrivacyNoticeFollowsTheStoredAnswer)
{
    struct Case
    {
        const char *name;
        const char *stored; // null: absent
        bool tick;
        bool shown;
        const char *written;
    } cases[] = {
        {"absent, OK", nullptr, false, true, "Yes"},
        {"absent, ticked", nullptr, true, true, "No"},
        {"Yes", "Yes", false, true, "Yes"},
        {"No", "No", false, false, "No"},
        {"other case", "yes", false, false, "No"},
    };
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        store().remove(BivaneArtView::privacyKey());
        if (c.stored != nullptr)
            store().setValue(BivaneArtView::privacyKey(), QString::fromLatin1(c.stored));
        makeWindow(true);
        window->move(5, 7);
        int dialogs = 0;
        QTimer::singleShot(0, [&]() {
            auto *dialog = qobject_cast<BivanePrivacyDialog *>(QApplication::activeModalWidget());
            if (dialog == nullptr)
                return;
            ++dialogs;
            if (c.tick) {
                dialog->findChild<QCheckBox *>()->setChecked(true);
                dialog->reject(); // the close button
            } else {
                dialog->accept();
            }
        });
        window->show();
        QCoreApplication::processEvents();
        EXPECT_EQ(dialogs, c.shown ? 1 : 0);
        const QPoint expected =
            c.shown ? BivaneArtView::centredPosition(screen->geometry(), window->size()) : QPoint(5, 7);
        // The offscreen platform's 2-pixel frame margins may shift the frame.
        EXPECT_LE((window->pos() - expected).manhattanLength(), 2)
            << window->pos().x() << "," << window->pos().y() << " for " << expected.x() << "," << expected.y();
        delete window;
        window = nullptr;
        EXPECT_EQ(store().value(BivaneArtView::privacyKey()).toString(), QString::fromLatin1(c.written));
    }
}

TEST(WindowPlacement, CentresInWholePixels)
{
    EXPECT_EQ(BivaneArtView::centredPosition(QRect(0, 0, 800, 600), QSize(992, 586)), QPoint(-96, 7));
    EXPECT_EQ(BivaneArtView::centredPosition(QRect(0, 0, 1920, 1080), QSize(992, 586)), QPoint(464, 247));
    EXPECT_EQ(BivaneArtView::centredPosition(QRect(1920, 30, 1280, 1024), QSize(992, 586)), QPoint(2064, 249));
}

TEST_F(WindowTest, InstrumentSwitchedTwiceBetweenTicksGivesOneRebuild)
{
    makeWindow();
    QGuiValue *instrument = val(BivaneArtAudioProcess::kInstrument);
    QPointer<RzGuiPanel> first = window->mixerPanel();
    instrument->setValue(1.0);
    instrument->setValue(0.0);
    EXPECT_TRUE(window->mixerRebuildPending());
    window->tick();
    EXPECT_FALSE(window->mixerRebuildPending());
    EXPECT_TRUE(first.isNull());
    QPointer<RzGuiPanel> second = window->mixerPanel();
    EXPECT_EQ(faderMeters(), 4);
    window->tick();
    EXPECT_EQ(window->mixerPanel(), second.data());

    instrument->setValue(1.0);
    window->tick();
    EXPECT_TRUE(second.isNull());
    ASSERT_EQ(faderMeters(), 5);
    QGuiFaderMeter *instrumentFader = nullptr;
    for (QGuiFaderMeter *f : window->mixerPanel()->findChildren<QGuiFaderMeter *>())
        if (f->pos() == QPoint(231, 28))
            instrumentFader = f;
    EXPECT_NE(instrumentFader, nullptr);
    EXPECT_EQ(QRect(inWindow(window->mixerPanel()), window->mixerPanel()->size()), QRect(644, 84, 345, 199));
}

TEST_F(WindowTest, ConfigViewShowsTheSetupViewAndLightsTheButton)
{
    makeWindow();
    QGuiValue *config = val(BivaneArtAudioProcess::kConfigView);
    struct Step
    {
        double value;
        bool shown;
        bool buttonOn;
    } steps[] = {{1.0, true, true}, {0.0, false, false}, {std::numeric_limits<double>::quiet_NaN(), false, true}};
    for (const Step &s : steps) {
        SCOPED_TRACE(s.value);
        config->setValue(s.value);
        EXPECT_EQ(!window->setupView()->isHidden(), s.shown);
        EXPECT_EQ(window->settingsButton()->showsOn(), s.buttonOn);
    }

    // The settings button toggles it: open, then closed.
    config->setValue(0.0);
    window->settingsButton()->buttonPressed();
    EXPECT_EQ(config->value(), 1.0);
    EXPECT_FALSE(window->setupView()->isHidden());
    EXPECT_TRUE(window->settingsButton()->showsOn());
    window->settingsButton()->buttonPressed();
    EXPECT_EQ(config->value(), 0.0);
    EXPECT_TRUE(window->setupView()->isHidden());
    EXPECT_FALSE(window->settingsButton()->showsOn());
}

// Only the window's own timer runs its tick; any other timer event is left
// to the base class.
TEST_F(WindowTest, OnlyTheWindowsOwnTimerRunsTheTick)
{
    makeWindow();
    ASSERT_GT(window->timerId(), 0);
    shownBoxes().clear();
    rig->system->notifyListeners();
    QTimerEvent foreign(window->timerId() + 1000);
    QCoreApplication::sendEvent(window, &foreign);
    EXPECT_TRUE(shownBoxes().empty()) << "a foreign timer ran the tick";
    QTimerEvent own(window->timerId());
    QCoreApplication::sendEvent(window, &own);
    EXPECT_EQ(shownBoxes().size(), 1u);
}

// Rate fall-backs between two ticks give one box with the rate the audio
// system reports; a connected studio suppresses it.
TEST_F(WindowTest, SampleRateFallbackGivesOneInfoBoxWhileNotConnected)
{
    makeWindow();
    const qint64 rate = qint64(rig->system->sampleRate());
    shownBoxes().clear();
    rig->system->notifyListeners();
    rig->system->notifyListeners();
    window->tick();
    window->tick();
    ASSERT_EQ(shownBoxes().size(), 1u);
    const RzMessageBoxRequest &box = shownBoxes()[0];
    EXPECT_EQ(box.icon, QMessageBox::Information);
    EXPECT_EQ(box.parent, window);
    EXPECT_EQ(box.title, QStringLiteral("Info"));
    EXPECT_EQ(box.text, QStringLiteral("The sample rate has changed to %1 Hz").arg(rate));
    EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(box.defaultButton, QMessageBox::NoButton);

    ledFake->connected = true;
    rig->system->notifyListeners();
    window->tick();
    EXPECT_EQ(shownBoxes().size(), 1u);
}

// Without a receive side the tick does nothing, even with work pending.
TEST_F(WindowTest, WithoutAReceiveSideTheTickDoesNothing)
{
    noReceiveSide = true;
    makeWindow();
    ASSERT_EQ(process->syncSocket(), nullptr);
    EXPECT_EQ(window->mediaSocket(), nullptr);
    RzGuiPanel *panel = window->mixerPanel();
    val(BivaneArtAudioProcess::kInstrument)->setValue(1.0);
    rig->system->notifyListeners();
    shownBoxes().clear();
    window->led()->setValue(0.5);
    window->tick();
    EXPECT_EQ(window->mixerPanel(), panel);
    EXPECT_TRUE(shownBoxes().empty());
    EXPECT_EQ(led(), 0.5);
}

// The manual opens as a well-formed local-file URL, also from a folder whose
// name holds URL delimiters; a missing one gives the box.
TEST_F(WindowTest, ManualOpensThroughTheUrlOpenerOrSaysItIsMissing)
{
    makeWindow();
    openedUrls().clear();
    RzUrlOpenFunction previous = setUrlOpenFunction(recordUrl);
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("a #b?c/documentation")));
    const QString path = dir.path() + QStringLiteral("/a #b?c/documentation/Duolane_Manual.html");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    shownBoxes().clear();
    EXPECT_TRUE(BivaneArtView::openManual(window, path));
    ASSERT_EQ(openedUrls().size(), 1u);
    EXPECT_EQ(openedUrls()[0].scheme(), QStringLiteral("file"));
    EXPECT_EQ(openedUrls()[0].toLocalFile(), path);
    EXPECT_TRUE(shownBoxes().empty());

    EXPECT_FALSE(BivaneArtView::openManual(window, path + QStringLiteral(".gone")));
    EXPECT_FALSE(BivaneArtView::openManual(window, dir.path())); // a folder is no manual
    EXPECT_EQ(openedUrls().size(), 1u);
    ASSERT_EQ(shownBoxes().size(), 2u);
    EXPECT_EQ(shownBoxes()[0].icon, QMessageBox::Warning);
    EXPECT_EQ(shownBoxes()[0].title, QStringLiteral("File not found"));
    EXPECT_EQ(shownBoxes()[0].text, QStringLiteral("Sorry, the help file could not be found."));
    EXPECT_EQ(shownBoxes()[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(shownBoxes()[0].defaultButton, QMessageBox::NoButton);

    // A manual that nothing can open: the same box, with the manual's full
    // path to open it by hand.
    setUrlOpenFunction(refuseUrl);
    shownBoxes().clear();
    EXPECT_TRUE(BivaneArtView::openManual(window, path));
    EXPECT_EQ(openedUrls().size(), 2u);
    ASSERT_EQ(shownBoxes().size(), 1u);
    EXPECT_EQ(shownBoxes()[0].icon, QMessageBox::Warning);
    EXPECT_EQ(shownBoxes()[0].title, QStringLiteral("File not found"));
    EXPECT_TRUE(shownBoxes()[0].text.startsWith(QStringLiteral("Sorry, the help file could not be opened.")))
        << shownBoxes()[0].text.toStdString();
    EXPECT_TRUE(shownBoxes()[0].text.endsWith(QStringLiteral("\n") + path)) << shownBoxes()[0].text.toStdString();
    EXPECT_EQ(shownBoxes()[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    setUrlOpenFunction(recordUrl);

    // The button: the program's folder has no manual here; the button shows
    // pressed while the box is up and released afterwards.
    EXPECT_EQ(BivaneArtView::manualPath(),
              QCoreApplication::applicationDirPath() + QStringLiteral("/documentation/Duolane_Manual.html"));
    static QGuiOnOffButton *button = nullptr;
    static bool pressedDuringBox = false;
    button = window->manualButton();
    RzMessageBoxFunction fixtureBox = setMessageBoxFunction([](const RzMessageBoxRequest &r) -> int {
        pressedDuringBox = button->showsOn();
        shownBoxes().push_back(r);
        return QMessageBox::Ok;
    });
    shownBoxes().clear();
    if (!QFileInfo::exists(BivaneArtView::manualPath())) {
        window->manualButton()->buttonPressed();
        EXPECT_EQ(shownBoxes().size(), 1u);
        EXPECT_TRUE(pressedDuringBox);
    }
    EXPECT_FALSE(window->manualButton()->showsOn());
    setMessageBoxFunction(fixtureBox);
    setUrlOpenFunction(previous);
}

// Closing the window ends the program's event loop.
TEST_F(WindowTest, ClosingEndsTheEventLoop)
{
    makeWindow();
    window->show();
    QTimer::singleShot(0, window, [this]() { window->close(); });
    const auto guard = exitAfter(rig::kEventGuardMs);
    EXPECT_EQ(QApplication::exec(), 0);
}

// The program shows its window before its event loop runs: a close (or a
// termination signal) while the notice is up still ends that loop.
TEST_F(WindowTest, ClosingWhileTheNoticeIsUpEndsTheLaterEventLoop)
{
    store().remove(BivaneArtView::privacyKey());
    makeWindow(true);
    QTimer::singleShot(0, window, [this]() { window->close(); });
    window->show();
    const auto guard = exitAfter(rig::kEventGuardMs);
    EXPECT_EQ(QApplication::exec(), 0);
    delete window;
    window = nullptr;
    EXPECT_EQ(store().value(BivaneArtView::privacyKey()).toString(), QStringLiteral("Yes"));
}

// Construct, show and close while the studio's value records arrive on a
// socket thread: the changes that reach the window are queued to the main
// thread, and the window goes with notices still queued.
TEST_F(WindowTest, ClosesCleanlyWhileStudioRecordsArrive)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::atomic<bool> stop{false};
        std::atomic<BivaneArtAudioProcess *> target{nullptr};
        std::atomic<int> sent{0};
        std::thread socket([&]() {
            const QByteArray records[] = {
                valueRecord(BivaneArtAudioProcess::kInstrument, 1.0),
                valueRecord(BivaneArtAudioProcess::kConfigView, 1.0),
                valueRecord(BivaneArtAudioProcess::kVolume, 0.3),
                valueRecord(BivaneArtAudioProcess::kInstrument, 0.0),
                valueRecord(BivaneArtAudioProcess::kConfigView, 0.0),
                valueRecord(BivaneArtAudioProcess::kEqBass, 0.7),
            };
            const RzHostAddress studio(QStringLiteral("127.0.0.2"), 51112, QString());
            int i = 0;
            while (!stop.load()) {
                if (BivaneArtAudioProcess *p = target.load()) {
                    const QByteArray &r = records[i++ % 6];
                    p->receivePacket(reinterpret_cast<const quint8 *>(r.constData()), r.size(), studio);
                    ++sent;
                    // A studio's pace: a flood faster than the main thread
                    // applies it would starve the close (slow sanitizer builds).
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                } else {
                    std::this_thread::yield();
                }
            }
        });
        makeWindow();
        target = process;
        window->show();
        const QDeadlineTimer deadline(rig::kEventGuardMs);
        while (sent.load() < 200 && !deadline.hasExpired()) {
            QCoreApplication::processEvents();
            window->tick();
        }
        EXPECT_GE(sent.load(), 200);
        QTimer::singleShot(0, window, [this]() { window->close(); });
        const auto guard = exitAfter(rig::kEventGuardMs);
        EXPECT_EQ(QApplication::exec(), 0);
        // The socket threads end before the process goes, as the media
        // socket's do; their notices are still queued.
        target = nullptr;
        stop = true;
        socket.join();
        delete window;
        window = nullptr;
        process = nullptr;
        QCoreApplication::processEvents();
    }
}

namespace {

// The pixel of a compiled-in image.
QRgb imagePixel(const char *name, int x, int y)
{
    const QImage image(QStringLiteral(":/images/orbelline/") + QString::fromLatin1(name));
    EXPECT_FALSE(image.isNull()) << name;
    if (image.isNull())
        return 0;
    EXPECT_EQ(qAlpha(image.pixel(x, y)), 255) << name << " probe must be opaque";
    return image.pixel(x, y) | 0xff000000u;
}

using rztest::colourDistance;

} // namespace

// The window as a fresh store shows it (notice off, no camera), drawn
// offscreen: pixel probes at known places, then the whole picture against a
// reference made by this code. RZ_UPDATE_REFERENCE_IMAGES=1 (see
// scripts/update-reference-images) rewrites the reference instead.
TEST_F(WindowTest, LooksAsItsReference)
{
    makeWindow();
    window->show();
    QImage actual(window->size(), QImage::Format_RGB32);
    actual.fill(Qt::black);
    window->render(&actual);

    // The fader handle of StudioVolume (0.5 by default), in window coordinates.
    QLabel *handle = nullptr;
    for (QGuiFaderMeter *f : window->mixerPanel()->findChildren<QGuiFaderMeter *>())
        if (f->pos() == QPoint(81, 28))
            handle = f->handleLabel();
    ASSERT_NE(handle, nullptr);
    const QPoint handleAt = inWindow(handle);
    const QImage handleImage(QStringLiteral(":/images/orbelline/faderhandle.png"));
    const int hx = handleImage.width() / 2;
    const int hy = handleImage.height() / 2;

    struct Probe
    {
        const char *name;
        QPoint at;
        QRgb expected;
    } probes[] = {
        {"window background at the right edge", {991, 300}, qRgb(0x06, 0x04, 0x04)},
        {"mixer background", {644 + 5, 84 + 5}, imagePixel("mixerBack.png", 5, 5)},
        {"mixer background, lower right", {644 + 340, 84 + 190}, imagePixel("mixerBack.png", 340, 190)},
        {"EqBass knob at 0.5: frame 13", {677 + 19, 302 + 30}, imagePixel("knobfilm.png", 19, 13 * 38 + 30)},
        {"Threshold knob at 0: frame 0", {677 + 19, 382 + 30}, imagePixel("knobfilm.png", 19, 30)},
        {"StudioVolume fader handle", handleAt + QPoint(hx, hy), imagePixel("faderhandle.png", hx, hy)},
        {"LED frame 0", {20 + 10, 32 + 10}, imagePixel("led.png", 10, 10)},
        {"top left area", {300, 10}, imagePixel("artistConnect.png", 300, 10)},
        {"studio view's still image", {320, 84 + 20}, imagePixel("videoLogo.png", 320, 20)},
    };
    for (const Probe &p : probes) {
        SCOPED_TRACE(p.name);
        EXPECT_LE(colourDistance(actual.pixel(p.at), p.expected), 2)
            << std::hex << actual.pixel(p.at) << " for " << p.expected;
    }

    rztest::expectMatchesReference(actual, QStringLiteral(RZ_APP_REFERENCE_DIR), QStringLiteral(RZ_APP_OUTPUT_DIR),
                                   QStringLiteral("window"));
}
