#pragma once

#include "app/BivaneConnectionLed.h"
#include "app/RzGenericPlugView.h"
#include "audio/IRzAudioSysListener.h"

#include <QBasicTimer>
#include <QPointer>
#include <QString>

class BivaneArtAudioProcess;
class BivaneArtSetupView;
class BivanePanelView;
class IRzReceiveSide;
class QGuiMovie;
class QGuiOnOffButton;
class QGuiValue;
class QLabel;
class RzDynamicImage;
class RzGuiPanel;
class RzMasterConnectView;
class RzMediaSocket;

// The performer's one window, fixed at 992 x 586: the transport display and
// connection LED, the login panel, the studio's video with the own camera in
// its lower right corner, the mixer and effects panels from the skin, the
// settings and manual buttons and the setup view over the video area. It owns
// the performer's audio process. Its 56 ms tick rebuilds the mixer panel
// after the instrument input was switched, tells the performer of a sample
// rate fall-back while no studio is connected, and drives the LED. It shows
// the privacy notice when shown, until the performer turns it off. Closing it
// ends the program. Main thread only.
class BivaneArtView : public RzGenericPlugView, public IRzAudioSysListener
{
    Q_OBJECT
public:
    // Never null.
    static RzGenericPlugView *create(RzObject *parent);

    explicit BivaneArtView(RzObject *parent);
    ~BivaneArtView() override;

    void createUserInterface() override;
    // Builds the mixer area anew: mixer and effects panels, logo, buttons.
    void createPanels();
    void audioSysChanged() override;

    // The window's periodic work (every 56 ms).
    void tick();

    // Settings keys. The privacy key holds "Yes" (show the notice) or "No";
    // the broker and relay keys are read when the login panel is built and
    // never written by the program.
    static QString privacyKey() { return QStringLiteral("view/showInformationPrivacy"); }
    static QString brokerHostKey() { return QStringLiteral("net/brokerHost"); }
    static QString relayAddressKey() { return QStringLiteral("net/relayAddress"); }
    // A broker on this machine: an unconfigured program sends nothing beyond it.
    static QString defaultBrokerHost() { return QStringLiteral("127.0.0.1"); }
    static constexpr quint16 kBrokerPort = 51111;
    static constexpr quint16 kRelayPort = 51112;
    static constexpr quint16 kLocalPort = 51113;
    static constexpr int kTickMs = 56;

    // Whether the stored answer asks for the notice: absent or exactly "Yes".
    static bool readShowNotice();
    static void writeShowNotice(bool show);
    // The broker's host (a name or a numeric address; blank: the default) and
    // the relay's numeric IPv4 address (blank: no relay), trimmed.
    static QString brokerHost();
    static QString relayAddress();

    // Where the manual is looked for: the program's folder, then
    // "documentation/Duolane_Manual.html".
    static QString manualPath();
    // Opens the file at path as a local-file URL through the program's URL
    // opener; a missing file gives the "File not found" box with parent, and
    // so does one that nothing could open, its full path added to the text.
    // Answers whether the file existed.
    static bool openManual(QWidget *parent, const QString &path);
    // The top-left position that puts a window of size windowSize in the
    // middle of screen, in whole pixels.
    static QPoint centredPosition(const QRect &screen, const QSize &windowSize);

    BivaneArtAudioProcess *audioProcess() const;
    RzMediaSocket *mediaSocket() const;
    RzDynamicImage *studioView() const { return m_studioView; }
    RzDynamicImage *cameraView() const { return m_cameraView; }
    BivanePanelView *mixerArea() const { return m_mixerArea; }
    BivanePanelView *infoLine() const { return m_infoLine; }
    BivanePanelView *videoArea() const { return m_videoArea; }
    RzGuiPanel *mixerPanel() const { return m_mixerPanel; }
    RzGuiPanel *effectsPanel() const { return m_effectsPanel; }
    BivaneArtSetupView *setupView() const { return m_setupView; }
    QGuiMovie *led() const { return m_led; }
    QGuiOnOffButton *settingsButton() const { return m_settingsButton; }
    QGuiOnOffButton *manualButton() const { return m_manualButton; }
    RzMasterConnectView *loginPanel() const { return m_loginPanel; }
    bool showNotice() const { return m_showNotice; }
    bool sampleRateChangePending() const { return m_sampleRateChanged; }
    bool mixerRebuildPending() const { return m_rebuildMixer; }
    qint64 lastProblemTime() const { return m_ledState.lastProblemTime(); }
    int timerId() const { return m_timer.timerId(); }

public slots:
    void timerEvent(QTimerEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void valueChanged(QGuiValue *value);
    void help();
    void setupClicked();
    void helpClicked();

private:
    // The receive side of the audio process, or null.
    IRzReceiveSide *receiveSide() const;
    // Makes, loads, places and shows a mixer panel in the mixer area.
    RzGuiPanel *createMixerPanel();
    // The skin file that the window's base names.
    QString skinPath();
    // A compiled-in image by file name.
    static QString imagePath(const QString &name);

    QPointer<BivaneArtAudioProcess> m_audioProcess;
    QPointer<RzMediaSocket> m_mediaSocket;
    RzDynamicImage *m_studioView = nullptr;
    RzDynamicImage *m_cameraView = nullptr;
    BivanePanelView *m_mixerArea = nullptr;
    BivanePanelView *m_infoLine = nullptr;
    RzGuiPanel *m_mixerPanel = nullptr;
    RzGuiPanel *m_effectsPanel = nullptr;
    BivaneArtSetupView *m_setupView = nullptr;
    QGuiMovie *m_led = nullptr;
    BivanePanelView *m_videoArea = nullptr;
    QGuiOnOffButton *m_settingsButton = nullptr;
    QGuiOnOffButton *m_manualButton = nullptr;
    RzMasterConnectView *m_loginPanel = nullptr;
    QBasicTimer m_timer;
    BivaneConnectionLed m_ledState;
    bool m_showNotice = true;
    bool m_sampleRateChanged = false;
    bool m_rebuildMixer = false;
    // Set by closeEvent.
    bool m_closed = false;
};
