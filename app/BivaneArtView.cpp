/*
 * Builds the performer's main window around an audio process that the window creates and finally
 * releases. A click on the settings button changes a value of the process, and the change comes
 * back through valueChanged(), which shows the setup page or leaves a flag. A repeating timer acts
 * on such flags in tick(): it rebuilds the mixer panel, reports a changed sample rate and then
 * feeds the connection LED. The event handlers run the privacy notice and end the program. The
 * process can vanish while a box is open, so it is looked up again after one.
 */
#include "app/BivaneArtView.h"

#include "app/BivaneArtAudioProcess.h"
#include "app/BivaneArtLayout.h"
#include "app/BivaneArtSetupView.h"
#include "app/BivanePanelView.h"
#include "app/BivanePrivacyDialog.h"
#include "app/IRzReceiveSide.h"
#include "app/RzMasterConnectView.h"
#include "audio/RzAudioSys.h"
#include "audio/RzTransport.h"
#include "foundation/QGuiValue.h"
#include "foundation/RzReplaceableClock.h"
#include "foundation/RzUtilities.h"
#include "media/RzCamera.h"
#include "gui/QGuiMovie.h"
#include "gui/QGuiOnOffButton.h"
#include "gui/QGuiValueLabel.h"
#include "gui/QGuiValuePositionLabel.h"
#include "gui/RzDynamicImage.h"
#include "gui/RzGuiPanel.h"
#include "net/RzHostAddress.h"
#include "net/RzMediaSocket.h"
#include "platform/RzUrlOpener.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QSettings>
#include <QShowEvent>
#include <QTimerEvent>
#include <QUrl>

namespace {

// The audio process's settings are opened under the same two names, so both land in one user
// store. Changing them here alone would split it.
const QString StoreOrganisation = QStringLiteral("Orbelline");
const QString StoreApplication = QStringLiteral("Duolane Rozivozod");

// The counters the LED reads: connection state and audio errors from the
// receive side, restarts from its media socket when it has one.
class ConnectionCounters : public IRzConnectionCounters
{
public:
    // Borrows both pointers: side must not be null, socket may be. tick() builds one on its stack
    // for each pass, so the pointers are not kept beyond it.
    ConnectionCounters(IRzReceiveSide *side, RzMediaSocket *socket) : m_side(side), m_socket(socket) {}

    bool isConnected() override { return m_side->isConnected(); }
    qint64 takeAudioRestartCount() override
    {
        return m_socket != nullptr ? m_socket->takeAudioRestartCount(true) : 0;
    }
    qint64 takeVideoRestartCount() override
    {
        return m_socket != nullptr ? m_socket->takeVideoRestartCount(true) : 0;
    }
    qint64 takeAudioErrorCount() override { return qint64(m_side->takeAudioErrorCount(true)); }

private:
    IRzReceiveSide *m_side;
    RzMediaSocket *m_socket;
};

} // namespace

RzGenericPlugView *BivaneArtView::create(RzObject *parent)
{
    return new BivaneArtView(parent);
}

BivaneArtView::BivaneArtView(RzObject *parent) : RzGenericPlugView(parent)
{
    setFixedSize(BivaneArtLayout::kWindow);
    setWindowTitle(QStringLiteral("Duolane Rozivozod"));

    // The process comes before the interface, because the panels, the camera view and the value
    // listeners are bound to it when they are created.
    m_audioProcess = new BivaneArtAudioProcess;
    m_audioProcess->view = this;
    if (IRzReceiveSide *side = receiveSide()) {
        // Stays null when there is no receive side or the side has no socket; the login panel and
        // the LED counters are then handed null.
        m_mediaSocket = side->mediaSocket();
        if (m_mediaSocket)
            m_mediaSocket->view = this;
    }

    initUserInterface();

    // Read once here and written back in the destructor; in between, the answer given in the
    // privacy dialog replaces it.
    m_showNotice = readShowNotice();
    if (RzAudioSys *audio = RzAudioSys::instance())
        audio->addListener(this);
    m_timer.start(kTickMs, Qt::CoarseTimer, this);
}

BivaneArtView::~BivaneArtView()
{
    // The timer and the device listener go first, so that neither tick() nor audioSysChanged() is
    // called for a window that is half taken down.
    m_timer.stop();
    if (RzAudioSys *audio = RzAudioSys::instance())
        audio->removeListener(this);
    writeShowNotice(m_showNotice);

    // The panels and the setup view are bound to the process's values: they
    // go before the process does.
    delete m_mixerArea;
    // The panels and buttons were children of the area and went with it, so their pointers are
    // only cleared, not deleted again.
    m_mixerArea = nullptr;
    m_mixerPanel = nullptr;
    m_effectsPanel = nullptr;
    m_settingsButton = nullptr;
    m_manualButton = nullptr;
    delete m_setupView;
    m_setupView = nullptr;

    if (m_audioProcess) {
        // The member is cleared before the release: code that calls back into the window meanwhile
        // finds no process, so receiveSide() gives null and valueChanged() returns at once.
        BivaneArtAudioProcess *process = m_audioProcess.data();
        m_audioProcess.clear();
        process->release();
    }
}

BivaneArtAudioProcess *BivaneArtView::audioProcess() const
{
    return m_audioProcess.data();
}

RzMediaSocket *BivaneArtView::mediaSocket() const
{
    return m_mediaSocket.data();
}

// Asks the process anew on each call instead of keeping the pointer, so the result turns null as
// soon as the process is gone. Callers test it each time.
IRzReceiveSide *BivaneArtView::receiveSide() const
{
    return m_audioProcess ? m_audioProcess->syncSocket() : nullptr;
}

// The leading ":/" names a Qt resource built into the program, so these images do not depend on
// the skin folder.
QString BivaneArtView::imagePath(const QString &name)
{
    return QStringLiteral(":/images/orbelline/") + name;
}

QString BivaneArtView::skinPath()
{
    return specialFolder(QStringLiteral("Skin"), QString());
}

// Needs m_audioProcess and m_mediaSocket to be settled, since the login panel and both picture
// views take their sources from them here, once. Parents are built before their children, and an
// area that gets its size from an image must have that image before anything is placed by its
// width or height. Without a transport the position and tempo labels are still built, but with no
// value to show.
void BivaneArtView::createUserInterface()
{
    using namespace BivaneArtLayout;
    skinPath();

    auto *topLeft = new BivanePanelView(this);
    topLeft->setImage(QImage(imagePath(QStringLiteral("artistConnect.png"))));
    topLeft->move(kTopLeftArea);
    topLeft->show();
    auto *topRight = new BivanePanelView(this);
    topRight->setImage(QImage(imagePath(QStringLiteral("loginBack.png"))));
    topRight->move(kTopRightArea);
    topRight->show();
    m_infoLine = new BivanePanelView(this);
    m_infoLine->move(kInfoLine);
    m_infoLine->setImage(QImage(imagePath(QStringLiteral("infoline.png"))));
    m_infoLine->show();

    auto *version = new QLabel(QStringLiteral("Version: 1.3.0"), m_infoLine);
    version->setFixedSize(kVersionWidth, m_infoLine->height());
    version->move(m_infoLine->width() - kVersionRightInset, kVersionTop);
    version->show();

    m_loginPanel = new RzMasterConnectView(m_mediaSocket.data(), topRight, m_infoLine, QStringLiteral("switch.png"),
                                           QStringLiteral("loginBack.png"), QStringLiteral("connectBack.png"));
    const RzHostAddress broker(brokerHost(), kBrokerPort, QString());
    // The broker's host falls back to a default, but the relay has none, so this address may be
    // empty.
    const RzHostAddress relay(relayAddress(), kRelayPort, QString());
    m_loginPanel->setAddresses(broker, relay, kLocalPort);
    m_loginPanel->move(kLoginPanel);
    m_loginPanel->show();

    RzTransport *transport = RzTransport::instance();
    auto *transportPanel = new RzGuiPanel(transport, topLeft);
    transportPanel->loadPanel(skinPath(), QStringLiteral("transport"));
    transportPanel->move(kTransport);
    transportPanel->show();

    const QColor textColour(QStringLiteral("#59AED7"));
    const QColor shadowColour(QStringLiteral("#69bee7"));
    auto *position = new QGuiValuePositionLabel(topLeft, true, nullptr);
    position->setValue(transport != nullptr ? transport->getValue(QStringLiteral("Position")) : nullptr);
    position->setFixedSize(kPositionLabel.size());
    position->move(kPositionLabel.topLeft());
    position->setTextColor(textColour);
    position->setShadowColor(shadowColour);
    // A disabled widget receives no mouse or keyboard input, which makes the label a pure display.
    // The tempo label below is treated the same way.
    position->setEnabled(false);
    position->show();

    auto *tempo = new QGuiValueLabel(topLeft, transport != nullptr ? transport->getValueById(19) : nullptr);
    tempo->setDecimals(3);
    tempo->setFixedSize(kTempoLabel.size());
    tempo->move(kTempoLabel.topLeft());
    tempo->setTextColor(textColour);
    tempo->setShadowColor(shadowColour);
    tempo->setEnabled(false);
    tempo->show();

    m_led = new QGuiMovie(topLeft, imagePath(QStringLiteral("led.png")), 3, false, false);
    m_led->move(kLed);
    m_led->show();

    m_videoArea = new BivanePanelView(this);
    m_videoArea->setGradient(false);
    m_videoArea->setTransparent(true);
    m_videoArea->update();
    m_videoArea->setFixedSize(kVideoArea.size());
    m_videoArea->move(kVideoArea.topLeft());
    m_videoArea->show();

    const QString noSignal = QCoreApplication::translate("BivaneArtView", "No Signal");
    IRzReceiveSide *side = receiveSide();
    m_studioView = new RzDynamicImage(m_videoArea, side != nullptr ? side->frameProvider() : nullptr);
    m_studioView->setStillImage(imagePath(QStringLiteral("videoLogo.png")), noSignal);
    m_studioView->barColor = QColor(QStringLiteral("#101820"));
    m_studioView->update();
    m_studioView->setFixedSize(kStudioView.size());
    m_studioView->move(kStudioView.topLeft());
    m_studioView->show();

    m_cameraView = new RzDynamicImage(m_videoArea, m_audioProcess ? m_audioProcess->camera() : nullptr);
    m_cameraView->setStillImage(imagePath(QStringLiteral("videoLogo.png")), noSignal);
    m_cameraView->setFixedSize(kCameraView);
    // Gives 640 - 160 = 480 and 480 - 120 = 360. The camera view is created after the studio view,
    // its sibling, and therefore lies on top of it.
    m_cameraView->move(m_videoArea->width() - kCameraView.width(), m_videoArea->height() - kCameraView.height());
    m_cameraView->show();

    createPanels();

    // Shares its rectangle with the video area and covers it because it is created later. It stays
    // hidden until the ConfigView value rises above 0.
    m_setupView = new BivaneArtSetupView(this, m_audioProcess.data());
    m_setupView->setFixedSize(kSetupView.size());
    m_setupView->move(kSetupView.topLeft());
    m_setupView->hide();

    if (m_audioProcess) {
        // These are the two ids that valueChanged() handles; a new case there needs its id in this
        // list as well.
        for (quint64 id : {quint64(BivaneArtAudioProcess::kInstrument), quint64(BivaneArtAudioProcess::kConfigView)}) {
            if (QGuiValue *value = m_audioProcess->getValueById(id))
                value->addListener(this);
        }
    }
}

// Serves the first build in createPanels() and each rebuild in tick(). m_mixerArea must exist. The
// fixed size keeps the effects panel below in its place when the mixer panel is swapped.
RzGuiPanel *BivaneArtView::createMixerPanel()
{
    using namespace BivaneArtLayout;
    auto *panel = new RzGuiPanel(m_audioProcess.data(), m_mixerArea);
    panel->loadPanel(skinPath(), QStringLiteral("bivaneArtistMixer"));
    panel->setFixedSize(kMixerPanel.size());
    panel->move(kMixerPanel.topLeft());
    panel->show();
    return panel;
}

// Can be called again: deleting the old area takes its child widgets along, and each pointer to
// them is set anew further down. The mixer panel has to come first, as its height places the
// effects panel.
void BivaneArtView::createPanels()
{
    using namespace BivaneArtLayout;
    skinPath();
    delete m_mixerArea;
    m_mixerArea = new BivanePanelView(this);
    m_mixerArea->setTransparent(true);
    m_mixerArea->update();
    m_mixerArea->setFixedSize(kMixerArea.size());
    m_mixerArea->move(kMixerArea.topLeft());
    m_mixerArea->show();

    m_mixerPanel = createMixerPanel();
    const int mixerHeight = m_mixerPanel->height();
    m_effectsPanel = new RzGuiPanel(m_audioProcess.data(), m_mixerArea);
    m_effectsPanel->loadPanel(skinPath(), QStringLiteral("bivaneArtistFx"));
    // The size is taken from the controls that loadPanel() has just created, so loading has to
    // come before this line.
    m_effectsPanel->setFixedSize(m_effectsPanel->childrenRect().size());
    m_effectsPanel->move(0, mixerHeight);
    m_effectsPanel->show();

    auto *logo = new QLabel(m_mixerArea);
    logo->setPixmap(QPixmap(imagePath(QStringLiteral("logo.png"))));
    logo->setFixedSize(logo->pixmap(Qt::ReturnByValue).size());
    logo->move(0, m_mixerArea->height() - logo->height());
    logo->show();

    // Both buttons are children of the logo, so their positions count from the logo's corner and
    // they move with it.
    m_settingsButton = new QGuiOnOffButton(logo, imagePath(QStringLiteral("prefs.png")), true, true);
    m_settingsButton->move(kSettingsButton);
    m_settingsButton->show();
    // The click only toggles the value; valueChanged() then sets the button's state, which keeps
    // the button in step when the value is changed from elsewhere.
    connect(m_settingsButton, &QGuiOnOffButton::buttonPressed, this, &BivaneArtView::setupClicked);

    m_manualButton = new QGuiOnOffButton(logo, imagePath(QStringLiteral("manual.png")), true, true);
    connect(m_manualButton, &QGuiOnOffButton::buttonPressed, this, &BivaneArtView::helpClicked);
    m_manualButton->move(kManualButton);
    m_manualButton->show();
}

void BivaneArtView::timerEvent(QTimerEvent *event)
{
    // Timers other than the window's own belong to the base class and are passed on.
    if (event == nullptr || event->timerId() != m_timer.timerId()) {
        RzGenericPlugView::timerEvent(event);
        return;
    }
    tick();
}

// One pass of the window's timer. The pending mixer rebuild comes before the message box, because
// the box can hold the pass up for as long as it stays open. Without a receive side nothing is
// done and the flags wait for a later pass.
void BivaneArtView::tick()
{
    IRzReceiveSide *side = receiveSide();
    if (side == nullptr)
        return;

    // Put off from valueChanged() so that a panel bound to the process's values is not deleted
    // while one of those values is still telling its listeners. Several changes between two ticks
    // cost one rebuild.
    if (m_rebuildMixer && m_mixerArea != nullptr) {
        delete m_mixerPanel;
        m_mixerPanel = createMixerPanel();
        m_mixerPanel->update();
        m_rebuildMixer = false;
    }

    if (m_sampleRateChanged) {
        // Cleared before the box opens: the timer keeps firing in the box's event loop, and a flag
        // still set would open another box at each tick.
        m_sampleRateChanged = false;
        RzAudioSys *audio = RzAudioSys::instance();
        // Without an audio system the message reports 0 Hz.
        const qint64 rate = audio != nullptr ? truncToInt64(audio->sampleRate()) : 0;
        informationMessage(this, QStringLiteral("Info"),
                           QStringLiteral("The sample rate has changed to %1 Hz").arg(rate), QMessageBox::Ok,
                           QMessageBox::NoButton);
    }

    // Read after the box has closed, so the LED state gets the present time and not the time at
    // which the pass began.
    const qint64 now = RzReplaceableClock::now();
    // The box above runs an event loop: the process may be gone now.
    side = receiveSide();
    if (side == nullptr || m_led == nullptr)
        return;
    ConnectionCounters counters(side, m_mediaSocket.data());
    // The qualified name calls the base class's setValue() directly, past any override or overload
    // in QGuiMovie.
    m_led->QGuiControl::setValue(m_ledState.tick(counters, now));
}

void BivaneArtView::valueChanged(QGuiValue *value)
{
    // Notices can arrive while the interface is still being built or is being taken down, when
    // some of these pointers are null.
    if (value == nullptr || !m_audioProcess || m_videoArea == nullptr || m_setupView == nullptr)
        return;
    switch (value->id()) {
    case BivaneArtAudioProcess::kInstrument:
        // Only marks the work; the next tick() with a receive side replaces the panel.
        m_rebuildMixer = true;
        break;
    case BivaneArtAudioProcess::kConfigView: {
        const double v = value->value();
        m_setupView->setVisible(v > 0.0);
        // A number that is not a number counts as not 0.
        if (m_settingsButton != nullptr)
            m_settingsButton->setState(v != 0.0);
        break;
    }
    default:
        break;
    }
}

// Changes the value and not the page itself, so a click takes the same way through valueChanged()
// as any other change of ConfigView.
void BivaneArtView::setupClicked()
{
    if (!m_audioProcess)
        return;
    if (QGuiValue *value = m_audioProcess->getValue(QStringLiteral("ConfigView")))
        value->toggle();
}

void BivaneArtView::helpClicked()
{
    // help() may open a box with its own event loop, in which the button can be deleted. The
    // guarded copy then reads null and the last step is skipped.
    QPointer<QGuiOnOffButton> button = m_manualButton;
    if (button)
        button->setState(true);
    help();
    if (button)
        button->setState(false);
}

void BivaneArtView::help()
{
    openManual(this, manualPath());
}

QString BivaneArtView::manualPath()
{
    return bundleContentsPath() + QStringLiteral("/documentation/Duolane_Manual.html");
}

// The result tells whether the manual exists, not whether it was opened: a file that no opener
// accepts still gives true after its box. An empty path, a missing file or a directory gives
// false. Each failure shows one box, so callers need not add their own.
bool BivaneArtView::openManual(QWidget *parent, const QString &path)
{
    if (!path.isEmpty() && QFileInfo(path).isFile()) {
        // A minimal machine may have no browser or desktop opener: then the
        // box names the file, so that the performer can open it by hand.
        if (!openUrl(QUrl::fromLocalFile(path))) {
            warningMessage(parent, QStringLiteral("File not found"),
                           QStringLiteral("Sorry, the help file could not be opened. You will find it here:\n%1")
                               .arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath())),
                           QMessageBox::Ok, QMessageBox::NoButton);
        }
        return true;
    }
    warningMessage(parent, QStringLiteral("File not found"), QStringLiteral("Sorry, the help file could not be found."),
                   QMessageBox::Ok, QMessageBox::NoButton);
    return false;
}

QPoint BivaneArtView::centredPosition(const QRect &screen, const QSize &windowSize)
{
    // QRect's right and bottom are left + width - 1 and top + height - 1.
    const QPoint centre((screen.left() + screen.right()) / 2, (screen.top() + screen.bottom()) / 2);
    // On a 1920 x 1080 screen at 0,0 the centre is (959, 539). A 992 x 586 window takes off 495
    // and 292 and is placed at (464, 247).
    return QPoint(centre.x() - (windowSize.width() - 1) / 2, centre.y() - (windowSize.height() - 1) / 2);
}

// While m_showNotice stays true the notice comes up at each show event. exec() holds this handler
// until the dialog is answered, and events, a close of the window included, are still delivered
// meanwhile.
void BivaneArtView::showEvent(QShowEvent *event)
{
    RzGenericPlugView::showEvent(event);
    if (!m_showNotice)
        return;
    auto *dialog = new BivanePrivacyDialog(this, m_showNotice);
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(centredPosition(screen->geometry(), size()));
    // Reset just before the dialog runs, so that the test at the end sees only a close that came
    // while the notice was up.
    m_closed = false;
    dialog->exec();
    // The answer has to be copied before the dialog is deleted. It reaches the store when the
    // window is destroyed.
    m_showNotice = dialog->showDialog;
    delete dialog;
    // Closed while the notice was up (also by a termination signal): when
    // that was before the program's event loop began, the quit ended only
    // the dialog's loop, so it is asked for again once the main loop runs.
    if (m_closed)
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

void BivaneArtView::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    // Read by showEvent() once its dialog returns, to learn that the window was closed in the
    // meantime.
    m_closed = true;
    // A close (also by a termination signal) may come while a login waits
    // for the broker: that wait ends now, with no box, so the program does.
    if (m_loginPanel != nullptr)
        m_loginPanel->abortLogin();
    QCoreApplication::quit();
}

// Only leaves a flag for tick(), so the message box and its event loop do not run inside the audio
// system's call to its listeners. During a connection, or without a media socket, no message is
// asked for.
void BivaneArtView::audioSysChanged()
{
    IRzReceiveSide *side = receiveSide();
    if (side != nullptr && side->hasMediaSocket() && !side->isConnected())
        m_sampleRateChanged = true;
}

bool BivaneArtView::readShowNotice()
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, StoreOrganisation, StoreApplication);
    // With no stored answer, as at a first start, the notice is shown.
    if (!settings.contains(privacyKey()))
        return true;
    // The comparison is exact: "yes" in lower case, or any other text, counts as No.
    return settings.value(privacyKey()).toString() == QLatin1String("Yes");
}

// Stores the two words that readShowNotice() compares with, so they have to be changed in both
// places. The store object writes its changes out when it is destroyed at the end of the call.
void BivaneArtView::writeShowNotice(bool show)
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, StoreOrganisation, StoreApplication);
    settings.setValue(privacyKey(), show ? QStringLiteral("Yes") : QStringLiteral("No"));
}

QString BivaneArtView::brokerHost()
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, StoreOrganisation, StoreApplication);
    const QString host = settings.value(brokerHostKey()).toString().trimmed();
    // A stored host made up only of spaces is empty after trimming and so gives the default too.
    return host.isEmpty() ? defaultBrokerHost() : host;
}

QString BivaneArtView::relayAddress()
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, StoreOrganisation, StoreApplication);
    // A missing key or a blank entry gives an empty string, which goes into the relay address as
    // it is.
    return settings.value(relayAddressKey()).toString().trimmed();
}
